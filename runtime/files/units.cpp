#include "runtime/files/units.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/files/retry.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/unfinished.h"

namespace runtime {

namespace {

std::string trimmed_name(std::string_view name) { return std::string(rtrim(name)); }

// Direct-access records move by position (pread/pwrite on the descriptor), never through the stdio
// stream: a write is in the kernel when it returns, so a killed program leaves every record it wrote
// whole. Reads in ascending record order are served from a block read ahead; a write updates the
// block of its own unit and drops those of other units on the same file, so a read never returns bytes
// older than a direct-access write of this program.
constexpr std::size_t kReadAheadBytes = std::size_t{1} << 16;

// Sequential files only read get a larger stdio buffer, so a file read from start to end moves in large
// blocks. (Files written keep the default: what a killed run leaves behind stays as it was.)
constexpr std::size_t kReadBufferBytes = std::size_t{1} << 16;

// The block in which a run's part of an appended file is copied into it.
constexpr std::size_t kCopyBytes = std::size_t{1} << 16;

}  // namespace

struct Units::Open {
  Open() = default;
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  ~Open() {
    if (folder_fd >= 0) ::close(folder_fd);
  }
  // The folder that holds the file's name, held (OpenOptions::folder): a close with DELETE gives the name
  // up there.
  int folder_fd = -1;
  FILE* fp = nullptr;
  std::unique_ptr<char[]> buffer;  // fp's buffer (a file's unit): it outlasts fp
  bool owned = true;  // false for the terminal streams
  std::string name;
  Access access = Access::sequential;
  Form form = Form::formatted;
  int recl = 0;
  bool can_read = true;
  bool can_write = true;
  bool scratch = false;
  // For a sequential file: whether the last operation wrote (a read then must reposition first).
  bool last_write = false;
  // The last line written without its line end ('$'): the next write continues it.
  bool open_line = false;
  // The descriptor of fp; direct access: the file's identity, the read-ahead block (file bytes from
  // ahead_at), and the record last read (a read of the next one reads ahead).
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<char> ahead;
  long long ahead_at = 0;
  int last_rec = 0;
  // Direct access on a file that cannot seek (a device or FIFO written in place): where its next record
  // goes, since it takes them only in order, one after the other.
  long long stream_at = 0;
  std::string pad;  // a record padded to recl for writing
  // Sequential unformatted: the record begun and not yet ended, its length and the bytes not yet read.
  bool in_record = false;
  std::uint32_t record_length = 0;
  std::uint32_t record_left = 0;
  // The first error of a write, flush or seek; once set the file is given up (nothing more is written).
  int error = 0;
  // A write went through the unit (begun, buffered or not). Only then can a failed close have lost
  // anything of the run: a close of a file the run only read (opened for update or not) loses nothing.
  bool written = false;
  // A file opened for appending and written: the descriptor of the file itself (-1 for any other
  // file; fp then writes the run's part, gathered in a scratch file of its own), and whether the run
  // created the file.
  int target_fd = -1;
  bool append_created = false;
  // Where the open created that file (the name itself, or the final target of a link to nothing): the
  // place its walk held, held on.
  std::shared_ptr<const Place> created_in;
  // Where the walk of the name ended, when it followed no link: the place where a close with DELETE
  // gives the name up.
  std::shared_ptr<const Place> named_in;
  // Sequential formatted: the lines read since the open or the last rewind; unformatted: the records.
  long long lines_read = 0;
  long long records_read = 0;
  // The error was reported already (the run stopped on it).
  bool reported = false;
  // Where the run's part begins in the appended file, while the close holds the file locked after it
  // (-1: a file that cannot seek, a FIFO or a pipe, whose part cannot be taken back).
  off_t part_start = 0;
  // A scratch file: the file whose copy it holds (OpenOptions::copy_of), and the temporary folder it
  // was made in.
  std::string copy_of;
  std::string folder;
  // A terminal stream: the error of its first write or flush that failed, as the call gave it.
  int first_error = 0;
  // Its entry among the files the run writes (run_files), -1 for none; and whether the unit was opened
  // on a descriptor of a file the runtime holds (a scratch file of this run's).
  int run_file = -1;
  bool given = false;
  bool made_by_run = false;  // (OpenOptions::made_by_run)
  // The run's part goes to a regular file, which can take it back.
  bool appends_to_file = false;
  // What the open found (see regular_file), and whether the unit writes a new file beside the name the
  // user knows (a scratch file of write_beside, renamed into place once complete).
  bool regular = false;
  bool beside = false;
};

namespace {
// The run is ending unfinished (end_unfinished).
bool run_unfinished = false;
}  // namespace

void end_unfinished() {
  run_unfinished = true;
}

namespace {

// A part that the run added to a file when it closed the file's unit, and where it lies: the file
// (its name and identity), the part's first byte and the end of the file after it, and whether the
// run's own open created the file. A run that fails later takes such parts back.
struct AppendedPart {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t start = 0;
  off_t end = 0;
  bool created = false;
  // Where the open created it (a link's target), when it did: the place its walk held.
  std::shared_ptr<const Place> created_in;
};

// (Never destroyed: the unit table, closed as the program ends, may still look at it then.)
std::vector<AppendedPart>& appended_parts() {
  static auto* parts = new std::vector<AppendedPart>;
  return *parts;
}

// Notes the part just added to the file that fd holds, from start to the file's end (the file is
// still locked). Only a regular file can be cut back: a pipe or a device keeps what it was given.
void remember_part(const std::string& name, int fd, off_t start, bool created,
                   const std::shared_ptr<const Place>& created_in) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  appended_parts().push_back({name, st.st_dev, st.st_ino, start, st.st_size, created && created_in, created_in});
}

// The files the run writes (Units::run_files). (Never destroyed, as appended_parts.)
std::vector<RunFile>& run_files_table() {
  static auto* files = new std::vector<RunFile>;
  return *files;
}

// The entry of the file a unit writes, or nullptr.
RunFile* run_file_of(int index) {
  auto& files = run_files_table();
  return index >= 0 && static_cast<std::size_t>(index) < files.size() ? &files[static_cast<std::size_t>(index)]
                                                                      : nullptr;
}

// The entry of name written in way, made when there is none yet; its index.
int run_file_entry(const std::string& name, RunFile::Way way) {
  auto& files = run_files_table();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].name == name && files[i].way == way) return static_cast<int>(i);
  }
  RunFile f;
  f.name = name;
  f.way = way;
  files.push_back(std::move(f));
  return static_cast<int>(files.size() - 1);
}

// Reads up to n bytes at offset; returns the count (short only at the end of the file) or -errno.
long long pread_full(int fd, char* to, std::size_t n, long long offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = again([&] {
      return ::pread(fd, to + got, n - got, static_cast<off_t>(offset + static_cast<long long>(got)));
    });
    if (r < 0) return -(errno ? errno : EIO);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

// getc, made again when a signal interrupts the read (an interruption is no error).
int getc_retrying(FILE* fp) {
  for (;;) {
    errno = 0;
    const int c = std::getc(fp);
    if (c != EOF || !std::ferror(fp) || errno != EINTR) return c;
    std::clearerr(fp);
  }
}

// Reads n bytes: kIoOk, kIoEnd when the file ends first, or the error of the read (errno; a read that a
// signal interrupts is made again).
int fread_full(FILE* fp, void* to, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    errno = 0;
    got += std::fread(static_cast<char*>(to) + got, 1, n - got, fp);
    if (got == n) break;
    const bool failed = std::ferror(fp) != 0;
    const int e = errno;
    std::clearerr(fp);
    if (!failed) return kIoEnd;
    if (e != EINTR) return e ? e : EIO;
  }
  return kIoOk;
}

