// The symbol interpreter against an independent table of the 230 space-group types (written from
// python3-gemmi by scripts/gen_spacegroup_fixture.py), and its numbered errors.
#include "cryst/sgroup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "runtime/files/units.h"
#include "symmetry_fixtures.h"

namespace {

using cryst::CentringVectors;
using cryst::OperatorTable;
using cryst::WorkMatrices;

// An operator as its rotation (row by row) and translation in 24ths, 0..23.
using Op = std::array<int, 12>;

int mod24(int v) {
  return ((v % 24) + 24) % 24;
}

// The reference groups as sets of operators in the form above.
struct Reference {
  int number = 0;
  std::string symbol;
  int laue = 0, lcent = 0, ncent = 0, naxis = 0;
  std::set<Op> ops;
};

std::vector<Reference> load_references() {
  std::vector<Reference> refs;
  for (const symfix::RefGroup& g : symfix::load_groups()) {
    Reference r{g.number, g.symbol, g.laue, g.lcent, g.ncent, g.naxis, {}};
    for (const symfix::RefOp& ref : g.ops) {
      Op op{};
      for (int k = 0; k < 9; ++k) op[k] = ref.r[k];
      for (int k = 0; k < 3; ++k) op[9 + k] = mod24(static_cast<int>(std::lround(ref.t[k] * 24)));
      r.ops.insert(op);
    }
    refs.push_back(std::move(r));
  }
  return refs;
}

struct Result {
  int laue = -9, naxis = -9, ncent = -9, lcent = -9, nsym = -9, npol = -9, ncv = -9;
  OperatorTable jrt;
  CentringVectors cen;
};

Result interpret(const std::string& symbol, int message_unit = 0, int error_unit = 0) {
  static WorkMatrices work;
  Result r;
  cryst::sgroup(symbol, r.laue, r.naxis, r.ncent, r.lcent, r.nsym, r.npol, r.jrt, r.cen, r.ncv, message_unit,
                error_unit, work);
  return r;
}

// The full group of a description: each operator, its negative when centric, times each centring vector.
std::vector<Op> expand(const Result& r) {
  std::vector<Op> out;
  for (int k = 1; k <= r.nsym; ++k) {
    for (int sign : {1, -1}) {
      if (sign == -1 && r.ncent != 1) continue;
      for (int v = 1; v <= r.ncv; ++v) {
        Op op{};
        for (int i = 1; i <= 3; ++i) {
          for (int j = 1; j <= 3; ++j) op[3 * (i - 1) + (j - 1)] = sign * r.jrt(i, j, k);
          const int c = static_cast<int>(std::lround(24.0f * r.cen(i, v)));
          op[9 + i - 1] = mod24(sign * 2 * r.jrt(i, 4, k) + c);
        }
        out.push_back(op);
      }
    }
  }
  return out;
}

// The operators seen from an origin moved to p (24ths): t + (I - R) p.
std::set<Op> shifted(const std::vector<Op>& ops, const std::array<int, 3>& p) {
  std::set<Op> out;
  for (Op op : ops) {
    for (int i = 0; i < 3; ++i) {
      int rp = 0;
      for (int j = 0; j < 3; ++j) rp += op[3 * i + j] * p[j];
      op[9 + i] = mod24(op[9 + i] + p[i] - rp);
    }
    out.insert(op);
  }
  return out;
}

bool find_shift(const std::vector<Op>& ops, const std::set<Op>& ref, std::array<int, 3>& p) {
  for (p[0] = 0; p[0] < 24; ++p[0])
    for (p[1] = 0; p[1] < 24; ++p[1])
      for (p[2] = 0; p[2] < 24; ++p[2]) {
        bool all = true;
        for (Op op : ops) {
          for (int i = 0; i < 3; ++i) {
            int rp = 0;
            for (int j = 0; j < 3; ++j) rp += op[3 * i + j] * p[j];
            op[9 + i] = mod24(op[9 + i] + p[i] - rp);
          }
          if (!ref.count(op)) {
            all = false;
            break;
          }
        }
        if (all) return true;
      }
  return false;
}

std::string shift_text(const std::array<int, 3>& p) {
  std::string s;
  for (int i = 0; i < 3; ++i) s += (i ? "," : "") + std::to_string(p[i]) + "/24";
  return s;
}

// Symbols for which the interpreter puts the origin elsewhere than the reference tables (the shift of
// our origin in the reference's axes); the groups agree once it is applied.
const std::set<std::pair<std::string, std::string>> kShiftedOrigins = {};

// One row of the reference table; a shift of origin found is added to shifts_seen.
void check_row(const Reference& ref, std::set<std::pair<std::string, std::string>>& shifts_seen) {
  SCOPED_TRACE(std::to_string(ref.number) + " '" + ref.symbol + "'");
  const Result r = interpret(ref.symbol);
  ASSERT_LE(r.naxis, 3) << "rejected";
  EXPECT_EQ(r.laue, ref.laue);
  EXPECT_EQ(r.lcent, ref.lcent);
  EXPECT_EQ(r.ncent, ref.ncent);
  EXPECT_EQ(r.naxis, ref.naxis);
  for (int k = 1; k <= r.nsym; ++k) EXPECT_NE(r.jrt(3, 5, k), -1) << "operator flag of " << k;
  const std::vector<Op> ops = expand(r);
  const std::set<Op> ours(ops.begin(), ops.end());
  EXPECT_EQ(ours.size(), ops.size()) << "repeated operators";
  ASSERT_EQ(ops.size(), ref.ops.size());
  if (ours == ref.ops) return;
  std::array<int, 3> p{};
  ASSERT_TRUE(find_shift(ops, ref.ops, p)) << "the groups differ";
  EXPECT_EQ(shifted(ops, p), ref.ops);
  shifts_seen.insert({ref.symbol, shift_text(p)});
  std::cout << "origin of '" << ref.symbol << "' at " << shift_text(p) << " of the reference\n";
}

TEST(SgroupReference, All230TypesAgreeWithGemmi) {
  const std::vector<Reference> refs = load_references();
  ASSERT_GE(refs.size(), 250u);
  std::set<int> numbers;
  std::set<std::pair<std::string, std::string>> shifts_seen;
  for (const Reference& ref : refs) {
    numbers.insert(ref.number);
    check_row(ref, shifts_seen);
  }
  EXPECT_EQ(numbers.size(), 230u);
  EXPECT_EQ(shifts_seen, kShiftedOrigins);
}

}  // namespace
