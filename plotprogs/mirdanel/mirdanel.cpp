/*
 * Runs an interactive pole-figure program on an experiment file that it opens only for reading.
 * mirdanel reads the description, the phase list and the histograms of type "PNT ", sets default
 * contour levels and fills the qlmn table. It then runs a command loop that starts with F.
 * mirdanel_load_phase reads one phase's name, space group, cell, texture header and terms, then
 * computes the texture index and each histogram's sample direction and strains. Finally it resets
 * the pole and calls mirdanel_new_pole, whose crystal factors f and w are what mirdanel_mrd
 * evaluates at every sample direction. s.current is cleared whenever the pole or the projection
 * changes, and listings show the contour summary only while it is set.
 */
#include "mirdanel.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

#include "cryst/cell.h"
#include "cryst/sgroup.h"
#include "plot/device.h"
#include "plot/graphics_guard.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/dialogue/listing.h"
#include "runtime/records/shared_records.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"

namespace plotprogs {

namespace {

constexpr const char* kProgram = "MIRDANEL";
constexpr int kTerm = runtime::kUnitOut;
// Pole indices beyond this fit neither the captions (I4) nor any real crystal.
constexpr int kMostIndex = 999;

std::size_t at(int i) {
  return static_cast<std::size_t>(i);
}

void say(std::string_view text) {
  runtime::write_unit(kTerm, "(A)", {text});
}

// The value of a record (blank when missing), read with its edit; a field that cannot be read stops
// the run with a message naming the text and the edit. Returns whether the record exists.
bool read_record(int unit, std::string_view key, std::string_view format, std::span<const runtime::InItem> items) {
  // 68 blanks: a missing record leaves the value blank, and that is what gets parsed.
  std::string value(68, ' ');
  const bool found = runtime::readexp(unit, key, value) == 0;
  // The one value is passed as a one-line record. A result above 0 means a field failed to parse.
  if (runtime::read_format(runtime::Format::cached(format), std::span<const std::string>(&value, 1), items) > 0) {
    runtime::badfield(value, format);
  }
  return found;
}
bool read_record(int unit, std::string_view key, std::string_view format,
                 std::initializer_list<runtime::InItem> items) {
  // The list's elements live until the call returns, which is as long as the span is used.
  return read_record(unit, key, format, std::span<const runtime::InItem>(items.begin(), items.size()));
}

void help() {
  const std::string q = "\"";
  for (const std::string& line : {
           std::string(" MIRDANEL commands:"),
           std::string("  <?>   - Type this help listing"),
           "  A a   - Plot axial distribution at gamma angle " + q + "a" + q,
           std::string("  C     - Compute pole figure"),
           "  F p   - Select new phase " + q + "p" + q,
           std::string("  G     - Mark pole figure with goniometer settings"),
           std::string("  H h   - Select hkl for pole figure"),
           "  I v   - Select contour interval " + q + "v" + q,
           std::string("  K     - Select log contours"),
           std::string("  L     - List current settings"),
           "  M v   - Select minimum value " + q + "v" + q + " (default = 0.0)",
           "  N n   - Select number of contours " + q + "n" + q + " and assign their values",
           std::string("  O     - Output pole figure in Quarn format"),
           std::string("  P     - Plot pole figure"),
           std::string("  Q     - Quit MIRDANEL"),
           std::string("  S     - Projection method toggle"),
           std::string("  W     - Write .wrl file with pole distribution figure"),
       }) {
    say(line);
  }
}

void wait_for_return() {
  std::string answer(1, ' ');
  runtime::redtrmc("Enter <CR> to continue", 0, answer);
}

// Reads the histogram list: every "PNT " histogram with its goniometer angles, bank, 2-theta and
// diffractometer constant.
void read_histograms(Mirdanel& s) {
  // Each type code starts as four blanks, the width compared below.
  std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
  int count = 0;
  runtime::rdhtyp(s.exp_unit, count, types);
  for (int n = 1; n <= count && s.histograms.size() < runtime::kMaxHistograms; ++n) {
    std::string code = types[at(n - 1)];
    // Shorter codes are padded to four characters so that they can equal "PNT ".
    code.resize(4, ' ');
    if (code != "PNT ") continue;
    PoleHistogram h;
    // number is the histogram's position in the file's list and is used for its keys. It is not
    // the histogram's index in s.histograms.
    h.number = n;
    h.omega = runtime::read_angle(s.exp_unit, n, runtime::Angle::omega);
    h.phi = runtime::read_angle(s.exp_unit, n, runtime::Angle::phi);
    h.chi = runtime::read_angle(s.exp_unit, n, runtime::Angle::chi);
    h.bank = runtime::read_bank(s.exp_unit, n);
    // Halved because samang takes the Bragg angle, not 2-theta.
    h.theta = runtime::read_bnkpar_twotheta(s.exp_unit, n) / 2.0f;
    h.difc = runtime::read_icons(s.exp_unit, n)[0];
    s.histograms.push_back(h);
  }
}

// The five strain values of a histogram for the current phase from its profile coefficients (types 1
// and 3; 0 otherwise). A missing diffractometer constant gives 0, not a division by zero.
void read_strains(Mirdanel& s, PoleHistogram& h) {
  // Zeroing first means profile types other than 1 and 3 report all strains as 0.
  h.strain = {};
  const std::string hap = runtime::hapkey(s.phase, h.number);
  int type = 0;
  read_record(s.exp_unit, hap + "PRCF  ", "(I5)", {type});
  const float d = h.difc;
  // Example: x = 1.053 with d = 1000 gives 1053.
  auto scaled = [d](float x) { return d != 0.0f ? x * 1.0e6f / d : 0.0f; };
  const float eight_ln2 = 8.0f * std::log(2.0f);
  if (type == 1) {
    float e2 = 0, e4 = 0, w1 = 0, w2 = 0, w3 = 0, u = 0;
    read_record(s.exp_unit, hap + "PRCF 2", "(2(15X,E15.0))", {e2, e4});
    read_record(s.exp_unit, hap + "PRCF 3", "(3E15.0)", {w1, w2, w3});
    read_record(s.exp_unit, runtime::hstkey(h.number) + "PRCF12", "(15X,E15.0)", {u});
    // Clamping at 0 keeps the square root real. Example: e2 = 0.5 and u = 0.3 give sqrt(5.545 *
    // 0.2) = 1.053 before scaling.
    h.strain[0] = scaled(std::sqrt(eight_ln2 * std::max(e2 - u, 0.0f)));
    h.strain[1] = scaled(std::sqrt(eight_ln2 * std::max(w3, 0.0f)));
    h.strain[2] = scaled(e4);
    h.strain[3] = scaled(w1);
    h.strain[4] = scaled(w2);
  } else if (type == 3) {
    float e4 = 0, w4 = 0, x1 = 0, x2 = 0, x3 = 0;
    read_record(s.exp_unit, hap + "PRCF 2", "(45X,E15.0)", {e4});
    read_record(s.exp_unit, hap + "PRCF 3", "(45X,E15.0)", {w4});
    read_record(s.exp_unit, hap + "PRCF 4", "(3E15.0)", {x1, x2, x3});
    h.strain[0] = scaled(std::max(e4, 0.0f));
    h.strain[1] = scaled(std::max(w4, 0.0f));
    h.strain[2] = scaled(x1);
    h.strain[3] = scaled(x2);
    h.strain[4] = scaled(x3);
  }
}

// Whether the indices of a term can be evaluated: l even 2..34, |m| and |nc| at most l, and for the
// cubic classes nc the number of a tabulated cubic harmonic.
bool term_valid(const TermIndex& t, int laue) {
  if (t.l < 2 || t.l > kMaxOrder || t.l % 2 != 0) return false;
  if (std::abs(t.m) > t.l || std::abs(t.nc) > t.l) return false;
  // Cubic classes use nc to pick a tabulated harmonic, so only 1 to 3 are allowed there.
  if ((laue == 13 || laue == 14) && (t.nc < 1 || t.nc > 3)) return false;
  return true;
}

// Reads the terms of the texture model; false (with a message naming the record) when a term's
// indices cannot be evaluated.
bool read_terms(Mirdanel& s, const std::string& crs) {
  // Six terms per group of records. Example: 14 terms give groups 1 to 3, holding terms 1-6, 7-12
  // and 13-14.
  for (int g = 1; g <= (s.nterms - 1) / 6 + 1; ++g) {
    const int first = 6 * g - 5;
    const int last = std::min(6 * g, s.nterms);
    const std::string key = crs + "ODF" + runtime::fmt("(I2)", {g});
    std::array<int, 18> ind{};
    std::array<float, 6> c{}, e{};
    // The items refer to elements of ind, c and e. Those arrays are read back below once the three
    // records are parsed.
    std::vector<runtime::InItem> ind_items, c_items, e_items;
    for (int t = first; t <= last; ++t) {
      const std::size_t j = at(t - first);
      ind_items.insert(ind_items.end(), {ind[3 * j], ind[3 * j + 1], ind[3 * j + 2]});
      c_items.emplace_back(c[j]);
      e_items.emplace_back(e[j]);
    }
    read_record(s.exp_unit, key + "A", "(6(I4,2I3))", ind_items);
    read_record(s.exp_unit, key + "B", "(6F10.0)", c_items);
    // A single C record is enough to mark errors as available for the phase.
    if (read_record(s.exp_unit, key + "C", "(6E10.0)", e_items)) s.errors_available = 1;
    for (int t = first; t <= last; ++t) {
      const std::size_t j = at(t - first);
      const TermIndex term{ind[3 * j], ind[3 * j + 1], ind[3 * j + 2]};
      if (!term_valid(term, s.laue)) {
        runtime::write_unit(kTerm, "(3A,3I5,A)",
                            {" **** Texture term out of range in record ", key + "A", " (l, m, n =", term.l,
                             term.m, term.nc, ") - the phase has no texture terms ****"});
        // Terms already stored from earlier groups remain, and mirdanel_load_phase clears them.
        return false;
      }
      if (!std::isfinite(c[j]) || !std::isfinite(e[j])) {
        runtime::write_unit(kTerm, "(3A,I3,A)",
                            {" **** Texture coefficient that is not a number in record ", key + "B", " (term",
                             t, ") - the phase has no texture terms ****"});
        return false;
      }
      // Terms are numbered from 1 in the records and stored from 0.
      s.idx[at(t - 1)] = term;
      s.coef[at(t - 1)] = c[j];
      s.sigma[at(t - 1)] = e[j];
    }
  }
  return true;
}

void clear_terms(Mirdanel& s) {
  // idx is not cleared. With nterms 0, its entries are never read.
  s.nterms = 0;
  std::fill(s.coef.begin(), s.coef.end(), 0.0f);
  std::fill(s.sigma.begin(), s.sigma.end(), 0.0f);
  std::fill(s.f.begin(), s.f.end(), 0.0f);
  std::fill(s.w.begin(), s.w.end(), 0.0f);
  s.errors_available = 0;
}

void select_phase_header(const Mirdanel& s) {
  runtime::write_unit(kTerm, "(A,I1,/,A)", {" Phase no.", s.phase, " Phase name: " + s.phase_name.substr(0, 60)});
}

}  // namespace

void mirdanel_mrd(Mirdanel& s, float psi, float gamma, float& mrd, float& v) {
  // s.k serves as work space. The result uses the f and w from the most recent mirdanel_new_pole.
  polfcal(s.nterms, s.idx, s.f, s.w, s.isym, psi, gamma, mrd, v, s.k);
}

void mirdanel_new_pole(Mirdanel& s) {
  const cryst::Vec3 h{static_cast<float>(s.hkl[0]), static_cast<float>(s.hkl[1]), static_cast<float>(s.hkl[2])};
  // Needs idx, coef, sigma, the cell and the Laue class of the loaded phase.
  crsang(h, s.metric, s.abc, s.cosang, s.laue, s.naxis, s.phi, s.beta);
  flnh(s.nterms, s.idx, s.coef, s.sigma, s.phi, s.beta, s.laue, s.mirror, s.f, s.w);
  // Marks the contours as stale for the new pole.
  s.current = false;
}

void mirdanel_load_phase(Mirdanel& s) {
  s.gpf = OutputFile{};
  runtime::newphas(s.phases, s.phase);
  // Phase 0 means no phase was chosen, and the run ends there.
  if (s.phase == 0) runtime::stop("No phase to draw - MIRDANEL terminated", runtime::kStopFailed);
  clear_terms(s);
  const std::string crs = runtime::crskey(s.phase);

  std::string value(68, ' ');
  runtime::readexp(s.exp_unit, crs + "  PNAM", value);
  // The name starts at the record's third column.
  s.phase_name = value.substr(2, 66);
  // title[0] takes the first 16 characters of the name at columns 51 to 66.
  s.title[0].replace(50, 16, s.phase_name.substr(0, 16));

  value.assign(68, ' ');
  runtime::readexp(s.exp_unit, crs + "SG SYM", value);
  const std::string symbol = value.substr(0, 20);
  select_phase_header(s);

  cryst::WorkMatrices work{};
  cryst::sgroup(symbol, s.laue, s.naxis, s.ncent, s.lcent, s.nsym, s.npol, s.jrt, s.cen, s.ncv, kTerm, kTerm, work);
  // A naxis above 3 is taken as a symbol that sgroup could not interpret.
  const bool group_ok = s.naxis <= 3;
  // Out-of-range classes fall back to 1, the one class that every branch of crsang and flnh
  // handles without special cases.
  if (s.laue < 1 || s.laue > 14) s.laue = 1;
  // Classes 3, 5, 7, 9, 10 and 12 take the cosine-only crystal factors in flnh.
  s.mirror = (s.laue == 3 || s.laue == 5 || s.laue == 7 || s.laue == 9 || s.laue == 10 || s.laue == 12) ? 1 : 0;

  cryst::Vec3 angles{};
  read_record(s.exp_unit, crs + "ABC   ", "(3F10.0)", {s.abc[0], s.abc[1], s.abc[2]});
  read_record(s.exp_unit, crs + "ANGLES", "(3F10.0)", {angles[0], angles[1], angles[2]});
  s.metric = {};
  float volume = 0;
  cryst::celvol(s.abc, angles, s.metric, volume);
  // crsang needs the cosines of the cell angles, not the angles themselves.
  for (int i = 0; i < 3; ++i) s.cosang[at(i)] = runtime::cosd(angles[at(i)]);
  const bool cell_ok = volume > 0.0f;

  int n = 0;
  read_record(s.exp_unit, crs + "ODF   ", "(2I5,I5,15X,3F10.0)",
              {s.order, n, s.isym, s.sample_angles[0], s.sample_angles[1], s.sample_angles[2]});
  // Extra announced terms are ignored with a warning rather than overrunning the term arrays.
  if (n > kMaxTerms) {
    runtime::write_unit(kTerm, "(A,I6,A,I4,A)",
                        {" **** The ODF record announces", n, " terms; the first", kMaxTerms, " are used ****"});
    n = kMaxTerms;
  }
  // A negative count becomes 0.
  s.nterms = std::max(n, 0);
  // Checked in this order: the space group, then the cell, then the terms. Any failure leaves the
  // phase with no terms.
  if (!group_ok) {
    say(" **** The space group symbol cannot be interpreted - the phase has no texture terms ****");
    clear_terms(s);
  } else if (!cell_ok) {
    say(" **** The cell of the phase cannot be set up - the phase has no texture terms ****");
    clear_terms(s);
  } else if (s.nterms > 0 && !read_terms(s, crs)) {
    clear_terms(s);
  }

  // The index is 1 plus the sum of C*C/(2l+1), also kept per order. Example: a single l = 4 term
  // with C = 0.9 gives 0.81/9 = 0.09, so the index is 1.09 and order_sums[1] = 0.09.
  s.texture_index = 1.0f;
  s.order_sums = {};
  for (int t = 0; t < s.nterms; ++t) {
    const float q = s.coef[at(t)] * s.coef[at(t)] / static_cast<float>(2 * s.idx[at(t)].l + 1);
    s.texture_index += q;
    s.order_sums[at(s.idx[at(t)].l / 2 - 1)] += q;
  }

  for (PoleHistogram& h : s.histograms) {
    samang(h.theta, {h.phi, h.chi, h.omega}, s.sample_angles, 0, h.psi, h.gamma);
    // Folds lower-hemisphere directions upward. Example: psi 120 and gamma -30 become psi 60 and
    // gamma 150.
    if (h.psi > 90.0f) {
      h.psi = 180.0f - h.psi;
      h.gamma += 180.0f;
    }
    if (h.gamma < 0.0f) h.gamma += 360.0f;
    read_strains(s, h);
  }

  // Every phase starts on the 0 0 1 pole, with its factors computed at once.
  s.hkl = {0, 0, 1};
  mirdanel_new_pole(s);
}

void print_levels(Mirdanel& s) {
  std::vector<runtime::OutItem> items;
  // Only the first ncont levels are printed, up to two rows of eight.
  for (int i = 0; i < s.ncont; ++i) items.emplace_back(s.cv[at(i)]);
  runtime::write_unit(kTerm, runtime::Format::cached("(' Contours will be drawn at:',/,1X,8F7.2,/,1X,8F7.2)"),
                      items);
}

void print_contour_summary(Mirdanel& s, float first_bound) {
  runtime::write_unit(kTerm,
                      "(' ',I3,' contours will be drawn between ',F6.2,' and ',F6.2,/,' with an interval of ',"
                      "F6.2,/,' Error range is from ',F6.3,' to ',F6.3)",
                      {s.ncont, first_bound, s.mrd_max, s.ci, s.sd_min, s.sd_max});
  print_levels(s);
}

void mirdanel_list(Mirdanel& s) {
  select_phase_header(s);
  runtime::write_unit(kTerm, "(A,I3)", {" Order of spherical harmonic is:", s.order});
  runtime::write_unit(kTerm, "(A,I4)", {" Total number of spherical harmonic terms is:", s.nterms});
  switch (s.isym) {
    case 1: say(" No sample symmetry"); break;
    case 2: say(" The sample symmetry is: 2/m (shear texture)"); break;
    case 3: say(" The sample symmetry is: mmm (rolling texture)"); break;
    case 0: say(" The sample symmetry is: cylindrical (fiber texture)"); break;
    default: break;
  }
  runtime::write_unit(kTerm, "(A,3F10.3)",
                      {" Sample orientation angles are: ", s.sample_angles[0], s.sample_angles[1], s.sample_angles[2]});
  say(s.marking == 1 ? " Sample angles will be marked on pole figure" : " Sample angles will not be marked");
  for (std::size_t i = 0; i < s.histograms.size(); ++i) {
    // A pause comes before every block of 20 histograms, the first included, and each block
    // repeats the header.
    if (i % 20 == 0) {
      wait_for_return();
      runtime::write_unit(kTerm, "(1X,A)",
                          {"  Hist.   Psi      Gamma   mustr(i)  mustr(a)    str(i)    str(a)    str(c)"});
    }
    const PoleHistogram& h = s.histograms[i];
    runtime::write_unit(kTerm, "(1X,I5,2F10.2,5F10.1)",
                        {h.number, h.psi, h.gamma, h.strain[0], h.strain[1], h.strain[2], h.strain[3], h.strain[4]});
  }
  if (s.nterms < 1) {
    say(" No spherical harmonic terms");
    s.current = false;
  } else {
    wait_for_return();
    say(" Spherical harmonic terms:");
    say(" (Index(1)=harm. order, index(2)=m(samp) & index(3)=n(crys))");
    // Terms are printed six per line pair, the same grouping as the records.
    const int groups = (s.nterms - 1) / 6 + 1;
    for (int g = 1; g <= groups; ++g) {
      std::vector<runtime::OutItem> ind{" Index  : "}, coef{" Coeff  : "};
      for (int t = 6 * g - 5; t <= std::min(6 * g, s.nterms); ++t) {
        const TermIndex& term = s.idx[at(t - 1)];
        ind.insert(ind.end(), {term.l, term.m, term.nc});
        coef.emplace_back(s.coef[at(t - 1)]);
      }
      // m and n reach -10 and below from order 10 on; the coefficients keep the indices' columns.
      runtime::write_unit(kTerm, runtime::Format::cached("(A,6(I4,2I4))"), ind);
      runtime::write_unit(kTerm, runtime::Format::cached("(A,6F12.4)"), coef);
      // The listing pauses after every ten groups.
      if (g % 10 == 0) wait_for_return();
    }
    runtime::write_unit(kTerm, "(A,F10.4)", {" Texture index = ", s.texture_index});
    std::vector<runtime::OutItem> sums{" Index terms = "};
    for (float v : s.order_sums) sums.emplace_back(v);
    runtime::write_unit(kTerm, runtime::Format::cached("(A,9F7.2,/,15X,9F7.2)"), sums);
  }
  runtime::write_unit(kTerm, "(A,3I4,A,2F8.3)",
                      {" Pole figure HKL = ", s.hkl[0], s.hkl[1], s.hkl[2], " Crystal angle phi & beta = ", s.phi,
                       s.beta});
  say(s.projection == 'E' ? " Equal area projection selected" : " Sterographic projection selected");
  // The summary appears only while the contours match the current pole and projection.
  if (s.current) print_contour_summary(s, s.low);
}

namespace {

void command_g(Mirdanel& s) {
  s.marking = s.marking == 1 ? 0 : 1;
  say(s.marking == 0 ? " Sample orientations will not be marked" : " Sample orientations will be marked");
}

void command_h(Mirdanel& s) {
  // Works on a copy, so a rejected answer leaves the old pole and its factors untouched.
  std::array<int, 3> h = s.hkl;
  runtime::redtrmi("Enter new H,K & L for pole figure plot", 1, h[0]);
  runtime::redtrmi("Enter new K & L for pole figure plot", 1, h[1]);
  runtime::redtrmi("Enter new L for pole figure plot", 1, h[2]);
  // 0 0 0 has no direction, so crsang could not find its angles.
  if (h[0] == 0 && h[1] == 0 && h[2] == 0) {
    say(" **** 0 0 0 is not a pole - the pole is kept ****");
    return;
  }
  for (const int i : h) {
    if (i < -kMostIndex || i > kMostIndex) {
      say(" **** Indices run from -999 to 999 - the pole is kept ****");
      return;
    }
  }
  s.hkl = h;
  mirdanel_new_pole(s);
}

void command_s(Mirdanel& s) {
  if (s.projection == 'S') {
    s.projection = 'E';
    say(" Equal area projection selected");
  } else {
    s.projection = 'S';
    say(" Sterographic projection selected");
  }
  // A new projection makes the computed contours stale.
  s.current = false;
}

}  // namespace

void mirdanel() {
  Mirdanel s;
  int list_unit = 0, term_unit = 0;
  // The experiment is only read: an old version is reported, never converted in place.
  runtime::strtrn(kProgram, "READ", "TERM", s.exp_unit, list_unit, term_unit);
  runtime::prognam(kTerm, kProgram, "Pole figure drawing program");
  s.name = runtime::experiment_name().name;
  plot::strtgr(s.name);
  plot::GraphicsGuard graphics;

  std::string descr(68, ' ');
  runtime::readexp(s.exp_unit, "      DESCR ", descr);
  // Description columns 3 to 52 fill the first 50 characters of the title. The phase name later
  // fills columns 51 to 66.
  s.title[0].replace(0, 50, descr.substr(2, 50));
  runtime::getnphas(s.exp_unit, s.phases);
  read_histograms(s);
  // The default levels are 0, 0.25, 0.5, and so on, one per slot.
  for (int i = 0; i < kMaxLevels; ++i) s.cv[at(i)] = 0.25f * static_cast<float>(i);
  // Filled once here, so no command has to wait for the table to be built.
  qlmninit();

  // Starting with F loads and lists the first phase before the first prompt.
  char command = 'F';
  for (;;) {
    switch (command) {
      case 'A': command_a(s); break;
      case 'C': command_c(s); break;
      case 'F':
        mirdanel_load_phase(s);
        mirdanel_list(s);
        break;
      case 'G': command_g(s); break;
      case 'H': command_h(s); break;
      case 'I': command_i(s); break;
      case 'K': command_k(s); break;
      case 'L': mirdanel_list(s); break;
      case 'M': command_m(s); break;
      case 'N': command_n(s); break;
      case 'O': command_o(s); break;
      case 'P': command_p(s); break;
      case 'S': command_s(s); break;
      case 'W': command_w(s); break;
      case 'Q':
        s.gpf = OutputFile{};
        plot::endgrf();
        return;
      case '?':
      case ' ':
        // A blank answer arrives here as ' ' and shows the help.
        help();
        // The prompt mode is set to 0 after help or an illegal command and back to 1 after every
        // answer.
        s.prompt_mode = 0;
        break;
      default:
        runtime::write_unit(kTerm, "(3A)", {" *** Illegal option - ", std::string(1, command), " - try again ***"});
        help();
        s.prompt_mode = 0;
        break;
    }
    std::string answer(1, ' ');
    runtime::redtrmc("Enter MIRDANEL command (<?>,A,C,F,G,H,I,K,L,M,N,O,P,Q,S,W)", s.prompt_mode, answer);
    // Upper-casing lets lower-case commands match.
    runtime::upcase(answer);
    command = answer.empty() ? ' ' : answer[0];
    s.prompt_mode = 1;
  }
}

}  // namespace plotprogs
