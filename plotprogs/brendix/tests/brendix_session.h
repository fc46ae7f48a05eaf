// A BRENDIX session as the end-to-end tests run it: an experiment that DARVILO prepares from a bundled
// sample in the test's scratch directory, edited record by record and word by word (a refinement with
// "  MRDX  RUN ", background records and calculated intensities yc = yo - yb - r/sqrt(w) from numpy normal
// deviates), runs of the real program that check the experiment and profile files stay byte-identical, and
// the texts and readers the checks use.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_rows.h"
#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace brendixtest {

namespace fs = std::filesystem;
using testsupport::RunResult;

inline const std::string kDone = "STOP BRENDIX terminated successfully statement executed\n";

struct Sample {
  const char* dir;
  const char* name;
};
inline const Sample kCw{"cw_xray", "SICOR"}, kTof{"tof_neutron", "MNF2"}, kEd{"ed", "NACL"}, kDummy{"dummy", "DUMMY"};

// An experiment prepared by DARVILO in the test's scratch directory, with editing of its records and of
// the words of its profile file.
class Experiment {
 public:
  explicit Experiment(const Sample& s) : name_(s.name) {
    dir_ = fs::current_path() / s.dir;
    fs::copy(fs::path(SAMPLES_DIR) / s.dir, dir_, fs::copy_options::recursive);
    const RunResult r = testsupport::run(DARVILO_PROGRAM, {name_}, "", dir_, {std::string("zelm=") + SOURCE_DIR});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  const fs::path& dir() const { return dir_; }
  const std::string& name() const { return name_; }
  fs::path exp_file() const { return dir_ / (name_ + ".EXP"); }
  fs::path profile_file() const { return dir_ / (name_ + ".P01"); }

  std::string record(const std::string& key) const {
    for (const auto& r : testsupport::records_of(testsupport::read_file(exp_file()))) {
      if (r.substr(0, 12) == pad(key, 12)) return r.substr(12);
    }
    return "";
  }
  // Replaces the record of the key, or adds it before the end marker.
  void set(const std::string& key, const std::string& value) {
    auto lines = testsupport::records_of(testsupport::read_file(exp_file()));
    const std::string line = pad(pad(key, 12) + value, 80);
    bool done = false;
    for (auto& l : lines) {
      if (l.substr(0, 12) == pad(key, 12)) {
        l = line;
        done = true;
      }
    }
    if (!done) {
      auto end = lines.end();
      for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->substr(0, 12) == "ZZZZZZZZZZZZ") end = it;
      }
      lines.insert(end, line);
    }
    testsupport::write_file(exp_file(), testsupport::keyed_file(lines));
  }

  int points() const { return std::stoi(record("HST  1 CHANS").substr(20, 10)); }
  // Word w (0 code, 1 position, 2 yo, 3 yc, 4 yi, 5 yb, 6 weight) of point j (from 1).
  static std::size_t offset(int j, int w) { return static_cast<std::size_t>(((j - 1) / 14) * 512 + ((j - 1) % 14) * 36 + w * 4); }
  static float real(const std::string& b, int j, int w) {
    float v;
    std::memcpy(&v, b.data() + offset(j, w), 4);
    return v;
  }
  static void set_real(std::string& b, int j, int w, float v) { std::memcpy(b.data() + offset(j, w), &v, 4); }
  static int word(const std::string& b, int j, int w) {
    std::int32_t v;
    std::memcpy(&v, b.data() + offset(j, w), 4);
    return v;
  }
  static void set_word(std::string& b, int j, int w, std::int32_t v) { std::memcpy(b.data() + offset(j, w), &v, 4); }

  // A refinement: the run record, the background model (header value and coefficients) and yc from
  // normal residuals.
  void refine(const std::string& bakgd, const std::vector<float>& coef) {
    set("  MRDX  RUN ", std::string(43, ' ') + "  12");
    set("HST  1BAKGD ", bakgd);
    set_coefficients(coef);
    std::vector<float> r;
    for (const auto& row : brendixtest::fixture_rows("residuals.tsv")) r.push_back(std::stof(row[0]));
    std::string b = testsupport::read_file(profile_file());
    std::size_t k = 0;
    for (int j = 1; j <= points(); ++j) {
      const float yo = real(b, j, 2), yb = real(b, j, 5), w = real(b, j, 6);
      float yc = yo - yb;
      if (w > 0 && !(word(b, j, 0) & 2)) yc -= r[k++ % r.size()] / std::sqrt(w);
      set_real(b, j, 3, yc);
    }
    testsupport::write_file(profile_file(), b);
  }
  void set_coefficients(const std::vector<float>& coef) {
    for (std::size_t k = 0; k * 4 < coef.size(); ++k) {
      std::string v;
      for (std::size_t i = 4 * k; i < coef.size() && i < 4 * k + 4; ++i) v += e15(coef[i]);
      set("HST  1BAKGD" + std::to_string(k + 1), v);
    }
  }

  // Runs brendix with the input; checks that the experiment and profile files are unchanged.
  RunResult run(const std::string& input, const std::vector<std::string>& args = {}) const {
    const std::string exp_before = testsupport::read_file(exp_file());
    const std::string prf_before = fs::exists(profile_file()) ? testsupport::read_file(profile_file()) : "";
    const RunResult r = testsupport::run(BRENDIX_PROGRAM, args.empty() ? std::vector<std::string>{name_} : args, input,
                                         dir_, {}, 120);
    EXPECT_EQ(testsupport::read_file(exp_file()), exp_before) << "the experiment file changed";
    if (fs::exists(profile_file())) {
      EXPECT_EQ(testsupport::read_file(profile_file()), prf_before) << "the profile file changed";
    }
    return r;
  }

 private:
  static std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  }
  static std::string e15(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%15.6E", static_cast<double>(v));
    return buf;
  }
  std::string name_;
  fs::path dir_;
};

