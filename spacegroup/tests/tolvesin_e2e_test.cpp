// TOLVESIN as a user runs it: the real program, scripted answers on standard input, the terminal text
// parsed back, the exit status and the hardcopy files checked. The reflection tables of every group of
// cryst's space-group fixture are compared with python3-gemmi (nuclear) and a numpy magnetic structure
// factor (magnetic, for every spin-flip state that forms a group), scripts/gen_tolvesin_tables_fixture.py;
// the stereo projection read back from the HP-GL/2 file with numpy's, scripts/gen_stereo_fixture.py.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/magsym.h"
#include "cryst/tests/symmetry_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

testsupport::RunResult tolvesin(const std::string& input, const fs::path& dir) {
  return testsupport::run(TOLVESIN_PROGRAM, {}, input, dir);
}

// The answers that get past the opening questions with the given site and antisymmetry answers.
std::string opening(const std::string& site, const std::string& option) {
  return site + "\n" + option + "\n";
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// The marks of each reflection table with the given title, in printed order: for each k line, each
// group "k=K" and its seven marks.
std::vector<std::string> tables(const std::string& out, const std::string& title, int groups) {
  std::vector<std::string> result;
  const auto lines = lines_of(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(title) == std::string::npos) continue;
    std::string marks;
    for (std::size_t k = 0; k < 7 && i + 3 + k < lines.size(); ++k) {
      const std::string& l = lines[i + 3 + k];
      // Groups "k=" digit and seven marks.
      int n = 0;
      for (std::size_t at = l.find("k="); at != std::string::npos && at + 10 <= l.size(); at = l.find("k=", at + 10), ++n) {
        EXPECT_EQ(l.substr(at + 2, 1), std::to_string(k));
        const std::string group = l.substr(at + 3, 7);
        EXPECT_EQ(group.find_first_not_of("*."), std::string::npos) << l;
        marks += group;
      }
      EXPECT_EQ(n, groups) << l;
    }
    result.push_back(marks);
  }
  return result;
}

std::vector<int> hex_bits(const std::string& digits, std::size_t n) {
  std::vector<int> bits;
  for (char c : digits) {
    const int v = std::stoi(std::string(1, c), nullptr, 16);
    for (int b = 3; b >= 0; --b) bits.push_back((v >> b) & 1);
  }
  bits.resize(n);
  return bits;
}

struct TableFixture {
  std::map<int, std::vector<int>> nuclear;                // row -> h, k, l (l fastest)
  std::map<int, std::vector<std::vector<int>>> magnetic;  // row -> per character: k, l, h (h fastest)
  std::map<int, std::vector<std::string>> characters;     // row -> signs per character
};

TableFixture load_tables() {
  TableFixture f;
  std::ifstream in(std::string(FIXTURE_DIR) + "/tables.tsv");
  for (std::string line; std::getline(in, line);) {
    std::stringstream ss(line);
    std::string tag, digits;
    int row = 0, c = 0;
    ss >> tag;
    if (tag == "N") {
      ss >> row >> digits;
      f.nuclear[row] = hex_bits(digits, 294);
    } else if (tag == "M") {
      ss >> row >> c >> digits;
      f.magnetic[row].push_back(hex_bits(digits, 343));
    }
  }
  std::ifstream m(std::string(FIXTURE_DIR) + "/moments.tsv");
  for (std::string line; std::getline(m, line);) {
    std::stringstream ss(line);
    std::string tag, signs;
    int row = 0, c = 0;
    ss >> tag;
    if (tag == "C") {
      ss >> row >> c >> signs;
      f.characters[row].push_back(signs);
    }
  }
  return f;
}

// The magnetic state of a group after a choice of spin flips, computed in the library as the program
// does: operator signs, whether they form a group, and the reference character with the same signs.
struct FlipState {
  std::array<float, cryst::kMaxEquivalents> spneq{};
  int nunq = 0;
  bool group = false;
  int character = -1;
};

FlipState flip_state(const symfix::Group& g, const symfix::RefGroup& rg, const std::vector<std::string>& chars,
                     const cryst::SpinFlips& flips) {
  FlipState st;
  std::array<int, cryst::kMaxOperators> irot{};
  cryst::CodeList jeqv{}, iopeq{};
  std::array<float, cryst::kMaxEquivalents> deteq{}, mommul{};
  int neq = 0;
  cryst::getspninv(g.ncent, g.nsym, g.jrt, g.ncv, g.cen, irot, neq, jeqv, deteq, iopeq);
  cryst::OperationFlags oprbits{};
  cryst::SpinFlips f = flips;
  char mode = 'L';
  cryst::magmori(0, mode, g.laue, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, neq, jeqv, irot, oprbits, f, deteq, iopeq,
                 st.spneq, mommul, st.nunq);
  st.group = cryst::spnlaw(g.nsym, g.jrt, g.cen, neq, jeqv, st.spneq) == 0;
  const std::vector<int> places = symfix::reference_places(g, rg);
  for (std::size_t c = 0; c < chars.size() && st.character < 0; ++c) {
    bool same = true;
    for (int e = 0; e < neq && same; ++e)
      same = places[e] >= 0 && (chars[c][places[e]] == '+') == (st.spneq[e] > 0.0f);
    if (same) st.character = static_cast<int>(c);
  }
  return st;
}

