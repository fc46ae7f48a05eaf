// QUELSOM: fits sums of Gaussians to the distribution of one torsion angle (1-D, chi) or of a pair of
// torsion angles (2-D, phi/psi or chi-1/chi-2), given as counts on a regular angular grid at the
// terminal; lists, plots and writes the observed and calculated values.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace plotprogs {

inline constexpr int kMaxPoints1 = 100;   // points of a 1-D distribution
inline constexpr int kMaxPoints2 = 5000;  // points of a 2-D distribution
inline constexpr int kMaxCycles = 100;    // least-squares cycles of one F command
inline constexpr int kMaxTerms1 = 3;
inline constexpr int kMaxTerms2 = 9;
inline constexpr int kSlots = 6;  // parameter slots per term: A, centre(s), sharpness(es)
inline constexpr int kLevels = 16;

using Term = std::array<float, kSlots>;

// The program state for the run.
struct Quelsom {
  std::string code = std::string(3, ' ');  // peptide code
  int pepno = 0;                           // read, not used
  int distno = 0;
  bool two_d = false;
  int npts = 0;
  int ng = 0;
  float step = 0;
  // 1-D points.
  std::vector<float> chi = std::vector<float>(kMaxPoints1), y1 = chi, yc1 = chi, w1 = chi;
  // 2-D points, phi running fastest.
  std::vector<float> phi = std::vector<float>(kMaxPoints2), psi = phi, y2 = phi, yc2 = phi, w2 = phi;
  float total = 0;  // the sum of the counts
  float ymin = 0, ymax = 0;
  int nt = 0;
  std::array<Term, kMaxTerms2> par{}, sig{};
  float damp = 0.2f;
  std::array<float, kLevels> cv{};
};

// An angle difference brought into -180..180.
float wrap180(float d);

// The grid of first angle `first`, ng points of step 360/ng: downwards when first > 0, else upwards.
void angle_grid(float first, int ng, std::span<float> angles);

// The sum of the first nt terms at a 1-D point, with the derivatives by A, chi0, sx of each term (3 nt
// values in dv).
float model1(float chi, int nt, std::span<const Term> par, std::span<float> dv);
// The same at a 2-D point, derivatives by A, phi0, psi0, sx, sy, sxy (6 nt values).
float model2(float phi, float psi, int nt, std::span<const Term> par, std::span<float> dv);

// The agreement of one least-squares cycle.
struct Agreement {
  float rp = 0, rpw = 0, chisq = 0;
};

// What a fit cycle did.
enum class CycleEnd { shifted, reported, singular, not_finite };

// One cycle of the damped least-squares fit of the current terms (nv variables) to the points: builds
// the normal equations from each point's derivative vector, prints the cycle line, solves, and moves
// the parameters by the damping factor times the solution (d > 0). yc of every point is left as
// calculated in this cycle.
CycleEnd fit_cycle(Quelsom& q, int cycle, Agreement& agreement);

// The command loop of the program (from the banner to the end).
void quelsom();

}  // namespace plotprogs
