#include "device.h"

#include <cpgplot.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "cursor.h"
#include "hardcopy.h"
#include "primitives.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/files/replace.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"

namespace plot {

Screen screen;
Devices devices;
Plimits plimits;
Hlimits hlimits;

namespace {

bool started = false;      // strtgr has asked its questions
bool screen_open = false;  // the screen device is open (from the first plot to endgrf)
int screen_id = 0;         // its identifier
bool cursor_device = false;

// The file a screen answer such as "BX/PS" has the plotting library write (its file devices): the
// library writes it under a scratch name beside it, which takes the name when the device is closed, so
// that a run killed half way leaves the file of that name as it was.
struct ScreenFile {
  std::string folder;  // the private folder beside target; empty while no such file is being written
  std::string file;    // the file the library writes, inside the folder
  std::string target;
};
ScreenFile screen_file;

// The extension the plotting library gives the files of its file devices; it adds it to a file name
// that does not end with it already (in any case).
std::string_view file_extension(std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"PS", ".ps"},   {"VPS", ".ps"},  {"CPS", ".ps"},  {"VCPS", ".ps"}, {"EPS", ".eps"},
      {"PNG", ".png"}, {"SVG", ".svg"}, {"PDF", ".pdf"}, {"VPDF", ".pdf"}};
  std::string upper(type);
  runtime::upcase(upper);
  for (const auto& [name, ext] : kTypes)
    if (upper == name) return ext;
  return {};
}

// The device text handed to the plotting library: a file device writes under a scratch name.
std::string device_beside(const std::string& device) {
  const std::size_t slash = device.rfind('/');
  if (slash == std::string::npos || slash == 0) return device;
  const std::string_view ext = file_extension(std::string_view(device).substr(slash + 1));
  if (ext.empty()) return device;
  std::string file = device.substr(0, slash);
  std::string tail = file.size() >= ext.size() ? file.substr(file.size() - ext.size()) : std::string();
  std::string upper_ext(ext);
  runtime::upcase(tail);
  runtime::upcase(upper_ext);
  if (tail != upper_ext) file += ext;
  // The library creates its file by name, with truncation: it writes inside a private folder of this
  // run beside the target, where no other file (a planted link among them) can be under that name.
  std::string folder;
  if (const int code = runtime::scratch_folder_beside(file, folder); code != runtime::kIoOk) {
    runtime::flgchk(code, 0);
  }
  screen_file.folder = folder;
  screen_file.target = file;
  // Ending in the extension, the name is taken as it is.
  screen_file.file = folder + "/plot" + std::string(ext);
  // The library is handed the bare name: it opens it inside the folder as this run holds it
  // (in_screen_folder), never through a path.
  return "plot" + std::string(ext) + device.substr(slash);
}

// Calls the plotting library with the run inside the scratch folder of its file device, where there is
// one (the library opens and writes its file by the bare name it was given), and back where it was
// after; a folder that cannot be entered or left stops the run.
template <typename Call>
void in_screen_folder(Call&& call) {
  if (screen_file.folder.empty()) {
    call();
    return;
  }
  runtime::InScratchFolder inside(screen_file.folder);
  if (inside.error() != 0) runtime::flgchk(inside.error(), 0);
  call();
  if (const int e = inside.leave(); e != 0) runtime::flgchk(e, 0);
}

// Puts the file written by the screen device, now closed, in place; reset gives it up instead.
void end_screen_file(bool keep) {
  const ScreenFile done = screen_file;
  screen_file = ScreenFile{};
  if (done.folder.empty()) return;
  if (!keep || !runtime::folder_holds(done.folder, done.file)) {
    runtime::discard_folder(done.folder);
    return;
  }
  const int placed = runtime::place_from_folder(done.folder, done.file, done.target);
  // In place, but its folder not durable: said as such, never as a file that could not be written.
  if (placed == runtime::kIoNotDurable) runtime::flgchk(placed, 0);
  if (placed != runtime::kIoOk) {
    runtime::write_unit(runtime::kUnitOut, "(3A)",
                        {" *** The plot file ", done.target, " cannot be written ***"});
    runtime::stop("", runtime::kStopFailed);
  }
}

