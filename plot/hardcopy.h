// Hardcopy: the plot recording file "PLOTFL.TMP" written while a plot is drawn, and the HP-GL/2,
// PostScript printer and EPS files the recording is copied into when the user asks for a copy.
//
// A hardcopy file is written beside its name and takes the name only when it is complete (an EPS file
// with its plot, a printer file at the end of graphics), so that a run killed or stopped half way leaves
// the file of that name as it was. A file that has to be written in place (a folder without room for a
// scratch file, a device) cannot be kept as it was: a stop ends it instead, complete with its whole
// pages. A stop that cuts a page (or the file's own ending) short, its own failed write among them, cuts
// the file back to where its last whole page ends and ends it there; a file that cannot be cut back (a
// device, a FIFO, a failed cut) is said on the terminal to be cut short, and after which page.
//
// Owns the `paper` and `hrdfile` blocks. Coordinates in the recording are integer device units of a
// fixed page: 10364 x 7961 for HP-GL/2 (type A), 3299 x 2549 for PostScript (types B to E).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/records/format.h"

namespace plot {

struct Paper {
  int x_size = 0;          // page width in device units
  int y_size = 0;          // page height in device units
  int recording_unit = 0;  // unit of "PLOTFL.TMP"; 0 while no recording file is open
  int output_unit = 0;     // unit of the open hardcopy file; 0 when none is open
  int recording_flag = 0;  // 1 while drawing is recorded, 0 while it is not
};
extern Paper paper;

struct Hrdfile {
  std::string name = std::string(255, ' ');  // hardcopy file name (base name + ".HGL"/".PS ", or NAME.EPS)
  char type = ' ';                           // blank (no hardcopy) or 'A' to 'E'
};
extern Hrdfile hrdfile;

inline constexpr const char* kRecordingFile = "PLOTFL.TMP";

// Whether a hardcopy type is set / whether it is one of the PostScript types B to E / a colour one.
bool hardcopy_set();
bool postscript_type();
bool colour_type();
// Whether a primitive's command goes into the recording now: a recording file is open and the
// recording flag is 1.
bool recording();

// Starts the recording of a plot: page sizes at the first plot, "PLOTFL.TMP" opened (overwritten),
// recording flag 1, and for HP-GL/2 the first record.
void open_recording();
// Writes one record into the recording when recording() holds.
void record(std::string_view format, std::initializer_list<runtime::OutItem> items);
// PostScript types: strokes the path drawn so far ("st"), also while recording is paused.
void psflush();
// Appends the page end to the recording (" PU 1000,1000;SP0;PG;" or "showpage").
void end_recording_page();
// The hardcopy of the recorded plot: for EPS types the file dialogue, then the page written into the
// hardcopy file (opened when needed); EPS files are finished, closed and put in place at once. The
// terminal is told the name of the file written. A stop while the page is written gives the file up.
void copy_recording();
// Closes and deletes the recording file and stops recording.
void close_recording();
// At the end of graphics: ends an open printer file (PostScript: "%%Trailer", then the page count),
// closes it and puts it in place.
void end_printer_file();

// Starts the run afresh: no hardcopy type, no page counted, no file open; a file not yet ended is given
// up (a run has one start; tests start many), save one written in place, which is ended: its old bytes
// went with its open, and it holds whole pages only.
void reset_hardcopy();

}  // namespace plot
