/*
 * Gives each shared histogram or phase record one reader and one writer over the keyed experiment
 * store. Keys are hstkey(histogram) or crskey(phase) followed by a six-character item name, with
 * its spaces kept. Readers fetch the 68-column value through value_of, blank when the record is
 * missing, and decode it with a fixed edit; decode stops the run on an unreadable field. Writers
 * format with fmt and pass the text to writexp as the new value.
 */
#include "runtime/records/shared_records.h"

#include <algorithm>
#include <initializer_list>

#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {

constexpr int kValueLength = 68;

// A missing record is not an error here; has_nrefm, has_mrdx_run, read_trnge and read_bakgd test
// readexp's status themselves instead.
std::string value_of(int unit, const std::string& key) {
  std::string value(kValueLength, ' ');
  readexp(unit, key, value);  // a missing record leaves the value blank
  return value;
}

// Reads the items from the record's value with the edit; an unreadable field stops the run.
void decode(const std::string& value, std::string_view format, std::initializer_list<InItem> items) {
  if (read_format(format, value, items) != kIoOk) badfield(value, format);
}

std::string hst(int histogram, std::string_view item) {
  return hstkey(histogram) + std::string(item);
}

std::string name_field(const std::string& value) {
  // Drops the two blank columns that write_hfil's (2X,A) puts before the name, so the name starts
  // at value column 3.
  return value.substr(2);
}

// Omega leaves the switch and reaches the final return, as does any value outside the enum.
std::string angle_item(Angle angle) {
  switch (angle) {
    case Angle::chi:
      return "CHI   ";
    case Angle::phi:
      return "PHI   ";
    case Angle::omega:
      break;
  }
  return "OMEGA ";
}

void remove(int unit, const std::string& key) {
  std::string request = "DELETE";
  // The text DELETE goes in place of a value buffer; the status is ignored, so removing a missing
  // record is silent.
  readexp(unit, key, request);
}

}  // namespace

std::string read_hfil(int unit, int histogram) {
  return name_field(value_of(unit, hst(histogram, "  HFIL")));
}

void write_hfil(int unit, int histogram, const std::string& file) {
  writexp(unit, hst(histogram, "  HFIL"), fmt("(2X,A)", {file}));
}

std::string read_mfil(int unit, int histogram) {
  return name_field(value_of(unit, hst(histogram, "  MFIL")));
}

int read_bank(int unit, int histogram) {
  int bank = 0;
  decode(value_of(unit, hst(histogram, " BANK ")), "(I5)", {bank});
  return bank;
}

void write_bank(int unit, int histogram, int bank) {
  writexp(unit, hst(histogram, " BANK "), fmt("(I5)", {bank}));
}

float read_bnkpar_twotheta(int unit, int histogram) {
  float twotheta = 0;
  decode(value_of(unit, hst(histogram, "BNKPAR")), "(10X,F10.0)", {twotheta});
  return twotheta;
}

std::array<float, 3> read_icons(int unit, int histogram) {
  std::array<float, 3> c{};
  decode(value_of(unit, hst(histogram, " ICONS")), "(3F10.0)", {c[0], c[1], c[2]});
  return c;
}

NrefRecord read_nref(int unit, int histogram) {
  NrefRecord r;
  decode(value_of(unit, hst(histogram, " NREF ")), "(I5,F10.0)", {r.count, r.dmin});
  return r;
}

float read_nref_dmin(int unit, int histogram) {
  float dmin = 0;
  // Reading only columns 6-15 means a count field that would not read as I5 cannot stop the run.
  decode(value_of(unit, hst(histogram, " NREF ")), "(5X,F10.0)", {dmin});
  return dmin;
}

NrefRecord read_nref_flag(int unit, int histogram) {
  NrefRecord r;
  std::string flag(1, ' ');
  // I5 is columns 1-5, F10.5 is 6-15, 4X skips 16-19 and the one-character flag takes column 20.
  decode(value_of(unit, hst(histogram, " NREF ")), "(I5,F10.5,4X,A)", {r.count, r.dmin, flag});
  r.flag = flag[0];
  return r;
}

bool read_nref_extract(int unit, int histogram) {
  // Index 24 is value column 25, always in range because value_of returns 68 characters; a missing
  // record reads as not Y.
  return value_of(unit, hst(histogram, " NREF "))[24] == 'Y';
}

void write_nref(int unit, int histogram, int count, float dmin) {
  writexp(unit, hst(histogram, " NREF "), fmt("(I5,F10.4)", {count, dmin}));
}

void write_nref_fine(int unit, int histogram, int count, float dmin) {
  writexp(unit, hst(histogram, " NREF "), fmt("(I5,F10.5)", {count, dmin}));
}

void write_nref_count(int unit, int histogram, int count) {
  // Only the five-column count is written as the value.
  writexp(unit, hst(histogram, " NREF "), fmt("(I5)", {count}));
}

NrefRecord read_mnref(int unit, int histogram) {
  NrefRecord r;
  decode(value_of(unit, hst(histogram, "MNREF ")), "(I5,F10.0)", {r.count, r.dmin});
  return r;
}

