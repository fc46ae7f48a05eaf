// The unit table: unit numbers mapped to open files, with the access forms the suite uses.
// Unit 5 is standard input, unit 6 standard output and unit 0 standard error; they are always open. The
// standard output and input are files the run writes and reads as any other: a failed write to unit 6
// ends the run (named at its end, on the standard error), a failed read of unit 5 is named as a file's
// is, and the unit gives that error from then on; an interrupted write or read is made again.
// Every call returns an iostat value: 0 success, kIoEnd at end of file, a positive error code otherwise
// (the errno of the failing system call, or one of the kIo codes below).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/file_door.h"
#include "runtime/files/identity.h"

namespace runtime {

inline constexpr int kUnitError = 0;
inline constexpr int kUnitIn = 5;
inline constexpr int kUnitOut = 6;

inline constexpr int kIoOk = 0;
inline constexpr int kIoEnd = -1;
inline constexpr int kIoBadValue = 5010;      // a field that cannot be read with its edit descriptor
inline constexpr int kIoRecordLength = 5011;  // more data than a record holds
inline constexpr int kIoNotOpen = 5012;       // the unit is not connected
inline constexpr int kIoBadRecord = 5013;     // record number below 1
inline constexpr int kIoWrongAccess = 5014;   // operation not allowed for the unit's access or action
inline constexpr int kIoBadFormat = 5015;     // format text that cannot be parsed
inline constexpr int kIoBadStatus = 5016;     // unknown STATUS or open options that contradict each other
inline constexpr int kIoUnitInUse = 5017;     // unit already connected to another file
inline constexpr int kIoShortRecord = 5018;   // a direct-access record cut short by the end of the file
// A file renamed into place whose folder could not be made durable after the rename (its sync, or its
// open for the sync, failed): the file is the new one, but may not survive a crash of the system. No
// step that fails before the rename gives it (see place_beside, replace.h).
inline constexpr int kIoNotDurable = 5019;

// Lines are at most 255 characters and records 80: of a longer line, this much is kept, and a line of a
// file that runs on past the limit is no text the suite reads.
inline constexpr std::size_t kKeptLineBytes = std::size_t{1} << 16;
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

enum class Access { sequential, direct };
enum class Form { formatted, unformatted };
// unspecified: read and write when allowed, else read only (as a Fortran OPEN without ACTION).
enum class Action { unspecified, readwrite, read, write };

struct OpenOptions {
  std::string file;                // trailing blanks are ignored; unused for SCRATCH
  std::string status = "UNKNOWN";  // OLD, NEW, UNKNOWN, REPLACE or SCRATCH
  Access access = Access::sequential;
  Form form = Form::formatted;
  int recl = 0;  // bytes per record, direct access only
  Action action = Action::unspecified;
  // sequential: write at the end of the file. What the run writes is gathered apart and appended whole
  // at the close, under an exclusive lock of the file, after whatever other runs appended meanwhile.
  bool append = false;
  // NEW: the permission bits (0 to 0777) the created file gets whatever the umask; -1: 0666 less the
  // umask.
  int permissions = -1;
  // A descriptor of the file, already open (a scratch file created and locked beside its target): the
  // unit writes that very file, not whatever its name refers to now, through a duplicate of the
  // descriptor (from the file's start), so that the caller's lock holds while the unit is open. The
  // caller keeps its descriptor.
  int descriptor = -1;
  // With descriptor: the folder that holds the file's name, held by the caller (an O_PATH descriptor it
  // keeps), where a close with DELETE gives the name up, never through the path again. -1: none.
  int folder = -1;
  // With descriptor: the file is a scratch file the run made itself (not one found at the name and used
  // where it stands), whose name a close with DELETE that fails to give up is given up at the end of the
  // run instead (remove_at_end, move_aside.h).
  bool made_by_run = false;
  // SCRATCH: the file whose copy the scratch file holds. A write of it that fails is named as a copy of
  // that file into the temporary folder (" Cannot copy SICOR.XRA into /tmp: No space left on device"),
  // where every scratch file is made (temporary_folder, system.h).
  std::string copy_of = {};
  // The file's role for the file door (file_door.h), which decides what kinds the name may be: unset,
  // direct access or unformatted is a record file (never a device or FIFO), sequential formatted for
  // appending a listing, any other a text file read or written as a stream.
  std::optional<FileRole> role = {};
  // The file is the output itself, written where it stands, though it comes through the create of a
  // scratch file (create_scratch, replace.h: a device or FIFO, or a file in a folder that takes no new
  // file): no new file is put in its place after it, so a failure of it cuts it short there.
  bool in_place = false;
};

// A file this run writes, and what the run has done to it so far: the stop after a failed write says
// from this what the file now is.
struct RunFile {
  enum class Way {
    records,   // changed where it stands, record by record (the experiment): what went in stays
    beside,    // a new file written beside its name, which takes the name once complete
    appended,  // a listing or table the run adds its part to, whole, at the close
    in_place,  // an output written where it stands (a device, a FIFO, or a file in a folder that takes no
               // new file): what went in stays
    copy,      // a copy of a file the run reads, made in the temporary folder
  };
  std::string name;  // as the user knows it (a scratch file's target; of a copy, the file copied)
  Way way = Way::records;
  bool tried = false;     // a write into it was made (or, buffered, begun)
  bool wrote = false;     // records: a record went in
  bool complete = false;  // its unit was closed whole before the run began to stop
  bool regular = false;   // the file at the name is a regular file (not a device, FIFO or pipe)
  dev_t dev = 0;          // beside: the new file, which is in place when the name leads to it
  ino_t ino = 0;
  bool created = false;  // appended: the run's own open made the file
  bool part_in = false;  // appended: the run's part is in the file now (added, and not taken back)
  std::string folder;    // copy: the temporary folder
};

class Units {
 public:
  Units();
  ~Units();
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  int open(int unit, const OpenOptions& options);
  // status "KEEP" or "DELETE" (a scratch file is always deleted). Closing a unit that is not open is
  // not an error. durable: the file's content is made durable on disk before it is closed (a failure is
  // returned as the close's error). The error of a write that failed earlier, and of the last flush, is
  // the close's error. A file opened for appending gets the run's part here, always made durable before
  // its lock is let go; when the part cannot be added whole, the file keeps what it held without it
  // (parts of other runs included). A file that cannot seek (a FIFO, a pipe) gets the part where it
  // stands. Once the part is in, the close's error is never the part's. A failed close of a file that no
  // write went into through the unit (one only read, opened for update or not) is no error.
  int close(int unit, std::string_view status = "KEEP", bool durable = false);
  // Closes a unit whose file is given up: what is buffered is dropped, nothing is flushed or reported; a
  // file opened for appending goes back to what it held before the run.
  void abandon(int unit);
  bool is_open(int unit) const;
  // The name the unit was opened with (trailing blanks cut), empty when not open or scratch.
  std::string name(int unit) const;
  std::optional<Access> access(int unit) const;
  int recl(int unit) const;
  // Whether some unit has this file open (compared by the file's identity on disk).
  bool is_file_open(const std::string& file) const;

