/*
 * Fills in default records for every powder phase-histogram pair and powder histogram that lacks
 * them, in three passes over the phase flags and the histogram type table from rdhtyp. The first
 * pass creates missing pairs through new_pair, carrying a preferred-orientation field from the
 * last existing pair it met. The second adds missing histogram records through new_histogram and
 * copies each " ICONS" lookup into " ICONR". The third runs only when some phase is magnetic, and
 * rewrites the "MNREF " record of histograms whose type has 'N' as its second character.
 */
#include "scimport/profset.h"

#include <array>
#include <string>

#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"

namespace scimport {
namespace {

using runtime::fmt;
using runtime::readexp;
using runtime::writexp;

// Presets value to 68 blanks so callers can slice fixed columns from it; the result is true only
// when readexp returns 0.
bool found(int unit, const std::string& key, std::string& value) {
  value.assign(68, ' ');
  return readexp(unit, key, value) == 0;
}

// The value of the set-1 form of a histogram's profile record, else of the older form; a histogram
// with neither stops the run.
std::string profile_record(int unit, int histogram, const std::string& set1_suffix,
                           const std::string& old_suffix) {
  std::string value;
  const std::string prefix = runtime::hstkey(histogram);
  if (found(unit, prefix + set1_suffix, value)) return value;
  if (found(unit, prefix + old_suffix, value)) return value;
  runtime::isamerr(unit, prefix + old_suffix, 0);
}

void new_pair(int unit, int phase, int histogram, const std::string& prefo) {
  const std::string hap = runtime::hapkey(phase, histogram);
  // Only the first 20 columns of the histogram's header record are kept and copied; the
  // coefficient count sits in columns 6 to 10.
  const std::string header = profile_record(unit, histogram, "PRCF1 ", "PRCF  ").substr(0, 20);
  int count = 0;
  runtime::read_format("(5X,I5)", header, {count});
  if (count > kMaxProfileCoefficients) {
    // A tenth card would need a two-digit card number in a one-character key column.
    runtime::write_unit(runtime::kUnitOut,
                        "(' *** ERROR - Histogram',I3,' has',I5,' profile coefficients; at most',I3,"
                        "' can be copied ***')",
                        {histogram, count, kMaxProfileCoefficients});
    runtime::stop("", runtime::kStopFailed);
  }
  // Four coefficients per card, rounded up: 5 coefficients give (5-1)/4+1 = 2 cards and 36 give 9,
  // while a count of 0 still gives 1 card because -1/4 truncates to 0.
  const int cards = (count - 1) / 4 + 1;
  // Every card is looked up before anything is written, so a missing card leaves the pair untouched.
  std::array<std::string, 9> values;
  for (int j = 1; j <= cards; ++j) {
    const std::string digit = fmt("(I1)", {j});
    values[static_cast<std::size_t>(j - 1)] =
        profile_record(unit, histogram, "PRCF1" + digit, "PRCF " + digit);
  }
  // The pair's header always gets the suffix "PRCF  ", whichever form the histogram's own record
  // had.
  writexp(unit, hap + "PRCF  ", header);
  for (int j = 1; j <= cards; ++j) {
    writexp(unit, hap + "PRCF " + fmt("(I1)", {j}), values[static_cast<std::size_t>(j - 1)]);
  }
  writexp(unit, hap + "PHSFR ", "     1.0000        N    0");
  writexp(unit, hap + "EXTPOW", "    0.00000E+00    N    0");
  writexp(unit, hap + "RADDAM", "    0.00000E+00    N    0      0.00");
  writexp(unit, hap + "NAXIS ", "    1");
  // prefo fills the tail of the record after the flags, so a new pair takes the field profset last
  // read from an existing pair, or "    0" if none came before it.
  writexp(unit, hap + "PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN" + prefo);
  writexp(unit, hap + " ZONE ", "    0    0    0    0");
}

void new_histogram(int unit, int histogram, const std::string& type, const runtime::PhaseFlags& flags) {
  const std::string hst = runtime::hstkey(histogram);
  // A third type character of 'T' picks the time-of-flight background defaults; every other type
  // gets the second set.
  const bool tof = runtime::type_char(type, 3) == 'T';
  writexp(unit, hst + "BAKGD ", tof ? "    4    4    Y    0    Y" : "    2    3    Y    0    Y");
  writexp(unit, hst + "BAKGD1", "   0.100000E+01");
  writexp(unit, hst + "ABSCOR", "   0.000000E+00   0.000000E+00    N    0");
  writexp(unit, hst + "HSCALE", "   1.000000E+00    Y    0");
  // The histogram's phase flags start as a copy of the experiment's phase flags, one I5 field per
  // phase.
  writexp(unit, hst + " NPHAS",
          fmt("(9I5)",
              {flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7], flags[8]}));
  writexp(unit, hst + " EPHAS", "    0    0    0    0    0    0    0    0    0    Y");
  writexp(unit, hst + "CHI   ", "   90.0000");
  writexp(unit, hst + "PHI   ", "    0.0000");
  // Only a type whose third character is 'C' gets the trailing refinement flag on OMEGA.
  writexp(unit, hst + "OMEGA ", runtime::type_char(type, 3) == 'C' ? "    0.0000    Y" : "    0.0000");
}

}  // namespace

