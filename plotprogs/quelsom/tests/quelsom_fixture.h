// The numpy/scipy reference values of the QUELSOM tests (written by fixtures/make_quelsom_fixtures.py).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quelsom_test {

// Sections "name count" followed by a line of count numbers.
inline std::map<std::string, std::vector<double>> reference(const std::string& name) {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(std::filesystem::path(FIXTURE_DIR) / name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream head(line);
    std::string key;
    std::size_t n = 0;
    head >> key >> n;
    std::getline(in, line);
    std::istringstream values(line);
    std::vector<double> v(n);
    for (double& x : v) values >> x;
    out[key] = v;
  }
  EXPECT_FALSE(out.empty()) << name;
  return out;
}

}  // namespace quelsom_test