  // Direct access, records numbered from 1. A read returns exactly recl bytes; a record that runs past
  // the end of the file is kIoEnd, unless allow_short is set, when the bytes that exist are returned
  // (at least one). A write pads the data to recl (blanks for formatted, zero bytes for unformatted);
  // data longer than recl is kIoRecordLength and nothing is written.
  int read_direct(int unit, int rec, std::string& bytes, bool allow_short = false);
  // Many records at once, for a caller that goes through a file: the bytes from the start of record rec
  // on, as many as fill `to` (whole records or not); got := the count read, fewer only where the file
  // ends. One read from the file, straight into the caller's memory.
  int read_direct_block(int unit, int rec, std::span<char> to, std::size_t& got);
  int write_direct(int unit, int rec, std::string_view bytes);
  // Consecutive whole records from rec on in one write: bytes holds a whole number of records (at least
  // one), else kIoRecordLength and nothing is written. The same as write_direct record by record.
  int write_direct_records(int unit, int rec, std::string_view bytes);

  // Sequential formatted: one line without its line end (LF, or CR LF). write_line adds "\n" unless
  // advance is false (the '$' edit: the next write continues the same line). Of a line longer than
  // kKeptLineBytes only its beginning is kept, and the rest is skipped; a line of a file opened by name
  // that runs past kMaxLineBytes ends the run with a message naming the file and the line.
  int read_line(int unit, std::string& line);
  int write_line(int unit, std::string_view text, bool advance = true);

  // Sequential unformatted records: a 4-byte little-endian length before and after the data.
  int read_record(int unit, std::string& bytes);
  // The next record in parts, for a record too large to hold twice: begin_record reads its opening
  // length (length := the byte count; beyond the end of a regular file is kIoEnd, so that no caller
  // obtains memory for a length that lies, and above 2^30 kIoRecordLength); read_part moves its next
  // to.size() bytes straight into the caller's memory (kIoRecordLength when fewer are left in the record,
  // kIoEnd when the file ends first); end_record skips what is left of it and reads its closing length, which
  // must equal the opening one (kIoRecordLength when not, kIoEnd when the file ends first). read_record
  // is the three in one.
  int begin_record(int unit, std::size_t& length);
  int read_part(int unit, std::span<char> to);
  int end_record(int unit);
  int write_record(int unit, std::string_view bytes);

