// Readers of the space-group fixtures for the symmetry tests: the reference groups of spacegroups.tsv
// (symbol and full operator list from python3-gemmi) and the interpreter's description of a symbol.
#pragma once

#include <array>
#include <map>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/matrix.h"
#include "cryst/sgroup.h"

// The directory of spacegroups.tsv and sitesym.tsv: this folder's fixtures unless a test elsewhere
// names it.
#ifndef SYMMETRY_FIXTURE_DIR
#define SYMMETRY_FIXTURE_DIR FIXTURE_DIR
#endif

namespace symfix {

// A reference operator: rotation row by row and translation (fractions of the cell edges).
struct RefOp {
  std::array<int, 9> r{};
  std::array<double, 3> t{};
};

inline void parse_coord(const std::string& s, int row, RefOp& op) {
  std::size_t i = 0;
  while (i < s.size()) {
    int sign = 1;
    if (s[i] == '+' || s[i] == '-') {
      sign = s[i] == '-' ? -1 : 1;
      ++i;
    }
    if (s[i] >= 'x' && s[i] <= 'z') {
      op.r[3 * row + (s[i] - 'x')] = sign;
      ++i;
    } else {
      std::size_t used = 0;
      const double num = std::stod(s.substr(i), &used);
      i += used;
      double den = 1;
      if (i < s.size() && s[i] == '/') {
        ++i;
        den = std::stod(s.substr(i), &used);
        i += used;
      }
      op.t[row] += sign * num / den;
    }
  }
}

inline RefOp parse_triplet(const std::string& t) {
  RefOp op;
  std::stringstream ss(t);
  std::string coord;
  for (int row = 0; row < 3 && std::getline(ss, coord, ','); ++row) parse_coord(coord, row, op);
  return op;
}

struct RefGroup {
  int number = 0;
  std::string symbol;
  int laue = 0, lcent = 0, ncent = 0, naxis = 0;
  std::vector<RefOp> ops;  // the whole group, centring included
};

inline std::vector<RefGroup> load_groups() {
  std::ifstream in(std::string(SYMMETRY_FIXTURE_DIR) + "/spacegroups.tsv");
  std::vector<RefGroup> groups;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string f[7];
    for (auto& x : f) std::getline(ss, x, '\t');
    RefGroup g;
    g.number = std::stoi(f[0]);
    g.symbol = f[1];
    g.laue = std::stoi(f[2]);
    g.lcent = std::stoi(f[3]);
    g.ncent = std::stoi(f[4]);
    g.naxis = std::stoi(f[5]);
    std::stringstream ops(f[6]);
    std::string t;
    while (std::getline(ops, t, ';')) g.ops.push_back(parse_triplet(t));
    groups.push_back(std::move(g));
  }
  return groups;
}

// The interpreter's description of a symbol.
struct Group {
  int laue = 0, naxis = 0, ncent = 0, lcent = 0, nsym = 0, npol = 0, ncv = 0;
  cryst::OperatorTable jrt;
  cryst::CentringVectors cen;
};

inline Group interpret(const std::string& symbol) {
  static cryst::WorkMatrices work;
  Group g;
  cryst::sgroup(symbol, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, 0, 0, work);
  return g;
}

// x mod 1 into [0, 1), with values within tol of 1 taken as 0.
inline double cellmod(double x, double tol = 1e-4) {
  double y = x - std::floor(x);
  if (y > 1.0 - tol) y = 0.0;
  return y;
}

// The place of each of the interpreter's equivalent positions (genatm order: centring vector, then
// without and with the inversion, then the operator) in the reference operator list, matched by rotation
// and translation modulo the lattice; -1 where none matches.
inline std::vector<int> reference_places(const Group& g, const RefGroup& rg) {
  std::vector<int> out;
  for (int c = 1; c <= g.ncv; ++c)
    for (int s = 0; s <= (g.ncent == 1 ? 1 : 0); ++s)
      for (int n = 1; n <= g.nsym; ++n) {
        const int sign = s == 1 ? -1 : 1;
        int found = -1;
        for (std::size_t k = 0; k < rg.ops.size() && found < 0; ++k) {
          bool same = true;
          for (int i = 0; i < 3 && same; ++i) {
            const double t = sign * g.jrt(i + 1, 4, n) / 12.0 + g.cen(i + 1, c);
            same = std::fabs(cellmod(t - rg.ops[k].t[i] + 1e-7, 1e-6)) < 1e-5;
            for (int j = 0; j < 3 && same; ++j) same = sign * g.jrt(i + 1, j + 1, n) == rg.ops[k].r[3 * i + j];
          }
          if (same) found = static_cast<int>(k);
        }
        out.push_back(found);
      }
  return out;
}

// The Wyckoff positions of sitesym.tsv (python3-cctbx): the coordinate and displacement projections of
// each distinct site point group, and per position its group row, letter, representative point,
// multiplicity, point-group type, free coordinates and displacement parameters, and projection id.
struct Projection {
  std::array<double, 9> p3{};
  std::array<double, 36> p6{};
};

struct Site {
  int row = 0;
  std::string letter;
  cryst::Vec3 x{};
  int mult = 0;
  std::string point_group;
  int free_coordinates = 0;
  int free_u = 0;
  int projection = 0;
};

inline void load_sites(std::map<int, Projection>& projections, std::vector<Site>& sites) {
  std::ifstream in(std::string(SYMMETRY_FIXTURE_DIR) + "/sitesym.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    if (line[0] == 'P') {
      std::string tag;
      int id = 0;
      Projection p;
      ss >> tag >> id;
      for (double& v : p.p3) ss >> v;
      for (double& v : p.p6) ss >> v;
      projections[id] = p;
      continue;
    }
    Site s;
    std::string field;
    std::getline(ss, field, '\t');
    s.row = std::stoi(field);
    std::getline(ss, s.letter, '\t');
    std::getline(ss, field, '\t');
    std::stringstream xs(field);
    xs >> s.x[0] >> s.x[1] >> s.x[2];
    ss >> s.mult >> s.point_group >> s.free_coordinates >> s.free_u >> s.projection;
    sites.push_back(s);
  }
}

}  // namespace symfix
