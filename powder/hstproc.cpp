/*
 * Makes a second pass over a histogram's profile file. It reads the fixed background points,
 * excluded regions and incident-spectrum description, lists them, then rewrites each point in
 * place. Each point is flagged excluded or used and divided by the incident spectrum: either the
 * measured values hstimport stored or the fitted function through inawcal and ifunadv. The point
 * then gets the fixed background and a weight of FACTR over its variance. The range outside
 * excluded regions goes to TRNGE and the minimum weighted residual to WREXP.
 */
#include "powder/hstproc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/records/record_values.h"
#include "powder/prffile/prffile.h"
#include "runtime/fio.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/timing.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

constexpr char kProcStop[] = "Error in HSTPROC";
using Coefficients = std::array<float, kSpectrumCoefficients>;

// E(z) of the spectrum functions: exp(z) kept away from underflow and overflow.
float capped_exp(float z) {
  // From z = 3 upward the value is held at 20, just under exp(3).
  if (z < -35.0f) return 0.0f;
  if (z < 3.0f) return std::exp(z);
  return 20.0f;
}

// Chebyshev polynomials T_0 .. T_n at t.
void chebyshev(float t, int n, std::array<float, kSpectrumCoefficients>& tk) {
  // The recurrence T_k = 2t T_(k-1) - T_(k-2) needs n below kSpectrumCoefficients. With t = 0.5 it
  // gives T_2 = -0.5 and T_3 = -1.
  tk[0] = 1.0f;
  if (n >= 1) tk[1] = t;
  for (int k = 2; k <= n; ++k)
    tk[static_cast<std::size_t>(k)] =
        2.0f * t * tk[static_cast<std::size_t>(k - 1)] - tk[static_cast<std::size_t>(k - 2)];
}

// The display units of a histogram: profile positions divided by scale.
struct DisplayUnits {
  float scale;
  const char* label;  // 8 characters
  const char* unit;
};
// Dividing a stored position by 1000 gives milliseconds and by 100 gives degrees, so a point's
// display position is its stored position over scale. Types other than T and C are taken as
// energy.
DisplayUnits display_units(const std::string& type) {
  switch (runtime::type_char(type, 3)) {
    case 'T':
      return {1000.0f, "    TOF ", "msec"};
    case 'C':
      return {100.0f, "2-theta ", "deg"};
    default:
      return {1.0f, "Energy  ", "keV"};
  }
}

// Whether a position lies in any excluded region (limits included): the regions merged into disjoint
// ascending intervals, searched by bisection.
class ExcludedRegions {
 public:
  // A region with lo above hi is ignored. finish must run after the last add and before contains,
  // whose bisection needs sorted, disjoint spans.
  void add(float lo, float hi) {
    if (lo <= hi) spans_.push_back({lo, hi});
  }
  void finish() {
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    std::vector<Span> merged;
    for (const Span& s : spans_) {
      // Overlapping or touching spans merge: [1,3], [2,5], [5,6], [7,8] become [1,6], [7,8].
      if (!merged.empty() && s.lo <= merged.back().hi)
        merged.back().hi = std::max(merged.back().hi, s.hi);
      else
        merged.push_back(s);
    }
    spans_ = merged;
  }
  bool contains(float x) const {
    // upper_bound finds the first span starting above x, so only the span before it can hold x.
    // With [1,6], [7,8], x = 6 tests [1,6] and is inside, while x = 6.5 also tests [1,6] and is
    // outside.
    auto it =
        std::upper_bound(spans_.begin(), spans_.end(), x, [](float v, const Span& s) { return v < s.lo; });
    return it != spans_.begin() && x <= (it - 1)->hi;
  }

 private:
  struct Span {
    float lo, hi;
  };
  std::vector<Span> spans_;
};

