/*
 * Appends publication tables for each loaded phase to the experiment's side file with the TBL
 * suffix. The table starts with a banner, then the run record and least-squares controls when that
 * record exists; each phase then gets its lattice constants, cell volume, an atom table and a
 * displacement table. esd_decimals, esd_digits and value_with_su turn a value and its uncertainty
 * into "value(digits)" text, and volume_su gives the volume's uncertainty. The covariance is read
 * once before the phase loop, and after wntread loads a phase, its values are read from wntrcom()
 * and wntccom(). A first pass over the atoms collects decimals per atom type, so every row of a
 * type shares its columns' precision.
 */
#include "reports/lundrive/lundrive.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/matrix.h"
#include "cryst/sitesym.h"
#include "cryst/spacegroup_record.h"
#include "reports/lsresults/covariance.h"
#include "reports/lsresults/lscontrol.h"
#include "reports/lsresults/phase_loader.h"
#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/stop_message.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

constexpr char kProgram[] = "LUNDRIVEC";
constexpr char kDescription[] = "Generate crystal structure data tables";

// Passes the caller's page flag through, so the atom loops can tell when a new page began and
// repeat their header.
void count(int unit, int n, int& new_page) {
  runtime::lncount(unit, n, new_page);
}
// For callers that don't track pages: a scratch flag is passed and dropped.
void count(int unit, int n) {
  int new_page = 0;
  runtime::lncount(unit, n, new_page);
}

int digit_count(int n) {
  return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : n < 100000 ? 5 : 6;
}

// The width INT(log10(x) + extra + nd) (value_with_su widens it where the value needs more); a value
// that is no finite number takes the width of 1.
int width_for(float x, int extra, int nd) {
  // Takes the float log, so 5.43 with extra 3 and nd 4 gives INT(0.735 + 7) = 7, and F7.4 prints "
  // 5.4300": the leading blank parts it from "a = ". For 0.5 the negative log gives INT(6.7) = 6.
  // Zero, infinite and NaN values skip the log and get extra + nd.
  const float ax = std::fabs(x);
  return ax > 0.0f && std::isfinite(ax) ? static_cast<int>(std::log10(ax) + static_cast<float>(extra + nd))
                                        : extra + nd;
}

// Puts text into line at column col (from 1), widening the line as needed.
void put(std::string& line, int col, const std::string& text) {
  // Columns count from 1; padding with blanks first keeps replace inside the string.
  const std::size_t at = static_cast<std::size_t>(col - 1);
  if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
  line.replace(at, text.size(), text);
}

std::string value_of(int unit, const std::string& key, bool& found) {
  // The buffer is 68 blanks wide, the width the DESCR title's substr(2, 66) relies on; found is
  // true only when readexp returns 0.
  std::string value(68, ' ');
  found = runtime::readexp(unit, key, value) == 0;
  return value;
}

// A displacement value: 100 U with nd - 2 decimals.
std::string displacement(float u, float usig, int nd) {
  // Decimals come from U's uncertainty, but printing 100 U moves two of them in front of the
  // point. So the same digits fill the last of nd - 2 places. For u = 0.021 with su 0.00013 and nd
  // 5: 13 digits, F7.3, giving "  2.100(13)".
  const int digits = esd_digits(usig, nd);
  const int decimals = nd - 2;
  // F(nd+2).(nd-2), widened only where the value needs more.
  return value_with_su(100.0f * u, nd + 2, decimals, digits);
}

}  // namespace

int esd_decimals(float s, float floor) {
  // An uncertainty that is no number takes the floor (std::max would keep the NaN).
  const float f = s > floor ? s : floor;
  // For s = 0.0023: 1.545 + 2.638 = 4.18 gives 4 decimals; for 0.02 it gives 3. A NaN or too small
  // s uses the floor, so a 1e-6 floor gives 7. An infinite s makes the log infinite, and the max
  // with 1 gives 1.
  return static_cast<int>(std::max(1.545f - std::log10(f), 1.0f));
}

