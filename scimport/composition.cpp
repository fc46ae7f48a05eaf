/*
 * Keeps the experiment's atom-type table and a phase's unit-cell composition in the keyed store,
 * and derives numbers from them. typins and typdel maintain the table slots and the " EXPR  NATYP"
 * count, and typins checks each new type against the scattering-factor file. rdtypdt builds the "
 * AFAC " keys of a type and reads its scattering records. edtcomp runs a menu over the file-local
 * g_comp: list reloads it from the phase's ATYPS and FRMLn records and prints F(000), weight,
 * density and absorption, while change and edit rewrite it and its records and register their
 * types with typins. The cell volume is found once, when the menu opens.
 */
#include "scimport/composition.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/scattering.h"
#include "runtime/files/units.h"
#include "scimport/ffedit.h"

namespace scimport {
namespace {

using runtime::fmt;
using runtime::kUnitOut;
using runtime::readexp;
using runtime::write_unit;
using runtime::writexp;

// Count of used slots in the atom-type table, read with (I5); typins raises it by one per new slot
// and typdel lowers it by one per deleted slot.
constexpr char kNatypKey[] = " EXPR  NATYP";
// Avogadro's number times 1e-24: g/cm3 from atomic mass units per cubic angstrom.
constexpr float kAvogadro = 0.60228f;

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

// Key of table slot 1..36: I2 right-justifies the number, so slot 3 gives " EXPR ATYP 3" and slot
// 12 gives " EXPR ATYP12".
std::string slot_key(int slot) {
  return fmt("(A,I2)", {" EXPR ATYP", slot});
}

// Cuts text to n characters or blank-pads it to n, giving the fixed widths that keys and names are
// compared at.
std::string pad(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, std::min(n, text.size())));
  s.resize(n, ' ');
  return s;
}

