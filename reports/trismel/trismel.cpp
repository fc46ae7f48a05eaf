/*
 * Builds reflection tables from an experiment file, which it only reads. It asks which indices run
 * fast and slow, picks one phase, and splits the histograms into groups: each powder histogram,
 * all single-crystal histograms together with a histogram column, and each constant-wavelength
 * single-crystal histogram. For each group, read_histogram fills a Store and print_group sorts it,
 * settles a layout, prints the legend and writes paged columns to the table unit. Run carries the
 * answers and the layout from group to group, and Skipped gathers counts for the closing messages.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cryst/reflection_files.h"
#include "reports/lsresults/lscontrol.h"
#include "reports/trismel/hkltable.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/stop_message.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

constexpr char kProgram[] = "TRISMEL";
// Cap on the reflections stored for one group; reaching it stops the run instead of truncating the
// table.
constexpr int kMaxReflections = 25000;
// The terminal unit, also the default for the listing and table units when no separate file is
// opened.
constexpr int kTerm = runtime::kUnitOut;

// Parallel arrays with one entry per kept reflection at the same position; the max_ fields are
// running maxima over kept entries only, used for field widths and messages, and clear() resets
// all of them between groups.
struct Store {
  std::vector<std::int64_t> key;
  std::vector<float> fo, fc, third;
  float max_fo = 0, max_fc = 0, max_third = 0;
  void clear() {
    key.clear();
    fo.clear();
    fc.clear();
    third.clear();
    max_fo = max_fc = max_third = 0;
  }
};

// Answers and layout shared by all groups of one run.
struct Run {
  int exp_unit = 0;
  int list_unit = kTerm;
  int table_unit = kTerm;
  bool table_file = false;
  std::string table_name;  // the table file, when there is one
  std::string title;  // saved title (66 characters)
  // The single phase processed (1 to 9); it stays 0 when no phase is present, which ends the run.
  int phase = 0;
  int crystals = 1;
  char fast = ' ', slow = ' ';
  TableLayout layout;
  bool sigma = false;
  // When true, print_group skips the layout questions and reuses the previous layout; it is set
  // once the table file has its legend.
  bool layout_fixed = false;
  bool legend_on_file = false;
  int page_length = 60;
  int power = 0;  // 10**power scales Fo and Fc
};

// Starts the value as 68 blanks; found is true only when readexp returns 0.
std::string value_of(int unit, const std::string& key, bool& found) {
  std::string value(68, ' ');
  found = runtime::readexp(unit, key, value) == 0;
  return value;
}

// Returns 0 when the record is missing; a record that is present but does not parse is reported
// through badfield.
float real_record(int unit, const std::string& key, std::string_view format, bool& found) {
  const std::string v = value_of(unit, key, found);
  float x = 0;
  if (found && runtime::read_format(format, v, {x}) > 0) runtime::badfield(v, format);
  return x;
}

// Repeats until the answer is H, K or L and differs from other; passing ' ' as other allows any of
// the three.
char ask_index(const char* prompt, char other) {
  for (;;) {
    std::string a(1, ' ');
    runtime::redtrmc(prompt, 1, a);
    runtime::upcase(a);
    if ((a[0] == 'H' || a[0] == 'K' || a[0] == 'L') && a[0] != other) return a[0];
  }
}

// H gives 1, K gives 2, and anything else (only L reaches here) gives 3.
int index_number(char c) {
  return c == 'H' ? 1 : c == 'K' ? 2 : 3;
}

// The three indices as (slow, medium, fast) for index order code P.
std::array<int, 3> by_order(int order, int h, int k, int l) {
  // Order 6, and any other value, falls to the default.
  switch (order) {
    case 1:
      return {k, l, h};
    case 2:
      return {l, h, k};
    case 3:
      return {h, k, l};
    case 4:
      return {l, k, h};
    case 5:
      return {h, l, k};
    default:
      return {k, h, l};
  }
}

// After a refusal the question reads a new line: an answer that keeps the value ("/", ",") is not met
// again, whatever the default.
int ask_number(const std::string& prompt, int lo, int hi, int dflt) {
  for (int flag = 1;; flag = 0) {
    int v = dflt;
    runtime::redtrmi(prompt, flag, v);
    if (v >= lo && v <= hi) return v;
    // The rejected value is echoed; the next pass uses flag 0, so the prompt is read afresh.
    runtime::write_unit(kTerm, "(A,I0,A,I0,A,I0,A)", {" *** ERROR - ", v, " is not ", lo, " to ", hi, " ***"});
  }
}

// Reflections left out of the tables, counted for the closing messages.
struct Skipped {
  int crystal = 0;   // a crystal number the phase does not have
  int unusable = 0;  // indices beyond the table's +-255, or values that are no numbers
};

// The largest index magnitude the packed (slow, medium, fast) key holds.
constexpr float kMaxIndex = 255.0f;

// Reads the reflections of one histogram of the group into the store.
// Returns whether the histogram's reflections were extracted (flag 'Y').
bool read_histogram(Run& r, int h, const std::string& type, Store& s, Skipped& skipped) {
  // Every record of this histogram is looked up under this key prefix.
  const std::string pre = runtime::hstkey(h);
  bool found = false;
  // The count comes from the NREFM record, or failing that from the NREF record.
  std::string count_value = value_of(r.exp_unit, pre + "NREFM ", found);
  if (!found) count_value = value_of(r.exp_unit, pre + " NREF ", found);
  int count = 0;
  float dspacing = 0;
  std::string flag_text(1, ' ');
  // The flag character after the count and d-spacing decides whether the histogram holds extracted
  // (flag 'Y') data.
  if (found && runtime::read_format("(I5,F10.5,4X,A)", count_value, {count, dspacing, flag_text}) > 0) {
    runtime::badfield(count_value, "(I5,F10.5,4X,A)");
  }
  // The count is also left in the shared control block.
  expctls().words14_17[0] = static_cast<float>(count);
  runtime::write_unit(kTerm, "(A,I5,A,I3/)", {" There are", count, " reflections in histogram", h});
  const bool extracted = flag_text[0] == 'Y';
  // A histogram whose type does not start with S and is not flagged 'Y' is skipped with nothing
  // read.
  if (type[0] != 'S' && !extracted) return extracted;

  // Scales per crystal; a missing or zero record would divide by zero.
  bool have = false;
  const std::string hscale_key = pre + "HSCALE";
  const float hscale = real_record(r.exp_unit, hscale_key, "(F15.5)", have);
  const auto require = [](float v, bool present, const std::string& key) {
    if (!present || v == 0.0f) {
      runtime::tell("(3A)", {" *** ERROR - The scale record \"", key, "\" is missing or zero ***"});
      runtime::stop("TRISMEL terminated", runtime::kStopFailed);
    }
  };
  require(hscale, have, hscale_key);
  // Extracted data use the single PHSFR scale; otherwise each crystal c has its own ELMFRc record.
  const int ncrys = extracted ? 1 : r.crystals;
  std::vector<float> scf(static_cast<std::size_t>(ncrys)), scs(static_cast<std::size_t>(ncrys));
  const bool fsq = expctls().fsq != 0;
  for (int c = 1; c <= ncrys; ++c) {
    const std::string key = extracted ? runtime::hapkey(r.phase, h) + "PHSFR "
                                      : runtime::hapkey(r.phase, h) + "ELMFR" + std::to_string(c);
    const float v = real_record(r.exp_unit, key, "(F15.5)", have);
    require(v, have, key);
    const float sc = v * hscale;
    const std::size_t i = static_cast<std::size_t>(c - 1);
    // scf divides structure factors and scs divides uncertainties; with sc = 4, Fo**2 data give
    // scf = 4 and scs = 16, while other data give scs = 4 and scf = 2 when extracted or 4 when
    // not.
    if (fsq) {
      scf[i] = sc;
      scs[i] = sc * sc;
    } else {
      scs[i] = sc;
      scf[i] = extracted ? std::sqrt(sc) : sc;
    }
  }

  float dmin = 0.0f, dmax = 100.0f;
  // Single-crystal data are limited to the d range from the control block, with clamps that avoid
  // a zero divisor; dsmn = 2500 gives dmin = 0.5/50 = 0.01. Powder keeps the 0 to 100 range.
  if (type[0] == 'S') {
    dmin = 0.5f / std::sqrt(std::min(expctls().dsmn, 2500.0f));
    dmax = 0.5f / std::sqrt(std::max(expctls().dsmx, 1.0e-4f));
  }
  const bool powder = type[0] == 'P';
  // The record mask differs between the powder and single-crystal readers.
  const int mask = runtime::hextoint(powder ? "00006FF5" : "00086FF5");
  // The phase digit of the reflection code sits at the thousands place for extracted data and at
  // the ten-thousands place otherwise.
  const int divisor = extracted ? 1000 : 10000;
  cryst::RefWords f{};
  for (int i = 1; i <= count; ++i) {
    // Reflection record ids are the histogram number times the base plus the running index.
    const int iref = h * cryst::kRefIdBase + i;
    const int status =
        powder ? cryst::redrefp(r.exp_unit, iref, mask, f) : cryst::redrefs(r.exp_unit, iref, mask, f);
    if (status != 0) {
      // A read that failed, or a file that holds fewer records than its count: the table of what could
      // be read is given up, not completed (a table missing rows is no result), and the terminal and
      // the listing say why.
      const int unit = cryst::refs_file_open().iunit;
      // The partial table on the table unit is abandoned before any message is written.
      if (r.table_unit != kTerm) runtime::units().abandon(r.table_unit);
      // End of file and a short record are explained by the message below; any other status goes
      // to flgchk.
      if (status != runtime::kIoEnd && status != runtime::kIoShortRecord) runtime::flgchk(status, unit);
      const std::string cause = runtime::fmt("(A,I6,A,I6,2A)", {" *** ERROR - Only", i - 1, " of", count,
                                                                " reflection records could be read from ",
                                                                runtime::units().name(unit) + " ***"});
      // The same cause is written to the terminal and, when it is a separate unit, to the listing.
      const auto say = [&](int u) {
        runtime::write_unit(u, "(A)", {cause});
        if (r.table_file) runtime::write_unit(u, "(2A)", {" The tables are not added to ", r.table_name});
      };
      say(kTerm);
      if (r.list_unit != kTerm) say(r.list_unit);
      runtime::stop("TRISMEL terminated", runtime::kStopFailed);
    }
    const int code = f[4].integer();
    const float d = f[6].real();
    // Kept reflections lie within [dmin, dmax], have a code ending in 1, and carry the chosen
    // phase digit; for example, code 21011 is phase 2 when not extracted.
    if (!(d >= dmin && d <= dmax) || code % 10 != 1 || (code / divisor) % 10 != r.phase) continue;
    // Extracted reflections whose hundreds digit is 1 are dropped.
    if (extracted && (code / 100) % 10 == 1) continue;
    // For non-extracted data the crystal is code/1000 minus ten times the phase: 21011 gives 21 -
    // 20 = crystal 1.
    const int crystal = extracted ? 1 : code / 1000 - 10 * r.phase;
    if (crystal < 1 || crystal > ncrys) {
      ++skipped.crystal;
      continue;
    }
    // The check runs before a push, so exactly kMaxReflections fit; the break stops a second
    // identical message when the table unit is the terminal.
    if (static_cast<int>(s.key.size()) >= kMaxReflections) {
      for (int u : {kTerm, r.table_unit}) {
        runtime::write_unit(u, "(/,\" More than\",I6,\" data are on the input file\")", {kMaxReflections});
        if (r.table_unit == kTerm) break;
      }
      runtime::stop("TRISMEL terminated for lack of storage", runtime::kStopFailed);
    }
    const std::size_t ci = static_cast<std::size_t>(crystal - 1);
    const float fo2 = f[8].real(), sig = f[9].real(), fc2 = f[11].real(), w = f[16].real();
    // Signed square root of Fo**2 divided by the scale: fo2 = -16 and scf = 2 give -2.
    const float fo = (fo2 < 0 ? -std::sqrt(-fo2) : std::sqrt(fo2)) / scf[ci];
    // A negative Fc**2 is clamped to 0 before the square root.
    const float fc = std::sqrt(std::max(fc2, 0.0f)) / scf[ci];
    float third;
    if (powder) {
      // For powder the third value holds the histogram number, not an uncertainty.
      third = static_cast<float>(h);
    } else if (w > 0) {
      // A positive weight gives the uncertainty as 1/sqrt(w), scaled by scs.
      third = 1.0f / std::sqrt(w) / scs[ci];
    } else {
      // A negative uncertainty marks a reflection given zero weight.
      third = -sig / scs[ci];
      // For Fo tables the uncertainty is divided by 2|Fo|, with |Fo**2| floored at 1; sig = 8, fo2
      // = 16 and scs = 1 give -8/(2*4) = -1.
      if (!fsq) third /= 2.0f * std::sqrt(std::max(std::fabs(fo2), 1.0f));
    }
    const bool indices = std::fabs(f[0].real()) <= kMaxIndex && std::fabs(f[1].real()) <= kMaxIndex &&
                         std::fabs(f[2].real()) <= kMaxIndex;
    // Reflections that would not fit the packed key or that carry non-finite values are counted,
    // not stored.
    if (!indices || !std::isfinite(fo) || !std::isfinite(fc) || !std::isfinite(third)) {
      ++skipped.unusable;
      continue;
    }
    s.max_fo = std::max(s.max_fo, fo);
    s.max_fc = std::max(s.max_fc, fc);
    s.max_third = std::max(s.max_third, third);
    // The indices are packed in (slow, medium, fast) order, so sorting the keys orders the table
    // by the chosen index order.
    const auto ind = by_order(r.layout.order, static_cast<int>(f[0].real()), static_cast<int>(f[1].real()),
                              static_cast<int>(f[2].real()));
    s.key.push_back(make_key(pack_indices(ind[0], ind[1], ind[2]), h, crystal));
    s.fo.push_back(fo);
    s.fc.push_back(fc);
    s.third.push_back(third);
  }
  return extracted;
}

void summary(int unit, const Run& r, int n, int headings) {
  const float pages =
      static_cast<float>(n + 3 * headings) / static_cast<float>((r.page_length - 3) * r.layout.ncols);
  runtime::write_unit(
      unit,
      "(I1,A,/,/,\" There are\",I5,\" reflections\",/,\" There will be\",I4,\" headings needed\",/,"
      "\" Thus\",I5,\" items must be printed\",/,\" This will create a table\",I2,"
      "\" columns wide by about\",F5.1,\" pages long.\",/)",
      {0, r.title, n, headings, n + 3 * headings, r.layout.ncols, pages});
}

void layout_dialogue(Run& r, const Store& s, int n, int headings, int ws) {
  const float largest = std::max(s.max_fo, s.max_fc);
  // An empty or all-negative table has no magnitude to take a logarithm of.
  const int w0 = static_cast<int>(std::log10(largest > 0.0f ? largest : 1.0f)) + 2;
  for (;;) {
    r.layout.margin = ask_number("Number of lead spaces wanted, i.e. Left margin (1 to 20) <1>", 1, 20, 1);
    // The default power makes w0 + N close to 6, kept within 0 to 5; w0 = 5 gives N = 1.
    const int dflt = std::clamp(6 - w0, 0, 5);
    r.power = ask_number("Scale the structure factors by 10**N, N=(0 to 5) <" + std::to_string(dflt) + ">", 0,
                         5, dflt);
    r.layout.w = w0 + r.power;
    r.layout.ws = ws;
    // Column width is the uncertainty field, two value fields, four more characters, and three for
    // a histogram column, with a floor of 14. With ws = 6, w = 6 and a margin of 1, a column is 22
    // wide and (125-1)/22 = 5 columns fit.
    int width = r.layout.ws + 2 * r.layout.w + 4 + (r.layout.hist_column ? 3 : 0);
    width = std::max(width, 14);
    const int most = std::max((125 - r.layout.margin) / width, 1);
    runtime::write_unit(kTerm, "(A,2I3,A)", {" Pages can have ", most, width, " character columns"});
    r.layout.ncols = ask_number(
        "Number of columns on a page (1 to " + std::to_string(most) + ") <" + std::to_string(most) + ">", 1,
        most, most);
    r.page_length = ask_number(
        "Enter your desired page length in lines " +
            runtime::fmt("(A,I4,A,I4,A)", {"(9 to ", kMaxPageLines, ") <", runtime::headi.page_length, ">"}),
        9, kMaxPageLines, runtime::headi.page_length);
    summary(kTerm, r, n, headings);
    std::string a(1, ' ');
    runtime::redtrmc("Is this all reasonable? (<Y>,N)", 1, a);
    runtime::upcase(a);
    // Anything but N accepts the layout; N asks every question again.
    if (a[0] != 'N') return;
  }
}

void legend(int unit, const Run& r, const std::string& sigma_name, int sigma_power) {
  // The legend states the 10**power factor that the printed values carry.
  const int scale = static_cast<int>(std::lround(std::pow(10.0, r.power)));
  runtime::write_unit(unit, "(///A)", {" The column headings are"});
  runtime::write_unit(unit, "(/A)", {std::string("   Column 1 -      ") + r.fast});
  runtime::write_unit(unit, "(/A,I5,A)",
                      {"   Column 2 -   ", scale, "*(sign[sqrt{abs(Fo**2)/SCALE},Fo**2])"});
  runtime::write_unit(unit, "(20X,A)", {"Fo**2 is the observed value corrected for absorption, etc."});
  runtime::write_unit(unit, "(/A,I5,A)", {"   Column 3 -   ", scale, "*Fc computed to match Fo"});
  runtime::write_unit(unit, "(20X,A)", {"The extinction correction, if used, is applied to Fc"});
  int column = 3;
  // The uncertainty column has its own factor, which is 1 for extracted data.
  if (r.sigma) {
    ++column;
    runtime::write_unit(unit, "(/A,I5,A)",
                        {"   Column 4 -   ", static_cast<int>(std::lround(std::pow(10.0, sigma_power))),
                         "*Sigma(" + sigma_name + ") given as XXX+/-N to be " + "interpreted as XXX*10**N"});
    runtime::write_unit(unit, "(20X,A)",
                        {"Sigma(" + sigma_name + ") is negative for all reflections" +
                         "  given zero weight in the Least-Squares"});
  }
  // The histogram column is numbered after the last value column, so it is 4 or 5.
  if (r.layout.hist_column) {
    runtime::write_unit(
        unit, "(A,I2,A)",
        {"   Column", column + 1, " - gives the histogram in which the reflection was measured"});
  }
}

// Sorts, lays out and prints the table of one group.
void print_group(Run& r, Store& s, bool extracted) {
  const int n = static_cast<int>(s.key.size());
  // An empty group prints nothing, not even a legend.
  if (n == 0) return;
  std::vector<int> index(static_cast<std::size_t>(n));
  // The sort comes first because the heading count and the page loop both depend on reflections
  // with equal leading indices being adjacent.
  sort1(n, 3, s.key, index, s.fo, s.fc, s.third);
  int headings = 1;
  // The count is an estimate for the summary: it adds one wherever consecutive packed keys differ
  // by 256 or more.
  for (int i = 1; i < n; ++i) {
    std::int64_t pa = 0, pb = 0;
    int ra = 0, rb = 0;
    split_key(s.key[static_cast<std::size_t>(i - 1)], pa, ra);
    split_key(s.key[static_cast<std::size_t>(i)], pb, rb);
    if (std::llabs(pb - pa) >= 256) ++headings;
  }
  const std::string sigma_name = expctls().fsq != 0 ? "Fo**2" : "Fo";
  runtime::write_unit(kTerm, "(A,G12.5)", {" The maximum value of Fo is ", s.max_fo});
  runtime::write_unit(kTerm, "(A,G12.5)", {" The maximum value of Fc is ", s.max_fc});
  if (r.sigma) {
    runtime::write_unit(kTerm, "(A,G12.5)",
                        {" The maximum value of Sigma(" + sigma_name + ") is ", s.max_third});
  }
  // Flag 'Y' data keep their uncertainties unscaled in a narrower field.
  const int ws = r.sigma ? (extracted ? 4 : 6) : 0;
  // The dialogue uses this group's ws.
  if (!r.layout_fixed) layout_dialogue(r, s, n, headings, ws);
  // Set again because a fixed layout skips the dialogue and would otherwise keep the previous
  // group's ws.
  r.layout.ws = ws;
  const int sigma_power = extracted ? 0 : r.power;
  legend(kTerm, r, sigma_name, sigma_power);
  // The table file gets its summary and legend only once; freezing the layout keeps later groups
  // in that file at the same widths.
  if (r.table_file && !r.legend_on_file) {
    summary(r.table_unit, r, n, headings);
    legend(r.table_unit, r, sigma_name, sigma_power);
    r.legend_on_file = true;
    r.layout_fixed = true;
  }

  const TableLayout& t = r.layout;
  const float scale = std::pow(10.0f, static_cast<float>(r.power));
  const float sigma_scale = std::pow(10.0f, static_cast<float>(sigma_power));
  const int total = n + 3 * headings;
  // Rows are 1-based lines mapped to index line-1, with room past the longest page.
  PageBuffer page(kMaxPageLines + 4);
  int done = 0;
  const auto height_now = [&] {
    // The height shrinks toward the end: the remaining items divided by columns, plus 3, bounded
    // by page_length-1 and at least 10. With 50 items left on 4 columns that gives 15 lines.
    return std::max(std::min(r.page_length - 1, (total - done) / t.ncols + 3), 10);
  };
  int height = height_now();
  clrpge(page, t.ncols, t.cells, height);
  int x = 0;  // first cell of the column (from 0)
  int line = 1;
  bool column_fresh = true;
  std::array<int, 3> current{};
  for (int i = 0; i < n; ++i) {
    std::int64_t packed = 0;
    int rest = 0;
    split_key(s.key[static_cast<std::size_t>(i)], packed, rest);
    std::array<int, 3> ind{};
    unpack(packed, ind);
    // A heading starts every column and every change of the two leading indices. It goes on the
    // next line after a blank, holds a marker and the two leading indices, swapped for even order
    // codes, and the data start two lines lower.
    if (column_fresh || ind[0] != current[0] || ind[1] != current[1]) {
      line += 1;
      auto& cells = page[static_cast<std::size_t>(line - 1)];
      cells[static_cast<std::size_t>(x)] = kHeadingCell;
      const bool odd = t.order % 2 == 1;
      cells[static_cast<std::size_t>(x + 1)] = odd ? ind[0] : ind[1];
      cells[static_cast<std::size_t>(x + 2)] = odd ? ind[1] : ind[0];
      line += 2;
      current = ind;
      column_fresh = false;
    }
    auto& cells = page[static_cast<std::size_t>(line - 1)];
    const std::size_t ux = static_cast<std::size_t>(x);
    // Cells hold the fast index, scaled Fo and Fc, the encoded uncertainty, and the histogram
    // number in the last cell.
    cells[ux] = ind[2];
    cells[ux + 1] = cell_number(static_cast<double>(s.fo[static_cast<std::size_t>(i)]) * scale);
    cells[ux + 2] = cell_number(static_cast<double>(s.fc[static_cast<std::size_t>(i)]) * scale);
    if (r.sigma) cells[ux + 3] = encode_sigma(s.third[static_cast<std::size_t>(i)] * sigma_scale);
    if (t.hist_column) cells[ux + static_cast<std::size_t>(t.cells) - 1] = rest;
    ++done;
    bool new_heading_next = false;
    if (i + 1 < n) {
      std::int64_t pn = 0;
      int rn = 0;
      split_key(s.key[static_cast<std::size_t>(i + 1)], pn, rn);
      std::array<int, 3> next{};
      unpack(pn, next);
      new_heading_next = next[0] != current[0] || next[1] != current[1];
    }
    const bool last = i + 1 == n;
    // A new heading needs a blank line, its own line, a blank line and a data line: with fewer than
    // four lines left the column ends, so that no data line falls below the printed page.
    if (last || line >= height || (new_heading_next && height - line < 4)) {
      // A full column moves x to the next column; once every column is used, or the last
      // reflection is placed, the page is printed and cleared at a newly computed height.
      x += t.cells;
      line = 1;
      column_fresh = true;
      if (last || x >= t.ncols * t.cells) {
        pagprt(r.table_unit, t, height, page);
        height = height_now();
        clrpge(page, t.ncols, t.cells, height);
        x = 0;
      }
    } else {
      ++line;
    }
  }
}

}  // namespace

void trismel() {
  Run r;
  int list_unit = 0, term_unit = 0;
  // The experiment is only read: opened for reading, it is never changed (not even upgraded).
  runtime::strtrn(kProgram, "READ", "LIST", r.exp_unit, list_unit, term_unit);
  r.list_unit = list_unit;
  bool found = false;
  // The title is columns 3 to 68 of the DESCR value; when its last 10 characters are blank, it is
  // moved right by 10.
  std::string title = value_of(r.exp_unit, "      DESCR ", found).substr(2, 66);
  if (title.substr(56) == std::string(10, ' ')) title = std::string(10, ' ') + title.substr(0, 56);
  r.title = title;
  runtime::heads.title = title;
  runtime::prognam(kTerm, kProgram, "HKL table preparation routine");
  int flag = 0;
  rdlscntl(r.exp_unit, kTerm, flag);
  const std::string exp_file = runtime::units().name(r.exp_unit);
  // side_file puts TBL in place of the EXP extension, so ABC.EXP gives ABC.TBL.
  const std::string table_name = runtime::side_file(exp_file, "TBL");
  runtime::write_unit(
      kTerm, "(3A)",
      {" The tables will be written to ", table_name.substr(0, table_name.size() - 4), ".TBL"});
  // A table file is opened only when the listing goes to a file; opening it for appending keeps
  // tables from earlier runs.
  if (list_unit != kTerm) {
    int u = 0;
    runtime::getunit(u);
    runtime::OpenOptions o;
    o.file = table_name;
    o.append = true;
    const int err = runtime::units().open(u, o);
    if (err != 0) runtime::flgchk(err, u);
    r.table_unit = u;
    r.table_file = true;
    r.table_name = table_name;
    // A stop on bad input keeps the table's part, which ends, as the terminal does, with its message.
    runtime::stop_message_also_to(u);
    runtime::prthed(u);
    runtime::prognam(u, kProgram, "HKL table preparation routine");
    rdlscntl(r.exp_unit, u, flag);
  }

  r.fast = ask_index("Enter the fast moving index (H,K,L)", ' ');
  r.slow = ask_index("Enter the slow moving index (H,K,L)", r.fast);
  const int f = index_number(r.fast), sl = index_number(r.slow);
  // Order code from fast and slow: fast H (1) with slow K (2) gives (2-1+3)%3 = 1, order 1,
  // {k,l,h}; fast L (3) with slow K gives 2, order 6, {k,h,l}.
  r.layout.order = f + ((sl - f + 3) % 3 == 2 ? 3 : 0);

  Expnums& nums = expnums();
  Exptyps& typs = exptyps();
  // Types are blanked first so that histograms the read does not fill do not keep stale text.
  for (auto& t : typs.htype) t = std::string(4, ' ');
  runtime::rdhtyp(r.exp_unit, nums.nhst, typs.htype);
  runtime::PhaseFlags phases{};
  runtime::getnphas(r.exp_unit, phases);
  std::copy(phases.begin(), phases.end(), nums.nphas.begin());
  bool powder = false, tof = false, cw = false;
  for (int h = 1; h <= nums.nhst; ++h) {
    const std::string& t = typs.htype[static_cast<std::size_t>(h - 1)];
    // Powder types start with P and have a blank fourth character; SNT marks time-of-flight data,
    // and SNC or SXC mark constant-wavelength data.
    if (t[0] == 'P' && t[3] == ' ') powder = true;
    if (t.substr(0, 3) == "SNT") tof = true;
    if (t.substr(0, 3) == "SNC" || t.substr(0, 3) == "SXC") cw = true;
  }
  if (powder && (tof || cw)) {
    // With both kinds present only one kind is processed; any answer other than P or S shows the
    // options and asks again.
    for (;;) {
      std::string a(1, ' ');
      runtime::redtrmc(
          "Both Powder and Single crystal data are present.|Which do you wish to process? (<?>,P,S)", 1, a);
      runtime::upcase(a);
      if (a[0] == 'P') {
        tof = cw = false;
        break;
      }
      if (a[0] == 'S') {
        powder = false;
        break;
      }
      runtime::write_unit(kTerm, "(A)", {" Your options are"});
      runtime::write_unit(kTerm, "(A)", {"  P - Process Powder data"});
      runtime::write_unit(kTerm, "(A)", {"  S - Process Single crystal data"});
    }
  }
  // Base cells are fast index, Fo and Fc; the uncertainty adds a fourth.
  r.layout.cells = 3;
  if (tof || cw) {
    std::string a(1, ' ');
    runtime::redtrmc("Include Sig(Fo) in table? (<Y>,N)", 1, a);
    runtime::upcase(a);
    if (a[0] != 'N') {
      r.sigma = true;
      r.layout.cells = 4;
    }
  }
  int present = 0;
  // Without a further choice the highest-numbered phase present is used; newphas is asked only
  // when several are present.
  for (int p = 1; p <= 9; ++p) {
    if (phases[static_cast<std::size_t>(p - 1)] <= 0) continue;
    ++present;
    r.phase = p;
    runtime::write_unit(kTerm, "(A,I2,A)",
                        {" Phase", p, " is " + value_of(r.exp_unit, runtime::crskey(p) + "  PNAM", found)});
  }
  if (present > 1) runtime::newphas(phases, r.phase);
  if (r.phase <= 0) runtime::stop("TRISMEL completed", runtime::kStopNormal);
  const std::string crys = value_of(r.exp_unit, " EXPR NMXTLS", found);
  r.crystals = 1;
  if (found) {
    std::array<int, 9> n{};
    if (runtime::read_format("(9I5)", crys, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]}) > 0) {
      runtime::badfield(crys, "(9I5)");
    }
    // The crystal count of the chosen phase, at least 1.
    r.crystals = std::max(n[static_cast<std::size_t>(r.phase - 1)], 1);
  }
  if (r.crystals > 1) {
    runtime::write_unit(kTerm, "(2(A,I2),A)", {" Phase ", r.phase, " has ", r.crystals, " crystals"});
  }

  Store store;
  Skipped skipped;
  const auto type_of = [&](int h) { return typs.htype[static_cast<std::size_t>(h - 1)]; };
  // Usable types have a blank fourth character and do not start with RSN.
  const auto usable = [&](const std::string& t) { return t[3] == ' ' && t.substr(0, 3) != "RSN"; };
  if (powder) {
    for (int h = 1; h <= nums.nhst; ++h) {
      if (type_of(h)[0] != 'P' || !usable(type_of(h))) continue;
      r.title = title.substr(0, 50) + runtime::fmt("(A,I3)", {" Histogram", h});
      runtime::heads.title = r.title;
      store.clear();
      const bool extracted = read_histogram(r, h, type_of(h), store, skipped);
      print_group(r, store, extracted);
    }
    // Cleared so the single-crystal groups get the layout questions again; legend_on_file stays
    // set.
    r.layout_fixed = false;
    r.title = title;
    runtime::heads.title = title;
  }
  if (tof) {
    r.layout.hist_column = true;
    r.layout.cells += 1;
    store.clear();
    // Single-crystal histograms only: the answer S (or data of no other kind) leaves the powder
    // histograms out, extracted or not.
    for (int h = 1; h <= nums.nhst; ++h) {
      // Every usable type starting with S joins this group, whatever its third letter.
      if (type_of(h)[0] == 'S' && usable(type_of(h))) read_histogram(r, h, type_of(h), store, skipped);
    }
    print_group(r, store, false);
    r.layout.hist_column = false;
    r.layout.cells -= 1;
  }
  if (cw) {
    // Each constant-wavelength single-crystal histogram (third and fourth characters "C ") is its
    // own group.
    for (int h = 1; h <= nums.nhst; ++h) {
      const std::string t = type_of(h);
      if (t[0] != 'S' || t.substr(2, 2) != "C " || !usable(t)) continue;
      store.clear();
      read_histogram(r, h, t, store, skipped);
      print_group(r, store, false);
    }
  }
  // Skipped counts accumulate over all groups and are reported once at the end.
  if (skipped.crystal > 0) {
    runtime::write_unit(
        kTerm, "(A,I6,A)",
        {" ***", skipped.crystal, " reflections with a crystal number the phase does not have were skipped"});
  }
  if (skipped.unusable > 0) {
    runtime::write_unit(kTerm, "(A,I6,A)",
                        {" ***", skipped.unusable,
                         " reflections with indices beyond +-255 or values that are not numbers were skipped"});
  }
  runtime::stop("TRISMEL completed", runtime::kStopNormal);
}

}  // namespace reports
