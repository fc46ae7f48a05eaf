#include "cryst/reflection_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/records/compact.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/files/move_aside.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace cryst {

namespace {

constexpr int kValueLength = 68;
// Below this sum of |h|+|k|+|l| the first record's indices are taken as integers; reals read as integers
// give bit patterns far above it.
constexpr std::int64_t kIntegerIndexBound = 10000;

// How the open file stores its indices (1 integers, 0 reals), and the indices of the last successful
// test, which decide for a file whose first record cannot be read.
struct IndexTest {
  int ihkl = 0;
  std::array<std::int32_t, 3> last{};
};
IndexTest& index_test() {
  static IndexTest state;
  return state;
}

int ihkl_of(const std::array<std::int32_t, 3>& hkl) {
  // The sum in 64 bits: |h| of a real index read as an integer can be 2^31 (minus zero).
  std::int64_t sum = 0;
  for (std::int32_t v : hkl) sum += std::llabs(static_cast<long long>(v));
  return sum < kIntegerIndexBound ? 1 : 0;
}

std::string hst_item(int histogram, const char* item) {
  return runtime::hstkey(histogram) + item;
}

// While rewrite_refs_beside works on a reflection file: its name, and the copy opened in its place.
struct Rewrite {
  std::string file;
  std::string copy;
};
Rewrite& rewrite() {
  static Rewrite state;
  return state;
}

// Creates (deleting an old file first) or opens the file for direct unformatted access; a failure ends
// the run through flgchk.
void open_refs_file(const std::string& name, int new_file, int& iunit, int nrecl) {
  runtime::getunit(iunit);
  runtime::OpenOptions o;
  o.file = name == rewrite().file && !rewrite().copy.empty() ? rewrite().copy : name;
  o.access = runtime::Access::direct;
  o.form = runtime::Form::unformatted;
  o.recl = runtime::reclen(nrecl);
  if (new_file != 0) {
    // An old file goes first: what the door's open of the name holds, and only while the name still
    // leads to it (never decided by a look at the name).
    const int held = runtime::open_by_role(o.file, runtime::FileRole::record, O_PATH);
    if (held >= 0) {
      struct stat st {};
      if (::fstat(held, &st) == 0) (void)runtime::remove_as_looked_at(o.file, st.st_dev, st.st_ino);
      ::close(held);
    }
    o.status = "NEW";
  } else {
    o.status = "OLD";
  }
  const int status = runtime::units().open(iunit, o);
  if (status != runtime::kIoOk) runtime::flgchk(status, iunit);
}

[[noreturn]] void bad_reflen(int histogram, int nrecl) {
  runtime::write_unit(runtime::kUnitOut, "(A,I2,A,I6,A)",
                      {" *** ERROR - Histogram", histogram, " has a reflection record length of", nrecl,
                       " words; 3 to 40 are possible ***"});
  runtime::stop("", runtime::kStopFailed);
}

[[noreturn]] void bad_refid(int iref) {
  runtime::write_unit(
      runtime::kUnitOut, "(A,I12,A)",
      {" *** ERROR - Reflection id", iref, " is outside histograms 1-99 and records 1-99999 ***"});
  runtime::stop("", runtime::kStopFailed);
}

// Word range [first, last] (1-based) that mask bit b selects in a record of nrecl words; first > last
// when the bit selects nothing.
struct Range {
  int first;
  int last;
};
Range bit_words(int bit, int nrecl) {
  if (bit == 0) return {1, 3};
  if (bit <= 21) return {bit + 3, bit + 3};
  if (bit == 22) return {25, 27};
  if (bit == 23) return {28, 30};
  if (nrecl == 32) return bit == 24 ? Range{31, 31} : Range{32, 32};
  if (nrecl == 36) return bit == 24 ? Range{31, 33} : Range{34, 36};
  return {1, 0};
}

bool has_bit(int mask, int bit) {
  return ((static_cast<std::uint32_t>(mask) >> bit) & 1u) != 0;
}

// The buffer's indices as reals: converted from integers, or copied when the file holds reals.
void indices_out(bool integers, RefWords& fields) {
  const RefsFileOpen& b = refs_file_open();
  for (std::size_t i = 0; i < 3; ++i)
    fields[i] = integers ? RefWord(static_cast<float>(b.buf[i].integer())) : b.buf[i];
}

}  // namespace

RefsFileOpen& refs_file_open() {
  static RefsFileOpen block;
  return block;
}

std::string refs_file_name(int iuexp, char letter, int histogram) {
  return runtime::side_file(runtime::experiment_file_of(iuexp),
                            std::string(1, letter) + runtime::fmt("(I2.2)", {histogram}));
}