// Position (from 1) of the first occurrence of ch in text, 0 when absent.
int position(std::string_view text, char ch) {
  const std::size_t p = text.find(ch);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// The table's type count, or 0 when the count record is absent.
int read_natyp(int unit) {
  std::string value(68, ' ');
  int n = 0;
  if (readexp(unit, kNatypKey, value) == 0) runtime::read_format("(I5)", value, {n});
  return n;
}

// Replaces type with a fresh upper-case answer; typins scans again with it after rejecting a type.
void ask_type(std::string& type) {
  std::string answer(8, ' ');
  runtime::redtrmc("Enter new atom type", 0, answer);
  runtime::upcase(answer);
  type = answer;
}

// The working composition of the phase being edited.
struct Composition {
  // Number of used entries; only entries below count are written to the store or listed.
  int count = 0;
  // Atom types as 8-character blank-padded strings, the width edit compares answers against.
  std::array<std::string, kMaxAtomTypes> names;
  std::array<float, kMaxAtomTypes> numbers{};
  Composition() { names.fill(std::string(8, ' ')); }
};
// Shared by all menu actions: list reloads it from the store, and change and edit modify it and
// write it back, so edit works on what the last listing loaded.
Composition g_comp;

// Key of a phase record: the phase's prefix from crskey followed by the item text, such as "
// ATYPS" or "DENSTY".
std::string phase_key(int phase, std::string_view item) {
  return runtime::crskey(phase) + std::string(item);
}

void write_count(int unit, int phase) {
  writexp(unit, phase_key(phase, " ATYPS"), fmt("(I5)", {g_comp.count}));
}

// Writes the composition as FRML1, FRML2 ... records of up to four name/number pairs each. Six
// types give (6-1)/4+1 = 2 records, holding types 1-4 and 5-6; an empty composition still writes
// one empty FRML1. Thirty-six types need 9 records, so the record number fits the I1 field.
void write_formula(int unit, int phase) {
  const int records = g_comp.count == 0 ? 1 : (g_comp.count - 1) / 4 + 1;
  for (int r = 1; r <= records; ++r) {
    std::vector<runtime::OutItem> items;
    for (int i = 4 * (r - 1); i < std::min(4 * r, g_comp.count); ++i) {
      items.emplace_back(g_comp.names[static_cast<std::size_t>(i)]);
      items.emplace_back(g_comp.numbers[static_cast<std::size_t>(i)]);
    }
    writexp(unit, phase_key(phase, " FRML" + fmt("(I1)", {r})),
            fmt(runtime::Format::cached("(4(A,F8.2))"), items));
  }
}

// Reads the count of type i straight into g_comp; the count is a real, so fractional occupancies
// are kept.
void ask_number(int i) {
  const std::string& name = g_comp.names[static_cast<std::size_t>(i)];
  runtime::redtrmr("How many " + name + "atoms are in the unit cell?", 1,
                   g_comp.numbers[static_cast<std::size_t>(i)]);
}

void help() {
  for (const char* line : {" Unit cell composition editing commands:", "  <?> - Type this help listing",
                           "  $   - Enter DCL command", "  C   - Change unit cell composition",
                           "  E   - Edit unit cell composition data", "  F   - Edit form factor information",
                           "  L   - List unit cell composition", "  X   - Exit to phase editing menu",
                           " You are limited to 36 atom types for all phases"}) {
    say(line);
  }
}

// Replaces the composition from entry 1. Types are asked for until a blank answer or until all 36
// entries are filled, and each is registered in the atom-type table before its count is asked. The
// new count and the formula records are written only at the end.
void change(int unit, int phase) {
  int k = 0;
  for (; k < kMaxAtomTypes; ++k) {
    std::string type(8, ' ');
    runtime::redtrmc(fmt("(A,I2,A)", {"Enter atom type for type(", k + 1, ") (<CR> to quit)"}), 1, type);
    if (type.find_first_not_of(' ') == std::string::npos) break;
    runtime::upcase(type);
    // Adjustment 0 registers the type without changing its atom count; type may come back as
    // another type the user chose, and that name is the one stored.
    typins(unit, type, 0);
    g_comp.names[static_cast<std::size_t>(k)] = type;
    ask_number(k);
  }
  if (k == kMaxAtomTypes) say(" No more atom types can be entered");
  g_comp.count = k;
  write_count(unit, phase);
  write_formula(unit, phase);
}

// Changes one type's count, or appends a new type after a Y confirmation. The lookup compares the
// whole 8-character name, so an answer must match a listed type exactly after upper-casing.
void edit(int unit, int phase) {
  std::string type(8, ' ');
  runtime::redtrmc("Enter atom type and number in the unit cell", 1, type);
  runtime::upcase(type);
  int found = -1;
  for (int i = 0; i < g_comp.count; ++i) {
    if (g_comp.names[static_cast<std::size_t>(i)] == type) {
      found = i;
      break;
    }
  }
  // Not in the composition: a full composition is refused before a blank answer is checked, and
  // any answer but Y declines.
  if (found < 0) {
    if (g_comp.count >= kMaxAtomTypes) {
      say(" No more atom types can be entered");
      return;
    }
    if (type.find_first_not_of(' ') == std::string::npos) return;
    std::string answer(1, ' ');
    runtime::redtrmc("Insert new atom type " + type + "? (Y,<N>)", 1, answer);
    runtime::upcase(answer);
    if (answer != "Y") return;
    // The new entry is registered, zeroed and counted, and the count record is written, before its
    // number is asked; the formula records follow.
    found = g_comp.count;
    typins(unit, type, 0);
    g_comp.names[static_cast<std::size_t>(found)] = type;
    g_comp.numbers[static_cast<std::size_t>(found)] = 0;
    ++g_comp.count;
    write_count(unit, phase);
  }
  ask_number(found);
  write_formula(unit, phase);
}

// Reloads g_comp from the phase's records and prints it. From each type's scattering data it
// derives F(000) for neutrons and X-rays and the formula weight, and, when the volume is positive,
// the density and linear absorption coefficients, storing them back. A missing ATYPS record
// empties g_comp, so change and edit start from nothing.
void list(int unit, int phase, float volume) {
  std::string value(68, ' ');
  if (readexp(unit, phase_key(phase, " ATYPS"), value) != 0) {
    say(" Unit cell contents not known");
    g_comp = Composition{};
    return;
  }
  int count = 0;
  runtime::read_format("(I5)", value, {count});
  // Types beyond 36 would run past the arrays, so they are ignored with a warning; a negative
  // count is treated as 0.
  if (count > kMaxAtomTypes) {
    write_unit(kUnitOut, "(' *** Composition lists',I5,' atom types; only the first',I3,' are used ***')",
               {count, kMaxAtomTypes});
    count = kMaxAtomTypes;
  }
  g_comp = Composition{};
  g_comp.count = std::max(count, 0);
  if (g_comp.count == 0) return;
  // Reads the four-pairs-per-record layout that write_formula writes; each name is set to 8 blanks
  // before it is read, matching the 8-character names written.
  for (int r = 1; r <= (g_comp.count - 1) / 4 + 1; ++r) {
    readexp(unit, phase_key(phase, " FRML" + fmt("(I1)", {r})), value);
    std::vector<runtime::InItem> items;
    for (int i = 4 * (r - 1); i < std::min(4 * r, g_comp.count); ++i) {
      g_comp.names[static_cast<std::size_t>(i)].assign(8, ' ');
      items.emplace_back(g_comp.names[static_cast<std::size_t>(i)]);
      items.emplace_back(g_comp.numbers[static_cast<std::size_t>(i)]);
    }
    const std::string records[] = {value};
    runtime::read_format(runtime::Format::cached("(4(A,F8.0))"), records, items);
  }
  write_unit(kUnitOut, "(A,I1,A)", {" Unit cell contents for phase ", phase, ":"});
  std::vector<runtime::OutItem> out;
  for (int i = 0; i < g_comp.count; ++i) {
    out.emplace_back(g_comp.names[static_cast<std::size_t>(i)]);
    out.emplace_back(g_comp.numbers[static_cast<std::size_t>(i)]);
  }
  runtime::write_unit(kUnitOut, runtime::Format::cached("(4(1X,A,F8.2))"), out);

  // Each type adds its count times its atomic weight, its neutron scattering length, its X-ray
  // form factor at zero angle (A1+A2+A3+A4+C, the even elements of xray) and each absorption
  // cross-section; two atoms of weight 55.85 add 111.70 to the weight.
  float weight = 0, f000n = 0, f000x = 0;
  std::array<float, 7> absorption{};
  for (int i = 0; i < g_comp.count; ++i) {
    TypeData d;
    rdtypdt(unit, g_comp.names[static_cast<std::size_t>(i)], d);
    const float n = g_comp.numbers[static_cast<std::size_t>(i)];
    weight += n * d.weight;
    f000n += n * d.length;
    f000x += n * (d.xray[0] + d.xray[2] + d.xray[4] + d.xray[6] + d.xray[8]);
    for (std::size_t j = 0; j < 7; ++j) absorption[j] += n * d.absorption[j];
  }
  write_unit(kUnitOut, "(A,F8.2,15X,A,F10.2)", {" F(000) neutrons =", f000n, "Formula weight =", weight});
  // With a zero or negative volume (no cell) the method stops before the divisions by volume
  // below.
  if (volume <= 0) {
    // Without a cell there is no density and no absorption coefficient: old values would no longer
    // follow the composition, so they go.
    write_unit(kUnitOut, "(A,F8.2)", {" F(000) xrays    =", f000x});
    say(" *** Cell volume is zero - density and absorption coefficients not calculated ***");
    // F(000) is still stored. readexp is handed DELETE as its value to drop DENSTY and ABSCO, and
    // del is reset between the two calls because readexp fills the value it is given.
    writexp(unit, phase_key(phase, " F000 "), fmt("(2F10.3)", {f000n, f000x}));
    std::string del = "DELETE";
    readexp(unit, phase_key(phase, "DENSTY"), del);
    del = "DELETE";
    readexp(unit, phase_key(phase, " ABSCO"), del);
    return;
  }
  // Cross-sections summed over the cell become coefficients per unit length by dividing by the
  // volume. The density divides the weight by volume times kAvogadro: weight 100 in 100 cubic
  // angstroms gives 100/60.228 = 1.660 g/cm3.
  for (float& a : absorption) a /= volume;
  const float density = weight / (volume * kAvogadro);
  write_unit(kUnitOut, "(A,F8.2,15X,A,F11.3)", {" F(000) xrays    =", f000x, "The density is ", density});
  // The slash in the format puts the neutron coefficient on a second line, printed as a constant
  // plus a term times Lambda.
  write_unit(kUnitOut, "(A,5F7.2/A,F9.2,A,F7.2,A)",
             {"   X-Ray Abs. Coefs. ", absorption[0], absorption[1], absorption[2], absorption[3],
              absorption[4], " Neutron Abs. Coef.", absorption[5], " +", absorption[6], " Lambda"});
  writexp(unit, phase_key(phase, " F000 "), fmt("(2F10.3)", {f000n, f000x}));
  writexp(unit, phase_key(phase, "DENSTY"), fmt("(F10.3)", {density}));
  writexp(unit, phase_key(phase, " ABSCO"),
          fmt("(7F9.2)", {absorption[0], absorption[1], absorption[2], absorption[3], absorption[4],
                          absorption[5], absorption[6]}));
}

// Returns the stored CELVOL. Without one, it computes the volume from the phase's ABC and ANGLES
// records with celvol and stores it, so later calls read it directly; the six values celvol also
// fills are discarded.
float cell_volume(int unit, int phase) {
  std::string value(68, ' ');
  float volume = 0;
  if (readexp(unit, phase_key(phase, "CELVOL"), value) == 0) {
    runtime::read_format("(F10.5)", value, {volume});
    return volume;
  }
  cryst::Vec3 abc{}, angles{};
  readexp(unit, phase_key(phase, "ABC   "), value);
  runtime::read_format("(3F10.0)", value, {abc[0], abc[1], abc[2]});
  readexp(unit, phase_key(phase, "ANGLES"), value);
  runtime::read_format("(3F10.0)", value, {angles[0], angles[1], angles[2]});
  cryst::Six metric{};
  cryst::celvol(abc, angles, metric, volume);
  writexp(unit, phase_key(phase, "CELVOL"), fmt("(F10.3)", {volume}));
  return volume;
}

}  // namespace

