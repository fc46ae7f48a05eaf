/*
 * Asks, checks and stores one phase's lattice constants and their standard deviations in the keyed
 * experiment records ABC, ANGLES, CELVOL, ABCSIG and ANGSIG under the phase's CRSp prefix. getcell
 * and getclsg choose which values to prompt for from the Laue class and unique axis in
 * cryst::spgcomi(), so a space group must be loaded before they run; getclsg loads one itself when
 * the class is unset. latparm and latsgma wrap those prompts: they read the old record, offer it
 * as the default and write the result back. latchek classifies the stored cell's reciprocal metric
 * with lattice_of and compares it with the space group. The last cell entered stays in file-level
 * state between latparm calls until reset_lattice_state clears it.
 */
#include "scimport/lattice.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/spacegroup_record.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"

namespace scimport {
namespace {

using runtime::fmt;
using runtime::kUnitOut;
using runtime::write_unit;

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

// What latparm keeps between calls.
struct LatparmState {
  cryst::Vec3 abc{};
  cryst::Vec3 angles{};
  std::string flag = "N";
  int damping = 0;
  cryst::Six metric{};
};
LatparmState g_lat;

// Read from ABCSIG and ANGSIG and handed to getclsg as the defaults. It is zeroed when no ABCSIG
// record exists.
struct LatsgmaState {
  cryst::Vec3 sig_abc{};
  cryst::Vec3 sig_angles{};
};
LatsgmaState g_sig;

// Builds a 12-character record key from the first six characters of the prefix, blank-padded,
// followed by the six-character item. For example, "CRS1    " with "ABC   " gives "CRS1  ABC   ".
std::string key_of(std::string_view prefix, std::string_view item) {
  std::string key(prefix.substr(0, 6));
  key.resize(6, ' ');
  return key + std::string(item);
}

// Takes the phase digit at position 3 of the prefix, so "CRS1" gives 1. A prefix of three
// characters or fewer gives 0.
int phase_of(std::string_view prefix) {
  return prefix.size() > 3 ? prefix[3] - '0' : 0;
}

void print_block(const cryst::Vec3& abc, const cryst::Vec3& angles, float volume) {
  say(" Lattice parameters are");
  write_unit(kUnitOut, "(5X,'a,b,c  =',3F11.6)", {abc[0], abc[1], abc[2]});
  write_unit(kUnitOut, "(5X,'angles =',3F11.3)", {angles[0], angles[1], angles[2]});
  write_unit(kUnitOut, "(5X,'volume =',F12.3)", {volume});
}

// Asks values in order; the first prompt names them all, each later one the rest. first_flag is the
// request flag of the first value (0 a fresh line, 1 the next token).
void ask_in_turn(const std::string& lead, const std::string& names, const std::vector<std::size_t>& starts,
                 const std::vector<float*>& targets, int first_flag) {
  for (std::size_t k = 0; k < targets.size(); ++k) {
    // Later prompts repeat the lead and the tail of the first prompt from that value's name on.
    // With "Enter a and c" and starts {6, 12}, the second prompt is "Enter c".
    const std::string prompt = k == 0 ? names : lead + names.substr(starts[k]);
    runtime::redtrmr(prompt, k == 0 ? first_flag : 1, *targets[k]);
  }
}

// Positions (in the first prompt) where the names of the later values begin.
std::vector<std::size_t> starts_of(const std::string& first, const std::vector<std::string>& names) {
  std::vector<std::size_t> starts;
  std::size_t from = 0;
  for (const std::string& n : names) {
    // Each search starts after the previous match, so a name is found at or after the names before
    // it. For "Enter a and c" with {"a", "c"}, the starts are 6 and 12.
    const std::size_t at = first.find(n, from);
    starts.push_back(at);
    from = at + n.size();
  }
  return starts;
}

// The name of the monoclinic angle of unique axis u, padded to 5 characters.
std::string angle_name(int u, bool capital) {
  static const char* const upper[] = {"Alpha", "Beta ", "Gamma"};
  static const char* const lower[] = {"alpha", "beta ", "gamma"};
  // An axis outside 1..3 is clamped, so 0 gives Alpha and 4 gives Gamma. "Beta " carries a blank
  // so that every name is five characters.
  const int i = std::clamp(u, 1, 3) - 1;
  return capital ? upper[i] : lower[i];
}

}  // namespace

void reset_lattice_state() {
  g_lat = LatparmState{};
  g_sig = LatsgmaState{};
}

void getcell(int /*unit*/, std::string_view /*phase_prefix*/, cryst::Vec3& abc, cryst::Vec3& angles) {
  const int laue = cryst::spgcomi().laue;
  const int axis = cryst::spgcomi().naxis;
  // The headline names degrees for the classes whose branch below asks an angle: 1, 2, 6, 7, and
  // an unset class (zero or less).
  if (laue == 1 || laue == 2 || laue == 6 || laue == 7 || laue <= 0) {
    say(" Enter real lattice parameters (Angstroms & degrees)");
  } else {
    say(" Enter real lattice parameters (Angstroms)");
  }
  // A positive a means the arrays already hold a cell, from the record or an earlier call, which
  // ',' and '/' keep.
  if (abc[0] > 0) say("        ( enter / if current values are OK )");
  const std::string lead = "Enter ";
  if (laue == 1) {
    const std::string first = "Enter a, b, c, alpha, beta and gamma";
    ask_in_turn(lead, first, starts_of(first, {"a", "b,", "c,", "alpha", "beta", "gamma"}),
                {&abc[0], &abc[1], &abc[2], &angles[0], &angles[1], &angles[2]}, 0);
  } else if (laue == 2) {
    // The unique axis is clamped to 1..3 so the index into angles stays valid. The two other
    // angles are forced to 90 degrees.
    const int u = std::clamp(axis, 1, 3);
    const std::string first = "Enter a, b, c and " + angle_name(u, true);
    ask_in_turn(lead, first, starts_of(first, {"a", "b,", "c ", angle_name(u, true)}),
                {&abc[0], &abc[1], &abc[2], &angles[static_cast<std::size_t>(u - 1)]}, 0);
    for (int i = 1; i <= 3; ++i) {
      if (i != u) angles[static_cast<std::size_t>(i - 1)] = 90.0f;
    }
  } else if (laue == 3) {
    const std::string first = "Enter a, b and c";
    ask_in_turn(lead, first, starts_of(first, {"a", "b ", "c"}), {&abc[0], &abc[1], &abc[2]}, 0);
    angles = {90.0f, 90.0f, 90.0f};
  } else if ((laue >= 4 && laue <= 5) || (laue >= 8 && laue <= 12)) {
    const std::string first = "Enter a and c";
    ask_in_turn(lead, first, starts_of(first, {"a", "c"}), {&abc[0], &abc[2]}, 0);
    abc[1] = abc[0];
    // Classes 4-5 keep gamma at 90 degrees and classes 8-12 set it to 120. In both cases b is tied
    // to a.
    angles = {90.0f, 90.0f, laue <= 5 ? 90.0f : 120.0f};
  } else if (laue == 13 || laue == 14) {
    runtime::redtrmr("Enter a", 0, abc[0]);
    abc[1] = abc[2] = abc[0];
    angles = {90.0f, 90.0f, 90.0f};
  } else {
    // Rhombohedral axes, and a phase without an interpreted space group.
    const std::string first = "Enter a and alpha";
    ask_in_turn(lead, first, starts_of(first, {"a", "alpha"}), {&abc[0], &angles[0]}, 0);
    abc[1] = abc[2] = abc[0];
    angles[1] = angles[2] = angles[0];
  }
}

// With no ABC record, the cell is asked from the defaults left in g_lat, and flag and damping
// restart at "N" and 0. With a record, the stored cell is shown and offered as the default, and
// its flag and damping survive. Either way, ABC, ANGLES and CELVOL are rewritten at the end.
void latparm(int unit, std::string_view phase_prefix) {
  const std::string abc_key = key_of(phase_prefix, "ABC   ");
  const std::string ang_key = key_of(phase_prefix, "ANGLES");
  std::string value(68, ' ');
  float volume = 0;
  if (runtime::readexp(unit, abc_key, value) != 0) {
    do {
      getcell(unit, phase_prefix, g_lat.abc, g_lat.angles);
      // The question repeats while the computed volume is 0. Resetting the volume before each call
      // keeps an earlier value from ending the loop.
      volume = 0;
      cryst::celvol(g_lat.abc, g_lat.angles, g_lat.metric, volume);
    } while (volume == 0);
    print_block(g_lat.abc, g_lat.angles, volume);
    g_lat.flag = "N";
    g_lat.damping = 0;
  } else {
    g_lat.flag = " ";
    runtime::read_format("(3F10.0,4X,A,I5)", value,
                         {g_lat.abc[0], g_lat.abc[1], g_lat.abc[2], g_lat.flag, g_lat.damping});
    say(" Lattice parameters:");
    write_unit(kUnitOut, "(' a,b,c = ',3F12.6)", {g_lat.abc[0], g_lat.abc[1], g_lat.abc[2]});
    // Once an ABC record exists, ANGLES is required; a missing one goes to isamerr.
    if (runtime::readexp(unit, ang_key, value) != 0) runtime::isamerr(unit, ang_key, 1);
    runtime::read_format("(3F10.0)", value, {g_lat.angles[0], g_lat.angles[1], g_lat.angles[2]});
    write_unit(kUnitOut, "(' alpha,beta,gamma = ',3F12.3)",
               {g_lat.angles[0], g_lat.angles[1], g_lat.angles[2]});
    // This is the volume of the stored cell, so the block is printed only when the new cell's
    // volume differs. After '/', for example, the volumes match and nothing is reprinted.
    float old_volume = 0;
    cryst::celvol(g_lat.abc, g_lat.angles, g_lat.metric, old_volume);
    do {
      getcell(unit, phase_prefix, g_lat.abc, g_lat.angles);
      volume = 0;
      cryst::celvol(g_lat.abc, g_lat.angles, g_lat.metric, volume);
    } while (volume == 0);
    if (volume != old_volume) print_block(g_lat.abc, g_lat.angles, volume);
  }
  // Format 3F10.6,4X,A,I5 puts the edges in columns 1-30, blanks in 31-34, the flag at 35 and the
  // damping in 36-40.
  runtime::writexp(
      unit, abc_key,
      fmt("(3F10.6,4X,A,I5)", {g_lat.abc[0], g_lat.abc[1], g_lat.abc[2], g_lat.flag, g_lat.damping}));
  runtime::writexp(unit, ang_key, fmt("(3F10.4)", {g_lat.angles[0], g_lat.angles[1], g_lat.angles[2]}));
  runtime::writexp(unit, key_of(phase_prefix, "CELVOL"), fmt("(F10.3)", {volume}));
}

// An example with r = {0.04, 0.04, 0.01, 0, 0, 0}: tol is 4e-7, all of r[3..5] are within tol of
// zero, r[0] equals r[1] but not r[2], so the result is tetragonal.
Lattice lattice_of(const cryst::Six& r) {
  // Relative to the size of the metric: an absolute tolerance would call a large cell with slightly
  // different edges tetragonal, and 32-bit rounding of exact hexagonal cells stays far below it.
  const float tol = 1e-5f * std::max({std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2])});
  auto same = [tol](float x, float y) { return std::fabs(x - y) <= tol; };
  auto zero = [tol](float x) { return std::fabs(x) <= tol; };
  if (zero(r[3]) && zero(r[4]) && zero(r[5])) {
    if (!same(r[0], r[1])) return Lattice::orthorhombic;
    if (!same(r[0], r[2])) return Lattice::tetragonal;
    return Lattice::cubic;
  }
  // Hexagonal needs r[0] = r[1] = r[3]. Rhombohedral needs all of r[0..2] equal and all of r[3..5]
  // equal; otherwise the monoclinic tests follow.
  if (same(r[0], r[1])) {
    if (same(r[0], r[3])) return Lattice::hexagonal;
    if (same(r[0], r[2]) && same(r[3], r[4]) && same(r[3], r[5])) return Lattice::rhombohedral;
  }
  // A monoclinic cell whose a* and b* happen to agree is still monoclinic.
  if (zero(r[3]) && zero(r[4])) return Lattice::monoclinic_a;
  if (zero(r[3]) && zero(r[5])) return Lattice::monoclinic_b;
  if (zero(r[4]) && zero(r[5])) return Lattice::monoclinic_c;
  return Lattice::triclinic;
}