namespace {

// Whether opnrefs opens the merged file NAME.Mnn for histogram ihst.
bool merged_file(int iuexp, int ihst) {
  std::string nrefm(kValueLength, ' ');
  return !refs_file_open().raw_only && runtime::readexp(iuexp, hst_item(ihst, " NREFM"), nrefm) == 0;
}

}  // namespace

void opnrefs(int iuexp, int new_file, int& iunit, int ihst, int& nrecl, int& ihkl) {
  std::string value(kValueLength, ' ');
  const std::string reflen_key = hst_item(ihst, "REFLEN");
  const bool reflen_missing = runtime::readexp(iuexp, reflen_key, value) != 0;
  const bool merged = merged_file(iuexp, ihst);
  // A new file takes 36 words whatever the old length record says, so that record is read only for an
  // existing file.
  int reflen = kSingleCrystalRefWords;
  if (!reflen_missing && !merged && new_file == 0 &&
      runtime::read_format("(I5)", value, {reflen}) != runtime::kIoOk)
    runtime::badfield(value, "(I5)");
  nrecl = merged ? kMergedRefWords : reflen;
  if (new_file != 0 && !merged) nrecl = kSingleCrystalRefWords;
  // The buffer holds 40 words and the indices need 3; any other length cannot be a reflection file.
  if (nrecl < 3 || nrecl > kRefBufferWords) bad_reflen(ihst, nrecl);

  open_refs_file(refs_file_name(iuexp, merged ? 'M' : 'S', ihst), new_file, iunit, nrecl);
  if (!merged && (new_file != 0 || reflen_missing))
    runtime::writexp(iuexp, reflen_key, runtime::fmt("(I5)", {nrecl}));

  IndexTest& t = index_test();
  ihkl = 0;
  if (new_file == 0) {
    std::string bytes;
    const int status = runtime::units().read_direct(iunit, 1, bytes);
    if (status == runtime::kIoOk) {
      for (std::size_t i = 0; i < 3; ++i) t.last[i] = runtime::get_int_word(bytes, i);
    } else if (status != runtime::kIoEnd) {
      // Indices decoded from a record that could not be read would be garbage.
      runtime::flgchk(status, iunit);
    }
    ihkl = ihkl_of(t.last);
  }
}

int write_refs_whole(int iuexp, int ihst, const std::function<int()>& fill, RefFileKind kind) {
  const bool powder = kind == RefFileKind::powder;
  const int nrecl = powder ? kPowderRefWords : kSingleCrystalRefWords;
  RefsFileOpen& b = refs_file_open();
  if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
  b.ihst = 0;
  // The open-file state names the scratch file only while fill runs, also when a stop ends it.
  struct Release {
    ~Release() { refs_file_open().ihst = 0; }
  } release;
  runtime::OpenOptions o;
  o.access = runtime::Access::direct;
  o.form = runtime::Form::unformatted;
  o.recl = runtime::reclen(nrecl);
  const int status =
      runtime::write_beside(refs_file_name(iuexp, powder ? 'R' : 'S', ihst), "", o, [&](int unit) {
        b.iunit = unit;
        b.nrecl = nrecl;
        b.ihst = ihst;
        index_test().ihkl = powder ? 1 : 0;
        const int st = fill();
        b.ihst = 0;
        return st;
      });
  return status;
}

void write_reflen(int iuexp, int ihst) {
  runtime::writexp(iuexp, hst_item(ihst, "REFLEN"), runtime::fmt("(I5)", {kSingleCrystalRefWords}));
}

int rewrite_refs_beside(int iuexp, int ihst, const std::function<int()>& work) {
  RefsFileOpen& b = refs_file_open();
  if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
  b.ihst = 0;
  Rewrite& r = rewrite();
  r.file = refs_file_name(iuexp, merged_file(iuexp, ihst) ? 'M' : 'S', ihst);
  // Whatever ends the work, the copy is closed and the file's name means the file again; the copy
  // stays only to be put in place.
  struct Release {
    bool keep = false;
    ~Release() {
      RefsFileOpen& b = refs_file_open();
      if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
      b.ihst = 0;
      if (!keep && !rewrite().copy.empty()) runtime::discard_beside(rewrite().copy);
      rewrite() = Rewrite{};
    }
  } release;
  {
    int unit = 0;
    runtime::getunit(unit);
    runtime::OpenOptions o;
    o.access = runtime::Access::direct;
    o.form = runtime::Form::unformatted;
    o.recl = runtime::reclen(kSingleCrystalRefWords);
    // The file is read before anything is made beside it: one that cannot be read (missing, a folder,
    // no read permission) fails as a read of it, not as a replacement that its kind refuses.
    runtime::OpenOptions probe = o;
    probe.file = r.file;
    probe.status = "OLD";
    probe.action = runtime::Action::read;
    int status = runtime::units().open(unit, probe);
    if (status != runtime::kIoOk) return status;
    runtime::units().close(unit);
    status = runtime::create_scratch(unit, r.file, "", o);
    if (status != runtime::kIoOk) return status;
    runtime::units().close(unit);
    r.copy = o.file;
    status = runtime::copy_into(r.copy, r.file);
    if (status != runtime::kIoOk) return status;
  }
  int status = work();
  if (b.ihst > 0 && status == runtime::kIoOk) status = runtime::units().close(b.iunit, "KEEP");
  if (status != runtime::kIoOk) return status;
  b.ihst = 0;
  release.keep = true;
  return runtime::place_beside(r.copy, r.file);
}

