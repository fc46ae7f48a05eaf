/*
 * Keeps the table of open units, each mapping a unit number to a C stream with its access, form,
 * record length and allowed directions. The constructor opens the three terminal units on the
 * standard streams, and units() holds the single table. open turns status and action words into
 * open(2) flags and wraps the descriptor with fdopen; the read and write methods then work on
 * formatted lines, length-framed unformatted records, or fixed-length direct records. The
 * last_write and open_line flags carry state between calls: a switch from writing to reading
 * repositions the stream first, and a line left open is ended at rewind or close.
 */
#include "units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "text.h"

namespace runtime {

namespace {

// Names arrive blank-padded, so "HEAD.wrl   " opens HEAD.wrl; trailing NULs are dropped as well.
std::string trimmed_name(std::string_view name) { return std::string(rtrim(name)); }

}  // namespace

struct Units::Open {
  FILE* fp = nullptr;
  // close_all, rewind and is_file_open skip records with owned false; close tells the terminals
  // apart by their unit number instead.
  bool owned = true;  // false for the terminal streams
  std::string name;
  Access access = Access::sequential;
  Form form = Form::formatted;
  int recl = 0;
  bool can_read = true;
  bool can_write = true;
  // A scratch record has an empty name and is never unlinked by a DELETE close; tmpfile removes
  // the file itself once it is closed.
  bool scratch = false;
  // For a sequential file: whether the last operation wrote (a read then must reposition first).
  bool last_write = false;
  // The last line written without its line end ('$'): the next write continues it.
  bool open_line = false;
};

// The terminal records start with empty names and owned false: stdin may only be read, stdout and
// stderr may only be written.
Units::Units() {
  auto* in = new Open{stdin, false, "", Access::sequential, Form::formatted, 0, true, false};
  auto* out = new Open{stdout, false, "", Access::sequential, Form::formatted, 0, false, true};
  auto* err = new Open{stderr, false, "", Access::sequential, Form::formatted, 0, false, true};
  open_[kUnitIn] = in;
  open_[kUnitOut] = out;
  open_[kUnitError] = err;
}

// close_all deletes and erases every owned record, so only the terminal records are left for this
// loop to delete.
Units::~Units() {
  close_all();
  for (auto& [unit, o] : open_) delete o;
}

Units::Open* Units::find(int unit) {
  auto it = open_.find(unit);
  return it == open_.end() ? nullptr : it->second;
}

const Units::Open* Units::find(int unit) const {
  auto it = open_.find(unit);
  return it == open_.end() ? nullptr : it->second;
}

// Returns kIoOk, a kIo code, or the errno of the system call that failed; on any failure the
// record is deleted and the unit stays unopened.
int Units::open(int unit, const OpenOptions& o) {
  if (unit == kUnitIn || unit == kUnitOut || unit == kUnitError) return kIoUnitInUse;
  const std::string status = trimmed_name(o.status);
  const bool scratch = equals_upper(status, "SCRATCH");
  std::string name = trimmed_name(o.file);
  // Reopening unit 21 on "A.DAT" while A.DAT is open there returns kIoOk and leaves the stream as
  // it is; "B.DAT" or a SCRATCH status returns kIoUnitInUse.
  if (Open* existing = find(unit)) {
    // Reopening the same file on its own unit changes nothing; another file needs a close first.
    if (!scratch && existing->name == name) return kIoOk;
    return kIoUnitInUse;
  }
  // Direct offsets are (rec-1)*recl, so recl must be positive.
  if (o.access == Access::direct && o.recl <= 0) return kIoBadStatus;
  if (!scratch && name.empty()) return ENOENT;

  int flags = 0;
  // OLD adds no flag, so a missing file fails with ENOENT; NEW fails with EEXIST when the file
  // exists; UNKNOWN or a blank status creates the file when it is missing; REPLACE empties it.
  // Status words match in any case.
  if (equals_upper(status, "OLD")) {
  } else if (equals_upper(status, "NEW")) {
    flags |= O_CREAT | O_EXCL;
  } else if (equals_upper(status, "UNKNOWN") || status.empty()) {
    flags |= O_CREAT;
  } else if (equals_upper(status, "REPLACE")) {
    flags |= O_CREAT | O_TRUNC;
  } else if (!scratch) {
    return kIoBadStatus;
  }

  auto* rec = new Open;
  rec->name = scratch ? std::string() : name;
  rec->access = o.access;
  rec->form = o.form;
  rec->recl = o.recl;
  rec->scratch = scratch;
  if (scratch) {
    rec->fp = std::tmpfile();
    if (!rec->fp) {
      // errno may be 0 when the library set none; EIO is returned then, so a failure is never
      // reported as 0.
      int e = errno ? errno : EIO;
      delete rec;
      return e;
    }
  } else {
    int fd = -1;
    Action action = o.action;
    // The descriptor is closed on exec; mode 0666 is reduced by the umask when the file is
    // created.
    auto try_open = [&](int mode) { fd = ::open(name.c_str(), flags | mode | O_CLOEXEC, 0666); };
    switch (action) {
      case Action::read:
        try_open(O_RDONLY);
        rec->can_write = false;
        break;
      case Action::write:
        try_open(O_WRONLY);
        rec->can_read = false;
        break;
      case Action::readwrite:
        try_open(O_RDWR);
        break;
      // With no action, read-write is tried first, and only a refusal by permission or by a
      // read-only file system falls back to read-only; any other error, such as ENOENT, is
      // returned.
      case Action::unspecified:
        try_open(O_RDWR);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
          try_open(O_RDONLY);
          rec->can_write = false;
        }
        break;
    }
    if (fd < 0) {
      int e = errno ? errno : EIO;
      delete rec;
      return e;
    }
    struct stat st {};
    // A read-only open of a folder succeeds, so fstat catches it here.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      delete rec;
      return EISDIR;
    }
    // A write-only record gets "wb", which fdopen does not use to truncate the file, since the
    // descriptor is already open.
    const char* mode = rec->can_read && rec->can_write ? "r+b" : rec->can_read ? "rb" : "wb";
    rec->fp = fdopen(fd, mode);
    if (!rec->fp) {
      int e = errno ? errno : EIO;
      ::close(fd);
      delete rec;
      return e;
    }
  }
  // Append is honoured only for sequential access; last_write makes the first read reposition
  // itself, as it would after any write.
  if (o.append && o.access == Access::sequential) {
    std::fseek(rec->fp, 0, SEEK_END);
    rec->last_write = true;
  }
  open_[unit] = rec;
  return kIoOk;
}