int esd_digits(float sigma, int nd) {
  // For sigma 0.0023 with nd 4: 23 + 0.5 gives 23. The clamp keeps an infinite or huge product
  // from overflowing the int conversion.
  const float digits = sigma * std::pow(10.0f, static_cast<float>(nd)) + 0.5f;
  // Values read from the files may be anything: no number gives 0 and the digits are bounded (a field
  // too narrow for them shows asterisks, as it would for any large uncertainty).
  if (std::isnan(digits)) return 0;
  return static_cast<int>(std::clamp(digits, -1.0e9f, 1.0e9f));
}

std::string value_with_su(float value, int width, int decimals, int digits) {
  // Fewer than no decimals (a displacement term with a large uncertainty) prints whole units and the
  // digits in those units.
  if (decimals < 0) {
    // With decimals -1 and digits 47: 4.7 rounds to 5, and 1234.7 prints as " 1235.(5)" in F6.0.
    digits = static_cast<int>(std::lround(static_cast<double>(digits) * std::pow(10.0, decimals)));
    decimals = 0;
  }
  const float av = std::fabs(value);
  // Counts integer digits, point, decimals and sign. A value under 1 counts one digit for its
  // leading zero. For 101.5 with 3 decimals that is 3 + 1 + 3 = 7, so "101.500" never turns into
  // asterisks when width is smaller.
  const int need =
      (av >= 1.0f && std::isfinite(av) ? static_cast<int>(std::log10(av)) + 1 : 1) + 1 + decimals +
      (value < 0.0f ? 1 : 0);
  const int w = std::max(width, need);
  return runtime::fmt("(F" + std::to_string(w) + "." + std::to_string(decimals) + ",A,I" +
                          std::to_string(digit_count(digits)) + ",A)",
                      {value, "(", digits, ")"});
}

float volume_su(float volume, const float (&abc)[3], const float (&abcsig)[3], const float (&ang)[3],
                const float (&angsig)[3], int laue) {
  const float to_rad = 4.0f * std::atan(1.0f) / 180.0f;
  float lengths[3], angles[3];
  for (int i = 0; i < 3; ++i) {
    // Each length enters as its relative error. Each angle enters as su times cot(angle) in
    // radians, which is zero at 90 degrees, so fixed right angles add nothing.
    lengths[i] = abcsig[i] / abc[i];
    angles[i] = angsig[i] * to_rad * std::cos(ang[i] * to_rad) / std::sin(ang[i] * to_rad);
  }
  // Terms the Laue class ties are one quantity: their relative errors add before squaring.
  float sum = 0.0f;
  // Laue codes 13 and 14 and codes 6 and 7 tie all three lengths. Codes 4–5 and 8–12 tie a and b
  // only.
  const bool cubic = laue == 13 || laue == 14;
  const bool rhombohedral = laue == 6 || laue == 7;
  const bool ab = (laue >= 4 && laue <= 5) || (laue >= 8 && laue <= 12);
  if (cubic || rhombohedral) {
    // Three tied lengths count as 3 sigma(a)/a. For a cubic a = 4.05(7): 3 × 1.728e-4 = 5.19e-4,
    // and V = 66.43 gives sigma(V) of about 0.034.
    sum += (3.0f * lengths[0]) * (3.0f * lengths[0]);
  } else if (ab) {
    // Tied a and b count twice a's term; c stays separate.
    sum += (2.0f * lengths[0]) * (2.0f * lengths[0]) + lengths[2] * lengths[2];
  } else {
    for (float l : lengths) sum += l * l;
  }
  if (rhombohedral) {
    // On rhombohedral axes one angle term counts three times; elsewhere each angle adds its own
    // square.
    sum += (3.0f * angles[0]) * (3.0f * angles[0]);
  } else {
    for (float a : angles) sum += a * a;
  }
  return volume * std::sqrt(sum);
}

