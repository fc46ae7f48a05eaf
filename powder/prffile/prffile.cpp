/*
 * Keeps a histogram's profile file as direct records of kPrfWords 32-bit words, with
 * kPrfPointsPerRecord points in each record and kPrfWordsPerPoint words for each point. Reads go
 * through a one-record buffer and writes through a block of consecutive records, and both are
 * tracked in the shared ioprf. readprf looks in the write block first, so it sees points that are
 * written but not yet on disk. A writprf with point 0 or less writes the block out and drops the
 * read buffer, and every writing pass must end with one. opnprf and write_prf_whole reset ioprf,
 * so buffered state never carries from one file to another.
 */
#include "powder/prffile/prffile.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace powder {

// read_record is the buffered record, write_record the block's first record and write_records its
// length; 0 in read_record or write_record means there is none.
Ioprf ioprf;

namespace {

constexpr std::size_t kRecordBytes = 4 * kPrfWords;

// The read buffer, as the bytes of the record it holds, and the write block, as the bytes of its records.
std::string& read_buffer() {
  static std::string b(kRecordBytes, '\0');
  return b;
}
struct WriteBlock {
  std::string bytes;
  // Whether the last record taken into the block lay beyond the end of the file: the records after it
  // do too, until the block is written.
  bool beyond_end = false;
};
WriteBlock& write_block() {
  static WriteBlock b;
  return b;
}

int record_of(int point) {
  // Point 1 is the first point of record 1, and point kPrfPointsPerRecord + 1 starts record 2 at
  // word 0.
  return (point - 1) / kPrfPointsPerRecord + 1;
}
std::size_t first_word_of(int point) {
  return static_cast<std::size_t>((point - 1) % kPrfPointsPerRecord) * kPrfWordsPerPoint;
}

[[noreturn]] void transfer_error(std::string_view what, int record, int code, int unit) {
  runtime::write_unit(runtime::kUnitOut, "(A,I5)", {what, record});
  runtime::flgchk(code, unit);
}

bool in_write_block(int record) {
  // The block covers records write_record through write_record + write_records - 1.
  return ioprf.write_record > 0 && record >= ioprf.write_record &&
         record - ioprf.write_record < ioprf.write_records;
}

// Writes the block and empties it; a read buffer holding one of its records is dropped.
void flush_write_buffer(int unit) {
  if (ioprf.write_record == 0 || ioprf.write_records <= 0) {
    ioprf.write_record = ioprf.write_records = 0;
    return;
  }
  WriteBlock& b = write_block();
  const int first = ioprf.write_record;
  const std::size_t records = static_cast<std::size_t>(ioprf.write_records);
  b.bytes.resize(records * kRecordBytes);
  // The words after the 14th point carry nothing.
  for (std::size_t r = 0; r < records; ++r) {
    runtime::put_word(b.bytes, r * kPrfWords + kPrfWords - 2, std::int32_t{0});
    runtime::put_word(b.bytes, r * kPrfWords + kPrfWords - 1, std::int32_t{0});
  }
  // That buffer was filled before the block changed its points, so the next readprf must read the
  // record from the file again.
  if (in_write_block(ioprf.read_record)) ioprf.read_record = 0;
  ioprf.write_record = ioprf.write_records = 0;
  b.beyond_end = false;
  const int st = runtime::units().write_direct_records(unit, first, b.bytes);
  if (st != runtime::kIoOk) transfer_error(" **** Profile write error on record ", first, st, unit);
}

// Takes record k into the block as its next record, with what the file holds of it (zeros beyond its
// end); the block starts at k when it is empty.
void take_into_block(int unit, int k) {
  WriteBlock& b = write_block();
  if (ioprf.write_records == 0) {
    ioprf.write_record = k;
    b.beyond_end = false;
  }
  const std::size_t at = static_cast<std::size_t>(ioprf.write_records) * kRecordBytes;
  b.bytes.resize(at + kRecordBytes);
  // Once one record lies past the end of the file, the records after it are zeroed without a read.
  bool zeros = b.beyond_end;
  if (!zeros) {
    std::string bytes;
    const int st = runtime::units().read_direct(unit, k, bytes);
    if (st == runtime::kIoOk) {
      b.bytes.replace(at, kRecordBytes, bytes);
    } else if (st == runtime::kIoEnd) {
      zeros = b.beyond_end = true;
    } else {
      // The block goes back to its earlier length and is marked empty again if this was its first
      // record.
      if (ioprf.write_records == 0) ioprf.write_record = 0;
      b.bytes.resize(at);
      transfer_error(" **** Profile read error on record ", k, st, unit);
    }
  }
  // A record not yet in the file: every word the caller does not set is zero.
  if (zeros) std::fill_n(b.bytes.begin() + static_cast<std::ptrdiff_t>(at), kRecordBytes, '\0');
  ++ioprf.write_records;
}

}  // namespace

std::string prfname(std::string_view experiment_file, int histogram) {
  std::string_view name = runtime::rtrim(experiment_file);
  // Everything from ".EXP" on is dropped; e.g. "ABC.EXP" with histogram 5 gives "ABC.P05".
  const std::size_t dot = name.find(".EXP");
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name) + runtime::fmt("(A,I2.2)", {".P", histogram});
}