// The fixed background at a position: linear between fixed points i-1 and i, i the first point from the
// second on whose position exceeds the position (found by bisection over the running maximum of the
// positions, which gives the same i for points in any order); 0 beyond the last.
class FixedBackground {
 public:
  // Entry k of running_max_ stands for point k+1, since point 0 has no entry. With fewer than two
  // points it stays empty and every lookup gives 0.
  FixedBackground(std::vector<float> p, std::vector<float> b, std::vector<float> s)
      : p_(std::move(p)), b_(std::move(b)), s_(std::move(s)) {
    for (std::size_t i = 1; i < p_.size(); ++i)
      running_max_.push_back(i == 1 ? p_[1] : std::max(running_max_.back(), p_[i]));
  }
  void at(float x, float& bkg, float& sigma) const {
    // With positions 1, 2, 4, running_max_ is 2, 4. x = 3 finds 4, so i = 2 and f = 0.5. x = 0.5
    // gives i = 1 and f = -0.5, extending the first segment below point 0. An x of 4 or more gives
    // 0.
    auto it = std::upper_bound(running_max_.begin(), running_max_.end(), x);
    if (it == running_max_.end()) {
      bkg = 0.0f;
      sigma = 0.0f;
      return;
    }
    const std::size_t i = static_cast<std::size_t>(it - running_max_.begin()) + 1;
    const float dp = p_[i] - p_[i - 1];
    // Two points at one position give the later point's value instead of dividing by zero.
    if (dp == 0.0f) {
      bkg = b_[i];
      sigma = s_[i];
      return;
    }
    const float f = (x - p_[i - 1]) / dp;
    bkg = b_[i - 1] + f * (b_[i] - b_[i - 1]);
    sigma = s_[i - 1] + f * (s_[i] - s_[i - 1]);
  }

 private:
  std::vector<float> p_, b_, s_, running_max_;
};

[[noreturn]] void refuse(const std::string& message) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {message});
  runtime::stop(kProcStop, runtime::kStopFailed);
}

}  // namespace

// Evaluates spectrum type inctyp at x and fills d with the derivative of y with respect to each
// coefficient; A and D are 1-based views of a and d. d[0] is set to 1 before the switch, the
// derivative of the constant A(1).
void ifunadv(int inctyp, float x, const Coefficients& a, Coefficients& d, float& y) {
  d.fill(0.0f);
  d[0] = 1.0f;
  auto A = [&a](int i) { return a[static_cast<std::size_t>(i - 1)]; };
  auto D = [&d](int i) -> float& { return d[static_cast<std::size_t>(i - 1)]; };
  Coefficients tk{};
  switch (inctyp) {
    case 1:
    case 2: {
      // Type 1 starts from A(1) + A(2) exp(-A(3) x), type 2 from the Maxwellian A(1) + A(2)
      // exp(-A(3)/x^2)/x^5.
      if (inctyp == 1) {
        const float e = capped_exp(-A(3) * x);
        y = A(1) + A(2) * e;
        D(2) = e;
        D(3) = -A(2) * x * e;
      } else {
        const float e = capped_exp(-A(3) / (x * x));
        const float x5 = x * x * x * x * x;
        y = A(1) + A(2) * e / x5;
        D(2) = e / x5;
        D(3) = -A(2) * e / (x5 * x * x);
      }
      float xi = x;
      // Both add up to four terms A(2i) exp(-A(2i+1) x^i) for i = 2 to 5, using A(4) to A(11). A
      // term with A(2i) = 0 is skipped, and its two derivatives stay 0.
      for (int i = 2; i <= 5; ++i) {
        xi *= x;
        if (A(2 * i) == 0.0f) continue;
        const float e = capped_exp(-A(2 * i + 1) * xi);
        y += A(2 * i) * e;
        D(2 * i) = e;
        D(2 * i + 1) = -A(2 * i) * xi * e;
      }
      break;
    }
    case 3:
    case 5: {
      // Type 3 is a Chebyshev series in t = 2/x - 1 and type 5 in t = x/10; A(2) to A(12) multiply
      // T_1 to T_11. For type 3, x = 1 gives t = 1, where every T_k is 1.
      chebyshev(inctyp == 3 ? 2.0f / x - 1.0f : x / 10.0f, 11, tk);
      y = A(1);
      for (int i = 2; i <= 12; ++i) {
        y += A(i) * tk[static_cast<std::size_t>(i - 1)];
        D(i) = tk[static_cast<std::size_t>(i - 1)];
      }
      break;
    }
    case 4: {
      const float e = capped_exp(-A(3) / (x * x));
      const float x5 = x * x * x * x * x;
      y = A(1) + A(2) * e / x5;
      // The same Maxwellian term as type 2, with the same derivatives.
      D(2) = e / x5;
      D(3) = -A(2) * e / (x5 * x * x);
      chebyshev(2.0f / x - 1.0f, 9, tk);
      for (int i = 2; i <= 10; ++i) {
        y += A(i + 2) * tk[static_cast<std::size_t>(i - 1)];
        D(i + 2) = tk[static_cast<std::size_t>(i - 1)];
      }
      break;
    }
    case 6: {
      // A cosine series A(k) cos((k-1) u) with u = 3.6 x degrees, so x = 50 gives u = 180 and the
      // A(2) term changes sign.
      const float u = 180.0f * x / 50.0f;
      y = A(1);
      for (int k = 2; k <= 12; ++k) {
        const float c = runtime::cosd(static_cast<float>(k - 1) * u);
        y += A(k) * c;
        D(k) = c;
      }
      break;
    }
    case 7:
    case 8:
    case 9:
      // Types 7 to 9 are the constant A(1); type 0 and any other type give 1.
      y = A(1);
      break;
    default:
      y = 1.0f;
      break;
  }
}

