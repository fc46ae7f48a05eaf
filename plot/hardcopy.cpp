#include "hardcopy.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/replace.h"
#include "runtime/files/retry.h"
#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/startup.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace plot {

Paper paper;
Hrdfile hrdfile;

namespace {

// Plots copied into the open hardcopy file (EPS files hold one each).
int pages = 0;
// The name the open hardcopy file takes once it is complete; until then it is written beside it.
std::string target;
// Whether the open hardcopy file is its target itself (a folder without room for a scratch file, a
// device): its old bytes went with its open, so a stop cannot give it up, only end it.
bool in_place = false;
// Of a file written in place: whether it is a file that can be cut back (not a device or FIFO), where
// its last whole page ends in it (-1: not known), and how many whole pages it holds up to there. A stop
// that cuts a page (or the file's ending) short cuts the file back to there and ends it.
bool cuttable = false;
long long whole_end = 0;
int whole_pages = 0;

// The PostScript procedures every hardcopy file defines. "gct" leaves the transformed current point on
// the operand stack; "gr", which always closes a "gct", removes it again so that no page leaves
// operands behind.
constexpr const char* kProlog[] = {
    "%%BeginProlog",
    "%%BeginResource: procset ZELM_plots",
    "/CBf {/Courier-Bold findfont} bind def",
    "/Cf {/Courier findfont} bind def",
    "/ABf {/Arial-Bold findfont} bind def",
    "/Af {/Arial findfont} bind def",
    "/TBf {/TimesNewRoman-Bold findfont} bind def",
    "/Tf {/TimesNewRoman findfont} bind def",
    "/sf {scalefont setfont} bind def",
    "/r {rotate} bind def",
    "/gct {gsave currentpoint transform} bind def",
    "/gr {pop pop grestore} bind def",
    "/s {show} bind def",
    "/ms {moveto show} bind def",
    "/m {moveto} bind def",
    "/n {newpath} bind def",
    "/l {lineto} bind def",
    "/st {gsave stroke grestore} bind def",
    "/sd {setdash} bind def",
    "/slw {setlinewidth} bind def",
    "/srgb {setrgbcolor} bind def",
    "/t {translate} bind def",
    "%%EndResource",
    "%%EndProlog",
};

void put(int unit, std::string_view format, std::initializer_list<runtime::OutItem> items) {
  const int code = runtime::write_unit(unit, format, items);
  if (code != runtime::kIoOk) runtime::flgchk(code, unit);
}

void line(int unit, std::string_view text) {
  put(unit, "(A)", {text});
}

// Cuts the file written in place, open on fd, back to the end of its last whole page and ends it there
// as the end of graphics would have then: the bytes of a page (or of its ending) cut short go. Returns
// whether the file is so ended, durable.
bool cut_back_to_whole_pages(int fd) {
  if (fd < 0 || !cuttable || whole_end < 0 || runtime::again([&] { return ::ftruncate(fd, whole_end); }) != 0)
    return false;
  std::string ending;
  if (whole_pages > 0 && (hrdfile.type == 'B' || hrdfile.type == 'D'))
    ending = runtime::fmt("(A,/,A,I0)", {"%%Trailer", "%%Pages: ", whole_pages}) + "\n";
  std::size_t put_bytes = 0;
  while (put_bytes < ending.size()) {
    const ssize_t n = runtime::again([&] {
      return ::pwrite(fd, ending.data() + put_bytes, ending.size() - put_bytes,
                      static_cast<off_t>(whole_end + static_cast<long long>(put_bytes)));
    });
    if (n <= 0) return false;
    put_bytes += static_cast<std::size_t>(n);
  }
  return runtime::fsync_retrying(fd) == 0;
}

// A file written in place whose writing a stop cut short: ended with its whole pages where it can be cut
// back to them, which the terminal is told as of any file ended; else the terminal is told that it is
// cut and where, after the message of the stop. Called while the stop unwinds: a failed line on the
// terminal is kept for the end of the run, never a stop of its own.
void end_cut_file(const std::string& scratch) {
  const bool ended = cut_back_to_whole_pages(runtime::scratch_descriptor(scratch));
  const char* pages_word = whole_pages == 1 ? " whole page" : " whole pages";
  // Said here, once: the end of the run does not say it again.
  if (ended && whole_pages > 0) {
    runtime::say_file_line(" Plot written to " + target, target);
  } else if (ended) {
    runtime::say_file_line(" " + target + " is left empty: none of its pages is whole", target);
  } else if (whole_pages > 0) {
    runtime::say_file_line(runtime::fmt("(3A,I0,A)", {" ", target, " is cut short after its ", whole_pages, pages_word}),
                           target);
  } else {
    runtime::say_file_line(" " + target + " is cut short in its first page", target);
  }
}

// Gives up the open hardcopy file: the file under its name stays as it was. One written in place has no
// old bytes to go back to: it is ended with its whole pages (end_cut_file).
void discard_file() {
  if (paper.output_unit != 0) {
    const std::string scratch = runtime::units().name(paper.output_unit);
    runtime::units().abandon(paper.output_unit);
    paper.output_unit = 0;
    if (in_place) end_cut_file(scratch);
    runtime::discard_beside(scratch);
  }
  paper.output_unit = 0;
  in_place = false;
}

// A stop that cuts the writing of the hardcopy file short (an input/output error) gives the file up:
// a page half copied cannot be completed (one written in place is cut back to its whole pages). With
// keep_in_place, the stop came before anything of the page was written: a file written in place keeps
// its whole pages as they are, for the end of graphics to end it.
struct DiscardUnlessDone {
  bool keep_in_place = false;
  bool done = false;
  ~DiscardUnlessDone() {
    if (!done && !(keep_in_place && in_place)) discard_file();
  }
};

// Closes the complete hardcopy file and puts it in place under its name; then, and only then, says where
// the copy went (otherwise nothing tells the user).
void finish_file() {
  const int unit = paper.output_unit;
  const std::string scratch = runtime::units().name(unit);
  const bool here = in_place;
  paper.output_unit = 0;
  in_place = false;
  int code = runtime::units().close(unit);
  if (code == runtime::kIoOk) {
    code = runtime::place_beside(scratch, target);
  } else if (here) {
    // The last of the file did not go in: it is cut back to its whole pages after the message.
    struct CutAfterTheMessage {
      const std::string& scratch;
      ~CutAfterTheMessage() {
        end_cut_file(scratch);
        runtime::discard_beside(scratch);
      }
    } cut{scratch};
    runtime::flgchk(code, unit);
  } else {
    runtime::discard_beside(scratch);
  }
  if (code != runtime::kIoOk) runtime::flgchk(code, unit);
  put(runtime::kUnitOut, "(2A)", {" Plot written to ", target});
}

// Asks for the title and the name of the EPS file of this plot; returns the title.
std::string eps_dialogue() {
  std::string title(80, ' ');
  runtime::redtrml("Enter title: ", title);
  std::string name(8, ' ');
  std::string file;
  while (runtime::rtrim(name).empty()) {
    runtime::redtrml("Enter file name for EPS file (1-8chars. no extension) ", name);
    if (name.find('.') != std::string::npos) {
      name.assign(8, ' ');
      continue;
    }
    const std::size_t blank = name.find(' ');
    file = (blank == std::string::npos || blank == 0 ? name : name.substr(0, blank)) + ".EPS";
    // What the name leads to is judged now, as its write will judge it: a name where no EPS file can be
    // written (a folder, a socket, a loop of links, another user's link in a shared folder, a file the
    // user may not write) stops the run, named with what is there, before anything more is asked.
    runtime::stop_unless_writable(file, runtime::FileRole::output);
    if (runtime::file_exists(file)) {
      std::string answer = "N";
      runtime::redtrmc("File exists, overwrite? (Y,<N>)", 0, answer);
      runtime::upcase(answer);
      if (answer != "Y") name.assign(8, ' ');
    }
  }
  hrdfile.name = file;
  hrdfile.name.resize(255, ' ');
  return title;
}

// Reads the recording through once, from its start, before anything of a page goes into a file that
// would lose what it holds (a file written in place at its open, a device or FIFO at each page): a read
// error is no end of the recording, and it stops the run before the file is touched. Leaves the
// recording at its start.
void check_recording() {
  const int rec = paper.recording_unit;
  int code = runtime::units().rewind(rec);
  if (code != runtime::kIoOk) runtime::flgchk(code, rec);
  std::string text;
  while ((code = runtime::units().read_line(rec, text)) == runtime::kIoOk) {
  }
  if (code != runtime::kIoEnd) runtime::flgchk(code, rec);
}

// Writes the page of the recording into the hardcopy file, copying the recording line by line.
void write_page(const std::string& title) {
  const int out = paper.output_unit;
  const int rec = paper.recording_unit;
  int code = runtime::units().rewind(rec);
  if (code != runtime::kIoOk) runtime::flgchk(code, rec);
  if (hrdfile.type == 'A') {
    line(out, " IN;PS10364,7961");
  } else {
    const bool eps = hrdfile.type == 'C' || hrdfile.type == 'E';
    if (pages == 1) {
      if (eps) {
        line(out, "%!PS-Adobe-3.0 EPSF-3.0");
        line(out, "%%Creator: ZELM");
        put(out, "(2A)", {"%%Title: ", title});
        line(out, "%%BoundingBox: -1 -1 330 255");
        line(out, "%%Pages: 1 1");
      } else {
        line(out, "%!PS-Adobe-3.0");
        line(out, "%%Creator: ZELM");
        line(out, "%%Pages: (atend)");
        // The plot lies across the portrait sheet, turned by "90 r": viewers and ghostscript's
        // converters turn the page back upright when the comments say so.
        line(out, "%%Orientation: Landscape");
      }
      line(out, "%%DocumentSuppliedResources: procset ZELM_plots");
      line(out, "%%EndComments");
      for (const char* r : kProlog) line(out, r);
      if (eps) {
        line(out, "%%Page: 1 1");
        line(out, "0.1 0.1 scale");
      }
    }
    if (!eps) {
      put(out, "(A,2I3)", {"%%Page: ", pages, pages});
      line(out, "%%PageOrientation: Landscape");
      line(out, "0.224 0.224 scale");
      line(out, "2550 0 t 90 r 75 -75 t");
    }
  }
  // A read error is no end of the recording: the run stops, and the page half copied is given up.
  std::string text;
  while ((code = runtime::units().read_line(rec, text)) == runtime::kIoOk) {
    if (text.size() > 255) text.resize(255);
    const std::string_view kept = runtime::rtrim(text);
    line(out, kept.empty() ? std::string_view(" ") : kept);
  }
  if (code != runtime::kIoEnd) runtime::flgchk(code, rec);
  if (hrdfile.type == 'A')
    line(out,
         "\x1b%0A\x1b"
         "E");
}

}  // namespace

