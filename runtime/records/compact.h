// Compaction of the experiment file and conversion of record files of older layouts.
//
// copyexp writes the live records of the experiment file NAME.EXP into NAME.NEW and puts NAME.NEW in its
// place, keeping the old file as the numbered backup NAME.Onn (or not, with "DELETE"). NAME.EXP is a
// complete experiment file at every instant: NAME.NEW is written and made durable beside it, the backup
// is a second name of the old file (a hard link, else a copy), and NAME.NEW then replaces NAME.EXP in
// one atomic rename. A step that fails says which files are involved and stops the run with NAME.EXP
// as it was before the compaction.
//
// copyda rebuilds an incomplete experiment file in the 82-byte record layout, keeping the file as it
// was under the name NAME.CRP; opnda opens a record file that other programs supply, converting older
// layouts into a scratch file of 82-byte records on the fly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/files/replace.h"
#include "runtime/files/units.h"

namespace runtime {

// Compacts the experiment file open on unit (with its store slot). status "KEEP" keeps the old file as
// NAME.Onn, nn the two hexadecimal digits after the highest existing backup (01 when there is none);
// "DELETE" keeps no backup. On return the compacted file is open again (an older version upgraded) on a
// unit chosen from the same start value, with a new store slot. When NAME.OFF exists there is no backup
// number left and a compaction that keeps a backup is refused. A compaction that fails says that NAME.EXP
// is unchanged; a caller that has written to the experiment before says what instead, in written (one
// line), which is followed by the word that NAME.EXP is not compacted.
void copyexp(int& unit, std::string_view status, std::string_view written = {});

// The numbered backup NAME.Onn of the experiment file that comes next (after the highest one there is),
// or empty when NAME.OFF exists and no number is left.
std::string next_backup(std::string_view experiment_file);

// Rebuilds NAME.EXP (name without ".EXP", its first name_length characters) in the 82-byte record
// layout from 80-byte records or text lines; the file as it was stays as NAME.CRP. error: 0 done, else
// the input/output error code of opening NAME.CRP (NAME.EXP is then left as it was).
void copyda(std::string_view name, int name_length, int& error);

// Opens a record file of 80-character records for direct access, formatted, 82-byte records, on a unit
// from getunit(unit): the file itself (read only) when it holds 82-byte records, else a scratch copy
// converted from 80-byte records or text lines (deleted when closed; in the temporary folder, and a
// failed write of it names the file and the folder). error: 0, or the code of the open that failed. A
// read of the file that fails ends the run, naming the file; so does a file that is not a regular file
// (a device, a pipe: read as text lines) running past kMaxStreamRecords records.
void opnda(int& unit, std::string_view file, int& error);

// Opens a text file of lines for sequential formatted reading, read only, on a unit from getunit(unit),
// so that it can be read again from its start (rewind): the file itself when it is a regular file, else
// (a device, a pipe, which waits for its writer) a scratch copy of its lines, read once as opnda reads
// one (deleted when closed; a failed read, or more than kMaxStreamRecords lines, ends the run naming the
// file). Returns 0, or the error of the open (noted with the file's name).
int opntext(int& unit, std::string_view file);

// The most records opnda copies of a file without end. The files the suite reads are far smaller: a
// raw data file holds a header and at most 9,000 records of ten points for each bank (a bank has at most
// 90,000 points), and an experiment reads at most 99 banks (891,099 records, 73 MB).
inline constexpr int kMaxStreamRecords = 1 << 20;

// The physical layout of a file of 80-character records. 82-byte records have a size that is a multiple
// of 82 and end every record in CR LF; 80-byte records have a size that is a multiple of 80 and hold no
// line end at all; anything else is read as text lines.
enum class RecordLayout { records82, records80, text };
// The layout of the file; a file that cannot be examined counts as text (its open then fails), and so
// does one that is not a regular file (a device, a pipe), which is not read here. error := 0, or the
// error of a read that failed (noted with the file's name); the layout then says nothing.
RecordLayout record_layout(std::string_view file, int& error);
// The same of the file open for reading on fd, read from its start (fd is left where the reading
// stopped); file names it in the message of a read that failed.
RecordLayout record_layout(int fd, std::string_view file, int& error);

// The base name of an experiment file: its name (trailing blanks cut) up to, not including, ".EXP";
// the whole name when it has none.
std::string experiment_base(std::string_view file);

// Creates scratch, the copy of the experiment file target that replaces it whole (NAME.NEW, NAME.UPG),
// open for direct access on a unit from getunit(unit) (see create_scratch); taken := the name it has
// (fixed_scratch_name). Returns 0 or the error.
int create_experiment_scratch(int& unit, std::string_view target, std::string_view scratch, std::string& taken);

// Rebuilds target as 82-byte records (80 characters, CR LF) from the 80-character records of source,
// read in its layout (82-byte records, bare 80-byte records or text lines, the first 80 characters of a
// line, blank-padded), written whole through write_beside with scratch. source may be target. A read
// error before the end of source abandons the rebuild. records: the number of records copied. Returns 0
// or the input/output error; on an error target is as it was. source_descriptor, when given, is the
// caller's descriptor of source open for reading: that very file is read (from its start), never what
// the name refers to by now.
int rebuild82(std::string_view source, RecordLayout layout, std::string_view target, std::string_view scratch,
              int& records, int source_descriptor = -1);

// The number of other names of the experiment file file (its links followed): hard links in other
// folders or under other names, which a replacement of the file by a rename leaves on the file as it
// was. The names that compaction and the rebuild give the file themselves (the backups NAME.O01 to
// NAME.OFF and NAME.CRP, beside file and beside the file it leads to, made by this run or left by a run
// killed before it replaced the file) are not counted, nor is the backup name of a conversion killed on
// the way (kConversionBackup beside the file it leads to). 0 when there is no such file.
int other_names(std::string_view file);

// After file was replaced: says that its count other names (other_names, counted before) keep the
// experiment as it was before what ("the compaction"); nothing when count is 0.
void say_other_names(std::string_view file, int count, std::string_view what);

// The name of a file beside file: the part up to and with the point of its first ".EXP" followed by ext
// ("TEST.EXP", "NEW" gives "TEST.NEW"); a name without ".EXP" gets "." and ext appended.
std::string side_file(std::string_view file, std::string_view ext);

}  // namespace runtime
