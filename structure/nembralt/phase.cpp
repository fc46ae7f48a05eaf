/*
 * Loads one phase of the experiment file into the shared Phasdatcom block and lists it. redphas
 * reads the space group first, restoring the previous one if the symbol is rejected. For magnetic
 * phases it then reads the spin flips and builds the magnetic symmetry. Next comes the cell, which
 * must give a positive, finite volume before set_metric fills the metric and orthogonalisation
 * matrices. Last come the atom records, filtered by range, finiteness and exact duplicate
 * position, with each new type given a radius and colour from its size record. lstphas reads only
 * the block and the space-group state, so after a rejected load it shows natom 0 alongside
 * whatever name and cell were already read.
 */
#include "structure/nembralt/phase.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "cryst/atom_records.h"
#include "cryst/cell.h"
#include "cryst/magsym.h"
#include "cryst/spacegroup_record.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/shared_records.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

// Every record is read into a buffer of this many characters.
constexpr int kValueLength = 68;
constexpr float kMaxCoordinate = 1000.0f;
// Colours of the types whose size record gives no colour (missing record, blank or negative field):
// Red, Blue, Green, Yellow, Magenta, Cyan, Orange, Gray50, Brown by type index.
constexpr std::array<int, kMaxTypes> kDefaultColours = {96, 4, 57, 119, 68, 17, 89, 47, 10};

void say(const std::string& line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

bool magnetic(int type) {
  return type == runtime::kPhaseNuclearMagnetic || type == runtime::kPhaseMagnetic;
}

// A required record of the phase, read with its edit; missing: isamerr.
void read_required(int iuexp, const std::string& key, std::string_view format,
                   std::initializer_list<runtime::InItem> items) {
  std::string value(kValueLength, ' ');
  const int status = runtime::readexp(iuexp, key, value);
  if (status != 0) runtime::isamerr(iuexp, key, status);
  if (runtime::read_format(format, value, items) != runtime::kIoOk) runtime::badfield(value, format);
}

// Must run after symminp and after spnflp is set. getspninv fills irtp, jeqv, deteq and iopeq in
// magsymcom from the space group, and magmori then fills spneq using the phase's spin flips.
// oprbits, mommul and nunq are locals and are not kept.
void set_magnetic_symmetry() {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  cryst::Magsymcom& ms = cryst::magsymcom();
  Phasdatcom& p = phasdatcom();
  int neq = 0;
  cryst::getspninv(sg.ncent, sg.nsym, sg.jrt, sg.ncv, sg.cen, ms.irtp, neq, ms.jeqv, ms.deteq, ms.iopeq);
  cryst::OperationFlags oprbits{};
  cryst::SpinFlips flips{};
  std::copy(p.spnflp.begin(), p.spnflp.end(), flips.begin());
  char mode = 'L';
  int nunq = 0;
  std::array<float, cryst::kMaxEquivalents> mommul{};
  cryst::magmori(0, mode, sg.laue, sg.ncent, sg.nsym, sg.jrt, sg.ncv, sg.cen, neq, ms.jeqv, ms.irtp, oprbits,
                 flips, ms.deteq, ms.iopeq, ms.spneq, mommul, nunq);
}

}  // namespace

// A function-local static, built once on the first call. String fields start as eight blanks and
// the type table as kNoType, so type_of compares well-formed names even before any load.
Phasdatcom& phasdatcom() {
  static Phasdatcom block = [] {
    Phasdatcom p;
    p.atype.fill(std::string(8, ' '));
    p.atlab.fill(std::string(8, ' '));
    p.types.fill(kNoType);
    return p;
  }();
  return block;
}

// Returns the first table entry whose name equals the atom's eight-character type.
int type_of(int s) {
  const Phasdatcom& p = phasdatcom();
  for (int t = 1; t <= kMaxTypes; ++t)
    if (p.types[t - 1] == p.atype[s - 1]) return t;
  return 0;
}

// The second character decides the key's form. "FE" gives " AFAC FE_SIZ". "O" is padded to eight
// characters, its second character is a blank, and it gives " AFAC  O_SIZ". "Fe" also takes the
// one-letter form, " AFAC  F_SIZ", because only A-Z counts.
std::string size_key(const std::string& type) {
  std::string t = type;
  t.resize(8, ' ');
  const bool two = t[1] >= 'A' && t[1] <= 'Z';
  return two ? " AFAC " + t.substr(0, 2) + "_SIZ" : " AFAC  " + t.substr(0, 1) + "_SIZ";
}