// Between reading and writing a stream is positioned where the last operation left it (what was written
// goes to the file, what was read ahead is given back). A stream without positions (a pipe, a terminal)
// has nothing to give back.
bool reposition(FILE* fp) {
  errno = 0;
  return std::fseek(fp, 0, SEEK_CUR) == 0 || errno == ESPIPE;
}

// Writes n bytes at offset, or where the descriptor stands for an offset below 0 (a file that cannot
// seek). Returns 0 or the error.
int pwrite_full(int fd, const char* from, std::size_t n, long long offset) {
  std::size_t put = 0;
  while (put < n) {
    const ssize_t r = offset < 0 ? again([&] { return ::write(fd, from + put, n - put); }) : again([&] {
      return ::pwrite(fd, from + put, n - put, static_cast<off_t>(offset + static_cast<long long>(put)));
    });
    if (r < 0) return errno ? errno : EIO;
    put += static_cast<std::size_t>(r);
  }
  return kIoOk;
}

// A file without a name in folder, for this run only (see open_unnamed). Returns its descriptor or -errno.
int nameless_file(const std::string& folder) {
  return open_unnamed(folder, 0600);
}

// A scratch file without a name for the part a run appends to a file: in the file's own folder where
// that file system allows it (so a full disk shows itself while the part is written), else in the
// temporary folder. Returns its descriptor or -errno.
int part_file(const std::string& name) {
  std::filesystem::path folder = std::filesystem::path(name).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = open_nameless(folder.string(), 0600);
  if (fd >= 0) return fd;
  return nameless_file(temporary_folder());
}

// The stream of a unit's file moves its bytes with calls that are made again when a signal interrupts
// them, and writes until every byte is in the file (a stream of the descriptor itself keeps an
// interrupted write as its error). A failed call leaves its errno for the caller. An interrupted close
// is not made again: the descriptor is gone.
int descriptor_of(void* cookie) { return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)); }

ssize_t stream_read(void* cookie, char* to, std::size_t n) {
  return again([&] { return ::read(descriptor_of(cookie), to, n); });
}

ssize_t stream_write(void* cookie, const char* from, std::size_t n) {
  std::size_t put = 0;
  while (put < n) {
    const ssize_t w = again([&] { return ::write(descriptor_of(cookie), from + put, n - put); });
    if (w <= 0) {
      if (w == 0) errno = EIO;
      break;  // short: the stream keeps the error, errno tells which
    }
    put += static_cast<std::size_t>(w);
  }
  return static_cast<ssize_t>(put);
}

int stream_seek(void* cookie, off64_t* at, int whence) {
  const off_t to = again([&] { return ::lseek(descriptor_of(cookie), static_cast<off_t>(*at), whence); });
  if (to < 0) return -1;
  *at = to;
  return 0;
}

int stream_close(void* cookie) {
  return closed(descriptor_of(cookie));
}

// The stream of fd for a unit; on failure fd is still open. Its buffer is the one stdio gives a stream
// of the descriptor (the file's block, at most BUFSIZ; by line on a terminal), a larger one for a
// sequential file only read.
FILE* unit_stream(int fd, const char* mode, bool read_only, std::unique_ptr<char[]>& buffer) {
  FILE* fp = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), mode,
                         {stream_read, stream_write, stream_seek, stream_close});
  if (!fp) return nullptr;
  std::size_t size = BUFSIZ;
  int kind = _IOFBF;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (st.st_blksize > 0 && st.st_blksize < BUFSIZ) size = static_cast<std::size_t>(st.st_blksize);
    if (!read_only && S_ISCHR(st.st_mode) && ::isatty(fd)) kind = _IOLBF;
  }
  if (read_only) size = kReadBufferBytes;
  buffer = std::make_unique<char[]>(size);
  std::setvbuf(fp, buffer.get(), kind, size);
  return fp;
}

// The standard output as unit 6 writes it: a stream of descriptor 1 whose writes are made again when a
// signal interrupts them, as every file's are (stdio's own stdout keeps an interrupted write as its
// error), buffered as stdio buffers stdout. Never closed: the end of the process flushes it.
FILE* standard_output() {
  static FILE* const out = [] {
    std::unique_ptr<char[]> buffer;
    FILE* fp = unit_stream(STDOUT_FILENO, "w", false, buffer);
    if (!fp) return stdout;
    (void)buffer.release();  // the stream's buffer lasts as long as the process
    return fp;
  }();
  return out;
}

// Takes the exclusive lock of the file that fd holds (every run that appends to it takes it while it
// appends), retrying an interrupted wait. A file system without locks is appended to without one.
int lock_file(int fd) {
  if (flock_retrying(fd, LOCK_EX) == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return kIoOk;
  return errno ? errno : EIO;
}

// Opens the place walked to for role as flags say; created := whether this very open made the file. A
// create that may take what is there (O_CREAT without O_EXCL) is made as a create with O_EXCL first and,
// where something is there, as an open of it: the open, not a look at the name, says who made the file.
int open_created(const Place& at, FileRole role, int flags, mode_t mode, bool& created) {
  created = false;
  if ((flags & O_CREAT) == 0) return open_place(at, role, flags, mode);
  if ((flags & O_EXCL) != 0) {
    const int fd = open_place(at, role, flags, mode);
    created = fd >= 0;
    return fd;
  }
  int fd = -EEXIST;
  for (int tries = 0; tries < 4 && (fd == -EEXIST || fd == -ENOENT); ++tries) {
    fd = open_place(at, role, flags | O_EXCL, mode);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    // Something is there (or a name it was made under went again at once): opened as it is.
    if (fd == -EEXIST) fd = open_place(at, role, flags & ~O_CREAT, mode);
  }
  return fd;
}

}  // namespace

Units::Units() {
  auto terminal = [](FILE* fp, bool can_read) {
    auto* t = new Open;
    t->fp = fp;
    t->fd = fileno(fp);
    t->owned = false;
    t->can_read = can_read;
    t->can_write = !can_read;
    return t;
  };
  open_[kUnitIn] = terminal(stdin, true);
  open_[kUnitOut] = terminal(standard_output(), false);
  open_[kUnitError] = terminal(stderr, false);
}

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

namespace {

// The flags of the open that status asks for (SCRATCH: none); false for a status no open knows.
bool status_flags(const std::string& status, bool scratch, int& flags) {
  flags = 0;
  if (equals_upper(status, "OLD")) {
  } else if (equals_upper(status, "NEW")) {
    // A new file is made here and nowhere else: no existing name, not even a link, is followed.
    flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  } else if (equals_upper(status, "UNKNOWN") || status.empty()) {
    flags |= O_CREAT;
  } else if (equals_upper(status, "REPLACE")) {
    flags |= O_CREAT | O_TRUNC;
  } else if (!scratch) {
    return false;
  }
  return true;
}

// Files read or written by record number are record files; a sequential text file appended to is a
// listing; any other is read (or written) as a stream of lines.
FileRole role_of(const OpenOptions& o, bool appending) {
  return o.role ? *o.role
         : o.access == Access::direct || o.form == Form::unformatted ? FileRole::record
         : appending                                                 ? FileRole::listing
                                                                     : FileRole::text_input;
}

}  // namespace