// Scans all 36 slots. A slot that already holds the type gets adjustment added to its count, and
// the type is deleted when a negative adjustment leaves the count at 0 or less. Otherwise the type
// takes the first free slot once the scattering-factor file supplies its summary, and the table
// count rises by one. A full table or an unknown type asks for another type and scans again, so
// the call returns only after some type is placed or adjusted.
void typins(int unit, std::string& atom_type, int adjustment) {
  int ntypes = read_natyp(unit);
  // D_ and T_ types are stored as the bare letter, so D_1 and D_2 share the one slot "D".
  atom_type = pad(atom_type, 8);
  if (atom_type.compare(0, 2, "D_") == 0 || atom_type.compare(0, 2, "T_") == 0) {
    atom_type = pad(atom_type.substr(0, 1), 8);
  }
  for (;;) {
    int free_slot = 0;
    std::string value(68, ' ');
    // Every filled slot is checked for a match before a free slot is used, so a type already
    // present is not added again even when a free slot comes before it.
    for (int slot = 1; slot <= kMaxAtomTypes; ++slot) {
      if (readexp(unit, slot_key(slot), value) != 0) {
        if (free_slot == 0) free_slot = slot;
        continue;
      }
      std::string name(8, ' ');
      std::string summary(53, ' ');
      int count = 0;
      // Slot layout: 2 blanks, the 8-character name, the I5 atom count and a 53-character summary,
      // 68 columns in all.
      runtime::read_format("(2X,A,I5,A)", value, {name, count, summary});
      if (name != atom_type) continue;
      if (adjustment != 0) count += adjustment;
      writexp(unit, slot_key(slot), fmt("(2X,A,I5,A)", {name, count, summary}));
      if (count <= 0 && adjustment < 0) typdel(unit, atom_type);
      return;
    }
    // Every slot is filled and none matched, so the user is shown all 36 names and must pick
    // another type.
    if (free_slot == 0) {
      say(" No more atom types can be used - ERROR");
      std::vector<std::string> names;
      for (int slot = 1; slot <= kMaxAtomTypes; ++slot) {
        std::string name(8, ' ');
        readexp(unit, slot_key(slot), value);
        runtime::read_format("(2X,A)", value, {name});
        names.push_back(name);
      }
      std::vector<runtime::OutItem> items(names.begin(), names.end());
      write_unit(kUnitOut, runtime::Format::cached("( ' Select one of the following atom types:',/,1X,9A)"),
                 items);
      ask_type(atom_type);
      continue;
    }
    int error = 0;
    std::string summary(53, ' ');
    // redsctf looks the type up in the scattering-factor file and supplies the 53-character
    // summary kept in the slot; a nonzero error rejects the type.
    runtime::redsctf(unit, atom_type, error, summary);
    if (error != 0) {
      say(" Atom type not in scattering factor file - ERROR");
      ask_type(atom_type);
      continue;
    }
    ++ntypes;
    // A new slot starts at the adjustment only when it is positive, and at 0 otherwise.
    writexp(unit, slot_key(free_slot),
            fmt("(2X,A,I5,A)", {atom_type, adjustment > 0 ? adjustment : 0, pad(summary, 53)}));
    writexp(unit, kNatypKey, fmt("(I5)", {ntypes}));
    return;
  }
}