// The terminal units are only flushed and never closed. Closing an unopened unit is not an error.
// The record is freed even when fclose fails, and an unlink error is reported only when fclose
// succeeded.
int Units::close(int unit, std::string_view status) {
  if (unit == kUnitIn || unit == kUnitOut || unit == kUnitError) {
    flush(unit);
    return kIoOk;
  }
  Open* o = find(unit);
  if (!o) return kIoOk;
  int result = kIoOk;
  // A line written with '$' gets its line end, so the file never ends in the middle of a line.
  if (o->open_line && o->can_write) std::fputc('\n', o->fp);
  if (std::fclose(o->fp) != 0) result = errno ? errno : EIO;
  if (!o->scratch && equals_upper(trimmed_name(status), "DELETE")) {
    if (::unlink(o->name.c_str()) != 0 && result == kIoOk) result = errno;
  }
  delete o;
  open_.erase(unit);
  return result;
}

bool Units::is_open(int unit) const {
  return find(unit) != nullptr;
}

std::string Units::name(int unit) const {
  const Open* o = find(unit);
  return o ? o->name : std::string();
}

std::optional<Access> Units::access(int unit) const {
  const Open* o = find(unit);
  if (!o) return std::nullopt;
  return o->access;
}

int Units::recl(int unit) const {
  const Open* o = find(unit);
  return o ? o->recl : 0;
}

namespace {
bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

// Files are matched by device and inode, so another spelling or a link to an open file counts; a
// name that does not exist gives false.
bool Units::is_file_open(const std::string& file) const {
  struct stat want {};
  if (::stat(trimmed_name(file).c_str(), &want) != 0) return false;
  for (const auto& [unit, o] : open_) {
    if (!o->owned || o->scratch) continue;
    struct stat have {};
    if (fstat(fileno(o->fp), &have) == 0 && same_identity(have, want)) return true;
  }
  return false;
}

// With recl 80, record 3 is read from offset 160. A short read at the end of the file keeps the
// partial bytes only when allow_short is set and at least one byte came; otherwise bytes is
// emptied and kIoEnd is returned.
int Units::read_direct(int unit, int rec, std::string& bytes, bool allow_short) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::direct || !o->can_read) return kIoWrongAccess;
  if (rec < 1) return kIoBadRecord;
  const long long offset = static_cast<long long>(rec - 1) * o->recl;
  if (fseeko(o->fp, offset, SEEK_SET) != 0) return errno ? errno : EIO;
  bytes.assign(static_cast<std::size_t>(o->recl), '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), o->fp);
  if (std::ferror(o->fp)) {
    std::clearerr(o->fp);
    return EIO;
  }
  // Clearing the end-of-file state lets a later call read another record.
  std::clearerr(o->fp);
  if (got == bytes.size()) return kIoOk;
  if (allow_short && got > 0) {
    bytes.resize(got);
    return kIoOk;
  }
  bytes.clear();
  return kIoEnd;
}