// The steps of Units::open, each deciding one thing of it (nested in Units: it reaches the unit's record).
struct Units::Opening {
  // A named file's open, as far as it has gone: the descriptor (-1, errno set, where it failed), where the
  // door's walk of the name ended (a new file: the name itself, no link followed), held for what the open
  // leads to (a file it created is given up there, never through the name again), and whether the open
  // created the file it appends to (said by its own create with O_EXCL, never by a look at the name).
  struct Named {
    const OpenOptions& o;
    const std::string& name;
    int flags;
    FileRole role;
    int given;  // the descriptor the unit opens on (the caller's, or a scratch file's of this run), or -1
    mode_t create_mode;
    int fd = -1;
    std::shared_ptr<Place> opened_in;
    bool appended_new = false;

    void open_for(Action action, bool appending, Open* rec);
    void try_open(int mode);
    void through_door(int mode);
    void on_callers_description(int mode);
    void on_held_file(int mode);
  };

  static int open_nameless(Open* rec, const OpenOptions& o);
  static int open_named(int unit, Open* rec, const OpenOptions& o, const std::string& status,
                        const std::string& name, int flags, bool appending);
  static int gather_appended_part(Open* rec, const Named& n);
  static void hold_folder_of_name(Open* rec, const OpenOptions& o, const Named& n);
  static int appended_open_failed(int unit, const std::string& name, Open* rec, int code);
  static void note_what_it_is(Open* rec, const OpenOptions& o, const std::string& name);
};

// The open with the mode the action asks (without one: for reading and writing where the file allows it,
// else for reading only); what the unit may not do is said in rec.
void Units::Opening::Named::open_for(Action action, bool appending, Open* rec) {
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
    case Action::unspecified:
      // A file the run appends to is opened by what it is (a FIFO for writing only).
      if (appending && given < 0) {
        opened_in = std::make_shared<Place>();
        fd = open_to_append(name, flags, create_mode, &appended_new, opened_in.get());
        if (fd < 0) {
          errno = -fd;
          fd = -1;
        }
        break;
      }
      try_open(O_RDWR);
      // A file the run appends to is written: one that may only be read is no listing or table of it.
      if (fd < 0 && !appending && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        try_open(O_RDONLY);
        rec->can_write = false;
      }
      break;
  }
}

void Units::Opening::Named::try_open(int mode) {
  if (given < 0) return through_door(mode);
  if (o.descriptor >= 0) return on_callers_description(mode);
  on_held_file(mode);
}

// The door resolves the name's links and judges what it opened by the file's role.
void Units::Opening::Named::through_door(int mode) {
  opened_in = std::make_shared<Place>();
  const int walked = walk_to(name, (flags & O_EXCL) == 0, *opened_in);
  fd = walked != 0  ? -walked
       : o.append ? open_created(*opened_in, role, flags | mode, create_mode, appended_new)
                  : open_place(*opened_in, role, flags | mode, create_mode);
  if (fd < 0) {
    errno = -fd;
    fd = -1;
  }
}

// The caller's own open file description (a duplicate of its descriptor), so that a lock the caller took
// on it lasts for as long as the unit is open, whatever becomes of the caller's descriptor. The
// description must allow what the unit asks.
void Units::Opening::Named::on_callers_description(int mode) {
  const int allowed = ::fcntl(given, F_GETFL);
  if (allowed < 0) return;
  const int have = allowed & O_ACCMODE;
  if (have != mode && have != O_RDWR) {
    errno = EACCES;
    return;
  }
  fd = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
  // A device or FIFO written in place has no start to go back to (ESPIPE): it is written on.
  if (fd >= 0 && again([&] { return ::lseek(fd, 0, SEEK_SET); }) != 0 && errno != ESPIPE) {
    const int e = errno ? errno : EIO;
    ::close(fd);
    fd = -1;
    errno = e;
  }
}

// A file of its own offset, but the very file the descriptor holds (never what the name refers to now).
void Units::Opening::Named::on_held_file(int mode) {
  const std::string self = "/proc/self/fd/" + std::to_string(given);
  fd = again([&] { return ::open(self.c_str(), mode | O_CLOEXEC); });
  if (fd >= 0 && (fd = keep_off_standard(fd)) < 0) {
    errno = -fd;
    fd = -1;
    return;
  }
  if (fd < 0 && errno == ENOENT) {
    fd = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && again([&] { return ::lseek(fd, 0, SEEK_SET); }) < 0) {
      const int e = errno;
      ::close(fd);
      fd = -1;
      errno = e;
    }
  }
}

// A SCRATCH unit: a nameless file in the temporary folder. Returns 0, or the error (rec given up).
int Units::Opening::open_nameless(Open* rec, const OpenOptions& o) {
  rec->copy_of = trimmed_name(o.copy_of);
  rec->folder = temporary_folder();
  rec->fd = nameless_file(rec->folder);
  if (rec->fd >= 0) rec->fp = unit_stream(rec->fd, "w+b", false, rec->buffer);
  if (!rec->fp) {
    int e = rec->fd < 0 ? -rec->fd : errno ? errno : EIO;
    if (rec->fd >= 0) ::close(rec->fd);
    delete rec;
    return e;
  }
  return 0;
}

// A unit of a named file (or of a descriptor that stands for it). Returns 0, or the error (noted where
// the user reads it, rec given up).
int Units::Opening::open_named(int unit, Open* rec, const OpenOptions& o, const std::string& status,
                               const std::string& name, int flags, bool appending) {
  const int given = o.descriptor >= 0 ? o.descriptor : scratch_descriptor(name);
  rec->given = given >= 0;
  rec->made_by_run = rec->given && o.made_by_run;
  const bool exact_mode = (flags & O_EXCL) != 0 && o.permissions >= 0;
  const mode_t create_mode = exact_mode ? static_cast<mode_t>(o.permissions & 0777) : 0666;
  Named n{o, name, flags, role_of(o, appending), given, create_mode, -1, nullptr, false};
  n.open_for(o.action, appending, rec);
  const bool writing =
      o.action == Action::write || o.action == Action::readwrite || (flags & (O_CREAT | O_TRUNC)) != 0;
  const bool reading = o.action == Action::read || equals_upper(status, "OLD");
  const char* verb = appending ? "open" : writing ? "write" : reading ? "read" : "open";
  if (n.fd < 0) {
    int e = errno ? errno : EIO;
    note_io_failure(e, unit, file_known_as(name), verb);
    delete rec;
    return e;
  }
  // The umask narrowed the bits at creation; the file was created here, so they are set as asked (on a
  // file system that keeps them).
  if (exact_mode && fchmod_where_kept(n.fd, n.create_mode) != 0) {
    const int e = errno ? errno : EIO;
    // The file this open created, given up in the folder its walk held while its name leads to it.
    door_step("unlink");
    if (n.opened_in) (void)remove_made_at(n.opened_in->dir, n.opened_in->leaf.c_str(), n.fd);
    ::close(n.fd);
    delete rec;
    return e;
  }
  int fd = n.fd;
  const char* mode = rec->can_read && rec->can_write ? "r+b" : rec->can_read ? "rb" : "wb";
  if (o.append && o.access == Access::sequential && rec->can_write) {
    const int part = gather_appended_part(rec, n);
    if (part < 0) return appended_open_failed(unit, name, rec, -part);
    fd = part;
    mode = "w+b";
  }
  rec->fd = fd;
  hold_folder_of_name(rec, o, n);
  rec->fp = unit_stream(fd, mode, o.access == Access::sequential && !rec->can_write, rec->buffer);
  if (!rec->fp) {
    int e = errno ? errno : EIO;
    ::close(fd);
    if (rec->target_fd >= 0) return appended_open_failed(unit, name, rec, e);
    note_io_failure(e, unit, file_known_as(name), verb);
    delete rec;
    return e;
  }
  return 0;
}