void opnrefp(int iuexp, int new_file, int& iunit, int ihst, int& nrecl) {
  nrecl = kPowderRefWords;
  open_refs_file(refs_file_name(iuexp, 'R', ihst), new_file, iunit, nrecl);
}

int refs_select(int iuexp, int iref, RefFileKind kind, int new_file) {
  const int histogram = iref / kRefIdBase;
  const int rec = iref - histogram * kRefIdBase;
  // A bad id would address record 0 or a negative record, or another histogram's file.
  if (histogram < 1 || histogram > kMaxRefHistogram || rec < 1 || rec > kMaxRefRecord) bad_refid(iref);
  RefsFileOpen& b = refs_file_open();
  if (histogram != b.ihst) {
    if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
    b.ihst = 0;
    if (kind == RefFileKind::powder) {
      opnrefp(iuexp, new_file, b.iunit, histogram, b.nrecl);
      index_test().ihkl = 1;  // powder files hold integer indices
    } else {
      opnrefs(iuexp, new_file, b.iunit, histogram, b.nrecl, index_test().ihkl);
    }
    b.ihst = histogram;
  }
  return rec;
}

void refs_append_buffer(std::string& bytes) {
  const RefsFileOpen& b = refs_file_open();
  const std::size_t first = bytes.size() / 4;
  bytes.reserve(bytes.size() + static_cast<std::size_t>(runtime::reclen(b.nrecl)));
  for (int w = 0; w < b.nrecl; ++w)
    runtime::put_word(bytes, first + static_cast<std::size_t>(w), b.buf[static_cast<std::size_t>(w)].bits);
}

int refs_write_buffer(int rec) {
  std::string bytes;
  refs_append_buffer(bytes);
  return runtime::units().write_direct(refs_file_open().iunit, rec, bytes);
}

namespace {

// The words of one whole record (nrecl words from bytes) into the shared buffer.
void fill_buffer(std::string_view bytes) {
  RefsFileOpen& b = refs_file_open();
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(b.buf.data(), bytes.data(), 4 * static_cast<std::size_t>(b.nrecl));  // the file's own order
  } else {
    for (int w = 0; w < b.nrecl; ++w)
      b.buf[static_cast<std::size_t>(w)] = RefWord(runtime::get_int_word(bytes, static_cast<std::size_t>(w)));
  }
}

// What redrefp or redrefs returns for a mask from the buffer of the open file: the indices (as reals,
// converted when the file holds integers) and the words of mask bits 1 to the kind's last bit.
struct FieldsOfMask {
  bool indices = false;
  bool integer_indices = false;
  int count = 0;
  std::array<std::uint8_t, kRefBufferWords> words{};  // 0-based word numbers
};
FieldsOfMask fields_of_mask(RefFileKind kind, int mask) {
  const RefsFileOpen& b = refs_file_open();
  FieldsOfMask m;
  m.indices = has_bit(mask, 0);
  // A merged file's 22 words end with bit 19.
  const int last = kind == RefFileKind::powder ? 15 : b.nrecl > kMergedRefWords ? 25 : 19;
  m.integer_indices = kind == RefFileKind::powder || index_test().ihkl == 1;
  for (int bit = 1; bit <= last; ++bit) {
    if (!has_bit(mask, bit)) continue;
    const Range r = bit_words(bit, b.nrecl);
    for (int w = r.first; w <= r.last; ++w)
      m.words[static_cast<std::size_t>(m.count++)] = static_cast<std::uint8_t>(w - 1);
  }
  return m;
}
void fields_out(const FieldsOfMask& m, RefWords& fields) {
  const RefsFileOpen& b = refs_file_open();
  if (m.indices) indices_out(m.integer_indices, fields);
  for (int k = 0; k < m.count; ++k) {
    const std::size_t w = m.words[static_cast<std::size_t>(k)];
    fields[w] = b.buf[w];
  }
}