// Data shorter than recl is padded with blanks when formatted and with NULs otherwise: "AB" at
// recl 8 becomes "AB" plus six blanks. Data longer than recl is refused. Each record is flushed at
// once, so a write error shows up in this call.
int Units::write_direct(int unit, int rec, std::string_view data) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::direct || !o->can_write) return kIoWrongAccess;
  if (rec < 1) return kIoBadRecord;
  if (static_cast<int>(data.size()) > o->recl) return kIoRecordLength;
  std::string record(data);
  record.resize(static_cast<std::size_t>(o->recl), o->form == Form::formatted ? ' ' : '\0');
  const long long offset = static_cast<long long>(rec - 1) * o->recl;
  if (fseeko(o->fp, offset, SEEK_SET) != 0) return errno ? errno : EIO;
  if (std::fwrite(record.data(), 1, record.size(), o->fp) != record.size()) {
    std::clearerr(o->fp);
    return errno ? errno : EIO;
  }
  if (std::fflush(o->fp) != 0) return errno ? errno : EIO;
  return kIoOk;
}

int Units::read_line(int unit, std::string& line) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::formatted || !o->can_read) return kIoWrongAccess;
  // Flushing stdout before reading stdin makes a prompt visible before the program waits for
  // input.
  if (unit == kUnitIn) flush(kUnitOut);
  // C requires a positioning call between output and input on a stream open for update; the seek
  // to the current position meets that rule without moving.
  if (o->last_write) {
    std::fseek(o->fp, 0, SEEK_CUR);
    o->last_write = false;
  }
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getc(o->fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  // A last line with no line end is still returned with kIoOk; only an end of file before any
  // character gives kIoEnd.
  if (c == EOF) {
    if (std::ferror(o->fp)) {
      std::clearerr(o->fp);
      return EIO;
    }
    std::clearerr(o->fp);  // a terminal may be read again after an end of file
    if (!any) return kIoEnd;
  }
  // Dropping a final carriage return makes a CRLF file read like an LF one.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return kIoOk;
}

int Units::write_line(int unit, std::string_view text, bool advance) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::formatted || !o->can_write) return kIoWrongAccess;
  // This is the same repositioning rule, applied for a switch from reading to writing.
  if (o->can_read && !o->last_write) std::fseek(o->fp, 0, SEEK_CUR);
  o->last_write = true;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), o->fp) != text.size()) return EIO;
  if (advance && std::fputc('\n', o->fp) == EOF) return EIO;
  // Set even for empty text, so close or rewind later ends the open line.
  o->open_line = !advance;
  return kIoOk;
}

// A record is a 4-byte little-endian length, the bytes, then the same four length bytes again:
// "ABC" is stored as 03 00 00 00 'A' 'B' 'C' 03 00 00 00. The trailing length is read but not
// compared with the leading one.
int Units::read_record(int unit, std::string& bytes) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::unformatted || !o->can_read) return kIoWrongAccess;
  if (o->last_write) {
    std::fseek(o->fp, 0, SEEK_CUR);
    o->last_write = false;
  }
  unsigned char head[4];
  std::size_t got = std::fread(head, 1, 4, o->fp);
  if (got == 0) {
    std::clearerr(o->fp);
    return kIoEnd;
  }
  if (got < 4) return kIoEnd;
  const std::uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  // A length above 2^30 is refused before any memory is allocated for it.
  if (n > (1u << 30)) return kIoRecordLength;
  bytes.assign(n, '\0');
  // A record cut short by the end of the file reads as an end of file.
  if (std::fread(bytes.data(), 1, n, o->fp) != n || std::fread(head, 1, 4, o->fp) != 4) {
    std::clearerr(o->fp);
    return kIoEnd;
  }
  return kIoOk;
}

