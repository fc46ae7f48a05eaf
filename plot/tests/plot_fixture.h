// A plot session for in-process tests: a scratch directory to work in, the plot library started afresh
// before and after each test, and the lines of the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/device.h"
#include "plot/hardcopy.h"
#include "plot/primitives.h"
#include "plot/xyplot.h"
#include "testsupport/testsupport.h"

namespace plottest {

class PlotSession : public ::testing::Test {
 protected:
  void SetUp() override {
    plot::reset_graphics();
    plot::reset_plothst();
  }
  void TearDown() override {
    plot::reset_graphics();
    plot::reset_plothst();
  }
  testsupport::ScratchDir dir;
};

// One plot of a single stroked line from (1, 1) to (9, 9) on a 10 x 10 page, offered for hardcopy. The
// square page fills the paper's height and is centred across its width, so that both axes have the
// scale 2549 / 10 on PostScript paper (7961 / 10 for HP-GL/2): x = 1 lies at (1 + 1.4711) 254.9.
inline void diagonal_plot() {
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(1, 1);
  plot::glina2(9, 9);
  plot::psflush();
  plot::endplot();
}

inline std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : bytes) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

inline std::vector<std::string> file_lines(const std::string& name) {
  return lines_of(testsupport::read_file(name));
}

// The lines of a PostScript hardcopy after its prolog ("%%EndProlog").
inline std::vector<std::string> after_prolog(const std::vector<std::string>& lines) {
  std::vector<std::string> rest;
  bool seen = false;
  for (const auto& l : lines) {
    if (seen) rest.push_back(l);
    if (l == "%%EndProlog") seen = true;
  }
  return rest;
}

}  // namespace plottest