bool hardcopy_set() {
  return hrdfile.type != ' ';
}

bool postscript_type() {
  return hrdfile.type >= 'B' && hrdfile.type <= 'E';
}

bool colour_type() {
  return hrdfile.type == 'D' || hrdfile.type == 'E';
}

bool recording() {
  return paper.recording_flag == 1 && paper.recording_unit != 0;
}

void open_recording() {
  if (paper.x_size == 0) {
    if (hrdfile.type == 'A') {
      paper.x_size = 10364;
      paper.y_size = 7961;
    } else {
      paper.x_size = 3299;
      paper.y_size = 2549;
    }
  }
  if (paper.recording_unit != 0) runtime::units().close(paper.recording_unit);
  int unit = 10;
  runtime::getunit(unit);
  // A fixed name that anyone may have left, or planted as a link: removed as a name, created afresh.
  const int code = runtime::create_fixed_scratch(unit, kRecordingFile, runtime::OpenOptions{});
  if (code != runtime::kIoOk) runtime::flgchk(code, unit);
  paper.recording_unit = unit;
  paper.recording_flag = 1;
  if (hrdfile.type == 'A') line(unit, " IP;SP1;VS;PA;WU0");
}

void record(std::string_view format, std::initializer_list<runtime::OutItem> items) {
  if (recording()) put(paper.recording_unit, format, items);
}

