/*
 * Decodes the least-squares control cards of an experiment into the shared expctls block and
 * writes a readable account of them to a listing unit. rdlscntl reads up to nine "  MRDX CDATn"
 * records and splits each into eight 8-character items. It then resets the block to its defaults
 * and dispatches each item on its first four characters, taking the last four as the argument,
 * until it meets a blank item. The helpers count their lines through lncount before writing, so
 * page breaks fall between lines. Last, an extraction account runs over the powder histograms that
 * callers put in expnums/exptyps; it sets extract and flag.
 */
#include "reports/lsresults/lscontrol.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/numparse.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

// Nine cards of eight items give at most 72 items; only card 1 is required, and the first missing
// card after it ends the reading.
constexpr int kMaxCards = 9;
// Each item has four key characters followed by a four-character argument.
constexpr int kItemsPerCard = 8;

// Writes one line of the account, counting it first.
void line(int unit, std::string_view format, std::initializer_list<runtime::OutItem> items) {
  // The line is counted before it is written, so a page break falls before it; the new-page result
  // is not used.
  int new_page = 0;
  runtime::lncount(unit, 1, new_page);
  runtime::write_unit(unit, format, items);
}

// The argument is the item's last four characters, read as a real of width 4; for example, "DSMN
// 800" reads 800.0 from " 800".
float argument(const std::string& item) {
  int error = 0;
  // An argument that is not a number reads as 0.0 (the error is not examined).
  return runtime::sgflotx(item.substr(4, 4), 4, error);
}

// A whole-number argument (a code or a count): its integer part. Four columns hold no whole number
// beyond 9999 either way, so a larger value ("1E30", or one that is not finite) is a damaged item and
// reads as 0, as text that is not a number does.
int whole_argument(const std::string& item) {
  const float value = argument(item);
  if (!(std::fabs(value) <= 9999.0f)) return 0;
  return static_cast<int>(value);
}

void weight_function(int unit, const Expctls& c) {
  int new_page = 0;
  // All four lines are counted at once: the heading, the weight line and the two Wght lines, since
  // write_unit does not count.
  runtime::lncount(unit, 4, new_page);
  runtime::write_unit(unit, "(2A)", {" The Single crystal Least Squares", " weight function is"});
  // Function 2 prints its factor, which only a WGT item sets; a WGHT item of 2 prints whatever
  // wght_factor already holds.
  if (c.wght == 2) {
    runtime::write_unit(unit, "(A,F5.3,A)", {"    SigmaFoSq = SigmaFoSq + (  ", c.wght_factor, "*FoSq)^2"});
  } else if (c.wght == 0 || c.wght == 1) {
    runtime::write_unit(unit, "(A)",
                        {std::string(12, ' ') +
                         (c.wght == 0 ? " W = Wght                   " : " W = 1.0                    ")});
  } else {
    // A weight function without a description of its own is named by its number.
    runtime::write_unit(unit, "(A,I4)", {std::string(12, ' ') + " W = function number", c.wght});
  }
  runtime::write_unit(unit, "(2A)", {"  Wght = 1.0/(SigmaFoSq)**2 for FoSq ", "refinements"});
  runtime::write_unit(unit, "(2A)", {"  Wght = (2*Fo/SigmaFoSq)**2 for Fo ", "refinements"});
}

void print_bits(int unit, int bits) {
  static const char* const kTexts[] = {" List changes, etc. in the Reciprocal Metric Tensor",
                                       " Print the correlation matrix",
                                       " Print the Least-Squares matrices and vectors",
                                       " List the complete constraint matrix",
                                       " List the linear constraint matrix",
                                       " List the applied shifts and shift factors for all variables",
                                       " List the Reciprocal metric tensor Variance-Covariance terms",
                                       " Print all parameters for each cycle",
                                       " Print summary shift/esd data after last cycle",
                                       " Print zero/unit pole figure constraint terms"};
  // Bit b of the print code selects text b, so PRNT 5 (bits 0 and 2) lists the metric-tensor
  // changes and the least-squares matrices; bits above 9 are ignored.
  for (int b = 0; b < 10; ++b) {
    if (bits & (1 << b)) line(unit, "(A)", {kTexts[b]});
  }
}

void missing_controls(int list_unit) {
  static const char* const kLines[] = {"***** ERROR *****", " No MORDAX control data was found.",
                                       "  You need to run the 'L' option in the", "  the main menu of TARVEK",
                                       " ***** ERROR *****"};
  // The block goes to the listing and then to the terminal unit, without line counting.
  for (int unit : {list_unit, runtime::kUnitOut}) {
    for (const char* l : kLines) runtime::write_unit(unit, "(A)", {l});
  }
}