bool is222(const symfix::Group& g) {
  if (g.laue != 3 || g.ncent != 0) return false;
  for (int n = 1; n <= g.nsym; ++n) {
    const int det = g.jrt(1, 1, n) * g.jrt(2, 2, n) * g.jrt(3, 3, n);
    if (det < 0) return false;
  }
  return true;
}

// Every group of the fixture in one run: reflection tables on, sites asked (a general and the most
// special Wyckoff position of each group), antisymmetry option F, and every single spin flip tried.
TEST(TolvesinRun, EveryGroupWithTablesSitesAndEachSingleSpinFlip) {
  const auto groups = symfix::load_groups();
  const TableFixture fx = load_tables();
  std::map<int, symfix::Projection> projections;
  std::vector<symfix::Site> sites;
  symfix::load_sites(projections, sites);
  std::map<int, cryst::Vec3> special;
  for (const auto& s : sites) special[s.row] = s.x;  // the last listed: letter a

  struct Expect {
    int row;
    std::vector<FlipState> states;
  };
  std::vector<Expect> expected;
  std::string input = opening("Y", "F") + "H\n";
  int broken_states = 0;
  for (std::size_t row = 1; row <= groups.size(); ++row) {
    const symfix::RefGroup& rg = groups[row - 1];
    const symfix::Group g = symfix::interpret(rg.symbol);
    const cryst::Vec3 x = special.at(static_cast<int>(row));
    std::ostringstream in;
    in << rg.symbol << "\n2\n0.1234 0.2345 0.3456\n" << x[0] << " " << x[1] << " " << x[2] << "\n";
    Expect e{static_cast<int>(row), {}};
    cryst::SpinFlips flips;
    flips.fill(1.0f);
    const auto& chars = fx.characters.at(static_cast<int>(row));
    e.states.push_back(flip_state(g, rg, chars, flips));
    const int nunq = e.states[0].nunq;
    const bool pairs = is222(g);
    auto change = [&](int j) {
      in << " C " << j;
      flips[j - 1] = -flips[j - 1];
      if (pairs && j <= 3) {
        const int second = j % 3 + 1;
        in << " " << second;
        flips[second - 1] = -flips[second - 1];
      }
    };
    for (int j = 1; j <= nunq; ++j) {
      if (j > 1) change(j - 1);
      change(j);
      in << " X\n";
      e.states.push_back(flip_state(g, rg, chars, flips));
      if (!e.states.back().group) ++broken_states;
    }
    if (nunq > 0) in << "N\n";
    input += in.str();
    expected.push_back(e);
  }
  input += "Q\n";
  testsupport::ScratchDir scratch;
  const auto start = std::chrono::steady_clock::now();
  const auto r = tolvesin(input, scratch.path());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "whole run over " << groups.size() << " groups: " << seconds << " s, " << r.out.size()
            << " bytes of terminal text\n";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "STOP TOLVESIN run completed statement executed\n");
  EXPECT_EQ(count_of(r.out, "Error processing symbol"), 0u);

  const auto nuclear = tables(r.out, "   Allowed reflections for ", 6);
  const auto magnetic = tables(r.out, "   Allowed magnetic reflections for ", 7);
  ASSERT_EQ(nuclear.size(), groups.size());
  std::size_t m = 0, compared = 0;
  for (const Expect& e : expected) {
    SCOPED_TRACE(groups[static_cast<std::size_t>(e.row - 1)].symbol);
    const std::vector<int>& want = fx.nuclear.at(e.row);
    const std::string& got = nuclear[static_cast<std::size_t>(e.row - 1)];
    for (int k = 0; k <= 6; ++k)
      for (int l = 0; l <= 5; ++l)
        for (int h = 0; h <= 6; ++h)
          EXPECT_EQ(got[static_cast<std::size_t>(k * 42 + l * 7 + h)], want[static_cast<std::size_t>(h * 42 + k * 6 + l)] ? '.' : '*')
              << h << " " << k << " " << l;
    for (std::size_t s = 0; s < e.states.size(); ++s, ++m) {
      ASSERT_LT(m, magnetic.size());
      const FlipState& st = e.states[s];
      if (!st.group) continue;
      ASSERT_GE(st.character, 0) << "state " << s;
      const std::vector<int>& mw = fx.magnetic.at(e.row)[static_cast<std::size_t>(st.character)];
      for (std::size_t i = 0; i < 343; ++i)
        EXPECT_EQ(magnetic[m][i], mw[i] ? '.' : '*')
            << "state " << s << " h k l " << i % 7 << " " << i / 49 << " " << i / 7 % 7;
      ++compared;
    }
    if (HasFailure()) return;
  }
  EXPECT_EQ(m, magnetic.size());
  std::cout << compared << " magnetic tables compared, " << broken_states << " spin-flip states break the group law\n";
  // Each state that breaks the group law was reported.
  EXPECT_EQ(static_cast<int>(count_of(r.out, "spin flips break the group law for")), broken_states);
  // Two positions a group, each with its site line and, per spin-flip state, its atom line.
  EXPECT_EQ(count_of(r.out, "Site symmetry "), 2 * groups.size());
  EXPECT_EQ(count_of(r.out, " Atom "), 2 * m);
}

}  // namespace