// What the run appends is gathered apart and added to the file whole when the unit is closed
// (append_part): runs that append to one file at once never write over or cut each other's parts, and
// a run that fails has nothing of its own in the file to take back. Returns the part's descriptor, or
// -the error.
int Units::Opening::gather_appended_part(Open* rec, const Named& n) {
  rec->target_fd = n.fd;
  struct stat target {};
  rec->appends_to_file = ::fstat(n.fd, &target) == 0 && S_ISREG(target.st_mode);
  rec->append_created = n.appended_new && n.opened_in;
  // Where the open created it: the place its walk held (opened to be appended to: where that open made
  // it).
  if (rec->append_created) rec->created_in = n.opened_in;
  return part_file(n.name);
}

// The folder of the name, where a close with DELETE gives it up: the caller's, or the one the walk held
// when it followed no link (a name that is a link, or leads through one, is looked up again then, and
// only the very file the unit has open goes).
void Units::Opening::hold_folder_of_name(Open* rec, const OpenOptions& o, const Named& n) {
  if (o.folder >= 0) {
    rec->folder_fd = ::fcntl(o.folder, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  } else if (n.opened_in && !n.opened_in->kernel_follows && n.opened_in->path == n.name) {
    rec->named_in = n.opened_in;
  }
}

// The open of a file for appending failed after the file itself was opened: the failure is named, and a
// file that this open created goes again.
int Units::Opening::appended_open_failed(int unit, const std::string& name, Open* rec, int code) {
  note_io_failure(code, unit, file_known_as(name), "open");
  restore_appended(rec);
  ::close(rec->target_fd);
  delete rec;
  return code;
}

// What the open found the file to be, kept with the unit, and what the run does to a file it may write,
// for the stop's last word on it.
void Units::Opening::note_what_it_is(Open* rec, const OpenOptions& o, const std::string& name) {
  const bool scratch = rec->scratch;
  struct stat st {};
  const bool looked = fstat(rec->fd, &st) == 0;
  if (looked && o.access == Access::direct) {
    rec->dev = st.st_dev;
    rec->ino = st.st_ino;
  }
  // The file the user names: of an appending unit the file added to, not the part gathered for it.
  rec->regular = rec->target_fd >= 0 ? rec->appends_to_file : looked && S_ISREG(st.st_mode);
  // A scratch file of this run's that stands for another name, and is no file written where it stands.
  const std::string known = file_known_as(name);
  rec->beside = !scratch && rec->regular && !o.in_place && known != name;
  // What the run does to a file it may write, for the stop's last word on it: a copy in the temporary
  // folder of a file read, the run's part of a listing, a new file beside its name, an output written
  // where it stands (a device or FIFO, or a file in a folder that takes no new file), or a file
  // changed where it stands.
  // (Not a fixed scratch file of the program's, which the runtime holds and no user reads.)
  const bool fixed_scratch = rec->given && !o.in_place && !rec->beside;
  if (!rec->can_write || fixed_scratch || (scratch && rec->copy_of.empty())) return;
  using Way = RunFile::Way;
  const Way way = scratch                       ? Way::copy
                  : rec->target_fd >= 0         ? Way::appended
                  : rec->beside                 ? Way::beside
                  : o.in_place || !rec->regular ? Way::in_place
                                                : Way::records;
  rec->run_file = run_file_entry(scratch ? rec->copy_of : way == Way::appended ? name : known, way);
  RunFile& f = run_files_table()[static_cast<std::size_t>(rec->run_file)];
  f.regular = rec->regular;
  f.complete = false;
  if (way == Way::copy) f.folder = rec->folder;
  if (way == Way::appended) f.created = f.created || rec->append_created;
  if (way == Way::beside && looked) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
  }
}

int Units::open(int unit, const OpenOptions& o) {
  if (unit == kUnitIn || unit == kUnitOut || unit == kUnitError) return kIoUnitInUse;
  const std::string status = trimmed_name(o.status);
  const bool scratch = equals_upper(status, "SCRATCH");
  std::string name = trimmed_name(o.file);
  if (Open* existing = find(unit)) {
    // Reopening the same file on its own unit changes nothing; another file needs a close first.
    if (!scratch && existing->name == name) return kIoOk;
    return kIoUnitInUse;
  }
  if (o.access == Access::direct && o.recl <= 0) return kIoBadStatus;
  if (!scratch && name.empty()) return ENOENT;
  int flags = 0;
  if (!status_flags(status, scratch, flags)) return kIoBadStatus;
  const bool appending = o.append && !scratch && o.access == Access::sequential;
  auto* rec = new Open;
  rec->name = scratch ? std::string() : name;
  rec->access = o.access;
  rec->form = o.form;
  rec->recl = o.recl;
  rec->scratch = scratch;
  if (const int e = scratch ? Opening::open_nameless(rec, o)
                            : Opening::open_named(unit, rec, o, status, name, flags, appending);
      e != 0)
    return e;
  Opening::note_what_it_is(rec, o, name);
  if (rec->target_fd < 0 && o.append && o.access == Access::sequential && std::fseek(rec->fp, 0, SEEK_END) != 0) {
    // A file that may only be read is positioned at its end, as asked.
    const int e = errno ? errno : EIO;
    note_io_failure(e, unit, file_known_as(name), "read");
    std::fclose(rec->fp);
    delete rec;
    return e;
  }
  open_[unit] = rec;
  return kIoOk;
}