// When x lies outside the fitted range, writes a line to the listing and returns false. Otherwise
// y is the spectrum, and variance is its variance propagated from the e.s.d.'s s and the
// correlations r.
bool inawcal(int listing_unit, int inctyp, const Coefficients& a, const Coefficients& s,
             const std::array<float, kSpectrumCorrelations>& r, float x, float tmin, float tmax, float& y,
             float& variance) {
  if (x < tmin || x > tmax) {
    runtime::write_unit(listing_unit, "(A,F10.1,2A,F10.1,A,F10.1,A)",
                        {" The TOF (=", x * 1000.0f, ") is outside the range used to",
                         " fit the incident spectrum (", tmin * 1000.0f, " to ", tmax * 1000.0f, ")"});
    return false;
  }
  Coefficients d{};
  ifunadv(inctyp, x, a, d, y);
  // A spectrum value that is not positive or not a number is replaced by 1, so later divisions
  // stay defined.
  if (!(y > 0.0f)) y = 1.0f;
  variance = 0.0f;
  if (inctyp != 0) {
    int place = 0;
    // variance is the sum over i, j of d_i s_i r_ij s_j d_j. r is packed as the upper triangle,
    // diagonal included, row by row: (0,0), (0,1), ..., (1,1). Each off-diagonal pair appears once
    // in r and is counted twice.
    for (int i = 0; i < kSpectrumCoefficients; ++i) {
      for (int j = i; j < kSpectrumCoefficients; ++j) {
        const float c = i == j ? 1.0f : 2.0f;
        variance += c * d[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)] *
                    d[static_cast<std::size_t>(j)] * s[static_cast<std::size_t>(j)] *
                    r[static_cast<std::size_t>(place++)];
      }
    }
    if (!(variance > 0.0f)) variance = 0.0f;
  }
  return true;
}