void rdatclsz(int iuexp, const std::string& type, float& radius, int& color) {
  // Zeros are set first, so a missing record returns radius 0 and colour 0.
  radius = 0;
  color = 0;
  std::string value(kValueLength, ' ');
  if (runtime::readexp(iuexp, size_key(type), value) != 0) return;
  if (runtime::read_format("(F10.0,15X,I5)", value, {radius, color}) != runtime::kIoOk)
    runtime::badfield(value, "(F10.0,15X,I5)");
}

bool set_metric() {
  Phasdatcom& p = phasdatcom();
  cryst::Six g{};
  float volume = 0;
  cryst::celvol(p.abc, p.cellang, g, volume);
  // The volume is tested before the metric is inverted, so a degenerate cell never reaches inv.
  if (!(volume > 0) || !std::isfinite(volume)) return false;
  // The packed reciprocal metric as a symmetric matrix (cross terms halved), inverted.
  cryst::Mat3& m = p.gmetr;
  m(1, 1) = g[0];
  m(2, 2) = g[1];
  m(3, 3) = g[2];
  m(1, 2) = m(2, 1) = g[3] / 2;
  m(1, 3) = m(3, 1) = g[4] / 2;
  m(2, 3) = m(3, 2) = g[5] / 2;
  cryst::inv(m);
  cryst::amatrx(p.abc, p.cellang, p.amat, p.bmat);
  return true;
}

