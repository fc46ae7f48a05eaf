// One reflection record of a single-crystal reflection file turned into F^2 and sigma(F^2): geometry,
// Lorentz-polarisation, instrument error, absorption, limits, status digit, statistics and the optional
// listing line. The run driver reads the record, calls reduce_reflection and writes it back.
#pragma once

#include <string>

#include "cryst/matrix.h"
#include "cryst/reflection_files.h"

namespace screduce {

// The words of a record the step reads and writes (masks of the reflection-file routines). The indices
// are written back as the file holds them: the write leaves them out, so the record's own words stay.
inline constexpr char kReadMask[] = "00F780ED";
inline constexpr char kWriteMask[] = "01FF90F4";

// Status digits of word 5.
inline constexpr int kReduced = 1;
inline constexpr int kBelowBinFraction = 3;
inline constexpr int kRejected = 6;

// The reduction settings ("HST nn CDAT1" of the settings histogram).
struct Settings {
  std::string radiation = std::string(4, ' ');
  std::string absorption = std::string(8, ' ');
  bool list = false;       // one listing line per reflection
  float radius = 0;        // sphere radius, mm
  float p = 0;             // instrument error
  float dstar_max = 0;     // 1/A
  int iangpr = 0;          // plane-angle print flag
  float c = 0;             // constant added to sigma(I)^2
};

// Sums over the accepted reflections of the run.
struct RunTotals {
  float sum_i = 0, sum_sig_i = 0, sum_fsq = 0, sum_sig_fsq = 0, sum_f = 0, sum_sig_f = 0;
  float trans_max = 0, trans_min = 10.0f;
  float patterson = 0;  // sum of positive F^2
  float smax = 0;       // largest sin^2(theta)/lambda^2
  int unusable = 0;     // reflections set aside as unusable (status 6 with a message)
};

// Per histogram.
struct HistogramTotals {
  float fsq_max = 0;
  float trans_max = 0, trans_min = 10.0f;
  float smax = 0;  // largest sin^2(theta)/lambda^2 accepted in this histogram
};

// What the step needs of the run and what it keeps between reflections.
struct ReductionRun {
  int iuexp = 0, ilst = 0, iterm = 0;
  Settings settings;
  float slimit = 0;        // limit on sin^2(theta)/lambda^2
  float cos2tm = 0;        // polarisation constant
  float mu0 = 0, mu1 = 0;  // absorption coefficient and its wavelength term, mm^-1
  float pkfrn = 0;         // minimum bin fraction (time of flight)
  cryst::Mat3 ubt{};       // UB transposed
  cryst::Mat3 rot{};       // the orientation's turn (ubmtrx)
  float trans = 1.0f;      // current transmission
  float tbar = 0.15f;      // current mean path length, mm
  bool first_line = true;  // the next listing line is the first
  RunTotals totals;
  HistogramTotals hist;
};

// The histogram being reduced.
struct HistogramContext {
  int ihst = 0;
  bool tof = false;   // type code "SNT"
  bool xray = false;  // type code "SXC"
  float scale = 0;    // intensity scale (time of flight)
};

// Reduces record rec of the histogram in w (the fields of kReadMask as read; the fields of kWriteMask
// on return).
void reduce_reflection(ReductionRun& run, const HistogramContext& h, int rec, cryst::RefWords& w);

}  // namespace screduce
