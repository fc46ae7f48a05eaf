/*
 * Writes one phase's data block to the CIF unit: cell with su, crystal system, space group and
 * operators, atom sites, anisotropic displacements and atom counts per type. The covariance file
 * is read at most once per run into a function-local static that all calls share, and it must be
 * loaded before wntread takes its parameter count, band width and matrix. bmatrx must run before
 * the atom loop, which reads the reciprocal lengths it stores in the shared cell.
 */
#include "reports/farnovek/cif_phase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "cryst/cell.h"
#include "cryst/sitesym.h"
#include "cryst/spacegroup_record.h"
#include "reports/farnovek/cif_format.h"
#include "reports/lsresults/covariance.h"
#include "reports/lsresults/phase_loader.h"
#include "runtime/records/compact.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

// The covariance file, read once per run when it exists.
struct Covariance {
  // Set only after rdcovar has run; while the CMT file is absent it stays false, so each later
  // phase looks for the file again.
  bool loaded = false;
  // Zero when no usable covariance was read; writephase then reports this on the terminal.
  int npar = 0;
  int mbw = 0;
  runtime::WorkArray matrx;
  CmtOutcome outcome;
};

Covariance& covariance() {
  static Covariance c;
  return c;
}

// A key that does not exist leaves all three values 0; a record that exists but does not read as
// three F10 fields stops the run through badfield.
cryst::Vec3 read_angles(int iuexp, const std::string& key) {
  std::string value(68, ' ');
  cryst::Vec3 v{};
  if (runtime::readexp(iuexp, key, value) == 0 &&
      runtime::read_format("(3F10.0)", value, {v[0], v[1], v[2]}) != runtime::kIoOk) {
    runtime::badfield(value, "(3F10.0)");
  }
  return v;
}

// Rows of a table whose columns are as wide as their widest text (at least the given minimum), each
// column after the first set off by a blank: the first column left-justified, the others as the
// texts come (fesd texts keep their own right-justification).
struct Table {
  // Start as the minimums and only grow; a row may have no more cells than the minimum list has
  // entries.
  std::vector<int> widths;
  std::vector<std::vector<std::string>> rows;
  explicit Table(std::vector<int> minimum) : widths(std::move(minimum)) {}
  void add(std::vector<std::string> row) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      // A blank before each later cell keeps the columns apart, but a cell that already begins
      // with one, as a padded fesd text does, gets none.
      if (c > 0 && (row[c].empty() || row[c][0] != ' ')) row[c].insert(0, " ");
      widths[c] = std::max(widths[c], static_cast<int>(row[c].size()));
    }
    rows.push_back(std::move(row));
  }
  // A loop without rows is not CIF: the caller writes the loop only when there are rows.
  bool empty() const { return rows.empty(); }
  // Only the last cell is left unpadded, so lines carry no trailing blanks.
  void write(int unit, std::string_view lead = "") const {
    for (const auto& row : rows) {
      std::string line(lead);
      for (std::size_t c = 0; c < row.size(); ++c) {
        std::string cell = row[c];
        if (c + 1 < row.size()) cell.resize(static_cast<std::size_t>(widths[c]), ' ');
        line += cell;
      }
      put(unit, line);
    }
  }
};

// Indexed by 2a + 3b + 4c + 5 for a rotation row (a, b, c): (1,0,0) gives 7, "+x"; (1,-1,0) gives
// 4, "x-y"; (-1,1,0) gives 6, "y-x".
const std::array<std::string_view, 10> kRotation = {"", "-z", "-y", "-x", "x-y", "ERR", "y-x", "+x", "+y", "+z"};
// Indexed by a translation in twelfths, 0 to 11: 6 gives "+1/2", 4 gives "+1/3", 0 adds nothing.
const std::array<std::string_view, 12> kTranslation = {"",     "ERR",  "+1/6", "+1/4", "+1/3", "ERR",
                                                       "+1/2", "ERR",  "+2/3", "+3/4", "+5/6", "ERR"};

}  // namespace

std::string crystal_system(int laue) {
  if (laue == 1) return "triclinic";
  if (laue == 2) return "monoclinic";
  if (laue == 3) return "orthorhombic";
  if (laue == 4 || laue == 5) return "tetragonal";
  if (laue >= 6 && laue <= 10) return "trigonal";
  if (laue == 11 || laue == 12) return "hexagonal";
  if (laue == 13 || laue == 14) return "cubic";
  return "?";
}

