// Real readers of the plot files the programs write: ghostscript renders PostScript and EPS page by
// page (checking the operand stack at each showpage), and tool_path (testsupport.h) tells whether a tool
// is installed, so that a test can skip cleanly.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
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

// A black-and-white raster of one page (PBM, 1 = ink), as a renderer drew it.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> ink;  // row by row, one byte a pixel
  bool read = false;

  bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * width + x] != 0; }
  double ink_fraction() const {
    std::size_t n = 0;
    for (unsigned char c : ink) n += c;
    return ink.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(ink.size());
  }
  // The box of the inked pixels: x0, y0 (top row), x1, y1; all -1 when nothing is inked.
  std::array<int, 4> ink_box() const {
    std::array<int, 4> b{-1, -1, -1, -1};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!at(x, y)) continue;
        if (b[0] < 0 || x < b[0]) b[0] = x;
        if (b[1] < 0) b[1] = y;
        b[2] = std::max(b[2], x);
        b[3] = y;
      }
    }
    return b;
  }
};

// Reads a binary PBM file (P4); comment lines in the header are skipped.
inline Raster read_pbm(const std::filesystem::path& file) {
  Raster r;
  const std::string data = read_file(file);
  std::size_t at = 0;
  auto token = [&]() {
    for (;;) {
      while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
      if (at < data.size() && data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
        continue;
      }
      break;
    }
    const std::size_t from = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(from, at - from);
  };
  if (token() != "P4") return r;
  r.width = std::atoi(token().c_str());
  r.height = std::atoi(token().c_str());
  ++at;  // the one whitespace character before the bits
  const std::size_t row = (static_cast<std::size_t>(r.width) + 7) / 8;
  if (r.width <= 0 || r.height <= 0 || data.size() < at + row * static_cast<std::size_t>(r.height)) return r;
  r.ink.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const auto byte = static_cast<unsigned char>(data[at + static_cast<std::size_t>(y) * row + x / 8]);
      r.ink[static_cast<std::size_t>(y) * r.width + x] = (byte >> (7 - x % 8)) & 1;
    }
  }
  r.read = true;
  return r;
}

// The pages of an HP-GL/2 file, each up to and with its end (ESC %0A ESC E and the line end): hp2xx
// stops reading at the first, so each page is handed to it on its own.
inline std::vector<std::string> hpgl_page_texts(const std::string& all) {
  const std::string end =
      "\x1b%0A\x1b"
      "E\n";
  std::vector<std::string> pages;
  for (std::size_t from = 0, at; (at = all.find(end, from)) != std::string::npos; from = at + end.size()) {
    pages.push_back(all.substr(from, at + end.size() - from));
  }
  return pages;
}

// The pages of a PostScript file, each from its "%%Page:" line up to and with "showpage".
inline std::vector<std::string> postscript_page_texts(const std::string& all) {
  std::vector<std::string> pages;
  std::istringstream lines(all);
  std::string line, page;
  bool in_page = false;
  while (std::getline(lines, line)) {
    if (line.rfind("%%Page:", 0) == 0) {
      in_page = true;
      page.clear();
    }
    if (!in_page) continue;
    page += line + "\n";
    if (line == "showpage") {
      pages.push_back(page);
      in_page = false;
    }
  }
  return pages;
}

// What a page of a plot file draws, in its device units: one polyline for every move, with the points
// drawn after it ("n x y m" and "x y l" in PostScript, " PU x, y;" and " PD x, y;" in HP-GL/2). Moves
// without a draw after them (text positions, the pen parked at the end) are polylines of one point.
using Polyline = std::vector<std::array<double, 2>>;
inline std::vector<Polyline> drawn_polylines(const std::string& page) {
  std::vector<Polyline> drawn;
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    int x = 0, y = 0;
    char op = 0;
    bool move = false, draw = false;
    if (std::sscanf(line.c_str(), " PU%d,%d;", &x, &y) == 2) {
      move = true;
    } else if (std::sscanf(line.c_str(), " PD%d,%d;", &x, &y) == 2) {
      draw = true;
    } else if (std::sscanf(line.c_str(), "n %d %d %c", &x, &y, &op) == 3 && op == 'm') {
      move = true;
    } else if (std::sscanf(line.c_str(), " %d %d %c", &x, &y, &op) == 3 && op == 'l') {
      draw = true;
    }
    if (move || (draw && drawn.empty())) drawn.emplace_back();
    if (move || draw) drawn.back().push_back({static_cast<double>(x), static_cast<double>(y)});
  }
  return drawn;
}

