// MIRDANEL: pole figures, axial distributions and pole-density surfaces of one phase's texture model
// (generalized spherical harmonics refined by the least-squares program and stored in the experiment
// file). The program only reads the experiment file.
//
// mirdanel.cpp holds the run state, the start-up, the loading of a phase (F), the listing (L), the
// settings commands G, H, S and the command loop; polefig.cpp the grid, contours, plots and output
// files (A, C, I, K, M, N, O, P, W).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cryst/matrix.h"
#include "cryst/sgops.h"
#include "harmonics.h"
#include "runtime/records/keys.h"

namespace plotprogs {

inline constexpr int kGrid = 51;
inline constexpr int kMaxLevels = 16;
inline constexpr int kAxialPoints = 46;

// One listed time-of-flight histogram.
struct PoleHistogram {
  int number = 0;
  float omega = 0, phi = 0, chi = 0;  // goniometer angles
  int bank = 0;
  float theta = 0;      // half the bank's 2-theta
  float difc = 0;       // diffractometer constant D
  float psi = 0, gamma = 0;        // sample direction (after F)
  std::array<float, 5> strain{};  // mustr(i), mustr(a), str(i), str(a), str(c)
};

// Lines of a text output file that stays "open" over several commands. The file is rewritten whole
// beside its name and renamed into place after each addition, so it is complete whenever the run ends.
struct OutputFile {
  bool open = false;
  std::vector<std::string> lines;
};

struct Mirdanel {
  // Experiment.
  int exp_unit = 0;
  std::string name;  // NAME of NAME.EXP
  runtime::PhaseFlags phases{};
  int phase = 0;
  std::string phase_name = std::string(66, ' ');
  std::array<std::string, 2> title{std::string(66, ' '), std::string(66, ' ')};

  std::vector<PoleHistogram> histograms;

  // Texture model.
  int order = 0;
  int nterms = 0;
  int isym = 0;
  std::array<float, 3> sample_angles{};  // omega_s, chi_s, phi_s
  std::vector<TermIndex> idx = std::vector<TermIndex>(kMaxTerms);
  std::vector<float> coef = std::vector<float>(kMaxTerms);
  std::vector<float> sigma = std::vector<float>(kMaxTerms);
  int errors_available = 0;

  // Space group and cell.
  int laue = 1, naxis = 0, ncent = 0, lcent = 1, nsym = 0, npol = 0, ncv = 0;
  cryst::OperatorTable jrt{};
  cryst::CentringVectors cen{};
  int mirror = 0;
  cryst::Vec3 abc{};
  cryst::Vec3 cosang{};
  cryst::Six metric{};

  // Pole and crystal factors.
  std::array<int, 3> hkl{0, 0, 1};
  float phi = 0, beta = 0;
  std::vector<float> f = std::vector<float>(kMaxTerms);
  std::vector<float> w = std::vector<float>(kMaxTerms);
  std::vector<float> k = std::vector<float>(kMaxTerms);

  float texture_index = 1;
  std::array<float, 18> order_sums{};

  // Plot settings and the last pole figure.
  char projection = 'S';
  int marking = 1;
  bool current = false;
  int ncont = 16;
  std::array<float, kMaxLevels> cv{};
  float low = 0;
  float ci = 0.25f;
  std::array<float, 5> ev{};
  std::vector<float> mrd_grid = std::vector<float>(kGrid * kGrid);
  std::vector<float> sd_grid = std::vector<float>(kGrid * kGrid);
  float mrd_min = 0, mrd_max = 0, sd_min = 0, sd_max = 0;

  OutputFile gpf;
  OutputFile axi;

  int prompt_mode = 1;
};

// The whole program (strtrn, the command loop, Q). Stops only through runtime::stop.
void mirdanel();

// Pieces used by the commands of both files.
void mirdanel_load_phase(Mirdanel& s);  // F
void mirdanel_list(Mirdanel& s);        // L
void mirdanel_new_pole(Mirdanel& s);    // crystal angles and factors of the current pole
void mirdanel_mrd(Mirdanel& s, float psi, float gamma, float& mrd, float& v);
void print_levels(Mirdanel& s);
void print_contour_summary(Mirdanel& s, float first_bound);

// Commands of polefig.cpp.
void command_c(Mirdanel& s);
void command_i(Mirdanel& s);
void command_k(Mirdanel& s);
void command_m(Mirdanel& s);
void command_n(Mirdanel& s);
void command_p(Mirdanel& s);
void command_a(Mirdanel& s);
void command_o(Mirdanel& s);
void command_w(Mirdanel& s);
// Writes the lines of an output file beside NAME and renames it into place.
void flush_output(const OutputFile& file, const std::string& path);

}  // namespace plotprogs