int Units::write_record(int unit, std::string_view bytes) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::unformatted || !o->can_write) return kIoWrongAccess;
  if (o->can_read && !o->last_write) std::fseek(o->fp, 0, SEEK_CUR);
  o->last_write = true;
  const auto n = static_cast<std::uint32_t>(bytes.size());
  const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  // A failed write here can leave part of the record in the file.
  if (std::fwrite(head, 1, 4, o->fp) != 4 || std::fwrite(bytes.data(), 1, n, o->fp) != n ||
      std::fwrite(head, 1, 4, o->fp) != 4)
    return EIO;
  return kIoOk;
}

// Terminal units are left as they are. An open line is ended and the stream flushed before the
// seek, so the next read starts at byte 0 with no further repositioning.
int Units::rewind(int unit) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (!o->owned) return kIoOk;
  if (o->open_line && o->can_write) std::fputc('\n', o->fp);
  o->open_line = false;
  std::fflush(o->fp);
  if (std::fseek(o->fp, 0, SEEK_SET) != 0) return errno ? errno : EIO;
  o->last_write = false;
  return kIoOk;
}

long long Units::size(int unit) const {
  const Open* o = find(unit);
  if (!o) return -1;
  // The flush makes buffered bytes count in the size; -1 means the unit is not open or fstat
  // failed.
  std::fflush(o->fp);
  struct stat st {};
  if (fstat(fileno(o->fp), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

void Units::flush(int unit) {
  if (Open* o = find(unit)) std::fflush(o->fp);
}

// The old output stream is flushed first, so pending output reaches its earlier target. A null
// pointer restores the standard stream. The open-line state is cleared without a line end being
// written.
void Units::set_terminal(std::FILE* in, std::FILE* out) {
  flush(kUnitOut);
  find(kUnitIn)->fp = in ? in : stdin;
  find(kUnitOut)->fp = out ? out : stdout;
  find(kUnitOut)->open_line = false;
}

void Units::flush_all() {
  for (auto& [unit, o] : open_) std::fflush(o->fp);
}

void Units::close_all() {
  // The units are collected first because close erases from open_, which would invalidate the
  // loop's iterator. KEEP means no file is deleted.
  std::vector<int> to_close;
  for (auto& [unit, o] : open_) {
    if (o->owned) to_close.push_back(unit);
  }
  for (int unit : to_close) close(unit, "KEEP");
  flush_all();
}

// Built on first call and destroyed at program exit, when its destructor closes every owned unit.
Units& units() {
  static Units table;
  return table;
}

bool file_exists(std::string_view name) {
  struct stat st {};
  return ::stat(trimmed_name(name).c_str(), &st) == 0;
}

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa {}, sb {};
  // Gives false when either name does not exist.
  if (::stat(trimmed_name(a).c_str(), &sa) != 0 || ::stat(trimmed_name(b).c_str(), &sb) != 0) return false;
  return same_identity(sa, sb);
}

long long file_size(std::string_view name) {
  struct stat st {};
  if (::stat(trimmed_name(name).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// Stores a 32-bit little-endian word, growing the buffer with NULs as needed: put_word(b, 1, 258)
// on an empty b gives 8 bytes, with bytes 4 to 7 set to 02 01 00 00.
void put_word(std::string& bytes, std::size_t word_index, std::int32_t value) {
  if (bytes.size() < 4 * (word_index + 1)) bytes.resize(4 * (word_index + 1), '\0');
  const auto u = static_cast<std::uint32_t>(value);
  for (int k = 0; k < 4; ++k) bytes[4 * word_index + k] = static_cast<char>((u >> (8 * k)) & 0xFF);
}

void put_word(std::string& bytes, std::size_t word_index, float value) {
  // The float's bit pattern is stored unchanged.
  put_word(bytes, word_index, std::bit_cast<std::int32_t>(value));
}

std::int32_t get_int_word(std::string_view bytes, std::size_t word_index) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) {
    const std::size_t i = 4 * word_index + k;
    // Bytes past the end read as 0, so a short buffer gives a value instead of an error.
    const std::uint32_t b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    u |= b << (8 * k);
  }
  return static_cast<std::int32_t>(u);
}

float get_float_word(std::string_view bytes, std::size_t word_index) {
  return std::bit_cast<float>(get_int_word(bytes, word_index));
}

}  // namespace runtime