// The terminal text after the banner and the history record (from " Experiment title:").
inline std::string dialogue(const RunResult& r) {
  const std::size_t at = r.out.find(" Experiment title:");
  return at == std::string::npos ? r.out : r.out.substr(at);
}

// Each expected text appears in the output, in this order.
inline void expect_in_order(const std::string& out, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const auto& t : texts) {
    const std::size_t found = out.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing (in order): \"" << t << "\"\n" << out;
    at = found + t.size();
  }
}

inline const std::string kPrompt = " Enter command (<?>,B,C,D,H,I,L,M,N,O,P,R,S,T,X) >";
// What a copied plot adds to the dialogue: nothing, since the hardcopy file is named once, when it has
// its name at the end of the graphics (expect_announced_once); the parameter names the file all the same.
inline std::string written(const std::string& /*file*/) {
  return "";
}
// The line that names the hardcopy file appears once, after the last plot.
inline void expect_announced_once(const std::string& out, const std::string& file) {
  const std::string line = " Plot written to " + file + "\n";
  const std::size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
  EXPECT_EQ(out.find(" Give X-min and X-max", at), std::string::npos) << "announced before the last plot\n"
                                                                      << out;
}
inline const std::string kNextPlot = " Give X-min and X-max for next plot\n  (default plot=\"0 0\" & <CR> for no plot) >";
inline const std::string kHelp =
    " BRENDIX Commands:\n  <?> - Type this help listing\n  B   - Toggle background subtraction control\n"
    "  C   - Toggle cursor control\n  D   - Difference curve toggle\n  H n - Read powder histogram \"n\"\n"
    "  I   - I/Io or I on Y-axis toggle\n  L   - List histogram titles & plot options\n"
    "  M   - Mark reflection positions toggle\n  N   - Read next powder histogram\n"
    "  O   - Toggle the observed point plotting mode\n  P   - Plot histogram\n"
    "  R   - Plot radial distribution functions\n  S   - Set initial plot ranges toggle\n"
    "  T   - D-spacing or TOF/2-theta on X-axis toggle\n  X   - Exit from BRENDIX\n";

// A PostScript file renders page by page with an empty operand stack at each showpage.
inline void expect_renders(const fs::path& file, int pages) {
  if (testsupport::tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  const testsupport::Rendered r = testsupport::render(file.string());
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
  EXPECT_EQ(r.pages, pages) << r.log;
  EXPECT_EQ(r.stack_left, 0) << r.log;
}

inline std::string ps_trailer(const fs::path& file) {
  const std::string t = testsupport::read_file(file);
  const std::size_t at = t.rfind("%%Trailer");
  return at == std::string::npos ? "" : t.substr(at);
}

}  // namespace brendixtest