float read_mnref_dmin(int unit, int histogram) {
  float dmin = 0;
  decode(value_of(unit, hst(histogram, "MNREF ")), "(5X,F10.0)", {dmin});
  return dmin;
}

void write_mnref(int unit, int histogram, int count, float dmin) {
  writexp(unit, hst(histogram, "MNREF "), fmt("(I5,F10.4)", {count, dmin}));
}

void write_mnref_default(int unit, int histogram, int count, float dmin) {
  writexp(unit, hst(histogram, "MNREF "), fmt("(I5,F10.5)", {count, dmin}));
}

bool has_nrefm(int unit, int histogram) {
  std::string value(kValueLength, ' ');
  // Presence test only: the value read is discarded.
  return readexp(unit, hst(histogram, " NREFM"), value) == 0;
}

NrefRecord read_nrefm(int unit, int histogram) {
  NrefRecord r;
  std::string flag(1, ' ');
  decode(value_of(unit, hst(histogram, " NREFM")), "(I5,F10.0,4X,A1)", {r.count, r.dmin, flag});
  r.flag = flag[0];
  return r;
}

void delete_nrefm(int unit, int histogram) {
  remove(unit, hst(histogram, " NREFM"));
}

void delete_nrefs(int unit, int histogram) {
  remove(unit, hst(histogram, " NREFS"));
}

float read_angle(int unit, int histogram, Angle angle) {
  float value = 0;
  // Written with F10.4, the field carries a decimal point, so reading it with F10.0 gives the same
  // number.
  decode(value_of(unit, hst(histogram, angle_item(angle))), "(F10.0)", {value});
  return value;
}

void write_angle(int unit, int histogram, Angle angle, float value, bool refine_flag) {
  const std::string key = hst(histogram, angle_item(angle));
  if (refine_flag) {
    // F10.4 fills columns 1-10 and four blanks fill 11-14, so the Y lands in column 15.
    writexp(unit, key, fmt("(F10.4,4X,A)", {value, "Y"}));
  } else {
    writexp(unit, key, fmt("(F10.4)", {value}));
  }
}

std::array<float, 12> read_spnflp(int unit, int phase) {
  std::array<float, 12> f{};
  // Twelve four-column fields fill columns 1-48.
  decode(value_of(unit, crskey(phase) + "SPNFLP"), "(12F4.0)",
         {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]});
  return f;
}

int read_mrdx_cycles(int unit) {
  int cycles = 0;
  decode(value_of(unit, "  MRDX  RUN "), "(43X,I4)", {cycles});
  return cycles;
}

bool has_mrdx_run(int unit) {
  std::string value(kValueLength, ' ');
  return readexp(unit, "  MRDX  RUN ", value) == 0;
}

bool read_trnge(int unit, int histogram, std::string_view edit, std::array<float, 2>& range) {
  std::string value(kValueLength, ' ');
  // A missing record returns before decode, so range keeps the caller's values.
  if (readexp(unit, hst(histogram, " TRNGE"), value) != 0) return false;
  decode(value, edit, {range[0], range[1]});
  return true;
}

float read_ityp_max(int unit, int histogram, std::string_view edit) {
  float top = 0;
  decode(value_of(unit, hst(histogram, "I ITYP")), edit, {top});
  return top;
}

int read_chans_points(int unit, int histogram) {
  int points = 0;
  decode(value_of(unit, hst(histogram, " CHANS")), "(20X,I10)", {points});
  return points;
}

BakgdRecord read_bakgd(int unit, int histogram) {
  BakgdRecord r;
  std::string value(kValueLength, ' ');
  // When present is false, every other field keeps its default.
  r.present = readexp(unit, hst(histogram, "BAKGD "), value) == 0;
  if (!r.present) return r;
  auto& k = r.kinds;
  // 2I5 reads columns 1-10, 15X skips 11-25, I5 reads 26-30 and 12I1 reads one digit each from
  // 31-42.
  decode(value, "(2I5,15X,I5,12I1)",
         {r.type, r.nterms, r.npow, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10], k[11]});
  // Columns 15 and 25 lie in the skipped span, so they are taken as raw characters at indices 14
  // and 24.
  r.refine = value[14];
  r.use_all = value[24];
  return r;
}

void read_bakgd_coefficients(int unit, int histogram, std::span<float> coef) {
  // Zeroing first leaves any coefficient past the records that are read at zero.
  std::fill(coef.begin(), coef.end(), 0.0f);
  // The record count is size/4 rounded up and capped at 9, keeping the key suffix one digit: 10
  // coefficients need (10+3)/4 = 3 records, BAKGD1 to BAKGD3.
  const std::size_t records = std::min<std::size_t>((coef.size() + 3) / 4, 9);
  for (std::size_t k = 0; k < records; ++k) {
    float c[4] = {0, 0, 0, 0};
    decode(value_of(unit, hst(histogram, "BAKGD") + static_cast<char>('1' + k)), "(4E15.6)",
           {c[0], c[1], c[2], c[3]});
    // The last record may be partly used: with 10 coefficients, record 3 puts c[0] and c[1] into
    // coef[8] and coef[9] and drops the rest.
    for (std::size_t i = 0; i < 4 && 4 * k + i < coef.size(); ++i) coef[4 * k + i] = c[i];
  }
}

}  // namespace runtime
