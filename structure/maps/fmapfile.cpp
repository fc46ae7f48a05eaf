/*
 * Finds, opens and checks the Fourier map files that sit beside an experiment file, each map type
 * being a direct-access file whose record length in words comes from the experiment record " EXPR
 * " + type + "RL". opnfmp picks a type (asking the terminal when more than one file exists) and
 * opens its file. read_map_header then reads and checks records 1 and 2, and it must run before
 * read_map_section, which finds each section's records from the header it returns. map_symmetry
 * sets up the space group a map is read through. Every check that fails goes through bad_map,
 * which names the file and stops the run.
 */
#include "structure/maps/fmapfile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace structure {

namespace {

// Record 1 is 66 + 66 + 4 = 136 bytes, so a record length under 136 bytes cannot hold the
// substrings taken from it.
constexpr int kHeaderWords = 34;   // record 1: 66 + 66 + 4 characters
// Record 2 holds 3 × 3 grid words plus msect, nrho and the three floats: 9 + 5 = 14 words.
constexpr int kRecord2Words = 14;  // three triples, msect, nrho, rhomax, rhomin, sumrho

// The map file of a type beside the experiment file.
std::string map_file(int iuexp, std::string_view type) {
  // Only the first three letters of the type become the suffix, so FOBS names NAME.FOB and 2FDF
  // names NAME.2FD.
  return runtime::side_file(runtime::units().name(iuexp), type.substr(0, 3));
}

// The longest record length in words whose length in bytes (reclen) an int holds.
constexpr int kLongestRecordWords = std::numeric_limits<int>::max() / 4;

// The record length in words from " EXPR " + type + "RL" (0 when missing or unreadable). A length below
// 1 or beyond kLongestRecordWords (a damaged experiment file) is named with its record and file and
// reads as 0.
int map_record_words(int iuexp, std::string_view type) {
  // For FOBS the key is " EXPR FOBSRL".
  const std::string key = " EXPR " + std::string(type) + "RL";
  std::string value(68, ' ');
  // A nonzero return from readexp, or from the I10 read of its first ten characters, counts as a
  // missing length and gives 0 without a message.
  if (runtime::readexp(iuexp, key, value) != 0) return 0;
  int words = 0;
  if (runtime::read_format("(I10)", value, {words}) != 0) return 0;
  // The upper bound keeps 4 × words within an int: 536870911 passes, while 536870912 gives
  // 2147483648 bytes and is refused, as are 0 and any negative value.
  if (words < 1 || words > kLongestRecordWords) {
    runtime::write_unit(
        runtime::kUnitOut, "(A,I11,A)",
        {" **** Record \"" + key + "\" of " + runtime::units().name(iuexp) + ": record length", words,
         " words out of range ****"});
    return 0;
  }
  return words;
}

}  // namespace

const std::array<std::string, kMapTypes>& map_types() {
  static const std::array<std::string, kMapTypes> types = {
      "FOBS", "FCLC", "DELF", "PTSN", "DPTS", "2FDF", "3FDF", "4FDF", "5FDF", "6FDF", "7FDF", "8FDF", "9FDF"};
  return types;
}