constexpr const char* kScreenHelp[] = {
    " Graphics screen option:",
    "  A    X-window display",
    "  B    Persistent X-window display",
    "  C    Tektronix 4100 terminal",
    "  Z    No screen graphics; only hardcopy",
};

constexpr const char* kHardcopyHelp[] = {
    " High resolution hardcopy device:", "  A    HP Laserjet printer",
    "  B    PostScript printer",         "  C    EPS PostScript file",
    "  D    Color PostScript printer",   "  E    Color EPS PostScript file",
};

void say(std::string_view text) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {text});
}

bool no_screen() {
  return screen.device == "Z       ";
}

std::string_view screen_text() {
  return runtime::rtrim(screen.device);
}

// The page window as laid out on the paper: equal scales on both axes, as on the screen, so that a
// circle drawn in page units stays a circle on paper. The window fills the paper along one axis and is
// centred along the other, which is widened to the paper's shape; the axis it fills keeps its limits
// exactly, so that nothing drawn along it moves. A window without extent stays as it is.
Hlimits on_paper(float x0, float y0, float width, float height) {
  const float px = static_cast<float>(paper.x_size);
  const float py = static_cast<float>(paper.y_size);
  const float w = std::fabs(width), h = std::fabs(height);
  if (!(w > 0.0f && h > 0.0f && std::isfinite(w) && std::isfinite(h) && px > 0.0f && py > 0.0f)) {
    return Hlimits{x0, y0, width, height};
  }
  if (w * py >= h * px) {
    const float tall = std::copysign(w * py / px, height);
    return Hlimits{x0, y0 - (tall - height) / 2.0f, width, tall};
  }
  const float wide = std::copysign(h * px / py, width);
  return Hlimits{x0 - (wide - width) / 2.0f, y0, wide, height};
}

bool yes_answer(std::string_view message, int flag) {
  std::string answer = "N";
  runtime::redtrmc(message, flag, answer);
  runtime::upcase(answer);
  return answer == "Y";
}

}  // namespace

std::string library_device(std::string_view screen_text) {
  const std::string_view text = runtime::rtrim(screen_text);
  if (text == "/XWIN" || text == "/XSER") return "/xw";
  return std::string(text);
}

bool screen_in_use() {
  return screen_open && !no_screen();
}

bool screen_has_cursor() {
  return screen_in_use() && cursor_device;
}

void strtgr(std::string_view name) {
  if (started) return;
  screen.device.assign(8, ' ');
  for (;;) {
    runtime::redtrmc("Enter graphic screen option (<?>,A,B,C,Z)", 1, screen.device);
    runtime::upcase(screen.device);
    screen.device.resize(8, ' ');
    const bool accepted =
        (screen.device >= "A       " && screen.device <= "C       ") || screen.device == "Z       ";
    if (accepted && screen.device == "C       ") {
      // The plotting library has no Tektronix driver.
      say(" *** Tektronix 4100 terminal graphics are not available here - try again ***");
      continue;
    }
    if (accepted) break;
    for (const char* help : kScreenHelp) say(help);
  }
  devices.device_id = 0;
  if (screen.device == "A       ") screen.device = "/XWIN   ";
  if (screen.device == "B       ") screen.device = "/XSER   ";

  const bool save = no_screen() || yes_answer("Do you want to save graphics output (Y,<N>)?", 1);
  hrdfile.type = ' ';
  if (save) {
    std::string option(1, ' ');
    for (;;) {
      runtime::redtrmc("Enter hardcopy option (<?>,A,B,C,D,E)", 1, option);
      runtime::upcase(option);
      if (option[0] >= 'A' && option[0] <= 'E') break;
      for (const char* help : kHardcopyHelp) say(help);
    }
    hrdfile.type = option[0];
    if (hrdfile.type == 'A') hrdfile.name = std::string(name) + ".HGL";
    if (hrdfile.type == 'B' || hrdfile.type == 'D') hrdfile.name = std::string(name) + ".PS ";
    hrdfile.name.resize(255, ' ');
  }
  started = true;
}

