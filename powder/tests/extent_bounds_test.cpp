// The extent search that settles the cut-off test from bounds against the one that evaluates every point
// in full: the same three extents to the bit and the same number of points, over the profile
// coefficients of every bundled sample and of the powder benchmark, and over profiles whose Lorentzian
// part dominates (where the bounds decide least), for reflections from 0.4 to 8 angstroms. The bound on
// the Lorentzian fold is checked against the fold itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "powder/btb_exponentials.h"
#include "powder/profile_dispatch.h"

namespace {

namespace fs = std::filesystem;

// One profile under test: the histogram type string, the profile type, the cut-off, the
// coefficients and the wavelength used to place constant-wavelength reflections.
struct Profile {
  std::string label;
  std::string htype;
  int iptyp = 0;
  float cutoff = 0;
  powder::Pcof pcof{};
  float lam = 1.54f;  // constant wavelength
};

// Reads whitespace-separated floats until the first token that does not parse, so text with no
// leading number gives an empty vector.
std::vector<float> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<float> out;
  float v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

// Every phase's profile of histogram 1 in each sample experiment.
std::vector<Profile> sample_profiles() {
  std::vector<Profile> out;
  // Sample experiments are looked for one directory level down, in each entry of SAMPLES_DIR.
  for (const auto& dir : fs::directory_iterator(SAMPLES_DIR)) {
    for (const auto& f : fs::directory_iterator(dir.path())) {
      if (f.path().extension() != ".EXP") continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<std::string> records;
      // Cuts the file into 80-character records and skips any CR or LF after each one, so files
      // with or without line breaks split the same way; a trailing fragment shorter than 80
      // characters is dropped.
      for (std::size_t p = 0; p + 80 <= text.size();) {
        records.push_back(text.substr(p, 80));
        p += 80;
        while (p < text.size() && (text[p] == '\r' || text[p] == '\n')) ++p;
      }
      std::string htype;
      float lam = 1.54f;
      for (const auto& r : records) {
        // The histogram type sits in columns 15 to 18, for example "PXC "; its third character
        // later picks the geometry.
        if (r.compare(0, 12, " EXPR  HTYP1") == 0) htype = r.substr(14, 4);
        // The wavelength is the first number after column 12 of the ICONS record; without one the
        // 1.54 default stays.
        if (r.compare(0, 12, "HST  1 ICONS") == 0 && !numbers(r.substr(12)).empty()) lam = numbers(r.substr(12))[0];
      }
      for (int phase = 1; phase <= 9; ++phase) {
        // For phase 1 the key is "HAP1 1PRCF".
        const std::string key = "HAP" + std::to_string(phase) + " 1PRCF";
        Profile p;
        p.label = f.path().filename().string() + " phase " + std::to_string(phase);
        p.htype = htype;
        p.lam = lam;
        bool found = false;
        std::size_t next = 0;
        for (const auto& r : records) {
          // The key followed by two blanks marks the header record: its first number is the
          // profile type and its third is the cut-off; a header with fewer than three numbers is
          // ignored.
          if (r.compare(0, 12, key + "  ") == 0) {
            const auto v = numbers(r.substr(12));
            if (v.size() < 3) continue;
            p.iptyp = static_cast<int>(v[0]);
            p.cutoff = v[2];
            found = true;
          } else if (r.compare(0, 11, key + " ") == 0 && r[11] != ' ') {
            for (float v : numbers(r.substr(12)))
              if (next < p.pcof.size()) p.pcof[next++] = v;
          }
        }
        // Phases without a header record are not kept.
        if (found) out.push_back(p);
      }
    }
  }
  return out;
}

// The benchmark's profiles, and ones with a strong Lorentzian part and strain.
std::vector<Profile> other_profiles() {
  std::vector<Profile> out;
  // Coefficients are copied from index 0; the rest stay zero and the wavelength keeps its default.
  auto add = [&](const char* label, const char* htype, int type, float cutoff, std::vector<float> c) {
    Profile p;
    p.label = label;
    p.htype = htype;
    p.iptyp = type;
    p.cutoff = cutoff;
    for (std::size_t i = 0; i < c.size(); ++i) p.pcof[i] = c[i];
    out.push_back(p);
  };
  add("benchmark time of flight", "PNT ", 3, 0.001f, {0.5f, 0.03f, 0.005f, 4.0f, 40.0f});
  add("time of flight, Lorentzian", "PNT ", 3, 0.001f, {0.5f, 0.03f, 0.005f, 4.0f, 5.0f, 0, 20.0f, 10.0f, 3.0f});
  add("time of flight, Lorentzian, cut-off 0.01", "PNT ", 3, 0.01f, {0.2f, 0.1f, 0.0f, 1.0f, 2.0f, 0, 40.0f, 5.0f});
  add("time of flight, strain", "PNT ", 4, 0.002f,
      {0.4f, 0.05f, 0.01f, 30.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.2f, 0.1f, 0.3f});
  add("benchmark constant wavelength", "PXC ", 3, 0.005f, {2.0f, -2.0f, 5.0f, 0.0f, 2.0f, 3.0f, 0.03f, 0.03f});
  add("constant wavelength, Lorentzian", "PXC ", 3, 0.002f, {1.0f, -1.0f, 3.0f, 0.0f, 8.0f, 12.0f, 0.05f, 0.01f});
  add("constant wavelength, no asymmetry", "PNC ", 3, 0.005f, {2.0f, -2.0f, 5.0f, 0.0f, 2.0f, 3.0f, 0.0f, 0.0f});
  add("constant wavelength, strain", "PXC ", 4, 0.005f,
      {1.0f, -1.0f, 4.0f, 0.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.02f, 0.02f, 0.4f, 0.3f, 0.2f, 0.1f});
  return out;
}

TEST(ExtentBounds, SameExtentsAsTheFullSearch) {
  std::vector<Profile> profiles = sample_profiles();
  // Fails at once when the samples yield too few profiles, rather than passing on the hand-written
  // ones alone.
  ASSERT_GE(profiles.size(), 5u) << "the samples' profiles were not found";
  for (const Profile& p : other_profiles()) profiles.push_back(p);
  const cryst::Vec3 axis{0.0f, 0.0f, 1.0f};
  const cryst::Mat3 subcell = cryst::Mat3::identity();
  // The Miller indices are cycled by point index, so each one meets every part of the d range.
  const cryst::Vec3 hkls[] = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 3}, {0, 0, 4}, {3, -1, 2}};
  int compared = 0;
  for (const Profile& p : profiles) {
    SCOPED_TRACE(p.label + " " + p.htype + " type " + std::to_string(p.iptyp));
    const char geometry = p.htype.size() > 2 ? p.htype[2] : ' ';
    // Energy-dispersive histograms ('E') use a step of 0.01; all others use 0.5.
    const float step = geometry == 'E' ? 0.01f : 0.5f;
    for (int i = 0; i < 600; ++i) {
      // Log-spaced d: i = 0 gives 0.4 and i = 599 gives 0.4 × 20 = 8 angstroms.
      const float d = 0.4f * std::pow(20.0f, static_cast<float>(i) / 599.0f);
      float tth = 9000.0f;
      // A fixed sin θ of 45 degrees.
      const float sinth = 0.70710678f;
      if (geometry == 'C') {
        // Bragg's law, sin θ = λ/2d; with λ 1.54 every d below 0.77 is skipped because s would
        // reach 1.
        const float s = p.lam * 0.5f / d;
        if (s >= 1.0f) continue;
        // 2θ in hundredths of a degree: d = 1.54 gives s = 0.5, θ = 30°, so tth = 6000.
        tth = 200.0f * std::asin(s) * 57.29578f;
      } else if (geometry == 'T') {
        tth = 90.0f;
      } else {
        tth = 0.0f;
      }
      const cryst::Vec3& hkl = hkls[static_cast<std::size_t>(i) % std::size(hkls)];
      float a[3], b[3];
      powder::prowdt(p.htype, p.iptyp, p.pcof, axis, subcell, 14, 3, hkl, step, p.cutoff, d, tth, sinth, a[0],
                     a[1], a[2]);
      // The count is read before the full search runs, because that call resets it.
      const int bounded_points = powder::prowdt_evaluations();
      powder::prowdt_literal(p.htype, p.iptyp, p.pcof, axis, subcell, 14, 3, hkl, step, p.cutoff, d, tth, sinth,
                             b[0], b[1], b[2]);
      // Exact float equality: the bounded search must reproduce every extent to the bit.
      ASSERT_EQ(a[0], b[0]) << "tmin at d " << d;
      ASSERT_EQ(a[1], b[1]) << "tmax at d " << d;
      ASSERT_EQ(a[2], b[2]) << "ttop at d " << d;
      ASSERT_EQ(bounded_points, powder::prowdt_evaluations()) << "d " << d;
      ++compared;
    }
  }
  // Guards against most points being skipped for constant wavelength and the loop comparing almost
  // nothing.
  EXPECT_GT(compared, 5000);
}

TEST(ExtentBounds, LorentzianFoldBelowItsBound) {
  const float alphas[] = {0.05f, 0.5f, 3.0f};
  const float betas[] = {0.01f, 0.1f, 2.0f};
  const float widths[] = {0.2f, 5.0f, 80.0f};
  for (float alpha : alphas)
    for (float beta : betas)
      for (float fwhm : widths)
        for (int i = -400; i <= 400; ++i) {
          // dt runs from −20 to +20 widths in steps of 0.05 widths, e.g. −1600 to 1600 in steps of
          // 4 for a width of 80.
          const float dt = static_cast<float>(i) * fwhm * 0.05f;
          float v = 0, s = 0;
          powder::explrntz1(dt, alpha, beta, fwhm, v, s);
          EXPECT_GE(v, 0.0f) << alpha << " " << beta << " " << fwhm << " " << dt;
          EXPECT_LE(v, powder::explrntz1_bound(dt, alpha, beta, fwhm)) << alpha << " " << beta << " " << fwhm << " " << dt;
        }
}

}  // namespace