// Angles above 1 are taken as degrees and turned into cosines, others as cosines already. The
// volume is abc sinα sinβ sinγ*, with γ* from the reciprocal cosine cg, and a* = bc sinα / V; b is
// upper triangular in 1-based indices with b(3,3) = 1/c, and rang comes back in degrees.
void bmatrx(const cryst::Vec3& abc, const cryst::Vec3& ang, cryst::Mat3& b, cryst::Vec3& rabc, cryst::Vec3& rang) {
  cryst::Vec3 cs{}, sn{};
  for (int i = 0; i < 3; ++i) {
    cs[i] = ang[i] > 1.0f ? runtime::cosd(ang[i]) : ang[i];
    sn[i] = std::sqrt(std::max(0.0f, 1.0f - cs[i] * cs[i]));
  }
  const float ca = (cs[1] * cs[2] - cs[0]) / (sn[1] * sn[2]);
  const float cb = (cs[2] * cs[0] - cs[1]) / (sn[2] * sn[0]);
  const float cg = (cs[1] * cs[0] - cs[2]) / (sn[0] * sn[1]);
  const float sg = std::sqrt(std::max(0.0f, 1.0f - cg * cg));
  const float sb = std::sqrt(std::max(0.0f, 1.0f - cb * cb));
  const float vol = abc[0] * abc[1] * abc[2] * sn[0] * sn[1] * sg;
  rabc = {abc[1] * abc[2] * sn[0] / vol, abc[0] * abc[2] * sn[1] / vol, abc[0] * abc[1] * sn[2] / vol};
  b = cryst::Mat3{};
  b(1, 1) = rabc[0];
  b(1, 2) = rabc[1] * cg;
  b(2, 2) = rabc[1] * sg;
  b(1, 3) = rabc[2] * cb;
  b(2, 3) = -rabc[2] * sb * cs[0];
  b(3, 3) = 1.0f / abc[2];
  rang = {runtime::acosd(ca), runtime::acosd(cb), runtime::acosd(cg)};
}

// Order: each centring vector, within it the operators as given and then, when ncent is 1, their
// inverses; ncv (ncent + 1) nsym texts in all.
std::vector<std::string> operator_texts() {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  std::vector<std::string> ops;
  for (int ic = 1; ic <= sg.ncv; ++ic) {
    for (int inverse = 0; inverse <= sg.ncent; ++inverse) {
      for (int op = 1; op <= sg.nsym; ++op) {
        std::string text;
        for (int j = 1; j <= 3; ++j) {
          int code = 2 * sg.jrt(j, 1, op) + 3 * sg.jrt(j, 2, op) + 4 * sg.jrt(j, 3, op) + 5;
          // The translation plus the centring shift in twelfths, reduced into 0..11 even when
          // negative: -3 gives 9, "+3/4"; 6 plus a shift of 0.5 gives 12, then 0.
          int t = ((sg.jrt(j, 4, op) + static_cast<int>(std::lround(12.0f * sg.cen(j, ic)))) % 12 + 12) % 12;
          if (inverse) {
            // Negating the row turns 2a + 3b + 4c + 5 into 10 - code, and t into 12 - t, with 0
            // kept at 0.
            code = 10 - code;
            t = (12 - t) % 12;
          }
          if (j > 1) text += ",";
          text += (code >= 1 && code <= 9) ? kRotation[static_cast<std::size_t>(code)] : "ERR";
          text += kTranslation[static_cast<std::size_t>(t)];
        }
        ops.push_back(text);
      }
    }
  }
  return ops;
}