int Units::close(int unit, std::string_view status, bool durable) {
  if (unit == kUnitIn || unit == kUnitOut || unit == kUnitError) {
    flush(unit);
    return kIoOk;
  }
  Open* o = find(unit);
  if (!o) return kIoOk;
  const bool remove = !o->scratch && equals_upper(trimmed_name(status), "DELETE");
  int result = o->error;
  bool held = false;  // the part is in the file, which is still locked
  // An unfinished run after a failed read or write keeps nothing of its part: it was made from data
  // that could not be read, or it is the record of a run whose results were not all written.
  const bool given_up = run_unfinished && (input_failed() || output_failed()) && o->target_fd >= 0;
  if (result == kIoOk && o->can_write && !remove && !given_up) {
    // Whatever is still buffered goes to the file now; a failure of it is the close's.
    if (o->open_line && std::fputc('\n', o->fp) == EOF) result = errno ? errno : EIO;
    if (result == kIoOk && (std::fflush(o->fp) != 0 || std::ferror(o->fp))) result = errno ? errno : EIO;
    if (result == kIoOk && o->target_fd >= 0) {
      result = append_part(o);
      held = result == kIoOk;
    } else if (result == kIoOk && durable && !o->scratch && fsync_retrying(o->fd) != 0) {
      result = errno ? errno : EIO;
    }
  }
  if (result != kIoOk || remove || given_up) __fpurge(o->fp);
  // The file deleted is the one the unit has open, looked at before its descriptor goes.
  struct stat unit_file {};
  const int looked = !remove ? 0 : ::fstat(o->fd, &unit_file) == 0 ? 0 : errno ? errno : EIO;
  // A failed close of a file the unit never wrote through loses nothing: the run goes on, its work kept.
  if (std::fclose(o->fp) != 0 && result == kIoOk && !remove && o->written) {
    result = errno ? errno : EIO;
    // The close of the part failed after it went in: it is taken back like a part that did not go in
    // whole, while no other run can have appended after it.
    if (held && o->part_start >= 0 && again([&] { return ::ftruncate(o->target_fd, o->part_start); }) == 0)
      if (RunFile* f = run_file_of(o->run_file)) f->part_in = false;
  }
  if (held && result == kIoOk)
    remember_part(o->name, o->target_fd, o->part_start, o->append_created, o->created_in);
  if (held) release_target(o);
  // A failed run leaves no empty file that its own open created either.
  if ((result != kIoOk && !o->reported) || (run_unfinished && !remove)) restore_appended(o);
  // A part that went in was made durable under the lock (append_part): a failure of the last close can
  // lose nothing of it, and the run does not say that its part is missing when it is in.
  if (o->target_fd >= 0 && closed(o->target_fd) != 0 && result == kIoOk && !remove && !held)
    result = errno ? errno : EIO;
  if (result != kIoOk && o->error == kIoOk) note_io_failure(result, unit, file_known_as(o->name), "write");
  // Closed whole while the run goes on: all that the unit wrote is in its file (or, of a copy, the copy
  // is gone with it).
  if (RunFile* f = run_file_of(o->run_file); f && result == kIoOk && !run_unfinished && !given_up) f->complete = true;
  if (remove) {
    // Only while the name still leads to the unit's file: another user's file swapped in at it (a
    // folder others may write) stays, and this run's is no longer under the name (ESTALE) to give up.
    door_step("unlink");
    const std::string leaf = std::filesystem::path(o->name).filename().string();
    const int e = looked != 0     ? looked
                  : o->folder_fd >= 0 ? remove_as_looked_at(o->folder_fd, leaf.c_str(), unit_file.st_dev, unit_file.st_ino)
                  : o->named_in ? remove_as_looked_at(o->named_in->dir, o->named_in->leaf.c_str(), unit_file.st_dev,
                                                      unit_file.st_ino)
                                : remove_as_looked_at(o->name, unit_file.st_dev, unit_file.st_ino);
    if (e != 0 && e != ESTALE && result == kIoOk) result = e;
    // A scratch file the run made is tried again at the end of the run: a run leaves no scratch name of
    // its own.
    if (e != 0 && e != ESTALE && e != EPERM && looked == 0 && o->made_by_run &&
        (o->folder_fd >= 0 || o->name.find('/') == std::string::npos))
      remove_at_end(o->folder_fd >= 0 ? o->folder_fd : AT_FDCWD, leaf, unit_file.st_dev, unit_file.st_ino);
  }
  delete o;
  open_.erase(unit);
  return result;
}

int Units::hold_target(Open* o) {
  // A name that keeps referring to yet another file is given up after a few tries.
  for (int tries = 0; tries < 16; ++tries) {
    if (const int code = lock_file(o->target_fd); code != kIoOk) return code;
    if (still_named(o->name, o->target_fd)) return kIoOk;
    // The file was taken back by the run that created it (or replaced) while this run wrote its part:
    // the part goes to the file the name refers to now, as it would at a new open.
    // A name that is a link is created where the link leads, as the open made it, in the folder that
    // walk holds.
    auto at = std::make_shared<Place>();
    bool created = true;
    const int walked = walk_to(o->name, true, *at);
    int fd = walked != 0 ? -walked : open_place(*at, FileRole::listing, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      errno = -fd;
      fd = -1;
    }
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = open_to_append(o->name, 0);
      if (fd < 0) {
        errno = -fd;
        fd = -1;
      }
    }
    if (fd < 0) return errno ? errno : EIO;
    // The old descriptor held only the lock of a file that no run appends to any more.
    (void)::close(o->target_fd);
    o->target_fd = fd;
    o->append_created = created;
    o->created_in = created ? std::move(at) : nullptr;
  }
  return ESTALE;
}

int Units::append_part(Open* o) {
  if (const int code = hold_target(o); code != kIoOk) return code;
  // The end of the file under the lock: no run that appends moves it until the lock is let go. A part
  // that went in keeps the file locked: the close lets it go after the part's own close, which takes
  // the part back when it fails. A file that cannot seek (a FIFO, a pipe, a terminal) has no end to
  // find: the part is written where it stands, and cannot be taken back.
  const off_t start = again([&] { return ::lseek(o->target_fd, 0, SEEK_END); });
  o->part_start = start;
  if (start < 0 && errno != ESPIPE) {
    const int e = errno ? errno : EIO;
    release_target(o);
    return e;
  }
  const int part = o->fd;
  std::vector<char> block(kCopyBytes);
  int code = kIoOk;
  for (long long at = 0;;) {
    const long long n = pread_full(part, block.data(), block.size(), at);
    if (n < 0) {
      code = static_cast<int>(-n);
      break;
    }
    if (n == 0) break;
    // Plain writes at the end, as any appended file is written.
    for (long long put = 0; put < n && code == kIoOk;) {
      const ssize_t w =
          again([&] { return ::write(o->target_fd, block.data() + put, static_cast<std::size_t>(n - put)); });
      if (w <= 0) code = w < 0 && errno ? errno : EIO;
      if (w > 0) put += w;
      if (RunFile* f = run_file_of(o->run_file); f && w > 0) f->part_in = true;
    }
    if (code != kIoOk) break;
    at += n;
  }
  // Made durable while the lock is held, whether asked or not: a write that the file system reports
  // late (at the sync, else at the last close) shows itself while the part can still be taken back.
  if (code == kIoOk && fsync_retrying(o->target_fd) != 0) code = errno ? errno : EIO;
  // A part that did not go in whole is taken back, and only it: the file is what it was under the
  // lock. (Should that fail too, the write's own error is the one to report.)
  if (code != kIoOk) {
    if (o->part_start >= 0 && again([&] { return ::ftruncate(o->target_fd, start); }) == 0)
      if (RunFile* f = run_file_of(o->run_file)) f->part_in = false;
    release_target(o);
  }
  return code;
}

void Units::release_target(Open* o) {
  // Let go at once, not at the close: a second unit of this program on the same file may append next.
  (void)again([&] { return ::flock(o->target_fd, LOCK_UN); });
}

void Units::restore_appended(Open* o) {
  // Nothing of the run's part is in the file; a file that the run's open created goes again, while it
  // is still the empty file of that name (another run may have appended to it since).
  // It goes from where the open created it: a listing that is a link stays, and so does a file that
  // another name has since come to mean.
  if (o->target_fd < 0 || !o->append_created || !o->created_in) return;
  if (lock_file(o->target_fd) != kIoOk) return;
  struct stat st {};
  if (::fstat(o->target_fd, &st) == 0 && st.st_size == 0) {
    door_step("unlink");
    (void)remove_made_at(o->created_in->dir, o->created_in->leaf.c_str(), o->target_fd);
  }
  release_target(o);
}

