// The reflection files beside an experiment file: NAME.Rnn (powder), NAME.Snn (single crystal) and
// NAME.Mnn (merged single-crystal data, which replaces NAME.Snn when the histogram has one).
//
// A reflection file is a direct-access file of fixed-length records of little-endian 32-bit words, no
// headers, record n at byte 4·nrecl·(n−1). A record is addressed by its reflection id, histogram × 100000
// + record number. A field mask chooses the words a call moves:
//   bit 0        words 1-3 (h, k, l)
//   bit b, 1-21  word b + 3 (words 4 to 24)
//   bit 22       words 25-27
//   bit 23       words 28-30
//   bit 24, 25   32-word records: word 31, word 32; 36-word records: words 31-33, words 34-36;
//                any other record length: nothing.
//
// One reflection file is open at a time: the first call for a histogram opens its file, which stays
// open until a call addresses another histogram. All calls share one record buffer, and a write sends
// the whole buffer: words that the mask leaves out keep the values of the record last read or written.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>

namespace cryst {

inline constexpr int kRefBufferWords = 40;
inline constexpr int kPowderRefWords = 18;
inline constexpr int kSingleCrystalRefWords = 36;
inline constexpr int kMergedRefWords = 22;
// Reflection ids: histogram × kRefIdBase + record, histograms 1-99, records 1-99999.
inline constexpr int kRefIdBase = 100000;
inline constexpr int kMaxRefHistogram = 99;
inline constexpr int kMaxRefRecord = 99999;

// One 32-bit word of a reflection record: an integer or a real, as the field that it holds. Words move
// between file and caller without conversion (except the indices, see the routines).
struct RefWord {
  std::int32_t bits = 0;
  constexpr RefWord() = default;
  constexpr RefWord(int v) : bits(v) {}
  constexpr RefWord(float v) : bits(std::bit_cast<std::int32_t>(v)) {}
  constexpr int integer() const { return bits; }
  constexpr float real() const { return std::bit_cast<float>(bits); }
  friend constexpr bool operator==(RefWord, RefWord) = default;
};

// The fields of a record by word number: words[n - 1] is word n. The mask decides which of them a call
// reads or writes; the others are left alone.
using RefWords = std::array<RefWord, kRefBufferWords>;

// The two kinds of reflection file: NAME.Rnn (powder, 18 words) and NAME.Snn / NAME.Mnn.
enum class RefFileKind { powder, single_crystal };

// The state every reflection-file routine shares (one per program, zero at program start).
struct RefsFileOpen {
  int ihst = 0;    // histogram whose reflection file is open; 0 = none
  int iunit = 0;   // unit of the open file
  int nrecl = 0;   // words per record of the open file
  RefWords buf{};  // the whole record last read or written (words 1 to nrecl)
  // Set by a program that works on the measured data: NAME.Snn is opened even where the histogram has
  // a merged file.
  bool raw_only = false;
};
RefsFileOpen& refs_file_open();

// The name of a reflection file beside the experiment file: NAME.Xnn, X the letter ('R', 'S' or 'M')
// and nn the histogram as two digits.
std::string refs_file_name(int iuexp, char letter, int histogram);

// Opens the single-crystal reflection file of histogram ihst: NAME.Mnn (22 words) when the experiment
// has "HST  n NREFM" (and raw_only is not set), else NAME.Snn with the length of "HST  nREFLEN" (36 when the record is missing; a
// missing record is then written). With new_file non-zero an existing file is deleted and a new one
// created (36 words unless merged). ihkl := 1 when the indices of an existing file are stored as
// integers, 0 when as reals (always 0 for a file created now). A file that cannot be opened ends the
// run through flgchk. iunit on entry is where the search for a free unit starts.
void opnrefs(int iuexp, int new_file, int& iunit, int ihst, int& nrecl, int& ihkl);
// Writes the reflection file of histogram ihst whole: fill's record writes for ihst go into a new file
// beside it, which takes the name only once fill has returned 0. Until then the old file stays as it
// was; a stop inside fill, or a failure, leaves no scratch file behind. Single crystal: NAME.Snn in
// 36-word records; its length record is the caller's (write_reflen), written where the run's records
// have it. Powder: NAME.Rnn in 18-word records of integer indices. Nothing is written in the experiment.
// Returns 0 or the error that abandoned the file.
int write_refs_whole(int iuexp, int ihst, const std::function<int()>& fill,
                     RefFileKind kind = RefFileKind::single_crystal);
// Writes "HST  nREFLEN" of a single-crystal file that write_refs_whole put in place (36 words).
void write_reflen(int iuexp, int ihst);
// Rewrites the single-crystal reflection file of histogram ihst (the one opnrefs opens) in a copy beside
// it: the file is copied to a new name beside it, and work's reads and writes for ihst go to the copy
// (opened as opnrefs opens the file, the length record written when missing), which takes the file's
// name only once work has returned 0. Until then the file stays as it was; a stop inside work, or a
// failure, leaves no copy behind. A file that is missing or cannot be read is not worked on: the error
// of its open for reading is returned (noted as a read of it). Returns 0 or the error that abandoned the
// copy.
int rewrite_refs_beside(int iuexp, int ihst, const std::function<int()>& work);
// Opens the powder reflection file NAME.Rnn (18 words); nothing is read or written in the experiment.
void opnrefp(int iuexp, int new_file, int& iunit, int ihst, int& nrecl);

// Writes a single-crystal record: each field whose mask bit is set goes into the shared buffer (the
// indices as the caller passes them), then the buffer's first nrecl words are written. new_file is used
// only when the id names a histogram other than the open one. Returns the write status, 0 = written.
int wrtrefs(int iuexp, int iref, int mask, const RefWords& fields, int new_file);
// Reads a single-crystal record into the buffer and copies out the fields of the mask; the indices come
// back as reals whatever the file stores. Bits 20-25 are served only for records above 22 words.
// Returns 0, or a non-zero status (the fields then carry no meaning): runtime::kIoEnd past the last
// record, runtime::kIoShortRecord for a last record cut short by the end of the file, an error code
// otherwise.
int redrefs(int iuexp, int iref, int mask, RefWords& fields);
// Reads a powder record: the integer indices come back as reals, words 4 to 18 as stored (bits 1-15).
int redrefp(int iuexp, int iref, int mask, RefWords& fields);
// The whole list of histogram ihst, for a caller that goes through it: records 1 to nref (downwards:
// nref to 1) as redrefp (powder) or redrefs (single crystal) reads them one at a time, but read from the
// file in large blocks. visit(rec, fields) receives the fields of the mask of each record in turn (words
// outside the mask are 0). The shared buffer ends holding the last record visited. Returns 0, or the
// status of the first record that cannot be read, whose number goes to failed (the records before it
// have been visited). A list that runs past the end of the file is noted with the file's name and where
// it ends (runtime::name_io_failure(runtime::kIoEnd) says " Cannot read NAME.R01: the file is empty"). A
// histogram outside 1-99 or nref above 99999 stops the run as a bad id does.
int redref_list(int iuexp, int ihst, int nref, bool downwards, int mask, RefFileKind kind,
                const std::function<void(int rec, const RefWords& fields)>& visit, int& failed);

// The steps the record routines share, for the powder writer beside them.
// Makes the file of the id's histogram the open one: another histogram's file is closed and this one
// opened with the opener of the kind (new_file passed on); the open histogram is never reopened. An id
// outside histograms 1-99 or records 1-99999 stops the run with a message. Returns the record number.
int refs_select(int iuexp, int iref, RefFileKind kind, int new_file);
// Writes the buffer's first nrecl words as record rec of the open file; returns the write status.
int refs_write_buffer(int rec);
// Appends the buffer's first nrecl words to bytes as the record refs_write_buffer would write.
void refs_append_buffer(std::string& bytes);
// Reads record rec of the open file into the buffer's first nrecl words; returns the read status (the
// buffer is unchanged when it is not 0): kIoEnd past the last record, kIoShortRecord for a partial one.
int refs_read_buffer(int rec);

}  // namespace cryst