// The extraction account of the powder histograms of the table callers filled in.
void extraction_account(int exp_unit, int list_unit, Expctls& c, int& flag) {
  // extract is cleared so that only a histogram found here can set it.
  c.extract = 0;
  const Expnums& nums = expnums();
  const Exptyps& typs = exptyps();
  // Histograms run from 1 to NHST, capped at the 99 entries of htype; an NHST of 0 or less gives
  // no account.
  for (int h = 1; h <= std::min(nums.nhst, 99); ++h) {
    const std::string& t = typs.htype[h - 1];
    // Only type codes of at least four characters that begin with P and have a blank fourth
    // character are taken; shorter or empty codes are skipped.
    if (t.size() < 4 || t[0] != 'P' || t[3] != ' ') continue;
    std::string value(68, ' ');
    // A histogram without its EPHAS record is skipped and sets nothing.
    if (runtime::readexp(exp_unit, runtime::hstkey(h) + "EPHAS", value) != 0) continue;
    int codes[9] = {};
    std::string mark(1, ' ');
    // Nine I5 codes take columns 1-45, then 4X skips columns 46-49, so the mark is the character
    // in column 50.
    runtime::read_format(
        "(9I5,4X,A)", value,
        {codes[0], codes[1], codes[2], codes[3], codes[4], codes[5], codes[6], codes[7], codes[8], mark});
    // A mark of Y or T announces extraction; the printed codes are the first 45 characters, the
    // nine I5 fields as they stand.
    if (mark[0] == 'Y' || mark[0] == 'T') {
      c.extract = 1;
      int new_page = 0;
      runtime::lncount(list_unit, 2, new_page);
      runtime::write_unit(list_unit, "(2A,I2)",
                          {" Structure factors will be ", "extracted from histogram ", h});
      runtime::write_unit(list_unit, "(2A)", {" using extraction method codes ", value.substr(0, 45)});
    }
    std::string nref(68, ' ');
    // The reflections count as marked only when the NREF record exists and its 25th character is
    // Y.
    const bool marked =
        runtime::readexp(exp_unit, runtime::hstkey(h) + " NREF ", nref) == 0 && nref[24] == 'Y';
    // flag is raised when any of the nine codes is 1 and the reflections are unmarked, whatever
    // the extraction mark; nothing here lowers it, so one such histogram keeps it at 1.
    for (int code : codes) {
      if (code == 1 && !marked) flag = 1;
    }
  }
}

}  // namespace

// Each block is a function-local static built on first use; every caller shares the one object,
// and its contents persist between calls of rdlscntl.
Expctls& expctls() {
  static Expctls block;
  return block;
}
Expnums& expnums() {
  static Expnums block;
  return block;
}
Exptyps& exptyps() {
  static Exptyps block;
  return block;
}