void opnprf(int experiment_unit, int histogram, int /*npoints*/, std::string_view mode, int create,
            int& unit) {
  const std::string file = prfname(runtime::units().name(experiment_unit), histogram);
  ioprf = Ioprf{};
  runtime::getunit(unit);
  runtime::OpenOptions o;
  o.file = file;
  o.access = runtime::Access::direct;
  o.form = runtime::Form::unformatted;
  o.recl = runtime::reclen(kPrfWords);
  int st = runtime::kIoOk;
  // An existing file is opened and deleted, and a new one is then created.
  if (create != 0) {
    o.status = "OLD";
    if (runtime::units().open(unit, o) == runtime::kIoOk) runtime::units().close(unit, "DELETE");
    o.status = "NEW";
    st = runtime::units().open(unit, o);
  } else {
    o.status = "OLD";
    // Mode "READ", in any case, opens the file read-only; any other mode allows writing.
    if (runtime::equals_upper(runtime::rtrim(mode), "READ")) o.action = runtime::Action::read;
    st = runtime::units().open(unit, o);
  }
  if (st != runtime::kIoOk) runtime::flgchk(st, unit);
}

int write_prf_whole(int experiment_unit, int histogram, const std::function<int(int unit)>& fill) {
  ioprf = Ioprf{};
  runtime::OpenOptions o;
  o.access = runtime::Access::direct;
  o.form = runtime::Form::unformatted;
  o.recl = runtime::reclen(kPrfWords);
  return runtime::write_beside(prfname(runtime::units().name(experiment_unit), histogram), "", o,
                               [&](int unit) {
                                 const int st = fill(unit);
                                 // When fill succeeds, the point-0 call writes the last block
                                 // before write_beside finishes.
                                 if (st == runtime::kIoOk) writprf(unit, 0, ProfilePoint{});
                                 ioprf = Ioprf{};
                                 return st;
                               });
}

int readprf(int unit, int point, ProfilePoint& p) {
  const int k = record_of(point);
  std::string_view b = read_buffer();
  // Points still in the write block are read from there, because the file does not yet hold them.
  if (in_write_block(k)) {
    b = std::string_view(write_block().bytes)
            .substr(static_cast<std::size_t>(k - ioprf.write_record) * kRecordBytes, kRecordBytes);
  } else if (k != ioprf.read_record) {
    std::string bytes;
    const int st = runtime::units().read_direct(unit, k, bytes);
    if (st != runtime::kIoOk) {
      // Clearing read_record stops a failed read from being taken as buffered.
      ioprf.read_record = 0;
      transfer_error(" **** Profile read error on record ", k, st, unit);
    }
    read_buffer() = bytes;
    b = read_buffer();
    ioprf.read_record = k;
  }
  const std::size_t w = first_word_of(point);
  p.code = runtime::get_int_word(b, w);
  p.position = runtime::get_float_word(b, w + 1);
  p.observed = runtime::get_float_word(b, w + 2);
  p.calculated = runtime::get_float_word(b, w + 3);
  p.incident = runtime::get_float_word(b, w + 4);
  p.background = runtime::get_float_word(b, w + 5);
  p.weight = runtime::get_float_word(b, w + 6);
  p.width = runtime::get_float_word(b, w + 7);
  const std::int32_t range = runtime::get_int_word(b, w + 8);
  // With base B, first 12 and last 15 are stored as 15 * B + 12 and read back as the remainder 12
  // and the quotient 15.
  p.first = range % kPrfReflectionBase;
  p.last = range / kPrfReflectionBase;
  return 0;
}

int readprf(int unit, int point, int& code, float& position, float& observed, float& calculated,
            float& incident, float& background, float& weight, float& width, int& first, int& last) {
  ProfilePoint p;
  readprf(unit, point, p);
  code = p.code;
  position = p.position;
  observed = p.observed;
  calculated = p.calculated;
  incident = p.incident;
  background = p.background;
  weight = p.weight;
  width = p.width;
  first = p.first;
  last = p.last;
  return 0;
}

int writprf(int unit, int point, const ProfilePoint& p) {
  if (point <= 0) {
    flush_write_buffer(unit);
    ioprf.read_record = 0;
    return 0;
  }
  const int k = record_of(point);
  if (!in_write_block(k)) {
    const bool next = ioprf.write_records > 0 && k == ioprf.write_record + ioprf.write_records;
    // A record that comes right after the block extends it until kPrfWriteBlock records; any other
    // record writes the block first and starts a new one.
    if (!next || ioprf.write_records >= kPrfWriteBlock) flush_write_buffer(unit);
    take_into_block(unit, k);
  }
  std::string& b = write_block().bytes;
  const std::size_t w = static_cast<std::size_t>(k - ioprf.write_record) * kPrfWords + first_word_of(point);
  runtime::put_word(b, w, static_cast<std::int32_t>(p.code));
  runtime::put_word(b, w + 1, p.position);
  runtime::put_word(b, w + 2, p.observed);
  runtime::put_word(b, w + 3, p.calculated);
  runtime::put_word(b, w + 4, p.incident);
  runtime::put_word(b, w + 5, p.background);
  runtime::put_word(b, w + 6, p.weight);
  runtime::put_word(b, w + 7, p.width);
  // The product is formed in 64 bits and then stored in the 32-bit word.
  const std::int64_t range = static_cast<std::int64_t>(p.last) * kPrfReflectionBase + p.first;
  runtime::put_word(b, w + 8, static_cast<std::int32_t>(range));
  return 0;
}

int writprf(int unit, int point, int code, float position, float observed, float calculated, float incident,
            float background, float weight, float width, int first, int last) {
  return writprf(
      unit, point,
      ProfilePoint{code, position, observed, calculated, incident, background, weight, width, first, last});
}

}  // namespace powder