// Frees the first slot naming the type when its count is 0 or less, deleting the slot record and
// lowering the table count; a slot with a positive count is left alone. The count record is
// rewritten whenever the type was found, with the same value if nothing was deleted.
void typdel(int unit, std::string_view atom_type) {
  int ntypes = read_natyp(unit);
  const std::string type = pad(atom_type, 8);
  bool found = false;
  std::string value(68, ' ');
  for (int slot = 1; slot <= kMaxAtomTypes && !found; ++slot) {
    if (readexp(unit, slot_key(slot), value) != 0) continue;
    // Columns 3-10 hold the name, the same field typins reads with 2X,A.
    if (value.compare(2, 8, type) != 0) continue;
    found = true;
    int count = 0;
    runtime::read_format("(10X,I5)", value, {count});
    if (count <= 0) {
      --ntypes;
      std::string del = "DELETE";
      readexp(unit, slot_key(slot), del);
    }
  }
  if (found) writexp(unit, kNatypKey, fmt("(I5)", {ntypes}));
}

// Fills d from the records of one type: X-ray coefficients; <j0> and <j2> under keys ending in M
// and N; anomalous and absorption data under _XAN and _XAB; and weight, neutron length and neutron
// absorption under a neutron key. d is reset first, so g stays 2.0 when there is no N record.
void rdtypdt(int unit, std::string_view atom_type, TypeData& d) {
  d = TypeData{};
  const std::string name = pad(atom_type, 8);
  // Positions count from 1 and are 0 when absent: s is the first blank, u the underscore, and c
  // the later of a plus or minus sign.
  const int s = position(name, ' ');
  const int u = position(name, '_');
  const int c = std::max(position(name, '+'), position(name, '-'));
  std::string xkey;
  // A blank or underscore at position 2 means a one-letter symbol (" AFAC  C"), and at position 3
  // a two-letter one (" AFAC FE"). A sign at position 2 keeps three characters (" AFAC  O-2");
  // anything else keeps four (" AFAC FE+3").
  if (s == 2 || u == 2)
    xkey = " AFAC  " + name.substr(0, 1);
  else if (s == 3 || u == 3)
    xkey = " AFAC " + name.substr(0, 2);
  else if (c == 2)
    xkey = " AFAC  " + name.substr(0, 3);
  else
    xkey = " AFAC " + name.substr(0, 4);
  xkey = pad(xkey, 12);

  std::string value(68, ' ');
  auto& x = d.xray;
  readexp(unit, xkey, value);
  runtime::read_format("(9F7.0)", value, {x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8]});
  auto& j0 = d.j0;
  // The magnetic keys replace the last of the 12 characters, so " AFAC FE    " becomes " AFAC FE
  // M" and " AFAC FE   N".
  readexp(unit, xkey.substr(0, 11) + "M", value);
  runtime::read_format("(9F7.0)", value, {j0[0], j0[1], j0[2], j0[3], j0[4], j0[5], j0[6], j0[7], j0[8]});
  auto& j2 = d.j2;
  if (readexp(unit, xkey.substr(0, 11) + "N", value) == 0) {
    runtime::read_format("(9F7.0,F5.0)", value,
                         {j2[0], j2[1], j2[2], j2[3], j2[4], j2[5], j2[6], j2[7], j2[8], d.g});
  }
  auto& an = d.anomalous;
  // _XAN and _XAB follow the first 8 characters, which hold at most the element symbol, so FE+3
  // reads " AFAC FE_XAN": an ion shares the neutral atom's anomalous and absorption records.
  readexp(unit, xkey.substr(0, 8) + "_XAN", value);
  runtime::read_format("(1X,10F6.0)", value,
                       {an[0], an[1], an[2], an[3], an[4], an[5], an[6], an[7], an[8], an[9]});
  auto& ab = d.absorption;
  readexp(unit, xkey.substr(0, 8) + "_XAB", value);
  runtime::read_format("(F7.0,4F6.0)", value, {ab[0], ab[1], ab[2], ab[3], ab[4]});

  // Neutron key: the same 8 characters plus the isotope suffix from the underscore up to the next
  // blank, or a bare underscore; FE_57 gives " AFAC FE_57 " and FE+3 gives " AFAC FE_   ".
  std::string nkey = xkey.substr(0, 8);
  if (u == 0) {
    nkey += "_   ";
  } else {
    const std::size_t end = name.find(' ', static_cast<std::size_t>(u - 1));
    nkey += name.substr(static_cast<std::size_t>(u - 1),
                        (end == std::string::npos ? name.size() : end) - (u - 1));
  }
  nkey = pad(nkey, 12);
  // Deuterium and tritium keys keep only the bare underscore, as in " AFAC  D_   ".
  if (nkey.compare(6, 3, " D_") == 0 || nkey.compare(6, 3, " T_") == 0) nkey.replace(9, 3, "   ");
  readexp(unit, nkey, value);
  // Blank columns 65-66 mark the plain layout, with a constant and a per-angstrom neutron
  // absorption term; otherwise the record carries the resonance parameters p.
  if (value.compare(64, 2, "  ") == 0) {
    runtime::read_format("(F7.0,3F6.0)", value, {d.weight, d.length, ab[5], ab[6]});
    return;
  }
  std::array<float, 8> p{};
  runtime::read_format("(F7.0,2F6.0,F7.0,6F6.0)", value,
                       {d.weight, d.length, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]});
  // A resonance absorber: up to three resonances near the energy of a 1 A neutron.
  constexpr float kE0 = 81.80703f;
  // t holds each resonance's energy offset from kE0 and w its weight, with the first weight fixed
  // at 1; g2 is the squared width p[3]. A resonance of zero width lying exactly at kE0 has dk 0
  // and is skipped rather than divided by.
  const float t[3] = {kE0 - p[2], kE0 - p[5], kE0 - p[7]};
  const float w[3] = {1.0f, p[4], p[6]};
  const float g2 = p[3] * p[3];
  float sum_t = 0, sum_w = 0, sum_slope = 0;
  for (int k = 0; k < 3; ++k) {
    const float dk = t[k] * t[k] + g2;
    if (dk == 0) continue;
    sum_t += w[k] * t[k] / dk;
    sum_w += w[k] / dk;
    sum_slope += w[k] * t[k] / (dk * dk);
  }
  // The resonance sums adjust the scattering length and split the absorption so that ab[5] + ab[6]
  // equals total, the value at Lambda 1, with ab[6] as the per-angstrom part.
  d.length += p[0] * sum_t;
  const float total = 20000.0f * p[1] * sum_w;
  const float slope = 6.544e6f * p[1] * sum_slope;
  ab[6] = slope;
  ab[5] = total - slope;
}

