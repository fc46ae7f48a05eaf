#include "reports/jobrin/jobrin.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

constexpr char kProgram[] = "JOBRIN";
constexpr int kMaxHistograms = 99;

// The row layout and header of a listing: online (terminal) or into the listing file.
struct Layout {
  std::string row;
  std::string header;
};

Layout layout(bool online, const PositionUnit& unit) {
  const std::string d = std::to_string(unit.decimals);
  // Reflection numbers run to 16383: a column a place wider than the largest keeps them apart.
  if (online) {
    return {"(1X,I5,A2,F8." + d + ",1P5G10.3,0PF6.2,2I6)",
            " RecNo Code " + unit.label + "  I(obs)    I(cal)" +
                "   Incdnt      BkGnd    Weight   Chwdt   Rf1   Rf2"};
  }
  return {"(1X,I5,A2,F10." + std::to_string(unit.decimals + 2) + ",1P5G12.5,0PF8.4,2I6)",
          " RecNo Code " + unit.label + "    I(obs)      I(cal)" +
              "     Incdnt        BkGnd        Weight    Chwdt   Rf1   Rf2"};
}

void write_row(int out, const runtime::Format& row, int unit_prf, int j, const PositionUnit& unit) {
  powder::ProfilePoint p;
  powder::readprf(unit_prf, j, p);
  // A histogram of unknown kind has no divisor: its positions are listed as stored.
  const float position = unit.divisor != 0 ? p.position / unit.divisor : p.position;
  const std::string code(1, point_code(p.code));
  const std::array<runtime::OutItem, 11> items{j,          code,         position, p.observed, p.calculated,
                                               p.incident, p.background, p.weight, p.width,    p.first,
                                               p.last};
  runtime::write_unit(out, row, items);
}

int point_count(int exp_unit, int histogram) {
  std::string value(68, ' ');
  int n = 0;
  if (runtime::readexp(exp_unit, runtime::hstkey(histogram) + " CHANS", value) == 0 &&
      runtime::read_format("(20X,I10)", value, {n}) > 0) {
    runtime::badfield(value, "(20X,I10)");
  }
  return n;
}

}  // namespace

char point_code(int code) {
  char c = '.';
  if (code & powder::kPointNoReflection) {
    c = 'B';
  } else if (code & powder::kPointExcluded) {
    c = 'E';
  }
  for (int p = 1; p <= 9; ++p) {
    if (code & powder::point_phase_bit(p)) c = static_cast<char>('0' + p);
  }
  return c;
}

void choose_unit(char kind, PositionUnit& unit) {
  switch (kind) {
    case 'T':
      unit = {" Time", 1000.0f, 4};
      break;
    case 'C':
      unit = {"Theta", 100.0f, 3};
      break;
    case 'E':
      unit = {"keV  ", 1.0f, 2};
      break;
    default:
      break;
  }
}

void jobrin() {
  int exp_unit = 0, list_unit = 0, term_unit = 0;
  runtime::strtrn(kProgram, "READ", "LIST", exp_unit, list_unit, term_unit);
  runtime::prognam(term_unit, kProgram, "Program for listing contents of the .Pnn files");

  std::string option(1, ' ');
  for (;;) {
    runtime::redtrmc("Select an output option (L,O,<?>)?", 0, option);
    runtime::upcase(option);
    if (option[0] == 'L' || option[0] == 'O') break;
    runtime::write_unit(term_unit, "(A)", {" The output options are"});
    runtime::write_unit(term_unit, "(A)", {"  L - Copy the entire profile to the .LST file"});
    runtime::write_unit(term_unit, "(A)", {"  O - List selected portions of the profile online"});
  }
  const bool online = option[0] == 'O';
  if (!online) {
    std::string descr(68, ' ');
    runtime::readexp(exp_unit, "      DESCR ", descr);
    runtime::heads.title = descr.substr(2, 66);
    runtime::prthed(list_unit);
    runtime::prognam(list_unit, kProgram, "Program for listing contents of the .Pnn files");
  }

  std::array<std::string, kMaxHistograms> types;
  types.fill(std::string(4, ' '));
  int nhist = 0;
  runtime::rdhtyp(exp_unit, nhist, types);

  PositionUnit unit;
  int histogram = 0;
  runtime::redtrmi("Give number of the histogram to be dumped", 1, histogram);
  while (histogram > 0) {
    const std::string type = histogram <= kMaxHistograms ? types[histogram - 1] : std::string(4, ' ');
    choose_unit(type.size() > 2 ? type[2] : ' ', unit);
    const Layout lay = layout(online, unit);
    const runtime::Format row(lay.row);
    const int npoints = point_count(exp_unit, histogram);
    int prf_unit = 0;
    powder::opnprf(exp_unit, histogram, npoints, "READ", 0, prf_unit);

    if (online) {
      int start = 1;
      for (;;) {
        runtime::redtrmi("Give starting record no. for dump (0 to stop, / for next 20)", 0, start);
        if (start <= 0) break;
        // A kept answer ('/' or ',') is the default count of 20, so that "/ for next 20" lists 20
        // points wherever the range starts (taken as a last point it would stop at point 20).
        constexpr int kKept = -1;
        int answer = kKept;
        runtime::redtrmi("Give number of records to dump or last record no.", 1, answer);
        // Counted in 64 bits: a start or a count near the largest integer must not wrap around.
        long long last = answer;
        if (answer == kKept) {
          last = start + 19LL;
        } else if (answer < start) {
          last = static_cast<long long>(start) + answer - 1;
        }
        last = std::min<long long>(last, npoints);
        runtime::write_unit(term_unit, "(A)", {lay.header});
        for (long long j = start; j <= last; ++j) write_row(term_unit, row, prf_unit, static_cast<int>(j), unit);
        // The point after the last one listed; 0 (which ends the histogram) when there is none.
        start = static_cast<int>(std::clamp<long long>(last + 1, 0, INT_MAX));
      }
    } else {
      // The next line count starts a new page, which gets the header.
      runtime::headi.lines[list_unit - 1] = 200;
      for (long long j = 1; j <= npoints; ++j) {
        int new_page = 0;
        runtime::lncount(list_unit, 1, new_page);
        if (new_page != 0) {
          runtime::lncount(list_unit, 1, new_page);
          runtime::write_unit(list_unit, "(A)", {lay.header});
        }
        write_row(list_unit, row, prf_unit, static_cast<int>(j), unit);
      }
    }
    histogram = 0;
    runtime::redtrmi("Give number of the next histogram to be dumped (0 to exit)", 1, histogram);
    runtime::units().close(prf_unit);
  }
  runtime::stop("", runtime::kStopNormal);
}

}  // namespace reports