void profset(int unit) {
  runtime::PhaseFlags flags{};
  runtime::getnphas(unit, flags);
  int count = 0;
  std::array<std::string, runtime::kTypeTableSize> types;
  types.fill(std::string(4, ' '));
  runtime::rdhtyp(unit, count, types);
  std::string prefo = "    0";
  std::string value;

  // Phases form the outer loop, so the carried prefo value follows the order phase 1 histogram 1,
  // phase 1 histogram 2, and so on, then phase 2.
  for (int p = 1; p <= runtime::kMaxPhases; ++p) {
    if (flags[static_cast<std::size_t>(p - 1)] <= 0) continue;
    for (int n = 1; n <= count; ++n) {
      if (!runtime::is_powder(types[static_cast<std::size_t>(n - 1)])) continue;
      const std::string hap = runtime::hapkey(p, n);
      if (found(unit, hap + "PRCF  ", value)) {
        // Columns 56 to 60 of an existing pair's PREFO1 record become the value copied into later
        // new pairs.
        found(unit, hap + "PREFO1", value);
        prefo = value.substr(55, 5);
      } else {
        new_pair(unit, p, n, prefo);
      }
    }
  }

  for (int n = 1; n <= count; ++n) {
    const std::string& type = types[static_cast<std::size_t>(n - 1)];
    if (!runtime::is_powder(type)) continue;
    const std::string hst = runtime::hstkey(n);
    if (!found(unit, hst + "BAKGD ", value)) new_histogram(unit, n, type, flags);
    // This runs for every powder histogram, new or old, so each one's " ICONR" is rewritten from
    // whatever the " ICONS" lookup left in value.
    found(unit, hst + " ICONS", value);
    writexp(unit, hst + " ICONR", value);
  }

  bool magnetic = false;
  for (int f : flags)
    magnetic = magnetic || f == runtime::kPhaseNuclearMagnetic || f == runtime::kPhaseMagnetic;
  // With no phase of either magnetic kind, the reflection-limit records are left untouched.
  if (!magnetic) return;
  for (int n = 1; n <= count; ++n) {
    if (runtime::type_char(types[static_cast<std::size_t>(n - 1)], 2) != 'N') continue;
    const std::string key = runtime::hstkey(n) + "MNREF ";
    int nref = 0;
    float dmin = 1.0f;
    // A missing record falls back to 0 and 1.0; an existing one is read and rewritten in the same
    // (I5,F10.5) layout, so the record exists afterwards either way.
    if (found(unit, key, value)) runtime::read_format("(I5,F10.5)", value, {nref, dmin});
    writexp(unit, key, fmt("(I5,F10.5)", {nref, dmin}));
  }
}

}  // namespace scimport
