// The profile file NAME.Pnn of a powder histogram: its processed points, 14 to a record of 128 32-bit
// words (512 bytes), 9 words a point. opnprf opens or creates it; readprf and writprf move one point
// through a one-record read buffer and a write block of up to kPrfWriteBlock consecutive records, so that
// consecutive points cost no file access and a pass over the file writes it in large blocks. The number
// of points is not in the file (the experiment's "HST  n CHANS" holds it).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace powder {

inline constexpr int kPrfWords = 128;  // 32-bit words a record
inline constexpr int kPrfPointsPerRecord = 14;
inline constexpr int kPrfWordsPerPoint = 9;
inline constexpr int kPrfReflectionBase = 16384;  // word 9 = last * 16384 + first
inline constexpr int kPrfWriteBlock = 128;        // records (64 kB)

// Point codes (bits of word 1).
inline constexpr int kPointNoReflection = 1;
inline constexpr int kPointExcluded = 2;
inline constexpr int kPointSampledOut = 32768;
// The bit of a reflection peak of phase p (1-9) on the point.
inline constexpr int point_phase_bit(int phase) {
  return 1 << (phase + 1);
}

// One point of a profile file.
struct ProfilePoint {
  int code = 0;
  float position = 0;    // time of flight (microseconds), two-theta (centidegrees) or energy (keV)
  float observed = 0;    // observed intensity, divided by the incident spectrum
  float calculated = 0;  // calculated intensity
  float incident = 0;    // incident spectrum at the point
  float background = 0;  // fixed background divided by the incident spectrum
  float weight = 0;      // histogram weight factor / variance of the observed intensity
  float width = 0;       // summed width of the point's channels
  int first = 0;         // first reflection whose profile covers the point (0 = none)
  int last = 0;          // last such reflection
};

// The buffer state shared by the three routines: the record in the read buffer (0 = none), the first
// record of the write block (0 = none) and the number of records it holds, and the packed 14-point
// layout flag (always 1).
struct Ioprf {
  int read_record = 0;
  int write_record = 0;
  int packed = 1;
  int write_records = 0;
};
extern Ioprf ioprf;

// The profile file of histogram of the experiment file name: the name up to its first ".EXP" (the whole
// name when it has none), ".P" and the histogram number as two digits ("ABC.EXP", 3 gives "ABC.P03").
std::string prfname(std::string_view experiment_file, int histogram);

// Opens the profile file of the histogram of the experiment open on experiment_unit on a unit from
// getunit(unit). create != 0: a file of that name is deleted first and a new one created. Otherwise the
// file is opened as it exists: "READ" for reading only, "SHARED" or "NEW" for update. The point count is
// not used. Resets the buffers. An open failure ends the run through flgchk.
void opnprf(int experiment_unit, int histogram, int npoints, std::string_view mode, int create, int& unit);

// Writes the profile file of the histogram whole: fill writes the points into a new file beside
// NAME.Pnn (open on the unit it is given, buffers reset), which takes the name only once fill has
// returned 0 and the buffered record is written. Until then NAME.Pnn stays as it was; a stop inside fill,
// or a failure, leaves no scratch file behind. Returns 0 or the error that abandoned the file.
int write_prf_whole(int experiment_unit, int histogram, const std::function<int(int unit)>& fill);

// Point number point (from 1) into p, as last written: a record in the write block is read from there.
// A record that cannot be read ends the run: " **** Profile read error on record " and its number, then
// flgchk. Returns 0.
int readprf(int unit, int point, ProfilePoint& p);
// The same, argument by argument.
int readprf(int unit, int point, int& code, float& position, float& observed, float& calculated,
            float& incident, float& background, float& weight, float& width, int& first, int& last);

// Stores point number point (from 1); point <= 0 writes the write block (a flush) and invalidates the
// read buffer. The block is also written when a point falls outside it and it cannot take the point's
// record as its next one. A record not yet in the file starts as zeros, so the unused points of a last
// record and the words 127-128 of every record are written as zeros. A block that cannot be written ends
// the run: " **** Profile write error on record " and the number of its first record, then flgchk.
// Returns 0.
int writprf(int unit, int point, const ProfilePoint& p);
int writprf(int unit, int point, int code, float position, float observed, float calculated, float incident,
            float background, float weight, float width, int first, int last);

}  // namespace powder
