/*
 * Builds and reads the experiment file's keys through the keyed store: six-character object
 * prefixes, the histogram count with its type-code cards, the phase flags and the history records.
 * rdhtyp and wrhtyp share " EXPR  NHST " and the " EXPR  HTYPk" cards (twelve codes per card), and
 * wrhtyp orders its writes so that each counted histogram keeps a code. ghstry walks records with
 * blank-key reads, which moves the unit's next-record position. The selection dialogues prompt
 * through redtrmi and give 0 when nothing can be chosen; newhst keeps its answer in a file-level
 * variable between calls.
 */
#include "runtime/records/keys.h"

#include <vector>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/dialogue/listing.h"
#include "runtime/records/shared_records.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {

constexpr int kValueLength = 68;
// ghstry stops at the first key above this, so any key after history record 999 ends its walk.
const std::string kLastHistoryKey = "    HSTRY999";

// The answer newhst passes to redtrmi and keeps for its next call; reached from outside only
// through newhst_last_answer.
int g_newhst_last = 0;

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

// The card number is written as I1, so card keys run from " EXPR  HTYP1" to " EXPR  HTYP9".
std::string htypkey(int card) {
  return fmt("(A,I1)", {" EXPR  HTYP", card});
}

// Integer division truncates toward zero: count 12 gives 1 card, 13 gives 2, and 0 gives (-1)/12 +
// 1 = 1, so a zero count still touches card 1.
int cards_for(int count) {
  return (count - 1) / kTypesPerCard + 1;
}

// A histogram count the tables cannot hold is refused before anything is read or written with it.
void check_count(int count, std::size_t table) {
  // Passes only counts in 0..99 that also fit the caller's table; with a 108-slot table, 100 is
  // refused by the 99 limit.
  if (count >= 0 && count <= kMaxHistograms && static_cast<std::size_t>(count) <= table) return;
  write_unit(kUnitOut, "(A,I0,A,I0,A)",
             {" *** ERROR - The experiment file gives ", count, " histograms; at most ",
              static_cast<int>(std::min<std::size_t>(table, kMaxHistograms)), " can be handled ***"});
  stop("", kStopFailed);
}

char flag_of(std::span<const std::string> types, int histogram) {
  // A histogram number outside the table reads as a blank flag, the same flag as "used".
  if (histogram < 1 || static_cast<std::size_t>(histogram) > types.size()) return ' ';
  return status_flag(types[static_cast<std::size_t>(histogram - 1)]);
}

void status_lines(std::string_view type) {
  const char flag = status_flag(type);
  if (flag == kStatusUsed) {
    say(" **** Histogram will be used in least-squares");
    return;
  }
  if (flag == kStatusNotUsed) {
    say(" **** Histogram will not be used in least-squares");
    return;
  }
  // Powder codes get the DARVILO wording; every other code falls through to the single-crystal
  // messages below.
  if (is_powder(type)) {
    say(" Histogram is not ready to be used in least-squares");
    switch (flag) {
      case kStatusUnprocessed:
        say(" Histogram needs to be processed by DARVILO");
        break;
      case kStatusNoDmin:
        say(" Minimum d-spacing must be set before processing by DARVILO");
        break;
      case kStatusAborted:
        say(" Histogram is the VICTIM of an aborted DARVILO run");
        break;
      default:
        break;
    }
    return;
  }
  switch (flag) {
    case kStatusPeaks:
      say(" Histogram peak positions have been determined by BRUVAT");
      break;
    case kStatusPeaksUnused:
      say(" Histogram peak positions determined by BRUVAT, but will NOT be used");
      break;
    case kStatusGenerated:
      say(" Histogram intensity data has been generated with KORLEMUND");
      break;
    case kStatusNew:
      say(" New SCD histogram which has not been processed with either BRUVAT or KORLEMUND");
      break;
    case kStatusUnprocessed:
      say(" Histogram needs to be processed by HOLMA");
      break;
    case kStatusAborted:
      say(" Histogram is the VICTIM of an aborted HOLMA run");
      break;
    default:
      break;
  }
}

}  // namespace

std::string hstkey(int histogram) {
  return fmt("(A,I2)", {"HST ", histogram});
}

std::string crskey(int phase) {
  std::string key = fmt("(A,I1)", {"CRS", phase});
  // fmt gives four characters such as "CRS1"; padding makes the six-character prefix "CRS1  ".
  key.resize(6, ' ');
  return key;
}

std::string hapkey(int phase, int histogram) {
  return fmt("(A,I1,I2)", {"HAP", phase, histogram});
}

std::string hstrykey(int n) {
  return fmt("(A,I3)", {"    HSTRY", n});
}