void Units::end_appended_parts(bool failed) {
  std::vector<AppendedPart> parts;
  parts.swap(appended_parts());
  if (!failed) return;
  // After a failed read or write nothing of the run's parts stays; after any other stop (bad input,
  // say) they stay whole, the record of what the run did, and only an empty file it created goes.
  const bool parts_too = input_failed() || output_failed();
  // The latest part first: a file the run added to twice ends with its second part.
  for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
    if (!parts_too && !p->created) continue;
    // Only the very file the part went into, never what the name may refer to by now: the door opens
    // only a regular file (a device or FIFO there is not touched) and it is then compared.
    struct stat st {};
    int fd = -1;
    if (open_regular(p->name, FileRole::listing, O_RDWR | O_NOCTTY, fd) != 0 || fd < 0) continue;
    if (::fstat(fd, &st) == 0 && st.st_dev == p->dev && st.st_ino == p->ino) {
      // The part goes while the file still ends with it, under the lock every appending run takes: a
      // part another run added after it is never cut, and then this one stays too.
      if (parts_too && p->end > p->start && lock_file(fd) == kIoOk) {
        if (::fstat(fd, &st) == 0 && st.st_size == p->end && again([&] { return ::ftruncate(fd, p->start); }) == 0)
          for (RunFile& f : run_files_table()) {
            if (f.way == RunFile::Way::appended && f.name == p->name) f.part_in = false;
          }
        (void)again([&] { return ::flock(fd, LOCK_UN); });
      }
      Open file;
      file.name = p->name;
      file.target_fd = fd;
      file.append_created = p->created;
      file.created_in = p->created_in;
      restore_appended(&file);
    }
    // Only read and cut: nothing of this descriptor remains to be written.
    (void)::close(fd);
  }
}

void Units::abandon(int unit) {
  if (unit == kUnitIn || unit == kUnitOut || unit == kUnitError) return;
  Open* o = find(unit);
  if (!o) return;
  __fpurge(o->fp);
  if (!o->reported) restore_appended(o);
  std::fclose(o->fp);
  if (o->target_fd >= 0) ::close(o->target_fd);
  delete o;
  open_.erase(unit);
}

bool Units::terminal_failed(int unit, Open* o, int code) {
  if (code <= 0) code = EIO;
  if (o->first_error == 0) o->first_error = code;
  // The standard error's failures are only kept. The standard output is a file the run writes: after
  // its first failed write nothing more goes to it, and the failure counts as any file's (output_failed),
  // named at the end of the run on the standard error (run_program).
  if (unit != kUnitOut || o->error != kIoOk) return false;
  o->error = code;
  __fpurge(o->fp);
  note_io_failure(code, unit, "the standard output", "write");
  return true;
}

int Units::write_failed(int unit, Open* o, int code) {
  if (code <= 0) code = EIO;
  if (!o->owned) {
    // The run ends there, as after any file's failed write; a failure met while the run is ending
    // already (a step of its unwinding writing a line) is only kept for the end's message.
    if (terminal_failed(unit, o, code) && std::uncaught_exceptions() == 0) stop("", kStopFailed);
    return code;
  }
  if (o->error == kIoOk) {
    o->error = code;
    o->reported = true;
    __fpurge(o->fp);
    restore_appended(o);
    if (!o->copy_of.empty()) {
      note_io_failure(code, unit, o->copy_of + " into " + o->folder, "copy");
    } else {
      note_io_failure(code, unit, file_known_as(o->name), "write");
    }
  }
  flgchk(code, unit);
}

int Units::read_failed(int unit, Open* o, int code) {
  if (code <= 0) code = EIO;
  if (!o->owned) {
    // The standard input is a file the run reads: a failed read of it is named as any file's, and it
    // is not read again (a read that fails once may give the next answer, not the one that was lost).
    o->error = code;
    note_io_failure(code, unit, "the standard input", "read");
    return code;
  }
  note_io_failure(code, unit, read_name(o), "read");
  return code;
}

std::string Units::read_name(const Open* o) {
  // The copy of a raw data file is made in the temporary folder of its open.
  if (o->scratch && !o->copy_of.empty()) return "the copy of " + o->copy_of + " in " + o->folder;
  return file_known_as(o->name);
}

bool Units::note_read_fault(int unit, int code) {
  const Open* o = find(unit);
  if ((code != kIoEnd && code != kIoBadValue) || !o || !o->owned || (o->scratch && o->copy_of.empty())) return false;
  const bool text = o->access == Access::sequential && o->form == Form::formatted;
  // Where a file ends, or which value it holds that cannot be read, is the user's file's own, also when
  // the run reads it through its copy (the copy holds its records as they were).
  const std::string name = o->scratch ? o->copy_of : read_name(o);
  std::string cause;
  if (code == kIoBadValue) {
    cause = (text ? "line " + std::to_string(o->lines_read) : "record " + std::to_string(o->last_rec)) +
            " holds a value that its format cannot read";
    note_io_failure(code, unit, name, "read", cause);
    return true;
  }
  struct stat st {};
  const long long size = ::fstat(o->fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
  if (size == 0 || (size < 0 && text && o->lines_read == 0)) {
    cause = "the file is empty";
  } else if (o->access == Access::direct && size > 0) {
    const long long whole = size / o->recl;
    cause = size % o->recl == 0 ? "the file ends after record " + std::to_string(whole)
                                : "the file ends inside record " + std::to_string(whole + 1);
  } else if (o->access == Access::direct) {
    cause = "the file ends before record " + std::to_string(o->last_rec) + " is complete";
  } else if (text) {
    cause = "the file ends after line " + std::to_string(o->lines_read);
  } else {
    cause = "the file ends before record " + std::to_string(o->records_read + 1) + " is complete";
  }
  note_io_failure(code, unit, name, "read", cause);
  return true;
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

bool Units::is_file_open(const std::string& file) const {
  struct stat want {};
  if (look_by_walk(file, want) != 0) return false;
  for (const auto& [unit, o] : open_) {
    if (!o->owned || o->scratch) continue;
    struct stat have {};
    const int fd = o->target_fd >= 0 ? o->target_fd : o->fd;
    if (fstat(fd, &have) == 0 && same_identity(have, want)) return true;
  }
  return false;
}

int Units::read_direct(int unit, int rec, std::string& bytes, bool allow_short) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::direct || !o->can_read) return kIoWrongAccess;
  if (rec < 1) return kIoBadRecord;
  const auto recl = static_cast<std::size_t>(o->recl);
  const long long offset = static_cast<long long>(rec - 1) * o->recl;
  const bool sequential = rec == o->last_rec + 1;
  o->last_rec = rec;
  const char* from = nullptr;
  std::size_t got = 0;
  auto in_block = [&] {
    if (offset < o->ahead_at) return false;
    const long long end = o->ahead_at + static_cast<long long>(o->ahead.size());
    if (offset + static_cast<long long>(recl) > end) return false;
    from = o->ahead.data() + (offset - o->ahead_at);
    got = recl;
    return true;
  };
  if (!in_block()) {
    if (sequential) {
      // Read ahead: the block from this record on (whole records, at least one).
      const std::size_t want = std::max(recl, kReadAheadBytes / recl * recl);
      o->ahead.resize(want);
      const long long n = pread_full(o->fd, o->ahead.data(), want, offset);
      if (n < 0) {
        o->ahead.clear();
        return read_failed(unit, o, static_cast<int>(-n));
      }
      o->ahead.resize(static_cast<std::size_t>(n));
      o->ahead_at = offset;
      from = o->ahead.data();
      got = std::min(recl, static_cast<std::size_t>(n));
    } else {
      bytes.resize(recl);
      const long long n = pread_full(o->fd, bytes.data(), recl, offset);
      if (n < 0) return read_failed(unit, o, static_cast<int>(-n));
      got = static_cast<std::size_t>(n);
    }
  }
  if (got == recl || (allow_short && got > 0)) {
    if (from) {
      bytes.assign(from, got);
    } else {
      bytes.resize(got);
    }
    return kIoOk;
  }
  bytes.clear();
  return kIoEnd;
}

int Units::read_direct_block(int unit, int rec, std::span<char> to, std::size_t& got) {
  got = 0;
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::direct || !o->can_read) return kIoWrongAccess;
  if (rec < 1) return kIoBadRecord;
  const long long n = pread_full(o->fd, to.data(), to.size(), static_cast<long long>(rec - 1) * o->recl);
  if (n < 0) return read_failed(unit, o, static_cast<int>(-n));
  got = static_cast<std::size_t>(n);
  return kIoOk;
}