bool redphas(int iuexp, const runtime::PhaseFlags& nphas, int iphas) {
  Phasdatcom& p = phasdatcom();
  const int type = nphas[iphas - 1];
  if (type == runtime::kPhaseMacromolecular) runtime::stop("Macromolecular phases not allowed", runtime::kStopFailed);
  p.phase_type = type;
  p.natom = 0;

  // A rejected symbol leaves the previous description in place for the listing; the phase is not
  // loaded, so nothing is ever drawn with those operators.
  const cryst::Spgcomi previous = cryst::spgcomi();
  const cryst::Spgchri previous_symbol = cryst::spgchri();
  cryst::symminp(iuexp, iphas, cryst::spgcomi(), cryst::spgchri());
  // A naxis above 3 is the rejection test. Both the numeric and the symbol parts are restored
  // together.
  if (cryst::spgcomi().naxis > 3) {
    runtime::write_unit(runtime::kUnitOut, "(A,I2,A)",
                        {" *** ERROR - The space group symbol of phase", iphas,
                         " cannot be interpreted; phase not loaded ***"});
    cryst::spgcomi() = previous;
    cryst::spgchri() = previous_symbol;
    return false;
  }

  const std::string crs = runtime::crskey(iphas);
  // Cleared for every phase, so a non-magnetic phase lists no spin flips.
  p.spnflp = {};
  if (magnetic(type)) {
    std::string value(kValueLength, ' ');
    const int status = runtime::readexp(iuexp, crs + "SPNFLP", value);
    if (status != 0) runtime::isamerr(iuexp, crs + "SPNFLP", status);
    p.spnflp = runtime::read_spnflp(iuexp, iphas);
    // Needs the spin flips just read and the space group just loaded.
    set_magnetic_symmetry();
  }

  std::string value(kValueLength, ' ');
  // The status is not checked. Columns 3-68 of the value become the name.
  runtime::readexp(iuexp, crs + "  PNAM", value);
  p.pnam = value.substr(2, 66);
  read_required(iuexp, crs + "ABC   ", "(3F10.0)", {p.abc[0], p.abc[1], p.abc[2]});
  read_required(iuexp, crs + "ANGLES", "(3F10.0)", {p.cellang[0], p.cellang[1], p.cellang[2]});
  // Every search and grid of the program is sized from the metric: a cell that is not one is refused
  // before anything is derived from it.
  for (int i = 0; i < 3; ++i) {
    if (!(p.abc[i] > 0) || !std::isfinite(p.abc[i])) {
      say(" *** ERROR - Record " + crs + "ABC   : a cell length is not a number above 0; phase not loaded ***");
      return false;
    }
    // The bounds are strict: 0 and 180 degrees are both refused.
    if (!(p.cellang[i] > 0 && p.cellang[i] < 180)) {
      say(" *** ERROR - Record " + crs + "ANGLES: a cell angle is not between 0 and 180 degrees; phase not loaded ***");
      return false;
    }
  }
  if (!set_metric()) {
    say(" *** ERROR - The cell of this phase has no volume; phase not loaded ***");
    return false;
  }

  // nrec stays 0 when the NATOM record is missing, and then no atom records are read.
  int nrec = 0;
  if (runtime::readexp(iuexp, crs + " NATOM", value) == 0 &&
      runtime::read_format("(I5)", value, {nrec}) != runtime::kIoOk)
    runtime::badfield(value, "(I5)");

  p.types.fill(kNoType);
  int ntypes = 0;
  // Exact positions already kept, for the duplicate test.
  std::map<std::tuple<float, float, float>, int> kept;
  int j = 1;
  bool full_said = false;
  // k walks the record numbers, while j is the next free slot. Skipped records do not advance j,
  // so natom ends as j-1.
  for (int k = 1; k <= nrec; ++k) {
    if (j > kMaxAtoms) {
      if (!full_said)
        runtime::write_unit(runtime::kUnitOut, "(A,I4,A)",
                            {" **** WARNING - Only the first", kMaxAtoms, " atoms of the phase are kept ****"});
      full_said = true;
      break;
    }
    const std::string key = runtime::fmt("(A,A,I3,A)", {crs, "AT", k, "A"});
    std::string atype(8, ' '), label(8, ' ');
    cryst::Vec3 x{};
    float frac = 0, mult = 0;
    std::array<float, 6> u{};
    std::array<char, 4> bflags{};
    std::array<char, 3> aflags{};
    // A record that redatm cannot read is skipped without a message.
    if (cryst::redatm(iuexp, key, atype, x, frac, label, mult, u, bflags, aflags) != 0) continue;
    cryst::Vec3 mom{};
    const std::string mkey = runtime::fmt("(A,A,I3,A)", {crs, "AT", k, "M"});
    // The moment record is optional. When it is missing, the moment stays at zero.
    if (runtime::readexp(iuexp, mkey, value) == 0 &&
        runtime::read_format("(3F10.5)", value, {mom[0], mom[1], mom[2]}) != runtime::kIoOk)
      runtime::badfield(value, "(3F10.5)");
    // A position must be a number of a sensible size (whole cells are counted in integers), and the
    // other values numbers, or the atom cannot be placed or drawn.
    const bool placed = std::all_of(x.begin(), x.end(), [](float c) { return std::fabs(c) <= kMaxCoordinate; });
    const bool numbers = std::all_of(u.begin(), u.end(), [](float c) { return std::isfinite(c); }) &&
                         std::all_of(mom.begin(), mom.end(), [](float c) { return std::isfinite(c); });
    if (!placed || !numbers) {
      say(" *** WARNING - Record " + key + ": " +
          (placed ? "a displacement or moment is not a number" : "a coordinate is not a number within +-1000") +
          "; atom skipped ***");
      continue;
    }
    atype.resize(8, ' ');
    label.resize(8, ' ');
    if (j == 1) p.types[0] = atype;
    const auto where = std::make_tuple(x[0], x[1], x[2]);
    if (kept.count(where) != 0) {
      runtime::write_unit(runtime::kUnitOut, "(2A,I3,A)", {" Duplicate atom position for ", atype, k, " skipped"});
      continue;
    }
    int t = 0;
    for (int i = 1; i <= ntypes; ++i)
      if (p.types[i - 1] == atype) t = i;
    if (t == 0) {
      // A tenth distinct type rejects the whole phase, and the atoms already kept are dropped with
      // it.
      if (ntypes == kMaxTypes) {
        runtime::write_unit(runtime::kUnitOut, "(A,I2,A)",
                            {" *** ERROR - More than", kMaxTypes, " atom types in this phase; phase not loaded ***"});
        p.natom = 0;
        p.types.fill(kNoType);
        return false;
      }
      ++ntypes;
      p.types[ntypes - 1] = atype;
      int c = 0;
      rdatclsz(iuexp, atype, p.typrad[ntypes - 1], c);
      // Numbers above the palette wrap round, so kColours + 1 becomes 1. 0 and negative numbers
      // stay below 1, because the C++ remainder keeps the sign, so they take the default colour.
      c = (c - 1) % kColours + 1;
      p.typcol[ntypes - 1] = c >= 1 ? c : kDefaultColours[ntypes - 1];
    }
    // The atom is recorded as kept only after its type is settled.
    kept.emplace(where, j);
    p.xyz[j - 1] = x;
    p.amom[j - 1] = mom;
    p.uij[j - 1] = u;
    p.atype[j - 1] = atype;
    p.atlab[j - 1] = label;
    ++j;
  }
  p.natom = j - 1;
  return true;
}