void opnfmp(int iuexp, std::string_view stat, std::string& maptyp, int& iunit) {
  if (stat == "OLD") {
    std::string list;
    int found = 0;
    std::string only;
    // Scans in map_types order, so the list reads "FOBS,2FDF," with a trailing comma that runs
    // into "QUIT" in the prompt; only keeps the last type found and is used only when exactly one
    // was found.
    for (const std::string& t : map_types()) {
      // A name that leads nowhere (a dangling link, a loop of links) is there: its open names it and why.
      if (!runtime::name_exists(map_file(iuexp, t))) continue;
      list += t + ",";
      only = t;
      ++found;
    }
    if (found == 0) {
      runtime::write_unit(runtime::kUnitOut, "(A)",
                          {" **** No Fourier map file found for this experiment ****"});
      iunit = 0;
      return;
    }
    runtime::getunit(iunit);
    // With one file the first pass opens it without a question, but every later pass asks, so a
    // single type that fails to open still prompts.
    bool ask = found > 1;
    for (;;) {
      std::string type = only;
      if (ask) {
        // The answer field is reset to four blanks each time and upper-cased, so "quit" and "fobs"
        // are accepted.
        type.assign(4, ' ');
        runtime::redtrmc("Enter map type wanted (" + list + "QUIT)", 1, type);
        runtime::upcase(type);
        if (type == "QUIT") runtime::stop("Run terminated in OPNFMP", runtime::kStopFailed);
      }
      ask = true;
      // Only the known types name a file: a typed answer never reaches the file system otherwise.
      const auto& known = map_types();
      // An answer that is not one of the thirteen types goes straight back to the prompt without a
      // message.
      if (std::find(known.begin(), known.end(), type) == known.end()) continue;
      const int words = map_record_words(iuexp, type);
      // map_record_words has already reported a length out of range; a missing length is retried
      // silently.
      if (words <= 0) continue;
      runtime::OpenOptions o;
      o.file = map_file(iuexp, type);
      o.status = "OLD";
      o.access = runtime::Access::direct;
      o.form = runtime::Form::unformatted;
      o.recl = runtime::reclen(words);
      o.action = runtime::Action::read;
      // A map file that is there but cannot be opened says why before the type is asked again.
      const int code = runtime::units().open(iunit, o);
      if (code != 0) {
        runtime::name_io_failure(code);
        continue;
      }
      maptyp = type;
      runtime::write_unit(runtime::kUnitOut, "(A)", {" A " + type + " file has been opened"});
      return;
    }
  }
  // maptyp is padded with blanks and cut to four characters before it forms the key and the file
  // name.
  if (stat == "NEW") {
    const std::string type = (maptyp + "    ").substr(0, 4);
    const int words = map_record_words(iuexp, type);
    // The stop comes before getunit and before any file is touched, so a bad length leaves no file
    // behind.
    if (words <= 0) runtime::stop("Run terminated in OPNFMP", runtime::kStopFailed);
    runtime::getunit(iunit);
    const std::string name = map_file(iuexp, type);
    runtime::OpenOptions old;
    old.file = name;
    old.status = "OLD";
    old.form = runtime::Form::unformatted;
    // An existing file is opened and then closed with DELETE so that the following open with
    // status NEW can create it afresh.
    if (runtime::units().open(iunit, old) == 0) runtime::units().close(iunit, "DELETE");
    runtime::OpenOptions o;
    o.file = name;
    o.status = "NEW";
    o.access = runtime::Access::direct;
    o.form = runtime::Form::unformatted;
    o.recl = runtime::reclen(words);
    runtime::units().open(iunit, o);
  }
}

void map_symmetry(int iuexp, int iphas, std::string_view maptyp, cryst::Spgcomi& sg, cryst::Spgchri& symbol,
                  std::string_view stop_text) {
  cryst::symminp(iuexp, iphas, sg, symbol);
  // A naxis above 3 is taken to mean that the symbol could not be interpreted.
  if (sg.naxis > 3) {
    runtime::write_unit(runtime::kUnitOut, "(A,I2,A)",
                        {" **** The space group symbol of phase", iphas, " cannot be interpreted ****"});
    runtime::stop(stop_text, runtime::kStopFailed);
  }
  // For PTSN and DPTS the group is made centric, and the translation column (column 4) of every
  // operator 1 .. nsym is zeroed.
  if (is_patterson(maptyp)) {
    sg.ncent = 1;
    for (int k = 1; k <= sg.nsym; ++k)
      for (int i = 1; i <= 3; ++i) sg.jrt(i, 4, k) = 0;
  }
}

void bad_map(int unit, std::string_view what) {
  runtime::write_unit(
      runtime::kUnitOut, "(A)",
      {" **** Fourier map file " + runtime::units().name(unit) + ": " + std::string(what) + " ****"});
  runtime::stop("Unusable Fourier map file", runtime::kStopFailed);
}