int Units::write_direct(int unit, int rec, std::string_view data) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::direct || !o->can_write) return kIoWrongAccess;
  if (rec < 1) return kIoBadRecord;
  if (static_cast<int>(data.size()) > o->recl) return kIoRecordLength;
  const auto recl = static_cast<std::size_t>(o->recl);
  if (data.size() < recl) {
    o->pad.assign(data);
    o->pad.resize(recl, o->form == Form::formatted ? ' ' : '\0');
    data = o->pad;
  }
  return write_at(unit, o, static_cast<long long>(rec - 1) * o->recl, data);
}

int Units::write_direct_records(int unit, int rec, std::string_view data) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::direct || !o->can_write) return kIoWrongAccess;
  if (rec < 1) return kIoBadRecord;
  const auto recl = static_cast<std::size_t>(o->recl);
  if (data.empty() || data.size() % recl != 0) return kIoRecordLength;
  return write_at(unit, o, static_cast<long long>(rec - 1) * o->recl, data);
}

int Units::write_at(int unit, Open* o, long long offset, std::string_view data) {
  const auto size = static_cast<long long>(data.size());
  // Blocks read ahead on other units of the file may hold the old bytes; this unit's takes the new ones.
  for (auto& [u, other] : open_) {
    if (other != o && !other->ahead.empty() && other->dev == o->dev && other->ino == o->ino) other->ahead.clear();
  }
  {
    const long long end = o->ahead_at + static_cast<long long>(o->ahead.size());
    const long long lo = std::max(offset, o->ahead_at);
    const long long hi = std::min(offset + size, end);
    if (lo < hi)
      std::memcpy(o->ahead.data() + (lo - o->ahead_at), data.data() + (lo - offset), static_cast<std::size_t>(hi - lo));
  }
  if (o->error != kIoOk) return o->error;
  o->written = true;
  RunFile* written = run_file_of(o->run_file);
  if (written) written->tried = true;
  int status = pwrite_full(o->fd, data.data(), data.size(), offset);
  if (status == ESPIPE) {
    // A device or FIFO written in place takes records in order only; any other is not for it.
    status = offset == o->stream_at ? pwrite_full(o->fd, data.data(), data.size(), -1) : ESPIPE;
    if (status == kIoOk) o->stream_at = offset + size;
  }
  if (status != kIoOk) {
    o->ahead.clear();  // what the file holds now is not known
    return write_failed(unit, o, status);
  }
  if (written) written->wrote = true;
  return status;
}

int Units::read_line(int unit, std::string& line) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::formatted || !o->can_read) return kIoWrongAccess;
  if (!o->owned && o->error != kIoOk) return o->error;
  if (unit == kUnitIn) flush(kUnitOut);
  if (o->last_write) {
    if (!reposition(o->fp)) return write_failed(unit, o, errno);
    o->last_write = false;
  }
  line.clear();
  int c;
  bool any = false;
  std::size_t length = 0;
  while ((c = getc_retrying(o->fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (++length <= kKeptLineBytes) {
      line.push_back(static_cast<char>(c));
    } else if (length > kMaxLineBytes && o->owned) {
      long_line(unit, o);
    }
  }
  if (any) ++o->lines_read;
  if (c == EOF) {
    if (std::ferror(o->fp)) {
      // A failed read is an error, never the end of the file.
      const int e = errno;
      std::clearerr(o->fp);
      return read_failed(unit, o, e);
    }
    std::clearerr(o->fp);  // a terminal may be read again after an end of file
    if (!any) return kIoEnd;
  }
  if (length == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  return kIoOk;
}

void Units::long_line(int unit, Open* o) {
  // Memory stays bounded whatever the file holds (a file without a line end, a device without end).
  report_io_error(kIoRecordLength, unit);
  write_unit(kUnitOut, "(A,I0,3A,I0,A)",
             {" Line ", static_cast<int>(std::min<long long>(o->lines_read + 1, INT32_MAX)), " of ",
              file_known_as(o->name), " runs past ", static_cast<int>(kMaxLineBytes), " characters"});
  stop("", kStopFailed);
}

int Units::write_line(int unit, std::string_view text, bool advance) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::formatted || !o->can_write) return kIoWrongAccess;
  if (o->error != kIoOk) return o->error;
  // From reading to writing: the position goes back to where the reading stopped.
  if (o->can_read && !o->last_write && !reposition(o->fp)) return write_failed(unit, o, errno);
  o->last_write = true;
  o->written = true;
  // Begun: what is buffered goes in at a flush, whose failure is the file's.
  if (RunFile* f = run_file_of(o->run_file)) f->tried = f->wrote = true;
  errno = 0;
  if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), o->fp) != text.size()) ||
      (advance && std::fputc('\n', o->fp) == EOF)) {
    return write_failed(unit, o, errno);
  }
  o->open_line = !advance;
  return kIoOk;
}

int Units::read_record(int unit, std::string& bytes) {
  std::size_t n = 0;
  if (const int status = begin_record(unit, n); status != kIoOk) return status;
  bytes.assign(n, '\0');
  if (const int status = read_part(unit, bytes); status != kIoOk) return status;
  return end_record(unit);
}

namespace {

// A record's 4-byte little-endian length; kIoEnd when the file ends first, or the error of the read.
int read_length(FILE* fp, std::uint32_t& n) {
  unsigned char head[4];
  if (const int status = fread_full(fp, head, 4); status != kIoOk) return status;
  n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  return kIoOk;
}

constexpr std::uint32_t kMaxRecordBytes = 1u << 30;

// The bytes of a regular file after the current position (no limit for anything else: a stream has no
// known end). Returns 0, or the error of the seek that asks for the position.
int bytes_left(FILE* fp, int fd, std::uint64_t& left) {
  left = UINT64_MAX;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kIoOk;
  errno = 0;
  const long at = std::ftell(fp);
  if (at < 0) return errno ? errno : EIO;
  left = st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
  return kIoOk;
}

}  // namespace

int Units::begin_record(int unit, std::size_t& length) {
  length = 0;
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::unformatted || !o->can_read) return kIoWrongAccess;
  if (o->in_record) {
    if (const int status = end_record(unit); status != kIoOk) return status;
  }
  if (o->last_write) {
    if (!reposition(o->fp)) return write_failed(unit, o, errno);
    o->last_write = false;
  }
  std::uint32_t n = 0;
  if (const int status = read_length(o->fp, n); status != kIoOk)
    return status == kIoEnd ? kIoEnd : read_failed(unit, o, status);
  // A length that runs past the end of the file is found here, before a caller obtains memory for it.
  std::uint64_t left = 0;
  if (const int status = bytes_left(o->fp, o->fd, left); status != kIoOk) return read_failed(unit, o, status);
  if (n > left) return kIoEnd;
  if (n > kMaxRecordBytes) return kIoRecordLength;
  o->in_record = true;
  o->record_length = n;
  o->record_left = n;
  length = n;
  return kIoOk;
}

int Units::read_part(int unit, std::span<char> to) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (!o->in_record) return kIoWrongAccess;
  if (to.size() > o->record_left) return kIoRecordLength;
  if (to.empty()) return kIoOk;
  if (const int status = fread_full(o->fp, to.data(), to.size()); status != kIoOk) {
    o->in_record = false;
    return status == kIoEnd ? kIoEnd : read_failed(unit, o, status);
  }
  o->record_left -= static_cast<std::uint32_t>(to.size());
  return kIoOk;
}