// Records read per block by redref_list.
constexpr int kListBlockRecords = 4096;

}  // namespace

int refs_read_buffer(int rec) {
  RefsFileOpen& b = refs_file_open();
  std::string bytes;
  const int status = runtime::units().read_direct(b.iunit, rec, bytes, true);
  if (status != runtime::kIoOk) return status;
  // A record that the end of the file cuts short is not the end of the list: the file is damaged.
  if (bytes.size() < static_cast<std::size_t>(runtime::reclen(b.nrecl))) return runtime::kIoShortRecord;
  fill_buffer(bytes);
  return runtime::kIoOk;
}

int wrtrefs(int iuexp, int iref, int mask, const RefWords& fields, int new_file) {
  const int rec = refs_select(iuexp, iref, RefFileKind::single_crystal, new_file);
  RefsFileOpen& b = refs_file_open();
  // Every field of the mask goes into the buffer, also words beyond the record length (not written).
  for (int bit = 0; bit <= 25; ++bit) {
    if (!has_bit(mask, bit)) continue;
    const Range r = bit_words(bit, b.nrecl);
    for (int w = r.first; w <= r.last; ++w)
      b.buf[static_cast<std::size_t>(w - 1)] = fields[static_cast<std::size_t>(w - 1)];
  }
  return refs_write_buffer(rec);
}

int redrefs(int iuexp, int iref, int mask, RefWords& fields) {
  const int rec = refs_select(iuexp, iref, RefFileKind::single_crystal, 0);
  const int status = refs_read_buffer(rec);
  if (status != runtime::kIoOk) return status;
  fields_out(fields_of_mask(RefFileKind::single_crystal, mask), fields);
  return runtime::kIoOk;
}

int redrefp(int iuexp, int iref, int mask, RefWords& fields) {
  const int rec = refs_select(iuexp, iref, RefFileKind::powder, 0);
  const int status = refs_read_buffer(rec);
  if (status != runtime::kIoOk) return status;
  fields_out(fields_of_mask(RefFileKind::powder, mask), fields);
  return runtime::kIoOk;
}

int redref_list(int iuexp, int ihst, int nref, bool downwards, int mask, RefFileKind kind,
                const std::function<void(int rec, const RefWords& fields)>& visit, int& failed) {
  failed = 0;
  if (nref < 1) return runtime::kIoOk;
  // More records than a histogram can have would run into the ids of the next histogram.
  const auto id = [&](int rec) {
    return static_cast<int>(std::clamp<long long>(
        1LL * ihst * kRefIdBase + rec, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  if (nref > kMaxRefRecord) bad_refid(id(nref));
  const int last = nref;
  // The first record's id opens the file, or stops the run when it names no histogram.
  refs_select(iuexp, id(downwards ? nref : 1), kind, 0);
  const RefsFileOpen& b = refs_file_open();
  const auto recl = static_cast<std::size_t>(runtime::reclen(b.nrecl));
  std::vector<char> block(recl * static_cast<std::size_t>(std::min(last, kListBlockRecords)));
  const FieldsOfMask of_mask = fields_of_mask(kind, mask);
  RefWords fields{};
  for (int done = 0; done < last;) {
    const int n = std::min(last - done, kListBlockRecords);
    // Records lo..lo+n-1, visited upwards or downwards.
    const int lo = downwards ? last - done - n + 1 : done + 1;
    std::size_t got = 0;
    const int status = runtime::units().read_direct_block(
        b.iunit, lo, std::span<char>(block.data(), recl * static_cast<std::size_t>(n)), got);
    for (int k = 0; k < n; ++k) {
      const int rec = downwards ? lo + n - 1 - k : lo + k;
      const std::size_t at = recl * static_cast<std::size_t>(rec - lo);
      if (status != runtime::kIoOk || at + recl > got) {
        failed = rec;
        if (status != runtime::kIoOk) return status;
        // Noted with the file's name and where it ends, for the caller to name it.
        runtime::units().note_read_fault(b.iunit, runtime::kIoEnd);
        // A record that the end of the file cuts short is not the end of the list: the file is damaged.
        return got > at ? runtime::kIoShortRecord : runtime::kIoEnd;
      }
      fill_buffer(std::string_view(block.data() + at, recl));
      fields_out(of_mask, fields);
      visit(rec, fields);
    }
    done += n;
  }
  return runtime::kIoOk;
}

}  // namespace cryst
