/*
 * Loads one phase from the experiment's keyed records into the wntrcom/wntccom blocks, the shared
 * cell block and the space-group blocks, attaching su and parameter numbers taken from a
 * covariance matrix. wntread works in a fixed order: atom types, phase name and atom count, cell
 * and its su, space group, then atoms. resize_atoms must run before the atom loop, because it
 * sizes and clears every per-atom vector. Atoms are found by counting record numbers upward and
 * skipping numbers without a record. Each atom's parameter names come from atom_parameter_name and
 * are resolved through find_parameter and covar; missing required records or counts beyond the
 * limits stop the run.
 */
#include "reports/lsresults/phase_loader.h"

#include <cmath>
#include <initializer_list>

#include "cryst/atom_records.h"
#include "cryst/cell.h"
#include "cryst/sgroup.h"
#include "cryst/spacegroup_record.h"
#include "reports/lsresults/covariance.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

// Every keyed value is read into a 68-character buffer prefilled with blanks.
constexpr int kValueLength = 68;

// The value of the record, or nothing when it is missing.
bool value_of(int unit, const std::string& key, std::string& value) {
  value.assign(kValueLength, ' ');
  return runtime::readexp(unit, key, value) == 0;
}

std::string required(int unit, const std::string& key) {
  std::string value;
  // A missing required record goes to isamerr, listed among the stops of wntread.
  if (!value_of(unit, key, value)) runtime::isamerr(unit, key, 1);
  return value;
}

void decode(const std::string& value, std::string_view format, std::initializer_list<runtime::InItem> items) {
  // A value that does not read under its format stops the run through badfield, which is given
  // both the value and the format.
  if (runtime::read_format(format, value, items) != runtime::kIoOk) runtime::badfield(value, format);
}

// Stops the run on a phase that cannot be loaded. The message goes to the listing, and to the terminal
// as well when the listing is a file, so that the run never ends without a word on the screen.
[[noreturn]] void refuse(int unit, std::string_view text) {
  runtime::write_unit(unit, "(A)", {text});
  // When the listing is itself the terminal, the message is written once.
  if (unit != runtime::kUnitOut) runtime::write_unit(runtime::kUnitOut, "(A)", {text});
  runtime::stop("", runtime::kStopFailed);
}

void resize_atoms(int natom) {
  Wntrcom& r = wntrcom();
  Wntccom& c = wntccom();
  // assign replaces the previous phase's contents, so every per-atom vector starts with natom
  // zeroed or blank entries; parnam is left alone.
  const auto n = static_cast<std::size_t>(natom);
  r.natom = natom;
  r.xyz.assign(n, {});
  r.ixyzp.assign(n, {});
  r.frac.assign(n, 0.0f);
  r.xyzsig.assign(n, {});
  r.fracsig.assign(n, 0.0f);
  r.u.assign(n, {});
  r.iup.assign(n, {});
  r.usig.assign(n, {});
  // ityp 0 stays for an atom whose type matches no loaded type name.
  r.ityp.assign(n, 0);
  r.sitsym.assign(n, std::string(8, ' '));
  c.atlab.assign(n, std::string(8, ' '));
  c.attyp.assign(n, std::string(8, ' '));
  c.aflag.assign(n, std::string(4, ' '));
}

// Parameter number and su of one parameter name; a negative variance gives su 0 and a message.
void lookup(int iulist, const std::string& name, bool macro, int npar, std::span<const float> matrx, int mbw,
            int& m, float& su) {
  // Names are matched on 8 characters for macromolecular atoms and on 7 otherwise; an m of 0 means
  // no parameter was found, and su stays 0.
  m = find_parameter(name, macro ? 8 : 7, npar);
  su = 0.0f;
  if (m == 0) return;
  // The diagonal covariance is the variance, and its square root is the su.
  const float variance = covar(matrx, mbw, m, m);
  if (variance >= 0.0f) {
    su = std::sqrt(variance);
  } else {
    runtime::write_unit(iulist, "(3A)", {" **** Negative variance of parameter ", name, " - its su is set to 0 ****"});
  }
}

}  // namespace