int Units::end_record(int unit) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (!o->in_record) return kIoWrongAccess;
  o->in_record = false;
  errno = 0;
  if (o->record_left > 0 && std::fseek(o->fp, static_cast<long>(o->record_left), SEEK_CUR) != 0)
    return read_failed(unit, o, errno);
  std::uint32_t n = 0;
  if (const int status = read_length(o->fp, n); status != kIoOk)
    return status == kIoEnd ? kIoEnd : read_failed(unit, o, status);
  if (n != o->record_length) return kIoRecordLength;
  ++o->records_read;
  return kIoOk;
}

int Units::write_record(int unit, std::string_view bytes) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (o->access != Access::sequential || o->form != Form::unformatted || !o->can_write) return kIoWrongAccess;
  if (o->error != kIoOk) return o->error;
  // From reading to writing: the position goes back to where the reading stopped.
  if (o->can_read && !o->last_write && !reposition(o->fp)) return write_failed(unit, o, errno);
  o->last_write = true;
  o->written = true;
  // Begun: what is buffered goes in at a flush, whose failure is the file's.
  if (RunFile* f = run_file_of(o->run_file)) f->tried = f->wrote = true;
  const auto n = static_cast<std::uint32_t>(bytes.size());
  const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  errno = 0;
  if (std::fwrite(head, 1, 4, o->fp) != 4 || std::fwrite(bytes.data(), 1, n, o->fp) != n ||
      std::fwrite(head, 1, 4, o->fp) != 4)
    return write_failed(unit, o, errno);
  return kIoOk;
}

int Units::rewind(int unit) {
  Open* o = find(unit);
  if (!o) return kIoNotOpen;
  if (!o->owned) return kIoOk;
  o->last_rec = 0;
  o->in_record = false;
  o->lines_read = 0;
  o->records_read = 0;
  if (o->error != kIoOk) return o->error;
  errno = 0;
  if (o->open_line && o->can_write && std::fputc('\n', o->fp) == EOF) return write_failed(unit, o, errno);
  o->open_line = false;
  if (o->can_write && std::fflush(o->fp) != 0) return write_failed(unit, o, errno);
  // A file only read gives back what it read ahead first: a start that lies in that block would
  // otherwise be found there, and the seek that puts the file in step again goes unchecked.
  errno = 0;
  if (!o->can_write && std::fflush(o->fp) != 0) return read_failed(unit, o, errno);
  errno = 0;
  if (std::fseek(o->fp, 0, SEEK_SET) != 0) return read_failed(unit, o, errno);
  o->last_write = false;
  return kIoOk;
}

long long Units::size(int unit) const {
  const Open* o = find(unit);
  if (!o) return -1;
  std::fflush(o->fp);
  struct stat st {};
  if (fstat(o->fd, &st) != 0) return -1;
  // An appending unit's file is what it holds now and the part the run is still gathering.
  struct stat target {};
  if (o->target_fd >= 0 && fstat(o->target_fd, &target) != 0) return -1;
  return static_cast<long long>(st.st_size) + (o->target_fd >= 0 ? static_cast<long long>(target.st_size) : 0);
}

bool Units::regular_file(int unit) const {
  const Open* o = find(unit);
  return o && o->owned && o->regular;
}

const std::vector<RunFile>& Units::run_files() const {
  return run_files_table();
}

void Units::forget_run_files() {
  run_files_table().clear();
  for (auto& [unit, o] : open_) o->run_file = -1;
}


void Units::flush(int unit) {
  Open* o = find(unit);
  if (!o || o->error != kIoOk) return;
  errno = 0;
  if (std::fflush(o->fp) != 0) write_failed(unit, o, errno);
}

void Units::set_terminal(std::FILE* in, std::FILE* out) {
  flush(kUnitOut);
  find(kUnitIn)->fp = in ? in : stdin;
  find(kUnitIn)->fd = fileno(find(kUnitIn)->fp);
  find(kUnitIn)->error = kIoOk;
  find(kUnitOut)->fp = out ? out : standard_output();
  find(kUnitOut)->fd = fileno(find(kUnitOut)->fp);
  find(kUnitOut)->open_line = false;
  find(kUnitOut)->first_error = 0;
  find(kUnitOut)->error = kIoOk;
}

void Units::flush_all() {
  for (auto& [unit, o] : open_) {
    if (o->error != kIoOk) continue;
    errno = 0;
    if (std::fflush(o->fp) != 0 && !o->owned) terminal_failed(unit, o, errno);
  }
}

int Units::terminal_error(int unit) const {
  const Open* o = find(unit);
  return o && !o->owned ? o->first_error : 0;
}

int Units::close_all() {
  int unit = 0;
  return close_all(unit);
}

int Units::close_all(int& failed_unit) {
  std::vector<int> to_close;
  for (auto& [unit, o] : open_) {
    if (o->owned) to_close.push_back(unit);
  }
  int first = kIoOk;
  failed_unit = 0;
  for (int unit : to_close) {
    const bool reported = find(unit)->reported;
    const int status = close(unit, "KEEP");
    if (status != kIoOk && !reported && first == kIoOk) {
      first = status;
      failed_unit = unit;
    }
  }
  flush_all();
  // A run that ends unfinished, or whose last closes or last write to the standard output failed, takes
  // back what it added at earlier closes as it gives up the parts still gathered.
  end_appended_parts(run_unfinished || first != kIoOk || find(kUnitOut)->error != kIoOk);
  // The run's units are closed: whatever comes after is a run of its own (a test's, say).
  run_unfinished = false;
  return first;
}

Units& units() {
  static Units table;
  return table;
}

bool file_exists(std::string_view name) {
  struct stat st {};
  bool planted = false;
  return look_by_walk(name, st, &planted) == 0 || planted;
}

bool file_is_regular(std::string_view name) {
  struct stat st {};
  return look_by_walk(name, st) == 0 && S_ISREG(st.st_mode);
}

long long file_size(std::string_view name) {
  struct stat st {};
  if (look_by_walk(name, st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

namespace {

// A word in file order (little-endian) from and to the host's.
std::uint32_t little_endian(std::uint32_t u) {
  if constexpr (std::endian::native == std::endian::little) return u;
  return (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
}

}  // namespace

void put_word(std::string& bytes, std::size_t word_index, std::int32_t value) {
  if (bytes.size() < 4 * (word_index + 1)) bytes.resize(4 * (word_index + 1), '\0');
  const std::uint32_t u = little_endian(static_cast<std::uint32_t>(value));
  std::memcpy(bytes.data() + 4 * word_index, &u, 4);
}

void put_word(std::string& bytes, std::size_t word_index, float value) {
  put_word(bytes, word_index, std::bit_cast<std::int32_t>(value));
}

std::int32_t get_int_word(std::string_view bytes, std::size_t word_index) {
  std::uint32_t u = 0;
  if (bytes.size() >= 4 * (word_index + 1)) {
    std::memcpy(&u, bytes.data() + 4 * word_index, 4);
    return static_cast<std::int32_t>(little_endian(u));
  }
  for (int k = 0; k < 4; ++k) {
    const std::size_t i = 4 * word_index + k;
    const std::uint32_t b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    u |= b << (8 * k);
  }
  return static_cast<std::int32_t>(u);
}

float get_float_word(std::string_view bytes, std::size_t word_index) {
  return std::bit_cast<float>(get_int_word(bytes, word_index));
}

}  // namespace runtime
