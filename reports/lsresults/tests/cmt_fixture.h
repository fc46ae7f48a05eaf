// The covariance-file fixtures (scripts/gen_cmt_fixtures.py): the CMT files and the variances and
// covariances numpy computed for them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace lsresults_test {

struct CmtExpect {
  std::map<int, std::string> names;
  std::map<std::pair<std::string, int>, double> variance;  // (file, parameter)
  std::map<std::tuple<std::string, int, int>, double> covariance;
};

inline const CmtExpect& cmt_expect() {
  static const CmtExpect e = [] {
    CmtExpect x;
    std::ifstream in(std::string(FIXTURE_DIR) + "/cmt_expect.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string kind;
      std::getline(s, kind, '\t');
      if (kind == "name") {
        std::string m, name;
        std::getline(s, m, '\t');
        std::getline(s, name);
        x.names[std::stoi(m)] = name;
      } else if (kind == "var") {
        std::string file;
        int p = 0;
        double v = 0;
        std::getline(s, file, '\t');
        s >> p >> v;
        x.variance[{file, p}] = v;
      } else if (kind == "cov") {
        std::string file;
        int i = 0, j = 0;
        double v = 0;
        std::getline(s, file, '\t');
        s >> i >> j >> v;
        x.covariance[{file, i, j}] = v;
      }
    }
    return x;
  }();
  return e;
}

// Copies fixture file `name`.CMT to TEST.CMT in the current directory (an experiment's scratch dir).
inline void install_cmt(const std::string& name) {
  std::filesystem::copy_file(std::string(FIXTURE_DIR) + "/" + name + ".CMT", "TEST.CMT",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace lsresults_test
