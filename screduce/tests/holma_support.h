// Experiments for the reduction tests: the keyed records of a single-crystal experiment, its reflection
// files as 36-word records, and running holma on them in a scratch directory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/records/format.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace holmatest {

namespace fs = std::filesystem;

// The keyed records of an experiment, by key (12 characters).
struct Experiment {
  std::map<std::string, std::string> rec;
  void set(std::string key, const std::string& value) {
    key.resize(12, ' ');
    rec[key] = value;
  }
  void erase(std::string key) {
    key.resize(12, ' ');
    rec.erase(key);
  }
  std::string bytes() const {
    std::vector<std::string> lines;
    for (const auto& [k, v] : rec) lines.push_back(k + v);
    return testsupport::keyed_file(lines);
  }
};

// The settings record: radiation, absorption type, listing flag, radius, p, d* maximum, plane-angle
// flag, constant.
inline std::string cdat1(const std::string& radiation, const std::string& absorption, bool list, float radius, float p,
                         float dmax, int iangpr, float c) {
  return runtime::fmt("(2X,A4,2X,A8,1X,L1,3F6.2,I2,F10.4)", {radiation, absorption, list, radius, p, dmax, iangpr, c});
}

// Silicon, Mo radiation, oriented by chi 40, phi 30, omega 20; histogram 1 single-crystal X-ray with
// its instrument (senses +1), no absorption correction, d* up to 1.2, listing on.
inline Experiment silicon() {
  Experiment e;
  e.set("     VERSION", "    6     Sat Dec 12 10:00:00 2026");
  e.set("      DESCR ", "  Silicon test");
  e.set(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0");
  e.set("CRS1    PNAM", "  Silicon");
  e.set("CRS1  ABC   ", "  5.431000  5.431000  5.431000");
  e.set("CRS1  ANGLES", "   90.0000   90.0000   90.0000");
  e.set("CRS1   ABSCO", "     10.0     20.0     30.0     40.0     50.0     60.0      7.0");
  e.set(" EXPR  NHST ", "    1");
  e.set(" EXPR  HTYP1", "  SXCI");
  e.set("INST  NINSTS", "    1");
  e.set("INST 1  IFIL", "  p3.ins");
  e.set("INST 1CHIR  ", "         1");
  e.set("INST 1OMGR  ", "         1");
  e.set("INST 1PHIR  ", "         1");
  e.set("HST  1  INST", "    1");
  e.set("HST  1  HNAM", "  Silicon at room temperature");
  e.set("HST  1 CDAT1", cdat1("MoKa", "NONE    ", true, 0.0f, 0.0f, 1.2f, 0, 0.0f));
  e.set("HST  1LAMBDA", "  0.710730  0.709300  0.713590");
  e.set("HST  1O-CHI ", "   40.000");
  e.set("HST  1O-PHI ", "   30.000");
  e.set("HST  1O-OMG ", "   20.000");
  e.set("HST  1 NREF ", "    4");
  e.set("ZZZZZZZZZZZZ", "  Last EXP file record");
  return e;
}

// One 36-word record.
using Words = std::array<std::uint32_t, 36>;

inline std::uint32_t fbits(float f) {
  std::string b;
  runtime::put_word(b, 0, f);
  return static_cast<std::uint32_t>(runtime::get_int_word(b, 0));
}

// A never-reduced record as the import writes it: indices, code, psi, wavelength, I and sigma in the
// F^2 words, -1 in word 23.
inline Words measured(float h, float k, float l, float psi, float lambda, float i, float sig, int code = 11011) {
  Words w{};
  w[0] = fbits(h);
  w[1] = fbits(k);
  w[2] = fbits(l);
  w[4] = static_cast<std::uint32_t>(code);
  w[5] = fbits(psi);
  w[7] = fbits(lambda);
  w[8] = fbits(i);
  w[9] = fbits(sig);
  w[22] = fbits(-1.0f);
  return w;
}

inline std::string file_of(const std::vector<Words>& records) {
  std::string b;
  std::size_t n = 0;
  for (const Words& w : records)
    for (std::uint32_t v : w) runtime::put_word(b, n++, static_cast<std::int32_t>(v));
  return b;
}

inline float word_f(const std::string& bytes, int record, int word) {
  return runtime::get_float_word(bytes, static_cast<std::size_t>(36 * (record - 1) + word - 1));
}
inline int word_i(const std::string& bytes, int record, int word) {
  return runtime::get_int_word(bytes, static_cast<std::size_t>(36 * (record - 1) + word - 1));
}

// The live records of a keyed file: key -> value with trailing blanks cut.
inline std::map<std::string, std::string> records(const fs::path& p) {
  std::map<std::string, std::string> m;
  for (const std::string& r : testsupport::records_of(testsupport::read_file(p))) {
    if (r.compare(0, 12, "~~~~~~~~~~~~") == 0) continue;
    std::string v = r.substr(12);
    v.erase(v.find_last_not_of(' ') + 1);
    m[r.substr(0, 12)] = v;
  }
  return m;
}

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace holmatest
