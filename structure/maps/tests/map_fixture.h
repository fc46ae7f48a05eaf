// Helpers of the map tests: the fixture maps written by fixtures/make_maps.py, their record lengths, an
// experiment file that names them, and small readers of the oracle tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace maptest {

// The map fixtures' directory (MAP_FIXTURE_DIR in folders whose own fixtures live elsewhere).
#ifndef MAP_FIXTURE_DIR
#define MAP_FIXTURE_DIR FIXTURE_DIR
#endif

inline std::string fixture_path(const std::string& name) {
  return std::string(MAP_FIXTURE_DIR) + "/" + name;
}

inline std::string fixture_bytes(const std::string& name) {
  return testsupport::read_file(fixture_path(name));
}

// The record length in words of a fixture map (maps.txt: name, type, words).
inline int record_words(const std::string& map) {
  std::ifstream in(fixture_path("maps.txt"));
  std::string name, type;
  int words = 0;
  while (in >> name >> type >> words)
    if (name == map) return words;
  return 0;
}

// Rows of numbers of an oracle table.
inline std::vector<std::vector<double>> table(const std::string& name) {
  std::ifstream in(fixture_path(name));
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> row;
    double v = 0;
    while (s >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::int16_t> store_of(const std::string& name) {
  const std::string b = fixture_bytes(name);
  std::vector<std::int16_t> v(b.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[2 * i]) |
                                     (static_cast<std::uint8_t>(b[2 * i + 1]) << 8));
  return v;
}

inline std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  return key + value;
}

// The records of a one-phase experiment with the given space group and cell, and the record length
// records of the map types given (type, words).
inline std::vector<std::string> experiment(const std::string& symbol, const std::string& abc,
                                           const std::string& angles,
                                           const std::vector<std::pair<std::string, int>>& maps) {
  std::vector<std::string> r = {rec("     VERSION", "    6     Sat Dec 12 10:00:00 2026"),
                                rec("      DESCR ", "  Map test experiment"),
                                rec(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
                                rec("CRS1    PNAM", "  Test phase"),
                                rec("CRS1  SG SYM", "  " + symbol),
                                rec("CRS1  ABC   ", abc),
                                rec("CRS1  ANGLES", angles)};
  for (const auto& [type, words] : maps) {
    std::ostringstream v;
    v.width(10);
    v << words;
    r.push_back(rec(" EXPR " + type + "RL", v.str()));
  }
  r.push_back(rec("ZZZZZZZZZZZZ", "  Last EXP file record"));
  return r;
}

// Opens a map file for reading on unit with a record length of words.
inline int open_map(int unit, const std::string& file, int words) {
  runtime::OpenOptions o;
  o.file = file;
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.form = runtime::Form::unformatted;
  o.recl = 4 * words;
  o.action = runtime::Action::read;
  return runtime::units().open(unit, o);
}

// Little-endian words into a map's bytes.
inline void put_int(std::string& bytes, std::size_t word, std::int32_t v) {
  for (int k = 0; k < 4; ++k)
    bytes[4 * word + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
}
inline void put_float(std::string& bytes, std::size_t word, float f) {
  std::int32_t v = 0;
  static_assert(sizeof v == sizeof f);
  __builtin_memcpy(&v, &f, 4);
  put_int(bytes, word, v);
}

// The bytes of a map file (msect 3, full records of `words` words) with values f(gx, gy, gz) over the
// box from start with npts points per axis; phase, data and type names in record 1.
template <class F>
std::string map_bytes(std::array<int, 3> ndiv, std::array<int, 3> start, std::array<int, 3> npts, int words,
                      const std::string& type, F f) {
  const std::size_t rec = 4 * static_cast<std::size_t>(words);
  std::string out(
      (std::string("Test phase").append(56, ' ') + std::string("Test data").append(57, ' ') + type));
  out.resize(rec, '\0');
  std::string r2(rec, '\0');
  const int nrho = npts[0] * npts[1];
  const int head[11] = {ndiv[0], ndiv[1], ndiv[2], start[0], start[1], start[2],
                        npts[0], npts[1], npts[2], 3,        nrho};
  for (std::size_t i = 0; i < 11; ++i) put_int(r2, i, head[i]);
  float hi = -1e30f, lo = 1e30f;
  std::string body;
  for (int k = 0; k < npts[2]; ++k) {
    std::vector<float> sec;
    for (int j = 0; j < npts[1]; ++j)
      for (int i = 0; i < npts[0]; ++i) sec.push_back(f(start[0] + i, start[1] + j, start[2] + k));
    for (float v : sec) {
      hi = std::max(hi, v);
      lo = std::min(lo, v);
    }
    for (std::size_t done = 0; done < sec.size(); done += 8191) {
      std::string r(rec, '\0');
      for (std::size_t i = 0; i < 8191 && done + i < sec.size(); ++i) put_float(r, i, sec[done + i]);
      body += r;
    }
  }
  put_float(r2, 11, hi);
  put_float(r2, 12, lo);
  return out + r2 + body;
}

}  // namespace maptest