void rdhtyp(int unit, int& count, std::span<std::string> types) {
  std::string value(kValueLength, ' ');
  if (readexp(unit, " EXPR  NHST ", value) != 0) {
    count = 0;
    return;
  }
  int n = 0;
  if (read_format("(I5)", value, {n}) != kIoOk) badfield(value, "(I5)");
  check_count(n, types.size());
  count = n;
  // Card k fills slots 12(k-1) to 12k-1. For n = 13, card 2 fills slots 12 to 23, so the codes
  // after the counted ones are copied too, as far as the table reaches.
  for (int card = 1; card <= cards_for(n); ++card) {
    value.assign(kValueLength, ' ');
    readexp(unit, htypkey(card), value);  // a missing card gives blank codes
    // Pre-blanked codes let a short or blank card value give blank codes rather than a read of
    // missing characters.
    std::vector<std::string> codes(kTypesPerCard, std::string(4, ' '));
    std::vector<InItem> items(codes.begin(), codes.end());
    if (read_format(Format::cached("(2X,12(A,1X))"), std::span<const std::string>(&value, 1), items) !=
        kIoOk) {
      badfield(value, "(2X,12(A,1X))");
    }
    for (int i = 0; i < kTypesPerCard; ++i) {
      const std::size_t slot = static_cast<std::size_t>((card - 1) * kTypesPerCard + i);
      if (slot < types.size()) types[slot] = codes[static_cast<std::size_t>(i)];
    }
  }
}

void wrhtyp(int unit, int count, std::span<const std::string> types) {
  check_count(count, types.size());
  // The count and the codes are separate records, and a run killed between their writes must leave no
  // counted histogram without its code: the codes of added histograms are written before the count, a
  // count that goes down before the codes. A count record not there yet is first made as 0, so that the
  // file keeps its order of records (the count before the codes).
  constexpr char kCountKey[] = " EXPR  NHST ";
  std::string value(kValueLength, ' ');
  // Stays 0 when the count record is missing or unreadable, so every code is written before the
  // count.
  int before = 0;
  if (readexp(unit, kCountKey, value) != 0) {
    writexp(unit, kCountKey, fmt("(I5)", {0}));
  } else if (read_format("(I5)", value, {before}) != kIoOk) {
    before = 0;
  }
  // Going from 20 to 15 histograms writes 15 here, then the cards. Going from 15 to 20 leaves the
  // count until the cards are written, at the last line.
  if (count < before) writexp(unit, kCountKey, fmt("(I5)", {count}));
  for (int card = 1; card <= cards_for(count); ++card) {
    std::vector<std::string> codes;
    // The last card may be short: with count 20, card 2 holds codes 13 to 20, eight codes.
    for (int h = (card - 1) * kTypesPerCard + 1; h <= std::min(count, card * kTypesPerCard); ++h) {
      std::string code = types[static_cast<std::size_t>(h - 1)];
      code.resize(4, ' ');
      codes.push_back(code);
    }
    std::vector<OutItem> items(codes.begin(), codes.end());
    writexp(unit, htypkey(card), fmt(Format::cached("(2X,12(A,1X))"), items));
  }
  if (count >= before) writexp(unit, kCountKey, fmt("(I5)", {count}));
}

void getnphas(int unit, PhaseFlags& flags) {
  flags.fill(0);
  std::string value(kValueLength, ' ');
  if (readexp(unit, " EXPR NPHAS ", value) != 0) return;
  // Under (9I5) a one- or two-digit flag sits in columns 4-5 of its field, so column 3 is blank;
  // under (15I3) column 3 holds the first flag's digit.
  const char* format = value[2] == ' ' ? "(9I5)" : "(15I3)";
  std::vector<InItem> items(flags.begin(), flags.end());
  if (read_format(Format::cached(format), std::span<const std::string>(&value, 1), items) != kIoOk) {
    badfield(value, format);
  }
}

void ghstry(int unit, int listing_unit, int& next) {
  std::string value(kValueLength, ' ');
  readexp(unit, "     VERSION", value);  // places the store's next-record position
  std::string last;
  for (;;) {
    // A key of twelve blanks asks for the record after the last one found, and this overload
    // writes that record's key back into key.
    std::string key(12, ' ');
    value.assign(kValueLength, ' ');
    if (readexp(unit, key, value) != 0 || key > kLastHistoryKey) break;
    // Key and value make the 80-character record; "(9X,I3)" later reads columns 10-12, the nnn of
    // "    HSTRYnnn".
    last = key + value;
  }
  int number = 0;
  if (!last.empty()) {
    if (read_format("(9X,I3)", last, {number}) != kIoOk) badfield(last.substr(0, 12), "(9X,I3)");
    int new_page = 0;
    lncount(listing_unit, 2, new_page);
    write_unit(listing_unit, "(A,/,1X,A)", {" The last history record is :", last});
  }
  // With no record after the version record, number stays 0 and the next history number is 1.
  next = number + 1;
}