void rdlscntl(int exp_unit, int list_unit, int& flag) {
  // Every item of every card is kept (nine cards of eight), so nothing is written past the list.
  std::vector<std::string> items;
  for (int n = 1; n <= kMaxCards; ++n) {
    const std::string key = "  MRDX CDAT" + std::to_string(n);
    std::string value(68, ' ');
    // A missing card ends the list, except card 1, whose absence gives the error block and
    // isamerr.
    if (runtime::readexp(exp_unit, key, value) != 0) {
      if (n > 1) break;
      missing_controls(list_unit);
      runtime::isamerr(exp_unit, key, 1);
    }
    // Item i is value characters 2+8i through 9+8i, so item 0 is characters 2-9 and item 7 is
    // characters 58-65.
    for (int i = 0; i < kItemsPerCard; ++i) items.push_back(value.substr(2 + 8 * i, 8));
  }

  Expctls& c = expctls();
  // The decoded words are reset here, so a keyword absent from the cards gets its default even
  // after an earlier call; wght_factor is not reset and keeps its earlier value unless a WGT item
  // sets it.
  c.cvrg = -200;
  c.sglm = 0.0f;
  c.word4 = 0;
  c.mxcy = 1;
  c.wght = 0;
  c.dsmx = 0.0f;
  c.dsmn = 2500.0f;
  c.maxx = 0.0f;
  c.negi = 1;
  c.fsq = 0;
  c.mbw = 0;
  c.marq = 1.0f;
  c.conj = 0;
  c.prnt = 0;
  c.xryx = 100.0f;
  c.extract = 0;
  c.modwgt = 0;
  c.sglu = 1.0e20f;
  // flag starts at 0, and only the extraction account can raise it.
  flag = 0;

  for (const std::string& item : items) {
    // The first blank item ends the scan, so no item after it is read, even one on a later card.
    if (item.find_first_not_of(' ') == std::string::npos) break;
    // Items are dispatched on their first four characters; an unknown key is passed over without a
    // message.
    const std::string key = item.substr(0, 4);
    if (key == "WGHT") {
      c.wght = whole_argument(item);
      weight_function(list_unit, c);
    } else if (key == "WGT ") {
      // "WGT " packs a one-digit function number and a three-digit factor in thousandths: "WGT
      // 2050" gives wght 2 and factor 0.050; a non-digit number reads as 0.
      c.wght = item[4] >= '0' && item[4] <= '9' ? item[4] - '0' : 0;
      int error = 0;
      c.wght_factor = runtime::sgflotx(item.substr(5, 3), 3, error) / 1000.0f;
      weight_function(list_unit, c);
    } else if (key == "DSMN") {
      // The argument is d in thousandths, floored at 0.01, and dsmn holds 1/(4d²): 800 gives d 0.8
      // and dsmn 0.3906, while 0 gives d 0.01 and dsmn 2500, the default.
      const float d = std::max(argument(item) / 1000.0f, 0.01f);
      c.dsmn = 0.25f / (d * d);
      line(list_unit, "(A,F6.3)", {" Minimum D-spacing is ", d});
    } else if (key == "DSMX") {
      // The argument is d in hundredths; a zero, negative or non-number value means d = 100 and
      // dsmx = 0.000025, while 2000 gives d 20 and dsmx 0.000625.
      float d = argument(item) / 100.0f;
      if (!(d > 0.0f)) d = 100.0f;
      c.dsmx = 0.25f / (d * d);
      line(list_unit, "(A,F5.2)", {" Maximum D-spacing is ", d});
    } else if (key == "RFN-") {
      // Only the argument "Fsq " sets fsq; any other text is printed as given and leaves fsq at 0.
      if (item.substr(4, 4) == "Fsq ") c.fsq = 1;
      line(list_unit, "(A)", {" Refine on " + item.substr(4, 4)});
    } else if (item.substr(0, 6) == "MODWGT") {
      c.modwgt = -1;
      int new_page = 0;
      runtime::lncount(list_unit, 3, new_page);
      runtime::write_unit(
          list_unit, "(30X,A/8X,A/30X,A)",
          {"*****  Note  *****", " All single crystal weights are scaled by Min(Fo/Fc,Fc/Fo)**4",
           "*****  Note  *****"});
    } else if (key == "SGLM") {
      // SGLM and SGLU are in tenths, so "SGLM  30" gives 3.0; neither is printed here.
      c.sglm = argument(item) / 10.0f;
    } else if (key == "SGLU") {
      c.sglu = argument(item) / 10.0f;
    } else if (key == "MARQ") {
      c.marq = argument(item);
      line(list_unit, "(A,F5.2)", {" Marquardt factor for matrix inversion = ", c.marq});
    } else if (key == "CONJ") {
      // Only a Y in the item's last character selects conjugate gradients.
      c.conj = item[7] == 'Y' ? 1 : 0;
      line(list_unit, "(A)",
           {c.conj == 1 ? " Conjugate gradient method will be used"
                        : " Gauss elimination with pivots will be used"});
    } else if (key == "XRYX") {
      c.xryx = argument(item) / 100.0f;
      line(list_unit, "(A,F7.4)", {" Use data with Lambda < ", c.xryx});
    } else if (key == "CVRG") {
      c.cvrg = whole_argument(item);
      // cvrg is an exponent in hundredths: the default -200 gives a limit of 0.01, and CVRG -150
      // gives about 0.0316.
      const float limit = std::pow(10.0f, static_cast<float>(c.cvrg) / 100.0f);
      runtime::write_unit(list_unit, "(A,F6.2)", {" Convergence for Sum(shift/esd)**2 less than ", limit});
      int new_page = 0;
      runtime::lncount(list_unit, 1, new_page);
    } else if (key == "MBW ") {
      c.mbw = whole_argument(item);
      line(list_unit, "(A,I5)", {" LS Matrix bandwidth is ", c.mbw});
    } else if (key == "MAXX") {
      c.maxx = argument(item);
      line(list_unit, "(A,F5.2)", {" Maximum atom shift is ", c.maxx});
    } else if (key == "MXCY") {
      c.mxcy = whole_argument(item);
      line(list_unit, "(A,I4)", {" Maximum number of cycles is ", c.mxcy});
    } else if (key == "PRNT") {
      c.prnt = whole_argument(item);
      print_bits(list_unit, c.prnt);
    } else if (key == "NEGI") {
      // Only " Z  " and " O  " change negi; any other argument leaves it at 1 (keep), and the line
      // counted here is then not written.
      const std::string arg = item.substr(4, 4);
      int new_page = 0;
      runtime::lncount(list_unit, 1, new_page);
      if (arg == " Z  ") {
        c.negi = 0;
        runtime::write_unit(list_unit, "(A)", {" If I<0.0, set I=0.0"});
      } else if (arg == " O  ") {
        c.negi = 2;
        runtime::write_unit(list_unit, "(A)", {" Omit negative reflections with I<0.0"});
      }
    }
  }
  // The I/sigma cut-off is reported only when refining on F, where an unset or zero SGLM becomes
  // 1.0.
  if (c.fsq == 0) {
    if (c.sglm == 0.0f) c.sglm = 1.0f;
    line(list_unit, "(A,F5.2)", {" I/SigI cut-off is ", c.sglm});
  }
  // Runs last, so its lines follow the account of the cards, and it can raise flag after the reset
  // above.
  extraction_account(exp_unit, list_unit, c, flag);
}

}  // namespace reports