void bgnplot() {
  if (!no_screen() && !runtime::rtrim(screen.device).empty()) {
    if (!screen_open) {
      const std::string device = device_beside(library_device(screen.device));
      int id = 0;
      in_screen_folder([&] { id = cpgopen(device.c_str()); });
      // The library reports a failed open as 0 or as a negative number.
      if (id <= 0) {
        end_screen_file(false);
        runtime::stop("Error: cannot set graphics mode", runtime::kStopFailed);
      }
      screen_open = true;
      screen_id = id;
      char value[16] = {};
      int length = static_cast<int>(sizeof value) - 1;
      cpgqinf("CURSOR", value, &length);
      cursor_device = length >= 3 && std::string_view(value, 3) == "YES";
      if (screen_text().substr(0, 2) == "/X") {
        cpgscr(0, 1.0f, 1.0f, 1.0f);
        cpgscr(1, 0.0f, 0.0f, 0.0f);
      }
    }
    devices.device_id = screen_id;
    cpgeras();
    cpgask(0);
  }
  paper.recording_flag = 0;
  if (hardcopy_set()) {
    open_recording();
    // Every page starts from the device's defaults, so it records its own settings.
    forget_line_state();
  }
  glstyle(1, 1, 1);
}

void gplstup(float x1, float x2, float y1, float y2) {
  plimits.xmin = x1;
  plimits.xmax = x2;
  plimits.ymin = y1;
  plimits.ymax = y2;
  plimits.x_extent = x2 - x1;
  plimits.y_extent = y2 - y1;
  if (screen_in_use()) {
    float a = 0, b = 0, c = 0, d = 0;
    cpgqvsz(1, &a, &b, &c, &d);
    cpgvsiz(a, b, c, d);
    cpgwnad(x1, x2, y1, y2);
  }
  if (hardcopy_set()) hlimits = on_paper(x1, y1, x2 - x1, y2 - y1);
}

void endplot() {
  if (screen_text() == "/XWIN" && screen_has_cursor()) {
    float x = 0, y = 0;
    char key = ' ';
    cpgband(0, 0, 0.0f, 0.0f, &x, &y, &key);
  }
  devices.device_id = 0;
  if (!hardcopy_set()) return;
  end_recording_page();
  // No primitive may record between the plots.
  paper.recording_flag = 0;
  // The recording goes whatever happens in the copy dialogue: input may end at any of its questions,
  // and the stop that follows must not leave PLOTFL.TMP behind.
  struct DropRecording {
    ~DropRecording() {
      try {
        close_recording();
      } catch (...) {
        // Unwinding already: the stop in flight is the one to report.
      }
    }
  } drop;
  const bool copy = no_screen() || yes_answer("Do you want hardcopy of this plot (Y,<N>)", 0);
  if (copy) copy_recording();
}

void endgrf() {
  // Every device opened is closed, so that a file device named at the screen question is complete.
  if (screen_open) {
    in_screen_folder([] { cpgclos(); });
    screen_open = false;
    screen_id = 0;
    end_screen_file(true);
  }
  // A stop in the middle of a plot leaves its recording open.
  close_recording();
  end_printer_file();
}

void grhcoff() {
  if (hardcopy_set()) paper.recording_flag = 0;
}

void grhcon() {
  if (hardcopy_set() && paper.recording_unit != 0) paper.recording_flag = 1;
}

void reset_graphics() {
  // (Given up: a folder that cannot be entered leaves the device open rather than let the library write
  // its file elsewhere.)
  if (screen_open && !screen_file.folder.empty()) {
    runtime::InScratchFolder inside(screen_file.folder);
    if (inside.error() == 0) cpgclos();
  } else if (screen_open) {
    cpgclos();
  }
  end_screen_file(false);
  screen_open = false;
  screen_id = 0;
  cursor_device = false;
  started = false;
  screen = Screen{};
  devices = Devices{};
  plimits = Plimits{};
  hlimits = Hlimits{};
  reset_hardcopy();
  reset_primitives();
  reset_cursor();
}

}  // namespace plot