void psflush() {
  if (postscript_type() && paper.recording_unit != 0) line(paper.recording_unit, "st");
}

void end_recording_page() {
  if (paper.recording_unit == 0) return;
  line(paper.recording_unit, hrdfile.type == 'A' ? " PU 1000,1000;SP0;PG;" : "showpage");
}

void copy_recording() {
  if (paper.recording_unit == 0) return;
  std::string title(80, ' ');
  const bool eps = hrdfile.type == 'C' || hrdfile.type == 'E';
  if (eps) title = eps_dialogue();
  if (paper.output_unit == 0 || (in_place && !cuttable)) {
    // A file written in place then keeps its whole pages (or its old bytes when the page is its first).
    DiscardUnlessDone discard{true};
    check_recording();
    discard.done = true;
  }
  // Counted once its page can be written: a file ended after a stop counts the pages it holds.
  pages = eps ? 1 : pages + 1;
  if (paper.output_unit == 0) {
    int unit = 50;
    runtime::getunit(unit);
    // Named as the file system knows it (the trailing blank of ".PS " is not part of the name).
    target = runtime::rtrim(hrdfile.name);
    runtime::OpenOptions options;
    // In a folder without room for a scratch file, a hardcopy file that may be written is written in
    // place, as it always was there.
    const int code = runtime::create_scratch(unit, target, "", options, runtime::InPlace::device_or_no_room);
    if (code != runtime::kIoOk) runtime::flgchk(code, unit);
    paper.output_unit = unit;
    in_place = options.file == runtime::final_target(target);
    cuttable = in_place && runtime::units().regular_file(unit);
    whole_end = 0;
    whole_pages = 0;
  }
  DiscardUnlessDone discard;
  write_page(title);
  if (eps) line(paper.output_unit, "%%Trailer");
  if (in_place && !eps) {
    // The page is whole in the file: where it ends is where a stop cuts the file back to.
    runtime::units().flush(paper.output_unit);
    if (cuttable) whole_end = runtime::units().size(paper.output_unit);
    whole_pages = pages;
  }
  discard.done = true;
  if (eps) finish_file();
}