void writephase(int iucif, int iuexp, int iterm, int iphas, const runtime::PhaseFlags& nphas,
                const std::string& name, const CifDates& date) {
  Covariance& cv = covariance();
  const std::string cmt = runtime::side_file(runtime::units().name(iuexp), "CMT");
  // A name that leads nowhere (a loop of links) is no missing file: its open names it and why.
  if (!cv.loaded && runtime::name_exists(cmt)) {
    cv.outcome = rdcovar(iterm, iuexp, cv.npar, wntccom().parnam, cv.mbw, cv.matrx);
    cv.loaded = true;
  }
  const int itype = nphas[static_cast<std::size_t>(iphas - 1)];
  wntread(iuexp, iterm, iphas, itype, "NOFA", cv.npar, cv.mbw, cv.matrx.as<const float>());
  // Without a covariance the terminal hears either why an existing CMT file could not be used or
  // that none was found; the block is written in both cases.
  if (cv.npar == 0) {
    // A file that is there but cannot be used is not a missing one: the user must hear which it is.
    const std::string trouble = cmt_trouble(cv.outcome, cmt);
    put(iterm, "");
    if (!trouble.empty()) {
      put(iterm, trouble);
      put(iterm, "");
      put(iterm, " The values are written without su");
    } else {
      put(iterm, " The CMT file for this cycle was not found.");
      put(iterm, "");
      put(iterm, " This file must be available");
    }
  }
  const Wntrcom& w = wntrcom();
  const Wntccom& c = wntccom();
  const cryst::Spgcomi& sg = cryst::spgcomi();
  const auto ip = static_cast<std::size_t>(iphas - 1);
  // A macromolecular phase writes every atom as Uiso and has no aniso rows.
  const bool macro = itype == runtime::kPhaseMacromolecular;

  put(iucif, runtime::fmt("(3A,I1)", {"data_", name, "_phase_", iphas}));
  put(iucif, "");
  put(iucif, "_pd_block_id");
  // The clock text holds blanks, so cif_token always puts this id in quotes.
  put(iucif, "      " + cif_token(runtime::fmt("(2A,I1,A)", {date.block, "|PHASE_", iphas, "||"})));
  put(iucif, "");
  wrval(iucif, "_pd_phase_name", c.pnam);

  const std::string prefix = runtime::crskey(iphas);
  const cryst::Vec3 angles = read_angles(iuexp, prefix + "ANGLES");
  const cryst::Vec3 angsig = read_angles(iuexp, prefix + "ANGSIG");
  cryst::Mat3 b;
  cryst::Cell& cell = cryst::cell();
  const cryst::Vec3 abc = cell.lengths[ip];
  bmatrx(abc, angles, b, cell.recip_lengths[ip], cell.recip_angles[ip]);

  static constexpr std::array<const char*, 3> kAxes = {"a", "b", "c"};
  static constexpr std::array<const char*, 3> kAngles = {"alpha", "beta", "gamma"};
  const int laue = sg.laue;
  for (int i = 0; i < 3; ++i) {
    // A length held equal to another by the Laue class gets -su, which fesd writes at the su's
    // precision without printing it: b from class 4 up, c in classes 6, 7, 13 and 14.
    const bool tied = (i == 1 && laue >= 4) || (i == 2 && (laue == 6 || laue == 7 || laue == 13 || laue == 14));
    const float su = w.abcsig[static_cast<std::size_t>(i)];
    const float v = abc[static_cast<std::size_t>(i)];
    const std::string text = tied ? fesd(v, -su) : fesd(v, su > 0 ? su : 0.0f);
    wrval(iucif, std::string("_cell_length_") + kAxes[static_cast<std::size_t>(i)], text);
  }
  for (int i = 0; i < 3; ++i) {
    // Freely refined angles: all three in class 1, the one named by naxis in class 2, alpha in
    // classes 6 and 7; other angles use their su only as precision.
    const bool free = laue == 1 || (laue == 2 && sg.naxis == i + 1) || ((laue == 6 || laue == 7) && i == 0);
    const float su = angsig[static_cast<std::size_t>(i)];
    const float v = angles[static_cast<std::size_t>(i)];
    const std::string text = su <= 0 ? fesd(v, 0.0f) : free ? fesd(v, su) : fesd(v, -su);
    wrval(iucif, std::string("_cell_angle_") + kAngles[static_cast<std::size_t>(i)], text);
  }
  wrval(iucif, "_symmetry_cell_setting", crystal_system(laue));
  std::string symbol = cryst::spgchri().symbol.substr(0, static_cast<std::size_t>(lench(cryst::spgchri().symbol)));
  if (!symbol.empty() && symbol.back() == 'R') symbol.pop_back();
  wrval(iucif, "_symmetry_space_group_name_H-M", symbol);

  // Operators, packed into lines.
  put(iucif, "loop_ _symmetry_equiv_pos_as_xyz");
  // A line that already holds an operator is written out before the next one would take it past 77
  // characters, so an overlong operator still gets a line of its own.
  std::string line = "   ";
  for (const std::string& op : operator_texts()) {
    if (line.size() > 3 && line.size() + 1 + op.size() > 77) {
      put(iucif, line);
      line = "   ";
    }
    if (line.size() > 3) line += " ";
    line += op;
  }
  put(iucif, line);

  // Atom sites.
  const float cosa = cell.angles[ip][0], cosb = cell.angles[ip][1], cosg = cell.angles[ip][2];
  const cryst::Vec3& r = cell.recip_lengths[ip];
  // Per atom type, the sum of occupancy times multiplicity, i.e. the atoms of that type in the
  // cell.
  std::vector<float> count(static_cast<std::size_t>(kMaxAtomTypes), 0.0f);
  Table sites({6, 13, 13, 13, 13, 5, 13, 4});
  Table aniso({6, 13, 13, 13, 13, 13, 13});
  bool any_aniso = false;
  Wntrcom& wm = wntrcom();
  for (int k = 0; k < w.natom; ++k) {
    const auto s = static_cast<std::size_t>(k);
    int mult = 0, isym = 0;
    cryst::SiteOperations idup{};
    std::string sitsym(8, ' ');
    // The site symmetry text is also stored back into wntrcom for this atom.
    cryst::sytsym(w.xyz[s], sg.ncent, sg.nsym, sg.jrt, sg.ncv, sg.cen, sg.laue, mult, isym, idup, sitsym);
    wm.sitsym[s] = sitsym;
    // Isotropic when the phase is macromolecular or the atom's flag starts with I; every other
    // atom gets Ueq and the type Uani.
    const bool iso = macro || c.aflag[s][0] == 'I';
    const cryst::Six& u = w.u[s];
    std::string utext;
    if (iso) {
      utext = fesd(u[0], w.usig[s][0]);
    } else {
      // One third of the U terms, each scaled by the direct and reciprocal length products, with
      // the cross terms doubled and multiplied by the stored cosines.
      const float ueq = (u[0] * std::pow(abc[0] * r[0], 2.0f) + u[1] * std::pow(abc[1] * r[1], 2.0f) +
                         u[2] * std::pow(abc[2] * r[2], 2.0f) + 2 * u[3] * abc[0] * abc[1] * r[0] * r[1] * cosg +
                         2 * u[4] * abc[0] * abc[2] * r[0] * r[2] * cosb +
                         2 * u[5] * abc[1] * abc[2] * r[1] * r[2] * cosa) /
                        3.0f;
      // An su of -0.0001 writes Ueq without su at trunc(1.545 + 4) = 5 decimals for |Ueq| up to
      // 100, with trailing zeros trimmed to one after the point.
      utext = fesd(ueq, -0.0001f);
    }
    const std::string label = cif_token(c.atlab[s]);
    sites.add({label, fesd(w.xyz[s][0], w.xyzsig[s][0]), fesd(w.xyz[s][1], w.xyzsig[s][1]),
               fesd(w.xyz[s][2], w.xyzsig[s][2]), fesd(w.frac[s], w.fracsig[s]), iso ? "Uiso" : "Uani", utext,
               runtime::fmt("(I4)", {mult})});
    // Only atoms flagged A in a non-macromolecular phase get an aniso row; any_aniso decides
    // whether that loop is written at all.
    if (!macro && c.aflag[s][0] == 'A') {
      any_aniso = true;
      std::vector<std::string> row = {label};
      for (int i = 0; i < 6; ++i) row.push_back(fesd(u[static_cast<std::size_t>(i)], w.usig[s][static_cast<std::size_t>(i)]));
      aniso.add(std::move(row));
    }
    if (w.ityp[s] > 0) count[static_cast<std::size_t>(w.ityp[s] - 1)] += w.frac[s] * static_cast<float>(mult);
  }
  if (!sites.empty()) {
    put(iucif, "");
    put(iucif, "loop_ _atom_site_label");
    for (const char* item : {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z", "_atom_site_occupancy",
                             "_atom_site_thermal_displace_type", "_atom_site_U_iso_or_equiv",
                             "_atom_site_symmetry_multiplicity"}) {
      put(iucif, std::string("      ") + item);
    }
    sites.write(iucif);
  }

  if (any_aniso) {
    put(iucif, "");
    put(iucif, "loop_ _atom_site_aniso_label");
    for (const char* item : {"_atom_site_aniso_U_11", "_atom_site_aniso_U_22", "_atom_site_aniso_U_33",
                             "_atom_site_aniso_U_12", "_atom_site_aniso_U_13", "_atom_site_aniso_U_23"}) {
      put(iucif, std::string("      ") + item);
    }
    aniso.write(iucif);
  }

  Table types({2, 13});
  for (int t = 0; t < w.natyp; ++t) {
    if (count[static_cast<std::size_t>(t)] <= 0.0f) continue;
    // An su of -0.01 gives trunc(1.545 + 2) = 3 decimals and no su, with trailing zeros trimmed: 4
    // atoms give "4.0".
    types.add({cif_token(c.typnam[static_cast<std::size_t>(t)].substr(0, 2)),
               fesd(count[static_cast<std::size_t>(t)], -0.01f)});
  }
  if (!types.empty()) {
    put(iucif, "");
    put(iucif, "loop_ _atom_type_symbol");
    put(iucif, "      _atom_type_number_in_cell");
    types.write(iucif, std::string(19, ' '));
  }
}

}  // namespace reports