// Shows 20 atoms per page, or 10 for a magnetic phase because each atom takes a second line for
// its moment. The header is repeated on every page, and Q ends the listing early. The do-while
// prints the header even when natom is 0.
void lstphas(int iout, const runtime::PhaseFlags& nphas, int iphas) {
  const Phasdatcom& p = phasdatcom();
  const int type = nphas[iphas - 1];
  const int out = runtime::kUnitOut;
  runtime::write_unit(out, "(' Phase name: ',A)", {p.pnam});
  runtime::write_unit(out, "(' Lattice parameters:',/,' a,b,c            = ',3F10.4,/,' alpha,beta,gamma = ',3F10.3)",
                      {p.abc[0], p.abc[1], p.abc[2], p.cellang[0], p.cellang[1], p.cellang[2]});
  cryst::Spgcomi& sg = cryst::spgcomi();
  cryst::sgprnt(cryst::spgchri().symbol, sg.jrt, sg.laue, sg.naxis, sg.ncent, sg.lcent, sg.nsym, sg.npol, sg.cen,
                sg.ncv, iout);
  const bool mag = magnetic(type);
  if (mag) {
    // As many values as are nonzero, taken from the front.
    const auto n = std::count_if(p.spnflp.begin(), p.spnflp.end(), [](float f) { return f != 0; });
    std::vector<runtime::OutItem> items = {" Spin flip operators:"};
    for (long i = 0; i < n; ++i) items.emplace_back(p.spnflp[static_cast<std::size_t>(i)]);
    runtime::write_unit(out, runtime::Format::cached("(A,12F4.0)"), items);
  }
  std::string answer(1, ' ');
  runtime::redtrmc("Enter <CR> to continue", 0, answer);
  const bool macro = type == runtime::kPhaseMacromolecular;
  const int page = mag ? 10 : 20;
  int s = 1;
  do {
    if (macro) {
      runtime::write_unit(out, "(' Atomic coordinates (Uij*100):',/,'   ser.   x       y       z     name      Uiso')",
                          {});
    } else {
      runtime::write_unit(out,
                          "(' Atomic coordinates (Uij*100):',/,' ser.   x       y       z     name      U11',"
                          "'    U22    U33    U12    U13    U23')",
                          {});
    }
    if (mag) runtime::write_unit(out, "(8X,A)", {"Mx      My      Mz"});
    // last is capped at natom, so the final page may be short.
    const int last = std::min(s + page - 1, p.natom);
    for (; s <= last; ++s) {
      const auto& x = p.xyz[s - 1];
      if (macro) {
        runtime::write_unit(out, "(I6,3F8.4,1X,A,F7.2)", {s, x[0], x[1], x[2], p.atlab[s - 1], p.uiso[s - 1] * 100});
      } else {
        const auto& u = p.uij[s - 1];
        runtime::write_unit(out, "(I4,3F8.4,1X,A,6F7.2)",
                            {s, x[0], x[1], x[2], p.atlab[s - 1], u[0] * 100, u[1] * 100, u[2] * 100, u[3] * 100,
                             u[4] * 100, u[5] * 100});
      }
      if (mag) {
        const auto& m = p.amom[s - 1];
        runtime::write_unit(out, "(4X,3F8.3)", {m[0], m[1], m[2]});
      }
    }
    // The continue prompt is shown only while atoms remain, so the last page ends without one.
    if (s <= p.natom) {
      answer = " ";
      runtime::redtrmc("Enter <CR> to continue, Q to quit", 0, answer);
      runtime::upcase(answer);
      if (answer[0] == 'Q') break;
    }
  } while (s <= p.natom);
}

}  // namespace structure