// Must run after hstread or hstgen. By then CHANS holds the point count, each point's weight word
// holds its variance and, for a measured spectrum, its background word holds the spectrum's
// variance.
void hstproc(int experiment_unit, int listing_unit, int histogram, const std::string& type, int profile_unit,
             int& npoints) {
  const int eu = experiment_unit;
  const int lu = listing_unit;
  const std::string pre = runtime::hstkey(histogram);
  const DisplayUnits du = display_units(type);

  int clump = 0, np = 0;
  runtime::read_value(eu, pre + " CHANS", "(10X,2I10)", {clump, np});
  runtime::write_unit(lu, "(A,I5,A,I3,A)",
                      {" The powder pattern has ", np, " channels with ", clump, " bins per channel"});
  float factr = 1.0f;
  runtime::read_value(eu, pre + " FACTR", "(G15.6)", {factr});
  runtime::write_unit(lu, "(A,G15.6)", {" Histogram weight factor is", factr});

  int nfxb = 0;
  runtime::read_value(eu, pre + " NFXB ", "(I5)", {nfxb});
  if (nfxb > kMaxFixedBackground)
    refuse(runtime::fmt("(A,I6,A,I4)", {" **** ERROR - The number of fixed background points", nfxb,
                                        " exceeds the limit of", kMaxFixedBackground}));
  nfxb = std::max(nfxb, 0);
  std::vector<float> fp(static_cast<std::size_t>(nfxb)), fb(fp.size()), fs(fp.size());
  std::vector<runtime::OutItem> listed;
  for (int i = 0; i < nfxb; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const std::string key = pre + runtime::fmt("(A,I2)", {"FXB ", i + 1});
    runtime::read_value(eu, key, "(3F10.0)", {fp[k], fb[k], fs[k]});
    // The positions are searched by bisection and the values interpolated: each must be a number.
    if (!std::isfinite(fp[k]) || !std::isfinite(fb[k]) || !std::isfinite(fs[k]))
      refuse(" **** ERROR - The fixed background point \"" + key + "\" holds a value that is not a finite number");
  }
  if (nfxb > 0) {
    runtime::write_unit(lu, "(A,I3,A)", {" The ", nfxb, " fixed background points are:"});
    const std::string head = " background     e.s.d.";
    runtime::write_unit(
        lu, "(3X,3(1X,4A))",
        {du.label, ",", du.unit, head, du.label, ",", du.unit, head, du.label, ",", du.unit, head});
    for (std::size_t k = 0; k < fp.size(); ++k) {
      listed.push_back(fp[k]);
      listed.push_back(fb[k]);
      listed.push_back(fs[k]);
    }
    runtime::write_unit(lu, runtime::Format::cached("(1X,3(F11.3,2F11.1))"), listed);
  } else {
    runtime::write_unit(lu, "(A)", {" No fixed background points for this powder pattern"});
  }
  const FixedBackground background(fp, fb, fs);

  int nexc = 0;
  runtime::read_value(eu, pre + " NEXC ", "(I5)", {nexc});
  if (nexc > kMaxExcludedRegions)
    refuse(runtime::fmt("(A,I6,A,I4)", {" **** ERROR - The number of excluded regions", nexc,
                                        " exceeds the limit of", kMaxExcludedRegions}));
  nexc = std::max(nexc, 0);
  ExcludedRegions excluded;
  listed.clear();
  for (int i = 1; i <= nexc; ++i) {
    float lo = 0, hi = 0;
    runtime::read_value(eu, pre + runtime::fmt("(A,I3)", {"EXC", i}), "(2F10.0)", {lo, hi});
    excluded.add(lo, hi);
    listed.push_back(lo);
    listed.push_back(hi);
  }
  excluded.finish();
  if (nexc > 0) {
    runtime::write_unit(lu, "(A,I2,3A)", {" The ", nexc, " excluded regions are (in ", du.unit, "):"});
    const char* fromto = "  from:       to:   ";
    runtime::write_unit(lu, "(5A)", {" Exclude  ", fromto, fromto, fromto, fromto});
    runtime::write_unit(lu, runtime::Format::cached("(7X,4(2F10.4))"), listed);
  } else {
    runtime::write_unit(lu, "(A)", {" No excluded regions given for this powder pattern"});
  }

  int inctyp = 0;
  float tmin = 0, tmax = 0;
  // tmin and tmax are in display units, the same units as x below.
  runtime::read_value(eu, pre + "I ITYP", "(I5,2F10.1)", {inctyp, tmin, tmax});
  runtime::write_unit(lu, "(A,I3,A,F8.3,3A,F8.3,2A)",
                      {" Incident spectrum type", inctyp, " can be used in the region ", tmin, " ", du.unit,
                       " to ", tmax, " ", du.unit});
  Coefficients a{}, s{};
  std::array<float, kSpectrumCorrelations> r{};
  // Coefficients, e.s.d.'s and correlations are read only for fitted types 1 to 9: three records
  // of four values each for a and s, and eight records of up to ten for r, the last cut to r's
  // size.
  if (inctyp >= 1 && inctyp <= 9) {
    for (int k = 1; k <= 3; ++k) {
      float* ak = &a[static_cast<std::size_t>(4 * k - 4)];
      float* sk = &s[static_cast<std::size_t>(4 * k - 4)];
      runtime::read_value(eu, pre + runtime::fmt("(A,I1)", {"ICOFF", k}), "(4E15.6)", {ak[0], ak[1], ak[2], ak[3]});
      runtime::read_value(eu, pre + runtime::fmt("(A,I1)", {"IECOF", k}), "(4E15.6)", {sk[0], sk[1], sk[2], sk[3]});
    }
    for (int k = 1; k <= 8; ++k) {
      const std::size_t first = static_cast<std::size_t>(10 * (k - 1));
      const std::size_t n = std::min<std::size_t>(10, r.size() - first);
      std::vector<runtime::InItem> items(r.begin() + static_cast<long>(first),
                                         r.begin() + static_cast<long>(first + n));
      runtime::read_value(eu, pre + runtime::fmt("(A,I1)", {"IECOR", k}), "(10F6.0)", items);
    }
    runtime::write_unit(lu, "(A)", {" The coefficients are:"});
    runtime::write_unit(lu, "(A,6E15.6)", {" a1-a6  = ", a[0], a[1], a[2], a[3], a[4], a[5]});
    runtime::write_unit(lu, "(A,6E15.6)", {" a7-a12 = ", a[6], a[7], a[8], a[9], a[10], a[11]});
    runtime::write_unit(lu, "(A)", {" The e.s.d.'s are:"});
    runtime::write_unit(lu, "(A,6E15.6)", {" a1-a6  = ", s[0], s[1], s[2], s[3], s[4], s[5]});
    runtime::write_unit(lu, "(A,6E15.6)", {" a7-a12 = ", s[6], s[7], s[8], s[9], s[10], s[11]});
  }
  const bool measured = inctyp > 9;

  float clock = 0, elapsed = 0;
  runtime::cputim(clock, elapsed);
  float range_low = 10000.0f, range_high = 0.0f;
  int zeros = 0, used = 0, unlit = 0;
  float sum = 0.0f;
  ProfilePoint p;
  for (int j = 1; j <= np; ++j) {
    readprf(profile_unit, j, p);
    const float x = p.position / du.scale;
    // A variance that is not positive is replaced by 1.
    float variance = p.weight > 0.0f ? p.weight : 1.0f;
    int code = 0;
    // A point with no positive intensity is excluded and counted. Unless it lies in an excluded
    // region, it still widens the range written to TRNGE.
    if (!(p.observed > 0.0f)) {
      code = kPointExcluded;
      ++zeros;
    }
    if (excluded.contains(x)) {
      code = kPointExcluded;
      p.calculated = 0.0f;
    } else {
      range_low = std::min(range_low, x);
      range_high = std::max(range_high, x);
    }
    const float import_background = p.background;
    float bkg = 0.0f;
    // The fixed background applies only with at least three points and only to points still in
    // use; its e.s.d. adds to the variance.
    if (nfxb >= 3 && code == 0) {
      float sb = 0.0f;
      background.at(x, bkg, sb);
      variance += sb * sb;
    }
    float spectrum = 0.0f;
    bool zero_weight = false;
    if (code == 0) {
      float yi = 0.0f, vi = 0.0f;
      if (measured) {
        yi = p.incident;
        vi = import_background;
        if (!(yi > 0.0f)) {
          // Nothing to divide by: the point cannot be used.
          code = kPointExcluded;
          zero_weight = true;
          ++unlit;
        }
      } else if (!inawcal(lu, inctyp, a, s, r, x, tmin, tmax, yi, vi)) {
        code = kPointExcluded;
        zero_weight = true;
      }
      if (code == 0) {
        // Dividing by the spectrum gives y' = y/yi and variance (y'^2 vi + v)/yi^2. For y = 100, v
        // = 100, yi = 2 and vi = 0.04 this gives y' = 50 and variance (100 + 100)/4 = 50.
        p.observed /= yi;
        variance = (p.observed * p.observed * vi + variance) / (yi * yi);
        // A measured spectrum had no range check earlier, so its points outside tmin to tmax are
        // excluded here but keep their weight.
        if (x < tmin || x > tmax) {
          code = kPointExcluded;
        } else {
          // The fixed background is put on the same scale as the normalised intensity, and sum
          // collects y'^2/variance for the residual below.
          bkg /= yi;
          sum += p.observed * p.observed / variance;
          ++used;
          spectrum = yi;
        }
      }
    }
    p.code = code;
    // The incident word now holds the spectrum value used, or 0 for unused points; the background
    // word holds the fixed background.
    p.incident = code == 0 ? spectrum : 0.0f;
    p.background = bkg;
    // Points that could not be normalised get weight 0; other excluded points keep FACTR over
    // their variance.
    p.weight = zero_weight ? 0.0f : factr / variance;
    writprf(profile_unit, j, p);
  }
  writprf(profile_unit, 0, p);

  // The range starts empty, with 10000 above 0, and stays so when every point lies in an excluded
  // region.
  if (range_low > range_high)
    refuse(runtime::fmt(
        "(A,I3,A)", {" **** ERROR - Every point of histogram", histogram, " lies in an excluded region"}));
  runtime::write_value(eu, pre + " TRNGE", "(2F10.5)", {range_low, range_high}, kProcStop);
  if (zeros > 0)
    runtime::write_unit(lu, "(2A,I5)",
                        {" The number of zero intensities found in", " this histogram is", zeros});
  if (unlit > 0)
    runtime::write_unit(
        lu, "(2A,I5)",
        {" The number of points without incident spectrum intensity", " in this histogram is", unlit});
  if (used == 0 || !(sum > 0.0f))
    refuse(runtime::fmt("(A,I3,A)", {" **** ERROR - No point of histogram", histogram, " can be used"}));
  // rmin = sqrt(used / sum), so 100 used points with a sum of 10000 give 0.1.
  const float rmin = std::sqrt(static_cast<float>(used) / sum);
  runtime::write_unit(lu, "(2A,F8.4)",
                      {" The minimum possible weighted residual for this", " histogram is ", rmin});
  runtime::write_value(eu, pre + " WREXP", "(F10.4)", {rmin}, kProcStop);

  // The file's own name: until the histogram is complete the unit holds a new file written beside it.
  std::string name = prfname(runtime::units().name(eu), histogram);
  name = name.substr(0, std::min(name.find(' '), name.size()));
  runtime::write_unit(lu, "(A,I2,2A)", {" Histogram no. ", histogram, " on file ", name});
  runtime::write_unit(lu, "(2A)",
                      {" updated with new excluded regions, background and", " incident spectrum data."});
  runtime::cputim(clock, elapsed);
  runtime::write_unit(lu, "(A,F6.2,A)", {" CPU time = ", elapsed, " to update histogram"});
  npoints = np;
}

}  // namespace powder