// Reads the stored cell (both records are required) and classifies its reciprocal metric. Status
// becomes 1 only when the space group is higher than the lattice or inconsistent with it. A lower
// space group only prints a warning and leaves status at 0.
void latchek(int unit, int& status, std::string_view phase_prefix) {
  status = 0;
  const std::string abc_key = key_of(phase_prefix, "ABC   ");
  const std::string ang_key = key_of(phase_prefix, "ANGLES");
  std::string value(68, ' ');
  cryst::Vec3 abc{}, angles{};
  if (runtime::readexp(unit, abc_key, value) != 0) runtime::isamerr(unit, abc_key, 1);
  runtime::read_format("(3F10.0)", value, {abc[0], abc[1], abc[2]});
  if (runtime::readexp(unit, ang_key, value) != 0) runtime::isamerr(unit, ang_key, 1);
  runtime::read_format("(3F10.0)", value, {angles[0], angles[1], angles[2]});
  cryst::Six r{};
  float volume = 0;
  cryst::celvol(abc, angles, r, volume);

  const int laue = cryst::spgcomi().laue;
  const int axis = cryst::spgcomi().naxis;
  // keep means they agree. distort means the space group symmetry is lower than the lattice. again
  // means it is higher or inconsistent, which is the only outcome that sets status.
  enum { keep, distort, again } outcome = keep;
  auto verdict = [&](std::string_view space_group_line, decltype(outcome) o) {
    say(space_group_line);
    outcome = o;
  };
  const Lattice lattice = lattice_of(r);
  switch (lattice) {
    case Lattice::cubic:
      say(" Lattice symmetry is cubic");
      // Only classes 13-14 count as cubic; getcell asks a alone for them.
      if (laue >= 13)
        verdict(" Space group symmetry is cubic", keep);
      else
        verdict(" Space group symmetry is lower than cubic", distort);
      break;
    case Lattice::tetragonal:
      say(" Lattice symmetry is tetragonal");
      if (laue <= 3)
        verdict(" Space group symmetry is lower than tetragonal", distort);
      else if (laue <= 5)
        verdict(" Space group symmetry is tetragonal", keep);
      else
        verdict(" Space group symmetry is higher than tetragonal", again);
      break;
    case Lattice::orthorhombic:
      say(" Lattice symmetry is orthorhombic");
      if (laue <= 2)
        verdict(" Space group symmetry is lower than orthorhombic", distort);
      else if (laue == 3)
        verdict(" Space group symmetry is orthorhombic", keep);
      else
        verdict(" Space group symmetry is higher than orthorhombic", again);
      break;
    case Lattice::hexagonal:
      say(" Lattice is hexagonal/trigonal");
      // Triclinic, and monoclinic with unique axis 3, count as lower. Classes 8-12 match. Anything
      // else, including monoclinic with another axis, is inconsistent.
      if (laue == 1 || (laue == 2 && axis == 3)) {
        verdict(" Space group symmetry is lower than hexagonal/trigonal", distort);
      } else if (laue >= 8 && laue <= 12) {
        verdict(" Space group symmetry is hexagonal/trigonal", keep);
      } else {
        verdict(" Space group symmetry is not consistent with hexagonal/trigonal lattice", again);
      }
      break;
    case Lattice::rhombohedral:
      say(" Lattice symmetry is rhombohedral");
      if (laue == 1)
        verdict(" Space group symmetry is lower than rhombohedral", distort);
      else if (laue == 6 || laue == 7)
        verdict(" Space group symmetry is rhombohedral", keep);
      else
        verdict(" Space group symmetry is not consistent with rhombohedral lattice", again);
      break;
    case Lattice::monoclinic_a:
    case Lattice::monoclinic_b:
    case Lattice::monoclinic_c: {
      // u is the unique axis the metric shows: a is 1, b is 2, c is 3. Class 2 is accepted only
      // when its naxis is the same.
      const int u = lattice == Lattice::monoclinic_a ? 1 : lattice == Lattice::monoclinic_b ? 2 : 3;
      say(" Lattice symmetry is monoclinic");
      if (laue == 2 && axis == u)
        verdict(" Space group symmetry is monoclinic", keep);
      else if (laue == 2)
        verdict(" Unique axis not properly defined", again);
      else if (laue <= 1)
        verdict(" Space group symmetry is lower than monoclinic lattice", distort);
      else
        verdict(" Space group symmetry is higher than monoclinic lattice", again);
      break;
    }
    case Lattice::triclinic:
      say(" Lattice is triclinic");
      if (laue <= 1)
        verdict(" Space group symmetry is triclinic", keep);
      else
        verdict(" Space group symmetry is higher than triclinic lattice", again);
      break;
  }
  if (outcome == distort) {
    say(" You may have to manually distort your lattice before refinement");
  } else if (outcome == again) {
    say(" You cannot proceed under these conditions - ");
    say(" enter more appropriate lattice parameters and/or space group");
    status = 1;
  }
}