  int rewind(int unit);
  // Current size in bytes of the unit's file, or -1.
  long long size(int unit) const;
  // What a unit's file is, as its open found it and kept with the unit for as long as it is open (the
  // file's kind is never asked of a descriptor again): the file the user names is a regular file (not a
  // device, FIFO or terminal; of a unit appending to a listing, the listing, not the part gathered for
  // it); false for a unit that is not open and for the terminal.
  bool regular_file(int unit) const;
  // The files this run has opened to write, one entry per file and way of writing it, in the order first
  // opened: what a stop after a failed write says of each (keep_files_after_failure, system.h). A file
  // read only, the terminal and a nameless work file are none.
  const std::vector<RunFile>& run_files() const;
  // Forgets the entries (a test that plays several runs in one process starts each so).
  void forget_run_files();
  // After a read of the unit that gave code without a note of its own, an end of the file where a
  // record or line was expected (kIoEnd) or a value that its format cannot read (kIoBadValue): notes
  // it (note_io_failure) as a read of the file whose cause says where the file ends ("the file is
  // empty", "the file ends after record 4" or "inside record 5" of direct access, "after line 12" of
  // text, "before record 3 is complete" of unformatted records) or which record or line holds the
  // value. Returns whether it noted one (not for other codes, the terminal or a unit not open).
  bool note_read_fault(int unit, int code);

  void flush(int unit);
  void flush_all();
  // The error of the first write or flush of a terminal unit (standard output or error) that failed,
  // as the failing call gave it; 0 when none failed.
  int terminal_error(int unit) const;
  // Connects units 5 and 6 to other streams (tests drive a dialogue through memory streams this way);
  // a null stream restores standard input or output. The streams stay owned by the caller.
  void set_terminal(std::FILE* in, std::FILE* out);
  // Closes every unit but 0, 5 and 6 (KEEP; scratch files are deleted) and flushes the terminal.
  // Returns 0, or the error of the first close that failed (failed_unit := its unit).
  int close_all();
  int close_all(int& failed_unit);

 private:
  struct Open;
  // The steps of open (units.cpp).
  struct Opening;
  Open* find(int unit);
  // Writes bytes at offset of the direct-access file o, keeping the blocks read ahead in step.
  int write_at(int unit, Open* o, long long offset, std::string_view bytes);
  // A write, flush or seek on a file failed: the file is given up (a file opened for appending goes
  // back to what it held before the run, nothing more is flushed into it) and the run ends through the
  // input/output error path, naming the file. The standard output's first failure ends the run too
  // (terminal_failed); the standard error's is only kept.
  int write_failed(int unit, Open* o, int code);
  // A write or flush of a terminal unit failed: the error is kept (terminal_error). For the standard
  // output the failure is noted as a failed write of a file (once); returns whether it was so noted now.
  static bool terminal_failed(int unit, Open* o, int code);
  // A read or a seek on a file failed: the failure is noted with the file's name (note_io_failure), so
  // that the message of the run names it; returns the code for the caller to report.
  int read_failed(int unit, Open* o, int code);
  // The file a read of o reads, as the user knows it: a scratch copy is the copy of its file.
  static std::string read_name(const Open* o);
  // A file opened for appending goes back to what it held before the run: its old size, or no file when
  // the open created it.
  static void restore_appended(Open* o);
  // A line that runs past kMaxLineBytes: the run ends, naming the file and the line.
  [[noreturn]] static void long_line(int unit, Open* o);
  // Locks the file an appending unit adds its part to, reopening the name first when it refers to
  // another file by now; returns 0 or the error. release_target lets the lock go.
  static int hold_target(Open* o);
  static void release_target(Open* o);
  // Adds the run's gathered part to the end of the file, whole, under its lock, and makes it durable
  // there; a part that does not go in whole, or whose sync fails, is taken back (a file that cannot
  // seek, a FIFO or a pipe, takes the part where it stands, and keeps what went in). Returns 0 or the
  // error.
  static int append_part(Open* o);
  // The end of a run for the parts it appended when it closed their units: a run that failed takes
  // them back (see close_all); any other run only forgets them.
  static void end_appended_parts(bool failed);
  const Open* find(int unit) const;
  std::map<int, Open*> open_;
};

// The one unit table of the program.
Units& units();

// File-system queries on names (trailing blanks ignored).
// Each looks at what the name leads to through the door's walk (in the run's folder where the name is
// spelled through it), never by a path: a look only, which decides no removal, mode or place of writing.
bool file_exists(std::string_view name);
long long file_size(std::string_view name);  // -1 when it cannot be examined
bool file_is_regular(std::string_view name);  // a regular file (a device, FIFO or folder is none)
// (same_file and file_is, looks at a name's identity: identity.h.)

// Little-endian 32-bit words of unformatted records.
void put_word(std::string& bytes, std::size_t word_index, std::int32_t value);
void put_word(std::string& bytes, std::size_t word_index, float value);
std::int32_t get_int_word(std::string_view bytes, std::size_t word_index);
float get_float_word(std::string_view bytes, std::size_t word_index);

}  // namespace runtime