// The rim of a projected contour map as drawn on a page: the closed polyline of 180 segments with the
// widest extent, its box in device units, and the centre and radius that box gives.
struct DrawnRim {
  bool found = false;
  std::size_t index = 0;  // among the page's polylines
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  double width() const { return xmax - xmin; }
  double height() const { return ymax - ymin; }
  double cx() const { return (xmin + xmax) / 2; }
  double cy() const { return (ymin + ymax) / 2; }
  double radius() const { return (width() + height()) / 4; }
  double distance(const std::array<double, 2>& p) const { return std::hypot(p[0] - cx(), p[1] - cy()); }
};

inline DrawnRim drawn_rim(const std::vector<Polyline>& drawn) {
  DrawnRim rim;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const Polyline& p = drawn[k];
    if (p.size() != 181 || p.front() != p.back()) continue;
    DrawnRim r{true, k, p[0][0], p[0][0], p[0][1], p[0][1]};
    for (const auto& q : p) {
      r.xmin = std::min(r.xmin, q[0]);
      r.xmax = std::max(r.xmax, q[0]);
      r.ymin = std::min(r.ymin, q[1]);
      r.ymax = std::max(r.ymax, q[1]);
    }
    if (!rim.found || r.width() > rim.width()) rim = r;
  }
  return rim;
}

// The drawn pieces other than the rim that lie wholly within a band of the given width about the rim:
// contours that turn along the rim instead of ending on it.
inline std::vector<Polyline> pieces_along_rim(const std::vector<Polyline>& drawn, const DrawnRim& rim,
                                              double band) {
  std::vector<Polyline> along;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    if (k == rim.index || drawn[k].size() < 2) continue;
    const bool within = std::all_of(drawn[k].begin(), drawn[k].end(), [&](const std::array<double, 2>& p) {
      return std::fabs(rim.distance(p) - rim.radius()) <= band;
    });
    if (within) along.push_back(drawn[k]);
  }
  return along;
}

// One HP-GL/2 page as hp2xx draws it at its default 75 dots an inch.
inline Raster hpgl_raster(const std::string& file) {
  const auto r = run(tool_path("hp2xx"), {"-q", "-m", "pbm", "-f", "hpgl_raster.pbm", file}, "",
                     std::filesystem::current_path(), {}, 60);
  if (r.status != 0) return {};
  return read_pbm("hpgl_raster.pbm");
}

// The pages of a PostScript file as a viewer shows them: ghostscript converts the file to PDF, honouring
// its orientation comments, and the PDF's pages are drawn at the given resolution.
inline std::vector<Raster> viewer_pages(const std::string& file, int dpi = 36) {
  std::vector<Raster> pages;
  const auto cwd = std::filesystem::current_path();
  const auto pdf = run(tool_path("gs"), {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                         "-sOutputFile=viewer_pages.pdf", file},
                       "", cwd, {}, 60);
  if (pdf.status != 0) return pages;
  const auto r = run(tool_path("gs"), {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pbmraw",
                                       "-r" + std::to_string(dpi), "-sOutputFile=viewer_page%d.pbm",
                                       "viewer_pages.pdf"},
                     "", cwd, {}, 60);
  if (r.status != 0) return pages;
  for (int k = 1; std::filesystem::exists("viewer_page" + std::to_string(k) + ".pbm"); ++k) {
    pages.push_back(read_pbm("viewer_page" + std::to_string(k) + ".pbm"));
    std::filesystem::remove("viewer_page" + std::to_string(k) + ".pbm");
  }
  return pages;
}

}  // namespace testsupport