void lundrive() {
  int iuexp = 0, iulist = 0, iterm = 0;
  // Afterward the listing unit may be the terminal itself, which the check below relies on.
  runtime::strtrn(kProgram, "READ", "LIST", iuexp, iulist, iterm);
  bool found = false;
  // Characters 3 to 68 of the DESCR record become the page title.
  runtime::heads.title = value_of(iuexp, "      DESCR ", found).substr(2, 66);
  runtime::prognam(iterm, kProgram, kDescription);
  // The banner goes to the listing only when it is a separate unit, so the terminal doesn't get it
  // twice.
  if (iulist != iterm) {
    runtime::prthed(iulist);
    runtime::prognam(iulist, kProgram, kDescription);
  }
  int next = 0;
  runtime::ghstry(iuexp, iulist, next);
  const std::string exp_file = runtime::units().name(iuexp);
  const std::string tbl = runtime::side_file(exp_file, "TBL");
  runtime::write_unit(iterm, "(3A)",
                      {" The tables will be written to ", tbl.substr(0, tbl.size() - 4), ".TBL"});
  int itbl = 0;
  runtime::getunit(itbl);
  runtime::OpenOptions o;
  o.file = tbl;
  // Appending keeps what the table file held; each run adds a new part after it.
  o.append = true;
  const int err = runtime::units().open(itbl, o);
  if (err != 0) runtime::flgchk(err, itbl);
  // A stop on bad input keeps the table's part, which ends, as the terminal does, with its message.
  runtime::stop_message_also_to(itbl);
  runtime::prthed(itbl);
  runtime::prognam(itbl, kProgram, kDescription);
  count(itbl, 4);

  // Without this record the run line and the controls are left out. A record that doesn't read as
  // A43,I4 goes to badfield.
  const std::string run = value_of(iuexp, "  MRDX  RUN ", found);
  if (found) {
    std::string text(43, ' ');
    int cycles = 0;
    if (runtime::read_format("(A,I4)", run, {text, cycles}) > 0) runtime::badfield(run, "(A43,I4)");
    count(itbl, 2);
    runtime::write_unit(itbl, "(\" MORDAX was run \",A,I4,/)", {text, cycles});
    count(itbl, 2);
    runtime::write_unit(itbl, "(A/)", {" The Current Least-Squares controls are"});
    int flag = 0;
    rdlscntl(iuexp, itbl, flag);
    count(itbl, 1);
    runtime::write_unit(itbl, "(A)", {""});
  }
  runtime::write_unit(itbl, "(/2A/2A/)",
                      {" Anisotropic thermal factors are", " defined by", "   T = exp(h**2*astr**2*u11+... ",
                       "+2*h*k*astr*bstr*u12+... )"});
  runtime::PhaseFlags phases{};
  runtime::getnphas(iuexp, phases);
  int npar = 0, mbw = 0;
  runtime::WorkArray matrx;
  // Read once for all phases. npar stays 0 when no covariance was obtained, which each phase then
  // reports.
  const CmtOutcome cmt = rdcovar(iulist, iuexp, npar, wntccom().parnam, mbw, matrx);
  // A file that is there but gives no su is named with its fault; only a missing one is "not found".
  const std::string cmt_line = cmt_trouble(cmt, runtime::side_file(runtime::units().name(iuexp), "CMT"));
  // One float view of the matrix is shared by every phase's wntread call.
  const std::span<const float> mat = static_cast<const runtime::WorkArray&>(matrx).as<float>();

  bool first = true;
  // Phases run from 1 to 9; a flag of 0 or less means the phase isn't loaded.
  for (int p = 1; p <= 9; ++p) {
    const int flag = phases[static_cast<std::size_t>(p - 1)];
    if (flag <= 0) continue;
    // Runs between phases only, never before the first.
    if (!first) {
      count(itbl, 200);
      count(itbl, -200);
    }
    first = false;
    wntread(iuexp, itbl, p, flag, " ", npar, mbw, mat);
    // An empty cmt_line means the file is missing; otherwise it names the file's fault. The line
    // is repeated for each phase.
    if (npar == 0) {
      count(itbl, 2);
      runtime::write_unit(itbl, "(A/)",
                          {cmt_line.empty() ? " The CMT file for this cycle was not found." : cmt_line});
    }
    const std::string pre = runtime::crskey(p);
    float ang[3] = {}, angsig[3] = {};
    // A missing ANGLES or ANGSIG record leaves its values at zero.
    std::string v = value_of(iuexp, pre + "ANGLES", found);
    if (found && runtime::read_format("(3F10.0)", v, {ang[0], ang[1], ang[2]}) > 0)
      runtime::badfield(v, "(3F10.0)");
    v = value_of(iuexp, pre + "ANGSIG", found);
    if (found && runtime::read_format("(3F10.0)", v, {angsig[0], angsig[1], angsig[2]}) > 0) {
      runtime::badfield(v, "(3F10.0)");
    }
    cryst::Cell& cl = cryst::cell();
    const std::size_t pi = static_cast<std::size_t>(p - 1);
    const cryst::Vec3 lengths = cl.lengths[pi];
    cryst::Mat3 a, b;
    cryst::amatrx(lengths, {ang[0], ang[1], ang[2]}, a, b);
    // The volume is the determinant of a.
    const float volume = cryst::caldet(a);
    cryst::Mat3 ai = a;
    cryst::inv(ai);
    // Each reciprocal length is the norm of column i of a's inverse. It is stored in the cell for
    // the Ueq step below.
    for (int i = 1; i <= 3; ++i) {
      cl.recip_lengths[pi][static_cast<std::size_t>(i - 1)] =
          std::sqrt(ai(1, i) * ai(1, i) + ai(2, i) * ai(2, i) + ai(3, i) * ai(3, i));
    }
    const Wntrcom& w = wntrcom();
    const Wntccom& names = wntccom();
    const cryst::Spgcomi& sg = cryst::spgcomi();
    const float abc[3] = {lengths[0], lengths[1], lengths[2]};
    const float abcsig[3] = {w.abcsig[0], w.abcsig[1], w.abcsig[2]};
    const float sigv = volume_su(volume, abc, abcsig, ang, angsig, sg.laue);

    // Lattice lengths and angles.
    std::string lengths_line, angles_line;
    static const char* const kLengthNames[] = {"  a = ", "  b = ", "  c = "};
    static const char* const kAngleNames[] = {"  Alpha =  ", "   Beta =  ", "  Gamma =  "};
    const int laue = sg.laue;
    for (int n = 1; n <= 3; ++n) {
      const std::size_t i = static_cast<std::size_t>(n - 1);
      // Tied lengths print as "A": b for codes 4–5 and 8–12, b and c for codes 6, 7, 13 and 14.
      const bool tied = ((laue == 4 || laue == 5) && n == 2) ||
                        ((laue == 6 || laue == 7 || laue == 13 || laue == 14) && n > 1) ||
                        (laue >= 8 && laue <= 12 && n == 2);
      if (tied) {
        lengths_line += std::string(kLengthNames[i]) + "A";
      } else {
        const int nd = esd_decimals(abcsig[i], 1e-6f);
        lengths_line +=
            kLengthNames[i] + value_with_su(abc[i], width_for(abc[i], 3, nd), nd, esd_digits(abcsig[i], nd));
      }
      // Triclinic refines every angle, code 2 only the unique axis sg.naxis, and rhombohedral only
      // alpha. Other angles print fixed as "Alpha", "120" or "90", padded to 15 so the columns
      // line up.
      const bool refined = laue == 1 || (laue == 2 && n == sg.naxis) || ((laue == 6 || laue == 7) && n == 1);
      std::string piece = kAngleNames[i];
      if (refined) {
        const int nd = esd_decimals(angsig[i], 1e-6f);
        piece += value_with_su(ang[i], width_for(ang[i], 2, nd), nd, esd_digits(angsig[i], nd));
      } else if (laue == 6 || laue == 7) {
        piece += "Alpha";
      } else if (laue >= 8 && laue <= 12 && n == 3) {
        piece += "120";
        piece.resize(15, ' ');
      } else {
        piece += "90";
        piece.resize(15, ' ');
      }
      angles_line += piece;
    }
    count(itbl, 5);
    runtime::write_unit(itbl, "(/A/A/A)", {" Lattice constants are ", lengths_line + " ", angles_line});
    {
      const int nd = esd_decimals(sigv, 1e-6f);
      runtime::write_unit(
          itbl, "(2A)",
          {" Cell volume = ", value_with_su(volume, width_for(volume, 2, nd), nd, esd_digits(sigv, nd))});
    }

    // Site symmetry, multiplicities and the decimals of each atom type's columns.
    const int natom = w.natom;
    // decimals has one row per atom type plus slot 0. In each row, index 0 is the fraction, 1–3
    // are x, y, z, and 4–9 are the six U terms.
    std::vector<int> mult(static_cast<std::size_t>(natom));
    std::vector<std::string> sitsym(static_cast<std::size_t>(natom), std::string(8, ' '));
    std::vector<std::array<int, 10>> decimals(kMaxAtomTypes + 1);
    const auto type_of = [&](std::size_t s) {
      const int t = w.ityp[s];
      // A type outside the loaded ones keeps its decimals in a slot of its own.
      return static_cast<std::size_t>(t >= 1 && t <= kMaxAtomTypes ? t : 0);
    };
    for (std::size_t s = 0; s < static_cast<std::size_t>(natom); ++s) {
      int isym = 0;
      cryst::SiteOperations idup{};
      cryst::sytsym(w.xyz[s], sg.ncent, sg.nsym, sg.jrt, sg.ncv, sg.cen, sg.laue, mult[s], isym, idup,
                    sitsym[s]);
      // Sized to natom before each store, so index s stays in range.
      wntrcom().sitsym.resize(static_cast<std::size_t>(natom), std::string(8, ' '));
      wntrcom().sitsym[s] = sitsym[s];
      auto& d = decimals[type_of(s)];
      // The 0.01 floor caps the fraction at 3 decimals, and fixes at least 3 even when the su is
      // zero.
      d[0] = std::max(d[0], esd_decimals(w.fracsig[s], 0.01f));
      for (std::size_t k = 0; k < 3; ++k) {
        // Only refined values (su > 0) raise a column's decimals; an isotropic atom looks at U11
        // alone.
        if (w.xyzsig[s][k] > 0.0f) d[1 + k] = std::max(d[1 + k], esd_decimals(w.xyzsig[s][k], 1e-6f));
      }
      const bool iso = !names.aflag[s].empty() && names.aflag[s][0] == 'I';
      for (std::size_t k = 0; k < (iso ? 1u : 6u); ++k) {
        if (w.usig[s][k] > 0.0f) d[4 + k] = std::max(d[4 + k], esd_decimals(w.usig[s][k], 1e-5f));
      }
    }

    // The atom table.
    count(itbl, natom + 3);
    count(itbl, -(natom + 3));
    bool header = false;
    const cryst::Vec3& rl = cl.recip_lengths[pi];
    const cryst::Vec3& cosines = cl.angles[pi];  // the loader leaves the cosines there
    for (std::size_t s = 0; s < static_cast<std::size_t>(natom); ++s) {
      int new_page = 0;
      count(itbl, 1, new_page);
      // The header comes before the first row and again after each page break.
      if (!header || new_page != 0) {
        count(itbl, 2);
        runtime::write_unit(
            itbl,
            "(/,2X,\"Name\",10X,\"X\",13X,\"Y\",13X,\"Z\",9X,\"Ui/Ue*100\",4X,\"Site sym Mult Type Seq\","
            "\" Fractn\")",
            {});
        header = true;
      }
      const auto& d = decimals[type_of(s)];
      std::string text(124, ' ');
      for (std::size_t k = 0; k < 3; ++k) {
        const float x = w.xyz[s][k], sig = w.xyzsig[s][k];
        // For x = 0.4 with su 0.00015: 5 decimals, 15 digits and F8.5, giving " 0.40000(15)". A
        // fixed coordinate prints F9.6.
        const std::string field = sig > 0.0f
                                      ? value_with_su(x, d[1 + k] + 3, d[1 + k], esd_digits(sig, d[1 + k]))
                                      : runtime::fmt("(F9.6)", {x});
        put(text, 1 + 14 * static_cast<int>(k), field);
      }
      const bool aniso = !names.aflag[s].empty() && names.aflag[s][0] == 'A';
      const cryst::Six& u = w.u[s];
      if (aniso) {
        // The trace of U in reciprocal-scaled form over three. U12, U13 and U23 pair with the
        // cosines of gamma, beta and alpha; the star marks an equivalent value.
        const float ueq =
            (u[0] * std::pow(lengths[0] * rl[0], 2.0f) + u[1] * std::pow(lengths[1] * rl[1], 2.0f) +
             u[2] * std::pow(lengths[2] * rl[2], 2.0f) +
             2.0f * (u[3] * lengths[0] * lengths[1] * rl[0] * rl[1] * cosines[2] +
                     u[4] * lengths[0] * lengths[2] * rl[0] * rl[2] * cosines[1] +
                     u[5] * lengths[1] * lengths[2] * rl[1] * rl[2] * cosines[0])) /
            3.0f;
        put(text, 43, runtime::fmt("(F6.2)", {100.0f * ueq}));
        put(text, 49, "*");
      } else if (w.usig[s][0] > 0.0f) {
        put(text, 43, displacement(u[0], w.usig[s][0], d[4]));
      } else {
        put(text, 43, runtime::fmt("(F6.2)", {100.0f * u[0]}));
      }
      std::string fraction;
      if (w.fracsig[s] > 0.0f) {
        fraction = value_with_su(w.frac[s], d[0] + 3, d[0], esd_digits(w.fracsig[s], d[0]));
      } else {
        fraction = runtime::fmt("(F7.4)", {w.frac[s]});
      }
      // A label of all eight characters keeps a blank before a negative x.
      std::string label = names.atlab[s];
      // Nine columns leave a blank after an eight-character label.
      label.resize(9, ' ');
      // A type outside the loaded range prints the atom's own type text.
      const std::string tname = w.ityp[s] >= 1 && w.ityp[s] <= kMaxAtomTypes
                                    ? names.typnam[static_cast<std::size_t>(w.ityp[s] - 1)]
                                    : names.attyp[s];
      // The row is the label, 56 columns of coordinates and U, site symmetry, multiplicity, the
      // first four type characters, the sequence number and the fraction.
      runtime::write_unit(itbl, "(2X,A,I4,3X,A4,I3,A)",
                          {label + text.substr(0, 56) + sitsym[s], mult[s], tname.substr(0, 4),
                           static_cast<int>(s + 1), fraction});
    }

    // The displacement parameters times 100.
    count(itbl, natom + 3);
    count(itbl, -(natom + 3));
    header = false;
    for (std::size_t s = 0; s < static_cast<std::size_t>(natom); ++s) {
      int new_page = 0;
      count(itbl, 1, new_page);
      if (!header || new_page != 0) {
        count(itbl, 3);
        runtime::write_unit(
            itbl,
            "(/,\" Thermal parameters multiplied by 100.0 are\",/,2X,\"Name\",9X,\"U11\",10X,\"U22\","
            "10X,\"U33\",10X,\"U12\",10X,\"U13\",10X,\"U23\")",
            {});
        header = true;
      }
      const auto& d = decimals[type_of(s)];
      std::string text(124, ' ');
      for (std::size_t k = 0; k < 6; ++k) {
        const float sig = w.usig[s][k];
        // Each refined U term gets its su; columns are 13 apart and 79 are kept.
        const std::string field = sig > 0.0f ? displacement(w.u[s][k], sig, d[4 + k])
                                             : runtime::fmt("(F6.2)", {100.0f * w.u[s][k]});
        put(text, 1 + 13 * static_cast<int>(k), field);
      }
      std::string label = names.atlab[s];
      label.resize(9, ' ');  // a blank before a negative U11 also after a label of eight characters
      runtime::write_unit(itbl, "(2X,A)", {label + text.substr(0, 79)});
    }
  }
  // Reached after the last phase.
  runtime::stop("LUNDRIVEC successful completion", runtime::kStopNormal);
}

}  // namespace reports
