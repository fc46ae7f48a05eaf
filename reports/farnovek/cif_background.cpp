/*
 * Reads each powder histogram's background model from the experiment, numbers its refined
 * coefficients as parameters, and lists the models with those numbers on the terminal unit.
 * backinp clears and refills a process-wide map keyed by histogram number, which backcal later
 * reads, so backcal returns 0 for any histogram until backinp has accepted it. Numbers are handed
 * out coefficient by coefficient across histograms. holdchk then drops held coefficients and
 * closes the gaps, and ovcnsth echoes each coefficient's constraint cards.
 */
#include "reports/farnovek/cif_powder.h"

#include <algorithm>
#include <array>
#include <map>

#include "powder/background/calcbak.h"
#include "powder/background/histogram_constants.h"
#include "reports/farnovek/cif_format.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"

namespace reports {

namespace {

// The background of each powder histogram read by backinp.
struct Backcom {
  // Holds only the histograms that backinp accepted.
  std::map<int, powder::HistogramBackground> model;
};

Backcom& backcom() {
  static Backcom b;
  return b;
}

// Indexed by function type minus one, for types 1 to 9.
const std::array<const char*, 9> kFunctionNames = {
    " Shifted Chebyshev function of first kind", " Cosine Fourier series", " Real space distribution function",
    " Power series in Q**2n/n!", " Power series in n!/Q**2n", " Power series in Q**2n/n! and n!/Q**2n",
    " Linear interpolation", " Reciprocal interpolation", " Diffuse scattering function"};

// The 8-character names of the held background coefficients of histogram h.
std::vector<std::string> holds_of(int iuexp, int h) {
  std::vector<std::string> names;
  std::string value;
  // A histogram with no hold record holds nothing.
  if (!value_of(iuexp, runtime::fmt("(A,I2)", {"LEQV HOLDB", h}), value)) return names;
  // A value containing "BK" is read as up to six names of 8 characters at 10-column steps, and
  // blank names are skipped. Otherwise it is read as 36 flags, where Y at position i holds
  // coefficient i. The names built here match backinp's for histograms up to 99: h = 1, i = 3
  // gives "   1BK 3" both ways.
  if (value.find("BK") != std::string::npos) {
    for (int k = 0; k < 6; ++k) {
      const std::string n = value.substr(static_cast<std::size_t>(2 + 10 * k), 8);
      if (lench(n) > 0) names.push_back(n);
    }
  } else {
    for (int i = 1; i <= 36; ++i) {
      if (value[static_cast<std::size_t>(i - 1)] == 'Y') names.push_back(runtime::fmt("(2X,I2,A,I2)", {h, "BK", i}));
    }
  }
  return names;
}

}  // namespace

// Each held name that still has a number gets 0, and every larger number drops by one, so the
// remaining numbers stay 1..N without gaps. For example, {1,2,3} with the second name held becomes
// {1,0,2}. A zero index is skipped, so a name is removed only once.
void holdchk(std::span<const std::string> holds, std::span<const std::string> parnam, std::span<int> indx) {
  for (std::size_t k = 0; k < parnam.size() && k < indx.size(); ++k) {
    if (indx[k] <= 0) continue;
    if (std::find(holds.begin(), holds.end(), parnam[k]) == holds.end()) continue;
    const int removed = indx[k];
    indx[k] = 0;
    for (int& other : indx) {
      if (other > removed) --other;
    }
  }
}

void ovcnsth(int iuexp, int iterm, std::string_view code, int /*nhst*/, std::span<const int> /*refined*/) {
  const std::string base = "LEQV " + std::string(code);
  std::string value;
  // Without the base record for this code nothing is printed.
  if (!value_of(iuexp, base + "   ", value)) return;
  int nequv = 0;
  std::array<int, 9> first{};
  // The first record gives the number of equivalences and the card counts of the first nine.
  decode(value, "(10I5)", {nequv, first[0], first[1], first[2], first[3], first[4], first[5], first[6], first[7], first[8]});
  nequv = std::clamp(nequv, 0, 99);
  std::vector<int> ncards(static_cast<std::size_t>(nequv), 0);
  for (int c = 0; c < nequv && c < 9; ++c) ncards[static_cast<std::size_t>(c)] = first[static_cast<std::size_t>(c)];
  // Each continuation record adds ten card counts for equivalence 10 onward, read only while more
  // equivalences remain. For nequv = 25, records 1 and 2 are read and record 3 is not. The first
  // missing record ends the reading.
  for (int rec = 1; 9 + 10 * (rec - 1) < nequv && rec <= 9; ++rec) {
    if (!value_of(iuexp, base + runtime::fmt("(2X,I1)", {rec}), value)) break;
    std::array<int, 10> more{};
    decode(value, "(10I5)", {more[0], more[1], more[2], more[3], more[4], more[5], more[6], more[7], more[8], more[9]});
    for (int k = 0; k < 10; ++k) {
      const int c = 9 + 10 * (rec - 1) + k;
      if (c < nequv) ncards[static_cast<std::size_t>(c)] = more[static_cast<std::size_t>(k)];
    }
  }
  for (int c = 1; c <= nequv; ++c) {
    // The card number must fit the single digit of its key, hence the limit of 9.
    const int cards = std::clamp(ncards[static_cast<std::size_t>(c - 1)], 0, 9);
    for (int k = 1; k <= cards; ++k) {
      // A missing card is skipped and the cards after it are still printed.
      if (!value_of(iuexp, base + runtime::fmt("(I2,I1)", {c, k}), value)) continue;
      runtime::write_unit(iterm, "(A,I3,4A)", {" Constraint no.", c, " for type ", code, ": ", value});
    }
  }
}

void backinp(int iuexp, int iterm, int nhst, std::span<const std::string> htype) {
  Backcom& b = backcom();
  b.model.clear();
  std::vector<int> hists;
  for (int h = 1; h <= nhst; ++h) {
    const std::string& t = htype[static_cast<std::size_t>(h - 1)];
    const char status = runtime::status_flag(t);
    // Only histograms whose type begins with P and whose status is blank or D are read.
    if (runtime::type_char(t, 1) != 'P' || (status != ' ' && status != 'D')) continue;
    const powder::DiffractometerConstants dc = powder::read_diffractometer_constants(iuexp, h, t, powder::kCifEdits);
    powder::HistogramBackground hb = powder::read_histogram_background(iuexp, h, dc, powder::kCifEdits);
    // A present model with a type outside 1 to 9, or a coefficient count outside its bounds, stops
    // the program with a failure status.
    if (hb.present && (hb.model.type < 1 || hb.model.type > 9 || hb.model.nterms < 0 ||
                       hb.model.nterms > powder::kMaxBackgroundCoefficients)) {
      runtime::write_unit(iterm, "(A,I3,A,I5,A,I5,A)",
                          {" **** ERROR - Background of histogram", h, " has function type", hb.model.type, " and",
                           hb.model.nterms, " coefficients ****"});
      runtime::stop("", runtime::kStopFailed);
    }
    b.model[h] = hb;
    hists.push_back(h);
  }

  // Constraint cards, then the parameter numbers: coefficient outer, histogram inner.
  std::vector<std::string> names;
  std::vector<std::pair<int, int>> slots;  // (histogram, coefficient)
  // Coefficients are the outer loop and histograms the inner one. With two histograms of three
  // refined terms each, the order is 1BK1, 2BK1, 1BK2, 2BK2, 1BK3, 2BK3.
  for (int i = 1; i <= 36; ++i) {
    std::vector<int> refined(static_cast<std::size_t>(nhst), 0);
    for (int h : hists) {
      const auto& m = b.model[h];
      if (m.refined && i <= m.model.nterms) refined[static_cast<std::size_t>(h - 1)] = 1;
    }
    // Called for all 36 coefficient codes, even those that no histogram refines.
    ovcnsth(iuexp, iterm, runtime::fmt("(A,I2)", {"BK", i}), nhst, refined);
    for (int h : hists) {
      if (refined[static_cast<std::size_t>(h - 1)] == 0) continue;
      names.push_back(runtime::fmt("(1X,I3,A,I2)", {h, "BK", i}));
      slots.emplace_back(h, i);
    }
  }
  std::vector<int> indx(names.size());
  for (std::size_t k = 0; k < indx.size(); ++k) indx[k] = static_cast<int>(k) + 1;
  for (int h : hists) holdchk(holds_of(iuexp, h), names, indx);
  std::map<std::pair<int, int>, int> number;
  // Maps each (histogram, coefficient) pair to its parameter number, which is 0 once the
  // coefficient is held.
  for (std::size_t k = 0; k < slots.size(); ++k) number[slots[k]] = indx[k];

  put(iterm, "");
  put(iterm, " Background coefficients for powder data:");
  for (int h : hists) {
    const auto& m = b.model[h];
    std::string value;
    int damping = 0;
    // The damping factor comes from columns 16 to 20 of the BAKGD record, and is 0 when the record
    // is absent.
    if (value_of(iuexp, runtime::hstkey(h) + "BAKGD ", value)) decode(value, "(15X,I5)", {damping});
    runtime::write_unit(iterm, "(A,I5,A,I5,2A)", {" Histogram no.:", h, " Damping factor:", damping,
                                                 " Use all points: ", std::string(1, m.use_all)});
    if (m.model.type >= 1 && m.model.type <= 9) put(iterm, kFunctionNames[static_cast<std::size_t>(m.model.type - 1)]);
    // Each pair of lines shows up to six coefficients: 14 terms give groups 1-6, 7-12 and 13-14.
    for (int first = 1; first <= m.model.nterms; first += 6) {
      const int last = std::min(first + 5, m.model.nterms);
      std::vector<runtime::OutItem> numbers, coefs;
      for (int i = first; i <= last; ++i) numbers.emplace_back(i);
      std::vector<int> pn;
      for (int i = first; i <= last; ++i) {
        const auto it = number.find({h, i});
        // Coefficients that are not refined get the number 0.
        pn.push_back(it == number.end() ? 0 : it->second);
      }
      for (int i = first; i <= last; ++i) {
        coefs.emplace_back(m.model.coef[static_cast<std::size_t>(i - 1)]);
        coefs.emplace_back(pn[static_cast<std::size_t>(i - first)]);
      }
      // The colon in the format stops output when the items run out, so a short last group prints
      // no empty fields.
      runtime::write_unit(iterm, runtime::Format::cached("(\" Param.  :\",6(8X,I3,2X,\" pn\",:))"), numbers);
      runtime::write_unit(iterm, runtime::Format::cached("(\" Coeff.  :\",6(E12.5,Z4))"), coefs);
    }
  }
}

float backcal(int ihst, std::string_view /*htype*/, float x) {
  const auto& models = backcom().model;
  const auto it = models.find(ihst);
  // Returns 0 for a histogram that backinp did not accept or that has no background. htype is not
  // used.
  if (it == models.end() || !it->second.present) return 0.0f;
  powder::BackgroundOptions options;
  options.units = powder::PositionUnits::profile;
  options.debye = powder::DebyeSelection::by_kind;
  return powder::background_at(it->second.model, it->second.constants, x, options);
}

}  // namespace reports
