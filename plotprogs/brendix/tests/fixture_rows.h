// The rows of a tab-separated fixture written by scripts/gen_brendix_fixtures.py ('#' lines skipped).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brendixtest {

using Row = std::vector<std::string>;

// Reads the named file under FIXTURE_DIR and splits each line on tabs. A missing file adds a
// non-fatal failure and returns no rows, so the callers' loops run zero times. Blank lines and '#'
// lines are skipped.
inline std::vector<Row> fixture_rows(const std::string& name) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(in) << name << " missing";
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Row r;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) r.push_back(field);
    rows.push_back(r);
  }
  return rows;
}

}  // namespace brendixtest