// Mirrors getcell's branches. Sigmas of constants that the class fixes are set to 0, and tied ones
// are copied. The first prompt uses request flag 1, so it takes the next token on the line.
void getclsg(int unit, std::string_view phase_prefix, cryst::Vec3& s, cryst::Vec3& sa) {
  cryst::Spgcomi& sg = cryst::spgcomi();
  // Loads the space group of the prefix's phase digit when spgcomi has no class yet, because the
  // class decides which sigmas are asked.
  if (sg.laue <= 0) cryst::symminp(unit, phase_of(phase_prefix), sg, cryst::spgchri());
  const int laue = sg.laue;
  say(" Enter real lattice parameter Sigmas (Angstroms & degrees)");
  say("        ( enter / if current values are OK )");
  const std::string lead = "Enter Sigmas for ";
  if (laue == 1) {
    const std::string first = "Enter Sigmas for a, b, c, alpha, beta and gamma";
    ask_in_turn(lead, first, starts_of(first, {"a", "b,", "c,", "alpha", "beta", "gamma"}),
                {&s[0], &s[1], &s[2], &sa[0], &sa[1], &sa[2]}, 1);
  } else if (laue == 2) {
    const int u = std::clamp(sg.naxis, 1, 3);
    const std::string first = "Enter Sigmas for a, b, c and " + angle_name(u, false);
    ask_in_turn(lead, first, starts_of(first, {"a", "b,", "c ", angle_name(u, false)}),
                {&s[0], &s[1], &s[2], &sa[static_cast<std::size_t>(u - 1)]}, 1);
    for (int i = 1; i <= 3; ++i) {
      if (i != u) sa[static_cast<std::size_t>(i - 1)] = 0.0f;
    }
  } else if (laue == 3) {
    const std::string first = "Enter Sigmas for a, b and c";
    ask_in_turn(lead, first, starts_of(first, {"a", "b ", "c"}), {&s[0], &s[1], &s[2]}, 1);
    sa = {0, 0, 0};
  } else if ((laue >= 4 && laue <= 5) || (laue >= 8 && laue <= 12)) {
    const std::string first = "Enter Sigmas for a and c";
    ask_in_turn(lead, first, starts_of(first, {"a", "c"}), {&s[0], &s[2]}, 1);
    s[1] = s[0];
    sa = {0, 0, 0};
  } else if (laue == 13 || laue == 14) {
    runtime::redtrmr("Enter Sigma(a)", 1, s[0]);
    s[1] = s[2] = s[0];
    sa = {0, 0, 0};
  } else {
    runtime::redtrmr("Enter Sigma(a) and Sigma(alpha)", 1, s[0]);
    runtime::redtrmr("Enter Sigma(alpha)", 1, sa[0]);
    s[1] = s[2] = s[0];
    sa[1] = sa[2] = sa[0];
  }
}

