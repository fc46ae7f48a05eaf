// Helpers of the powder tests: the reference table written by scripts/gen_profile_fixtures.py, the
// terminal output of a call (and the stop it ends with), and a small experiment file on a unit.
#pragma once

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "testsupport/terminal.h"
#include "testsupport/testsupport.h"

namespace powdertest {

// Rows of the reference table with the given tag, numbers only.
inline std::vector<std::vector<double>> reference(const std::string& tag) {
  static std::map<std::string, std::vector<std::vector<double>>> table = [] {
    std::map<std::string, std::vector<std::vector<double>>> t;
    std::ifstream in(std::string(FIXTURE_DIR) + "/profile_reference.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string key;
      std::getline(s, key, '\t');
      std::vector<double> v;
      std::string field;
      while (std::getline(s, field, '\t')) v.push_back(std::stod(field));
      t[key].push_back(v);
    }
    return t;
  }();
  return table[tag];
}

using testsupport::capture;

// An experiment file of the given 80-character lines, open as a keyed file on a unit while it lives.
class Experiment {
 public:
  explicit Experiment(const std::vector<std::string>& lines, int unit = 21) : unit_(unit) {
    std::vector<std::string> all = lines;
    all.push_back("ZZZZZZZZZZZZ");
    testsupport::write_file(dir_.path() / "T.EXP", testsupport::keyed_file(all));
    runtime::OpenOptions o;
    o.file = "T.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    runtime::units().open(unit_, o);
  }
  ~Experiment() {
    runtime::closeisam(unit_, "KEEP");
    runtime::units().close(unit_);
  }
  Experiment(const Experiment&) = delete;
  Experiment& operator=(const Experiment&) = delete;
  int unit() const { return unit_; }

 private:
  testsupport::ScratchDir dir_;
  int unit_;
};

}  // namespace powdertest