MapHeader read_map_header(int unit) {
  MapHeader h;
  const int recl = runtime::units().recl(unit);
  // This is checked before record 1 is read, because the substrings below need all 136 bytes.
  if (recl < 4 * kHeaderWords) bad_map(unit, "record length too short for its header");
  std::string bytes;
  if (runtime::units().read_direct(unit, 1, bytes) != 0) bad_map(unit, "header record 1 missing");
  h.phasnam = bytes.substr(0, 66);
  h.hstnam = bytes.substr(66, 66);
  h.maptyp = bytes.substr(132, 4);
  if (runtime::units().read_direct(unit, 2, bytes) != 0) bad_map(unit, "header record 2 missing");
  for (int i = 0; i < 3; ++i) {
    // Word layout of record 2: 0–2 ndiv, 3–5 istart, 6–8 npts, 9 msect, 10 nrho, 11–13 rhomax,
    // rhomin, sumrho.
    h.ndiv[i] = runtime::get_int_word(bytes, i);
    h.istart[i] = runtime::get_int_word(bytes, 3 + i);
    h.npts[i] = runtime::get_int_word(bytes, 6 + i);
  }
  h.msect = runtime::get_int_word(bytes, 9);
  h.nrho = runtime::get_int_word(bytes, 10);
  h.rhomax = runtime::get_float_word(bytes, 11);
  h.rhomin = runtime::get_float_word(bytes, 12);
  h.sumrho = runtime::get_float_word(bytes, 13);
  for (int i = 0; i < 3; ++i) {
    if (h.ndiv[i] < 1) bad_map(unit, "grid divisions below 1");
    if (h.npts[i] < 1) bad_map(unit, "grid point count below 1");
    // A start index this far out makes the grid arithmetic overflow; no real map comes near it.
    if (std::abs(static_cast<long long>(h.istart[i])) > 1000000 || h.ndiv[i] > 1000000)
      bad_map(unit, "grid indices out of range");
  }
  if (h.msect < 1 || h.msect > 3) bad_map(unit, "section axis not 1, 2 or 3");
  // The product is formed in 64 bits, so large npts values cannot wrap around and match nrho by
  // accident.
  if (static_cast<long long>(h.npts[0]) * h.npts[1] != h.nrho)
    bad_map(unit, "section size is not npts(1) x npts(2)");
  if (!std::isfinite(h.rhomax) || !std::isfinite(h.rhomin)) bad_map(unit, "map extremes are not numbers");
  // The last record of a section holds the remainder plus two extremes. For nrho 10000: 2 records,
  // last = 10000 − 8191 = 1809, longest = max(8191, 1811) = 8191 words. For nrho 100: 1 record,
  // longest = 102.
  const int last = h.nrho - (h.records_per_section() - 1) * kSectionRecordValues;
  const int longest = std::max(h.records_per_section() > 1 ? kSectionRecordValues : 0, last + 2);
  if (recl < 4 * std::max(longest, kRecord2Words))
    bad_map(unit, "record length shorter than its longest record");
  // Two header records plus npts(3) sections of records_per_section records each; for example
  // npts(3) 10 with one record per section needs 12 × recl bytes.
  const long long records = 2 + static_cast<long long>(h.npts[2]) * h.records_per_section();
  if (runtime::units().size(unit) < records * recl) bad_map(unit, "file shorter than its header promises");
  return h;
}

void read_map_section(int unit, const MapHeader& h, int section, std::span<float> values) {
  const int per = h.records_per_section();
  std::string bytes;
  int done = 0;
  for (int r = 0; r < per; ++r) {
    // Sections start at record 3: record r (0-based) of section s is 3 + (s − 1) × per + r.
    const long long rec = 3 + static_cast<long long>(section - 1) * per + r;
    if (rec > 2147483647LL || runtime::units().read_direct(unit, static_cast<int>(rec), bytes) != 0)
      bad_map(unit, "section record missing");
    // Full records give 8191 values and the last gives what remains of nrho; the extremes that
    // follow the last record are not read.
    const int n = std::min(kSectionRecordValues, h.nrho - done);
    for (int i = 0; i < n; ++i) {
      const float v = runtime::get_float_word(bytes, static_cast<std::size_t>(i));
      if (!std::isfinite(v)) bad_map(unit, "map value is not a number");
      values[static_cast<std::size_t>(done + i)] = v;
    }
    done += n;
  }
}

}  // namespace structure