// With no ABCSIG record, all sigmas start at 0. Otherwise the stored ones are shown and become the
// defaults. The flag and damping read here are discarded: the record is written back with "N" and
// 0.
void latsgma(int unit, std::string_view phase_prefix) {
  const std::string abc_key = key_of(phase_prefix, "ABCSIG");
  const std::string ang_key = key_of(phase_prefix, "ANGSIG");
  std::string value(68, ' ');
  if (runtime::readexp(unit, abc_key, value) != 0) {
    say(" All sigmas for lattice parameters = 0.00");
    g_sig = LatsgmaState{};
  } else {
    std::string flag = " ";
    int damping = 0;
    runtime::read_format("(3F10.0,4X,A,I5)", value,
                         {g_sig.sig_abc[0], g_sig.sig_abc[1], g_sig.sig_abc[2], flag, damping});
    say(" Lattice parameter Sigmas:");
    write_unit(kUnitOut, "(' a,b,c = ',3F12.6)", {g_sig.sig_abc[0], g_sig.sig_abc[1], g_sig.sig_abc[2]});
    // Once ABCSIG exists, ANGSIG is required as well.
    if (runtime::readexp(unit, ang_key, value) != 0) runtime::isamerr(unit, ang_key, 1);
    runtime::read_format("(3F10.0)", value, {g_sig.sig_angles[0], g_sig.sig_angles[1], g_sig.sig_angles[2]});
    write_unit(kUnitOut, "(' Sigma(alpha),Sigma(beta),Sigma(gamma) = ',3F12.3)",
               {g_sig.sig_angles[0], g_sig.sig_angles[1], g_sig.sig_angles[2]});
  }
  getclsg(unit, phase_prefix, g_sig.sig_abc, g_sig.sig_angles);
  runtime::writexp(unit, abc_key,
                   fmt("(3F10.6,4X,A,I5)", {g_sig.sig_abc[0], g_sig.sig_abc[1], g_sig.sig_abc[2], "N", 0}));
  runtime::writexp(unit, ang_key,
                   fmt("(3F10.4)", {g_sig.sig_angles[0], g_sig.sig_angles[1], g_sig.sig_angles[2]}));
}

}  // namespace scimport