Wntrcom& wntrcom() {
  static Wntrcom block;
  return block;
}

Wntccom& wntccom() {
  static Wntccom block;
  return block;
}

std::string atom_parameter_name(int iphas, int atom, std::string_view item, bool macromolecular) {
  // Left-justified in its field (an A edit would right-justify a short text).
  std::string text(item);
  // The item is padded to 3 or 4 characters, so an ordinary name is 8 characters: phase 1, atom 5,
  // "FRAC" gives "1  5FRAC", and a 7-character match compares "1  5FRA".
  text.resize(macromolecular ? 3 : 4, ' ');
  if (macromolecular) return runtime::fmt("(I1,A,A)", {iphas, runtime::i4toz4(atom), text});
  return runtime::fmt("(I1,I3,A)", {iphas, atom, text});
}

int redpatm(int iuexp, std::string_view key, std::string& type, float& frac, cryst::Vec3& xyz, float& uiso,
            std::string& label, std::string& group, int& resno, std::string& flags, std::string& damp) {
  std::string value(kValueLength, ' ');
  const int status = runtime::readexp(iuexp, key, value);
  // A missing record returns before any output is touched.
  if (status != 0) return status;
  std::string t(8, ' '), l(8, ' '), g(2, ' ');
  std::string f1(1, ' '), f2(1, ' '), f3(1, ' '), d1(1, ' '), d2(1, ' '), d3(1, ' ');
  float fr = 0, x = 0, y = 0, z = 0, ui = 0;
  int rn = 0;
  // The fields span 2+8+6+24+6+8+2+4+6 = 66 columns; they are decoded into locals and copied out
  // only after the decode has passed.
  decode(value, "(2X,A8,F6.4,3F8.5,F6.4,A8,A2,I4,6A1)", {t, fr, x, y, z, ui, l, g, rn, f1, f2, f3, d1, d2, d3});
  type = t;
  frac = fr;
  xyz = {x, y, z};
  uiso = ui;
  label = l;
  group = g;
  resno = rn;
  // The first three single-character fields make flags, and the last three make damp.
  flags = f1 + f2 + f3;
  damp = d1 + d2 + d3;
  return 0;
}