void wrhnam(int unit, int histogram, std::string_view type) {
  std::string value(kValueLength, ' ');
  // The read result is ignored: a missing title record leaves the value blank, so columns 3-62
  // print as a blank title.
  readexp(unit, hstkey(histogram) + "  HNAM", value);
  const std::string title = value.substr(2, 60);
  const std::string kind(type.substr(0, 3));
  // The first three characters of the type code choose which instrument values are printed.
  if (kind == "PNT" || kind == "PXE") {
    const int bank = read_bank(unit, histogram);
    const float twotheta =
        kind == "PNT" ? read_bnkpar_twotheta(unit, histogram) : read_icons(unit, histogram)[0];
    write_unit(kUnitOut, "(' Histogram no. ',I3,' Bank no.',I3,' Two-theta = ',F8.2,/,' Title: ',A)",
               {histogram, bank, twotheta, title});
  } else if (kind == "PNC") {
    const int bank = read_bank(unit, histogram);
    const float lambda = read_icons(unit, histogram)[0];
    write_unit(kUnitOut, "(' Histogram no. ',I3,' Bank no.',I3,' Lambda = ',F8.5,/,' Title: ',A)",
               {histogram, bank, lambda, title});
  } else if (kind == "PXC") {
    const int bank = read_bank(unit, histogram);
    const auto icons = read_icons(unit, histogram);
    write_unit(kUnitOut, "(' Histogram no. ',I3,' Bank no.',I3,' Lambda1,lambda2 = ',2F8.5,/,' Title: ',A)",
               {histogram, bank, icons[0], icons[1], title});
  } else {
    write_unit(kUnitOut, "(' Histogram no. ',I3,/,' Title: ',A)", {histogram, title});
  }
  status_lines(type);
}

void newphas(const PhaseFlags& flags, int& phase) {
  int present = 0;
  int first = 0;
  for (int p = 1; p <= kMaxPhases; ++p) {
    if (flags[static_cast<std::size_t>(p - 1)] > 0) {
      ++present;
      if (first == 0) first = p;
    }
  }
  if (present == 0) {
    say(" **** No phases available ****");
    phase = 0;
    return;
  }
  // A phase given as 0 never prompts; it becomes the first present phase at the end.
  if (present != 1 && phase != 0) {
    redtrmi(" Enter phase number", 1, phase);
    // Re-asks with flag 0 until the answer lies in 1..9 and names a phase whose flag is not 0.
    while (phase < 1 || phase > kMaxPhases || flags[static_cast<std::size_t>(phase - 1)] == 0) {
      redtrmi(" Phase not found. Enter a new phase number", 0, phase);
    }
    say(" New phase selected");
    return;
  }
  if (phase == 0) phase = first;
}

int& newhst_last_answer() {
  return g_newhst_last;
}

void newhst(int count, std::span<const std::string> /*types*/, int& histogram) {
  if (count < 1) {
    say(" **** No histograms available ****");
    histogram = 0;
    return;
  }
  int flag = 1;
  for (;;) {
    // Flag 1 for the first prompt, 0 after an answer outside 1..count.
    redtrmi(" Enter histogram number", flag, g_newhst_last);
    if (g_newhst_last >= 1 && g_newhst_last <= count) break;
    say(" Histogram number out of range");
    flag = 0;
  }
  histogram = g_newhst_last;
  say(" New histogram selected");
}

void nexthst(int count, std::span<const std::string> types, int& histogram) {
  // An out-of-range start becomes 0, so the first step lands on 1. Example: count 3, histogram 3:
  // h becomes 4, the wrap message is printed, and histogram 1 is checked first.
  int h = histogram >= 0 && histogram <= count ? histogram : 0;
  for (int examined = 0; examined < count; ++examined) {
    ++h;
    if (h > count) {
      say(" **** No more histograms available ****");
      h = 1;
    }
    if (flag_of(types, h) != kStatusNotUsed) {
      histogram = h;
      return;
    }
  }
  histogram = 0;
}

void nextphst(int count, std::span<const std::string> types, int& histogram) {
  // Each call moves to the next histogram not flagged '*'. count tries cover every histogram, so a
  // run that finds no powder histogram within them gives 0.
  for (int tries = 0; tries < count; ++tries) {
    nexthst(count, types, histogram);
    if (histogram == 0) return;
    if (static_cast<std::size_t>(histogram) <= types.size() &&
        is_powder(types[static_cast<std::size_t>(histogram - 1)])) {
      return;
    }
  }
  histogram = 0;
}

}  // namespace runtime