// The volume is fixed for the whole session. The first pass lists without prompting, and C, E and
// F are each followed by an unprompted listing that reloads g_comp and recomputes and stores the
// derived values. Only X leaves.
void edtcomp(int unit, int phase, const runtime::PhaseFlags& phase_table) {
  const float volume = cell_volume(unit, phase);
  char command = 'L';
  bool ask = false;
  for (;;) {
    if (ask) {
      std::string answer(1, ' ');
      runtime::redtrmc("Enter unit cell composition edit command (<?>,$,C,E,F,L,X)", 1, answer);
      runtime::upcase(answer);
      // A blank answer gives ' ', which is handled as a help request like '?'.
      command = answer[0];
    }
    ask = true;
    switch (command) {
      case 'X':
        return;
      case 'C':
        change(unit, phase);
        command = 'L';
        ask = false;
        break;
      case 'E':
        edit(unit, phase);
        command = 'L';
        ask = false;
        break;
      case 'F':
        edtff(unit, phase_table);
        command = 'L';
        ask = false;
        break;
      case 'L':
        list(unit, phase, volume);
        break;
      case '$':
        runtime::vmsdcl();
        break;
      case '?':
      case ' ':
        help();
        break;
      default:
        write_unit(kUnitOut, "(3A)", {" *** Illegal option - ", std::string(1, command), " - try again ***"});
        help();
        break;
    }
  }
}

}  // namespace scimport
