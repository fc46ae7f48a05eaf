#include "hardcopy.h"

#include <vector>

#include "runtime/compact.h"
#include "runtime/dialogue.h"
#include "runtime/file_door.h"
#include "runtime/fio.h"
#include "runtime/system.h"
#include "runtime/text.h"
#include "runtime/units.h"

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

// Gives up the open hardcopy file: the file under its name stays as it was (one written in place stays as
// far as it was written).
void discard_file() {
  if (paper.output_unit != 0) {
    const std::string scratch = runtime::units().name(paper.output_unit);
    runtime::units().abandon(paper.output_unit);
    runtime::discard_beside(scratch);
  }
  paper.output_unit = 0;
  in_place = false;
}

// A stop that cuts the writing of the hardcopy file short (an input/output error) gives the file up:
// a page half copied cannot be completed. With keep_in_place, the stop came before anything of the page
// was written: a file written in place keeps its whole pages, for the end of graphics to end it.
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
  paper.output_unit = 0;
  in_place = false;
  int code = runtime::units().close(unit);
  if (code == runtime::kIoOk)
    code = runtime::place_beside(scratch, target);
  else
    runtime::discard_beside(scratch);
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

// The lines of the recording, read whole before anything of the page is written: a read error is no end
// of the recording, and it stops the run before anything of the page is in the hardcopy file (a file
// written in place then keeps its whole pages, or its old bytes when the page was its first).
std::vector<std::string> read_recording() {
  const int rec = paper.recording_unit;
  int code = runtime::units().rewind(rec);
  if (code != runtime::kIoOk) runtime::flgchk(code, rec);
  std::vector<std::string> lines;
  std::string text;
  while ((code = runtime::units().read_line(rec, text)) == runtime::kIoOk) {
    if (text.size() > 255) text.resize(255);
    lines.emplace_back(runtime::rtrim(text));
  }
  if (code != runtime::kIoEnd) runtime::flgchk(code, rec);
  return lines;
}

void write_page(const std::string& title, const std::vector<std::string>& recorded) {
  const int out = paper.output_unit;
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
  for (const std::string& kept : recorded) line(out, kept.empty() ? std::string_view(" ") : std::string_view(kept));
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
  std::vector<std::string> recorded;
  {
    DiscardUnlessDone discard{true};
    recorded = read_recording();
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
  }
  DiscardUnlessDone discard;
  write_page(title, recorded);
  if (eps) line(paper.output_unit, "%%Trailer");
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
  // stopped the run may be its own): it then stays as far as it was written.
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
}

}  // namespace plot