void wntread(int iuexp, int iulist, int iphas, int itype, std::string_view /*mode*/, int npar, int mbw,
             std::span<const float> matrx) {
  Wntrcom& r = wntrcom();
  Wntccom& c = wntccom();
  const bool macro = itype == runtime::kPhaseMacromolecular;

  // Atom types.
  int natyp = 0;
  decode(required(iuexp, " EXPR  NATYP"), "(I5)", {natyp});
  // NATYP must lie within 0..36, the size of typnam and radii.
  if (natyp < 0 || natyp > kMaxAtomTypes) {
    refuse(iulist, runtime::fmt("(A,I5,A)", {" **** ERROR - The experiment has", natyp,
                                             " atom types; at most 36 can be loaded ****"}));
  }
  c.typnam.fill(std::string(8, ' '));
  r.radii = {};
  int found = 0;
  // Type numbers 1..36 are scanned until NATYP records have been found; a number without a record
  // is skipped, so the loaded types are packed from slot 0 in record order.
  for (int tt = 1; tt <= kMaxAtomTypes && found < natyp; ++tt) {
    std::string value;
    if (!value_of(iuexp, runtime::fmt("(A,I2)", {" EXPR ATYP", tt}), value)) continue;
    std::string name(8, ' ');
    float r1 = 0, r2 = 0;
    decode(value, "(2X,A8,5X,2F10.2)", {name, r1, r2});
    c.typnam[static_cast<std::size_t>(found)] = name;
    r.radii[static_cast<std::size_t>(found)] = {r1, r2, 0.0f};
    ++found;
  }
  r.natyp = found;  // numbers without a record leave no empty slot behind

  // Phase name, cell and its su.
  const std::string prefix = runtime::crskey(iphas);
  std::string value;
  // The phase name is value columns 3-68; without a PNAM record it is blank.
  c.pnam = value_of(iuexp, prefix + "  PNAM", value) ? value.substr(2, 66) : std::string(66, ' ');
  int natom = 0;
  decode(required(iuexp, prefix + " NATOM"), "(I5)", {natom});
  if (natom < 0 || natom > kMaxAtoms) {
    refuse(iulist, runtime::fmt("(A,I1,A,I6,A)", {" **** ERROR - Phase ", iphas, " has", natom,
                                                  " atoms; at most 5000 can be loaded ****"}));
  }
  cryst::Vec3 abc{}, ang{};
  decode(required(iuexp, prefix + "ABC   "), "(3F10.5)", {abc[0], abc[1], abc[2]});
  // The su arrays are cleared first, so a missing ABCSIG or ANGSIG leaves zeros rather than the
  // previous phase's values.
  r.abcsig = {};
  if (value_of(iuexp, prefix + "ABCSIG", value)) decode(value, "(3F10.5)", {r.abcsig[0], r.abcsig[1], r.abcsig[2]});
  decode(required(iuexp, prefix + "ANGLES"), "(3F10.5)", {ang[0], ang[1], ang[2]});
  r.angsig = {};
  if (value_of(iuexp, prefix + "ANGSIG", value)) decode(value, "(3F10.5)", {r.angsig[0], r.angsig[1], r.angsig[2]});

  cryst::Cell& cell = cryst::cell();
  const auto ip = static_cast<std::size_t>(iphas - 1);
  cell.lengths[ip] = abc;
  // The matrices are built from the angles in degrees, before the angles are replaced by their
  // cosines below.
  cryst::amatrx(abc, ang, cell.a_mat[ip], cell.b_mat[ip]);
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // The su of an angle in degrees becomes the su of its cosine, sin(angle) times the su in
    // radians: 90° with an su of 0.01° gives 0.01/57.296 ≈ 0.000175.
    r.angsig[k] = runtime::sind(ang[k]) * r.angsig[k] / (180.0f / 3.14159265f);
    cell.angles[ip][k] = runtime::cosd(ang[k]);
  }

  // Space group.
  cryst::Spgcomi& sg = cryst::spgcomi();
  std::string symbol(cryst::kSymbolLength, ' ');
  // The symbol is 20 characters from value column 3 and is stored in spgchri as well as being
  // interpreted.
  decode(required(iuexp, prefix + "SG SYM"), "(2X,A20)", {symbol});
  cryst::spgchri().symbol = symbol;
  cryst::sgroup(symbol, sg.laue, sg.naxis, sg.ncent, sg.lcent, sg.nsym, sg.npol, sg.jrt, sg.cen, sg.ncv, iulist,
                iulist, r.sgwork);
  // An axis count above 3 from the interpreter is taken as a rejected symbol.
  if (sg.naxis > 3) {
    refuse(iulist, runtime::fmt("(A,I1,A)", {" **** ERROR - The space group symbol of phase ", iphas,
                                             " cannot be interpreted ****"}));
  }
  int new_page = 0;
  // Counts the lines of the space-group description on iulist at three operators to a line plus
  // 11; for example, nsym 8 gives 2 + 11 = 13.
  runtime::lncount(iulist, (sg.nsym - 1) / 3 + 11, new_page);

  // Atoms, skipping numbers without a record.
  resize_atoms(natom);
  const int last_number = macro ? kLastMacroAtomNumber : kLastAtomNumber;
  // n is the record number and carries across atoms, so each atom's search starts after the
  // previous atom's record.
  int n = 0;
  for (int k = 0; k < natom; ++k) {
    const auto s = static_cast<std::size_t>(k);
    std::string type(8, ' '), label(8, ' ');
    cryst::Vec3 xyz{};
    float frac = 0;
    cryst::Six u{};
    std::string key;
    // Advances n until a record is found; reaching the last number a key can hold (999, or 65535
    // for macromolecular keys) without a record stops the run through isamerr for that key.
    for (;;) {
      ++n;
      key = prefix + "AT" + (macro ? runtime::i4toz4(n) : runtime::fmt("(I3,A)", {n, "A"}));
      if (macro) {
        float uiso = 0;
        int resno = 0;
        std::string group(2, ' '), flags(3, ' '), damp(3, ' ');
        if (redpatm(iuexp, key, type, frac, xyz, uiso, label, group, resno, flags, damp) == 0) {
          // For a macromolecular atom, frac is set to 1.0 and Uiso goes into the first U word; the
          // flag is the three flags plus a blank.
          frac = 1.0f;
          u = {uiso, 0, 0, 0, 0, 0};
          c.aflag[s] = flags + " ";
          break;
        }
      } else {
        float mult = 0;
        std::array<char, 4> bflags{' ', ' ', ' ', ' '};
        std::array<char, 3> aflags{};
        // Any result other than kAtomNoA counts as a found atom, and its four flag characters
        // become aflag.
        if (cryst::redatm(iuexp, key, type, xyz, frac, label, mult, u, bflags, aflags) != cryst::kAtomNoA) {
          c.aflag[s] = std::string(bflags.begin(), bflags.end());
          break;
        }
      }
      if (n >= last_number) runtime::isamerr(iuexp, key, 1);
    }
    r.xyz[s] = xyz;
    r.frac[s] = frac;
    r.u[s] = u;
    c.atlab[s] = label;
    c.attyp[s] = type;
    // The type must equal all 8 characters of a loaded type name; ityp is 1-based.
    for (int t = 0; t < r.natyp; ++t) {
      if (c.typnam[static_cast<std::size_t>(t)] == type) {
        r.ityp[s] = t + 1;
        break;
      }
    }
    if (r.ityp[s] == 0) {
      runtime::write_unit(iulist, "(5A)", {" **** Atom ", label, " has the type ", type,
                                           ", which is not among the atom types; it is not counted ****"});
    }

    // su and parameter numbers.
    auto name = [&](std::string_view item) { return atom_parameter_name(iphas, n, item, macro); };
    int m = 0;
    lookup(iulist, name(macro ? "FRA" : "FRAC"), macro, npar, matrx, mbw, m, r.fracsig[s]);
    const char* xyz_items[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
      lookup(iulist, name(xyz_items[i]), macro, npar, matrx, mbw, r.ixyzp[s][static_cast<std::size_t>(i)],
             r.xyzsig[s][static_cast<std::size_t>(i)]);
    }
    // An isotropic atom (every macromolecular atom, or an ordinary one flagged I) copies Uiso to
    // U22 and U33 and zeroes the cross terms. U11-U33 share the one parameter number, and only the
    // first su is kept.
    if (macro || c.aflag[s][0] == 'I') {
      lookup(iulist, name(macro ? "UIS" : "UISO"), macro, npar, matrx, mbw, r.iup[s][0], r.usig[s][0]);
      r.u[s][1] = r.u[s][2] = r.u[s][0];
      r.u[s][3] = r.u[s][4] = r.u[s][5] = 0.0f;
      r.iup[s] = {r.iup[s][0], r.iup[s][0], r.iup[s][0], 0, 0, 0};
      r.usig[s] = {r.usig[s][0], 0, 0, 0, 0, 0};
    } else {
      const char* u_items[6] = {"U11", "U22", "U33", "U12", "U13", "U23"};
      for (int i = 0; i < 6; ++i) {
        lookup(iulist, name(u_items[i]), macro, npar, matrx, mbw, r.iup[s][static_cast<std::size_t>(i)],
               r.usig[s][static_cast<std::size_t>(i)]);
      }
    }
  }
}

}  // namespace reports