void close_recording() {
  if (paper.recording_unit != 0) runtime::units().close(paper.recording_unit, "DELETE");
  paper.recording_unit = 0;
  paper.recording_flag = 0;
}

void end_printer_file() {
  // Only a printer file (types A, B and D) is still open here: an EPS file is finished with its plot.
  if (paper.output_unit == 0) return;
  DiscardUnlessDone discard;
  if (hrdfile.type == 'B' || hrdfile.type == 'D') {
    line(paper.output_unit, "%%Trailer");
    put(paper.output_unit, "(A,I0)", {"%%Pages: ", pages});
  }
  discard.done = true;
  finish_file();
}

void reset_hardcopy() {
  if (paper.recording_unit != 0) runtime::units().close(paper.recording_unit, "DELETE");
  // A file written in place holds its pages already and cannot go back to its old bytes: it is ended as
  // the end of graphics ends it, so that it is complete. Ending it may fail in turn (the failure that
  // stopped the run may be its own): it is then cut back to its whole pages and ended there.
  if (paper.output_unit != 0 && in_place) {
    try {
      end_printer_file();
    } catch (...) {
      // The stop in flight, if any, is the one to report; this one left the file given up.
    }
  }
  // A file that the end of graphics has not finished is not put in place.
  discard_file();
  paper = Paper{};
  hrdfile = Hrdfile{};
  pages = 0;
  target.clear();
  in_place = false;
  cuttable = false;
  whole_end = 0;
  whole_pages = 0;
}

}  // namespace plot
