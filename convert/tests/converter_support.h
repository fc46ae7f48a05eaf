// Helpers of the converter tests: fixtures copied into the scratch directory, a run of a converter
// there, and the raw-data reader of the powder preparation program over an output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "powder/rawdata.h"
#include "runtime/records/compact.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace convert_test {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name) {
  return testsupport::read_file(fs::path(FIXTURE_DIR) / name);
}

// Copies fixtures into the scratch directory (under the same names, or the name after '=').
inline void place(const fs::path& dir, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    const std::size_t eq = n.find('=');
    const std::string from = n.substr(0, eq);
    const std::string to = eq == std::string::npos ? from : n.substr(eq + 1);
    testsupport::write_file(dir / to, fixture(from));
  }
}

// The names in the directory, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A point read back by the raw-data reader.
struct RawBank {
  int status = -1;
  int npoints = 0;
  std::string title = std::string(66, ' ');
  std::vector<float> position = std::vector<float>(powder::kMaxRawPoints);
  std::vector<float> intensity = position, variance = position;
};

// Reads bank 1 of a raw data file as the powder preparation program does (opnda, readhst).
inline RawBank read_raw(const std::string& file, const char* htype) {
  RawBank b;
  int unit = 40, error = -1;
  runtime::opnda(unit, file, error);
  EXPECT_EQ(error, 0) << file;
  if (error != 0) return b;
  powder::readhst(unit, 1, htype, b.title, b.npoints, b.position, b.intensity, b.variance, b.status);
  runtime::units().close(unit);
  return b;
}

// "n position count" lines of a positions fixture.
struct Expected {
  int point;
  double position;
  int count;
};
inline std::vector<Expected> positions(const std::string& name) {
  std::vector<Expected> e;
  std::ifstream in(fs::path(FIXTURE_DIR) / name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Expected x{};
    std::sscanf(line.c_str(), "%d %lf %d", &x.point, &x.position, &x.count);
    e.push_back(x);
  }
  return e;
}

}  // namespace convert_test
