// Stephens' strain terms: each term unchanged by every operator of its Laue class (acting on h, k, l),
// and the listed vectors of special reflections.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "powder/reflection_geometry.h"

namespace {

using Op = std::array<int, 9>;  // h' = (r0 h + r1 k + r2 l, r3 h + ..., ...)

Op mul(const Op& a, const Op& b) {
  Op c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        c[static_cast<std::size_t>(3 * i + j)] +=
            a[static_cast<std::size_t>(3 * i + k)] * b[static_cast<std::size_t>(3 * k + j)];
  return c;
}

std::vector<Op> closure(std::vector<Op> gens) {
  gens.push_back({-1, 0, 0, 0, -1, 0, 0, 0, -1});  // every Laue class is centric
  std::set<Op> g{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const Op& a : std::vector<Op>(g.begin(), g.end()))
      for (const Op& b : gens)
        if (g.insert(mul(a, b)).second) grew = true;
  }
  return {g.begin(), g.end()};
}

cryst::Vec3 apply(const Op& r, const cryst::Vec3& h) {
  cryst::Vec3 o{};
  for (int i = 0; i < 3; ++i)
    o[static_cast<std::size_t>(i)] = static_cast<float>(r[static_cast<std::size_t>(3 * i)]) * h[0] +
                                     static_cast<float>(r[static_cast<std::size_t>(3 * i + 1)]) * h[1] +
                                     static_cast<float>(r[static_cast<std::size_t>(3 * i + 2)]) * h[2];
  return o;
}

// Operators on reflection indices: 3-fold of hexagonal axes (h,k,l) -> (-h-k, h, l); 2-folds; the
// cyclic 3-fold of rhombohedral and cubic axes.
const Op kHex3{-1, -1, 0, 1, 0, 0, 0, 0, 1};
const Op k2a{1, 0, 0, 0, -1, 0, 0, 0, -1};
const Op k2b{-1, 0, 0, 0, 1, 0, 0, 0, -1};
const Op k2c{-1, 0, 0, 0, -1, 0, 0, 0, 1};
const Op k4c{0, -1, 0, 1, 0, 0, 0, 0, 1};
const Op kSwapHK{0, 1, 0, 1, 0, 0, 0, 0, 1};
const Op kCyclic{0, 1, 0, 0, 0, 1, 1, 0, 0};
const Op kTwoFold110{0, 1, 0, 1, 0, 0, 0, 0, -1};     // (k, h, -l): -3m1
const Op kTwoFold1m10{0, -1, 0, -1, 0, 0, 0, 0, -1};  // (-k, -h, -l): -31m
const Op kRhombTwo{0, -1, 0, -1, 0, 0, 0, 0, -1};     // (-k, -h, -l) on rhombohedral axes

TEST(StephensTerms, InvariantUnderTheirLaueClass) {
  struct Case {
    int laue, naxis, n;
    std::vector<Op> gens;
  };
  const Case cases[] = {
      {1, 3, 15, {}},
      {2, 1, 9, {k2a}},
      {2, 2, 9, {k2b}},
      {2, 3, 9, {k2c}},
      {3, 3, 6, {k2a, k2b}},
      {4, 3, 5, {k4c}},
      {5, 3, 4, {k4c, kSwapHK}},
      {6, 3, 5, {kCyclic}},
      {7, 3, 4, {kCyclic, kRhombTwo}},
      {8, 3, 5, {kHex3}},
      {9, 3, 4, {kHex3, kTwoFold110}},
      {10, 3, 4, {kHex3, kTwoFold1m10}},
      {11, 3, 3, {kHex3, k2c}},
      {12, 3, 3, {kHex3, k2c, kTwoFold110}},
      {13, 3, 2, {kCyclic, k2c}},
      {14, 3, 2, {kCyclic, k2c, kSwapHK}},
  };
  const cryst::Vec3 hkls[] = {{1, 2, 3}, {-2, 1, 4}, {3, -1, 2}, {1, 1, 5}};
  for (const auto& c : cases) {
    const std::vector<Op> group = closure(c.gens);
    for (const auto& h : hkls) {
      std::array<float, powder::kMaxStrainTerms> t0{};
      ASSERT_EQ(powder::stephens_terms(c.laue, c.naxis, h, t0), c.n) << c.laue;
      for (const Op& r : group) {
        std::array<float, powder::kMaxStrainTerms> t{};
        powder::stephens_terms(c.laue, c.naxis, apply(r, h), t);
        for (int j = 0; j < c.n; ++j) {
          EXPECT_EQ(t[static_cast<std::size_t>(j)], t0[static_cast<std::size_t>(j)])
              << "class " << c.laue << " axis " << c.naxis << " term " << j + 1;
        }
      }
    }
  }
}

TEST(StephensTerms, ClassesAreTold) {
  // The last term of -3m1 is not invariant under the 2-fold of -31m and the other way round: the
  // classes 9 and 10 are not mixed up.
  std::array<float, powder::kMaxStrainTerms> a{}, b{};
  const cryst::Vec3 h{1, 2, 3};
  powder::stephens_terms(9, 3, h, a);
  powder::stephens_terms(9, 3, apply(kTwoFold1m10, h), b);
  EXPECT_NE(a[3], b[3]);
  powder::stephens_terms(10, 3, h, a);
  powder::stephens_terms(10, 3, apply(kTwoFold110, h), b);
  EXPECT_NE(a[3], b[3]);
}

TEST(StephensTerms, SpecialReflections) {
  std::array<float, powder::kMaxStrainTerms> t{};
  ASSERT_EQ(powder::stephens_terms(14, 3, {0, 0, 3}, t), 2);
  EXPECT_EQ(t[0], 81.0f);
  EXPECT_EQ(t[1], 0.0f);
  ASSERT_EQ(powder::stephens_terms(5, 3, {2, 2, 0}, t), 4);
  EXPECT_EQ(t[0], 32.0f);
  EXPECT_EQ(t[1], 0.0f);
  EXPECT_EQ(t[2], 48.0f);
  EXPECT_EQ(t[3], 0.0f);
  EXPECT_EQ(powder::stephens_terms(0, 3, {1, 1, 1}, t), 0);
}

}  // namespace
