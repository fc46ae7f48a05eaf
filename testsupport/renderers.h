// Real readers of the plot files the programs write: ghostscript renders PostScript and EPS page by
// page (checking the operand stack at each showpage), and tool_path (testsupport.h) tells whether a tool
// is installed, so that a test can skip cleanly.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace testsupport {

// The number after the first occurrence of label in text (a count in a tool's report), -1 when the
// label is missing.
inline int number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + label.size());
}

// What ghostscript's bbox device made of a PostScript or EPS file: every page's operand stack is checked
// at showpage, and the box of what each page draws is reported.
struct Rendered {
  int status = -1;
  int pages = 0;
  int stack_left = 0;
  std::vector<std::array<double, 4>> boxes;
  std::string log;
};

inline Rendered render(const std::string& file) {
  const std::string check =
      "/showpage { count 0 ne { (STACK-LEFT ) print count == } if (PAGE-DONE) = showpage } bind def";
  const auto r = run(tool_path("gs"), {"-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "-c", check, "-f", file}, "",
                     std::filesystem::current_path(), {}, 60);
  Rendered out;
  out.status = r.status;
  out.log = r.out + r.err;
  std::istringstream lines(out.log);
  std::string line;
  const std::string box = "%%HiResBoundingBox: ";
  while (std::getline(lines, line)) {
    if (line == "PAGE-DONE") ++out.pages;
    if (line.rfind("STACK-LEFT", 0) == 0) ++out.stack_left;
    if (line.rfind(box, 0) == 0) {
      std::istringstream numbers(line.substr(box.size()));
      std::array<double, 4> b{};
      numbers >> b[0] >> b[1] >> b[2] >> b[3];
      out.boxes.push_back(b);
    }
  }
  return out;
}

}  // namespace testsupport
