/*
 * Runs a command loop that reads one letter per prompt and either flips a plot option or loads,
 * lists or plots a powder histogram of the experiment. brendix opens the experiment, reads its
 * title and histogram type table, starts graphics and then dispatches each command. Session holds
 * the state the commands share: the experiment value, the type table, the options and the loaded
 * histogram. H and N put a number in ihst and call select, which checks the histogram's status and
 * loads it. P and R use only what select loaded, and both depend on the selected flag.
 */
#include "plotprogs/brendix/brendix.h"

#include <string>
#include <string_view>
#include <vector>

#include "plot/device.h"
#include "plot/graphics_guard.h"
#include "plot/xyplot.h"
#include "plotprogs/brendix/error_analysis.h"
#include "plotprogs/brendix/histogram.h"
#include "plotprogs/brendix/options.h"
#include "plotprogs/brendix/radial.h"
#include "runtime/dialogue/dialogue.h"
#include "plotprogs/brendix/terminal.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/startup.h"
#include "runtime/stop.h"

namespace plotprogs {

namespace {

// Prints the command summary, one say call per line, for '?', a blank answer and after an illegal
// command.
void help() {
  for (const char* line :
       {" BRENDIX Commands:", "  <?> - Type this help listing", "  B   - Toggle background subtraction control",
        "  C   - Toggle cursor control", "  D   - Difference curve toggle", "  H n - Read powder histogram \"n\"",
        "  I   - I/Io or I on Y-axis toggle", "  L   - List histogram titles & plot options",
        "  M   - Mark reflection positions toggle", "  N   - Read next powder histogram",
        "  O   - Toggle the observed point plotting mode", "  P   - Plot histogram",
        "  R   - Plot radial distribution functions", "  S   - Set initial plot ranges toggle",
        "  T   - D-spacing or TOF/2-theta on X-axis toggle", "  X   - Exit from BRENDIX"}) {
    say(line);
  }
}

// The run's state: the experiment, the options and the current histogram.
struct Session {
  // Set by strtrn and passed to every experiment read, including histogram loads and name
  // listings.
  int iuexp = 0;
  std::string title;  // the experiment title, 66 characters
  int nhst = 0;
  // One type code per histogram, blank filled and indexed by histogram number minus one; rdhtyp
  // fills it.
  std::vector<std::string> htype = std::vector<std::string>(runtime::kTypeTableSize, "    ");
  PlotOptions options;
  int ihst = 0;                    // the histogram H and N last chose (N steps on from it)
  std::string current_type = "    ";  // its type code
  bool selected = false;           // a histogram is selected and loaded
  LoadedHistogram hist;

  void toggle_message(char command) const;
  void axis_message() const;
  void select();
  void list() const;
  void plot();
};

// With the d-spacing toggle on, the message is fixed; otherwise character 3 of the current type
// code picks TOF, 2-theta or energy, so before any H or N (type all blanks) nothing is printed.
void Session::axis_message() const {
  if (options.dspacing) {
    say(" Plot will use D-spacing in angstroms");
    return;
  }
  switch (runtime::type_char(current_type, 3)) {
    case 'T':
      say(" Plot will use TOF in msec");
      break;
    case 'C':
      say(" Plot will use 2-theta in deg");
      break;
    case 'E':
      say(" Plot will use energy in keV");
      break;
    default:
      break;  // no histogram chosen yet
  }
}

void Session::toggle_message(char command) const {
  // Prints the first text when the flag is on and the second when it is off.
  const auto pick = [](bool on, std::string_view yes, std::string_view no) { say(on ? yes : no); };
  switch (command) {
    case 'B':
      pick(options.background, " Background will be subtracted", " Background will not be subtracted");
      break;
    case 'C':
      pick(options.cursor, " Cursor will be active", " Cursor will not be active");
      break;
    case 'D':
      pick(options.difference, " Difference curves will be plotted", " Difference curves will not be plotted");
      break;
    case 'I':
      pick(options.divide, " Intensities will be divided by incident spectrum",
           " Intensities will not be divided by incident spectrum");
      break;
    case 'M':
      pick(options.marks, " Reflection positions will be marked", " Reflection positions will not be marked");
      break;
    case 'O':
      pick(options.plus, " Points will be plotted as \"+\"", " Points will be plotted as \".\"");
      break;
    case 'S':
      pick(options.scale, " Plot scale will be requested before plot", " Full scale plot will be displayed");
      break;
    case 'T':
      axis_message();
      break;
    default:
      break;
  }
}

// A histogram whose status flag is neither used nor dummy clears selected, so P and R refuse to
// work even though hist still holds an earlier load; load_histogram leaves hist untouched when it
// returns false.
void Session::select() {
  // ihst counts from 1; H and N call this only with a nonzero number.
  current_type = htype[static_cast<std::size_t>(ihst - 1)];
  const char flag = runtime::status_flag(current_type);
  if (flag != runtime::kStatusUsed && flag != runtime::kStatusDummy) {
    say(" Requested histogram not ready for plotting");
    selected = false;
    return;
  }
  say(" The selected histogram is:");
  runtime::wrhnam(iuexp, ihst, current_type);
  selected = load_histogram(iuexp, ihst, current_type, title, hist);
}

void Session::list() const {
  int next = 0;
  runtime::ghstry(iuexp, runtime::kUnitOut, next);
  // Lists every histogram name, then the option states in the order B, D, M, I, T, S, then point
  // style and cursor.
  for (int i = 1; i <= nhst; ++i) runtime::wrhnam(iuexp, i, htype[static_cast<std::size_t>(i - 1)]);
  say("");
  for (char c : {'B', 'D', 'M', 'I', 'T', 'S'}) toggle_message(c);
  // The point style is printed here with its own wording instead of through toggle_message('O').
  say(options.plus ? " Observed points will be plotted as\"+\"" : " Observed points will be plotted as \".\"");
  toggle_message('C');
}

void Session::plot() {
  if (!selected) {
    say(" No histogram selected for plotting - ERROR");
    return;
  }
  // The arrays are rebuilt from the current options on each P, so toggles made after loading take
  // effect without reloading.
  const PlotArrays a = plotproc(hist, options.dspacing, options.divide, options.background);
  if (a.left_out > 0) {
    runtime::write_unit(runtime::kUnitOut, "(1X,I8,A)", {a.left_out, " points without a d-spacing are not plotted"});
  }
  if (a.n() == 0) {
    say(" No points to plot");
    return;
  }
  const char geometry = runtime::type_char(hist.htype, 3);
  std::string xlab = "D-spacing, A";
  // Example: T off on a 'C' histogram gives "2-Theta, deg"; with T on every geometry gets
  // "D-spacing, A".
  if (!options.dspacing) xlab = geometry == 'T' ? "TOF, msec" : geometry == 'C' ? "2-Theta, deg" : "Energy, keV";
  std::string ylab;
  if (geometry == 'T') {
    ylab = options.divide ? "Norm. count/musec." : "Counts/musec.";
  } else {
    ylab = options.divide ? "Norm. Counts" : "Counts";
  }
  // With marks off, a mask of 0 goes to the plot instead of the OR of the point codes.
  const int mask = options.marks ? hist.mask : 0;
  const int word = options.word();
  const int n = a.n();
  // The three forms differ only in the second curve count: -n for the difference plot, n for
  // observed and calculated, and 0 with no second curve.
  if (options.difference) {
    std::array<std::string, 2> title = plot_title(hist, " Obsd. and Diff. Profiles ");
    plot::plothst(n, a.x, a.y, a.xmin, a.xmax, -n, a.x, a.yc, word, title, xlab, ylab, mask, a.code);
  } else if (hist.calc) {
    std::array<std::string, 2> title = plot_title(hist, " Obsd. and Calc. Profiles ");
    plot::plothst(n, a.x, a.y, a.xmin, a.xmax, n, a.x, a.yc, word, title, xlab, ylab, mask, a.code);
  } else {
    std::array<std::string, 2> title = plot_title(hist, " Observed Profile         ");
    plot::plothst(n, a.x, a.y, a.xmin, a.xmax, 0, {}, {}, word, title, xlab, ylab, mask, a.code);
  }
  // Error analysis is offered only when some calculated intensity is positive, since the residuals
  // need yc.
  if (!hist.calc) return;
  std::string answer(1, ' ');
  runtime::redtrmc("Do you wish to see error analysis (Y/<N>)?", 0, answer);
  runtime::upcase(answer);
  // Any answer but Y, a blank one included, skips the analysis.
  if (answer[0] != 'Y') return;
  std::array<std::string, 2> title = plot_title(hist, "");
  error_analysis(hist, a, title, xlab, word);
}

}  // namespace

void brendix() {
  Session s;
  int iulist = 0, iterm = 0;
  runtime::strtrn("BRENDIX", "READ", "TERM", s.iuexp, iulist, iterm);
  runtime::prognam(iulist, "BRENDIX", "Powder pattern plotting program");
  int next = 0;
  runtime::ghstry(s.iuexp, iterm, next);
  std::string descr(68, ' ');
  runtime::readexp(s.iuexp, "      DESCR ", descr);
  // The title is characters 3 to 68 of the 68-character DESCR value, 66 characters in all.
  s.title = descr.substr(2, kTitleLength);
  runtime::rdhtyp(s.iuexp, s.nhst, s.htype);
  plot::strtgr(runtime::experiment_name().name);
  // Every stop from here on ends the graphics first, so that a hardcopy file is complete.
  plot::GraphicsGuard graphics;
  say(" Experiment title:");
  runtime::write_unit(runtime::kUnitOut, "(10X,A)", {s.title});

  // Reset to 1 after every read; an illegal command sets it to 0 for the next prompt only.
  int mode = 1;
  for (;;) {
    std::string answer(1, ' ');
    runtime::redtrmc("Enter command (<?>,B,C,D,H,I,L,M,N,O,P,R,S,T,X)", mode, answer);
    runtime::upcase(answer);
    mode = 1;
    const char c = answer[0];
    switch (c) {
      case 'B':
        s.options.background = !s.options.background;
        s.toggle_message(c);
        break;
      case 'C':
        s.options.cursor = !s.options.cursor;
        s.toggle_message(c);
        break;
      case 'D':
        s.options.difference = !s.options.difference;
        s.toggle_message(c);
        break;
      case 'I':
        s.options.divide = !s.options.divide;
        s.toggle_message(c);
        break;
      case 'M':
        s.options.marks = !s.options.marks;
        s.toggle_message(c);
        break;
      case 'O':
        s.options.plus = !s.options.plus;
        s.toggle_message(c);
        break;
      case 'S':
        s.options.scale = !s.options.scale;
        s.toggle_message(c);
        break;
      case 'T':
        s.options.dspacing = !s.options.dspacing;
        s.toggle_message(c);
        break;
      case 'H': {
        // chosen starts at the current number; a 0 back from newphst means nothing was chosen, so
        // the previous selection stays.
        int chosen = s.ihst;
        newphst(s.nhst, s.htype, chosen);
        if (chosen == 0) break;
        s.ihst = chosen;
        s.select();
        break;
      }
      case 'N':
        // nextphst steps on from ihst; 0 means no powder histogram was found, and the run stops.
        runtime::nextphst(s.nhst, s.htype, s.ihst);
        if (s.ihst == 0) runtime::stop("No powder histograms found. BRENDIX terminated.", runtime::kStopFailed);
        s.select();
        break;
      case 'L':
        s.list();
        break;
      case 'P':
        s.plot();
        break;
      case 'R':
        radial_command(s.hist, s.selected, s.options);
        break;
      case 'X':
        // The graphics are ended explicitly before the normal stop.
        plot::endgrf();
        runtime::stop("BRENDIX terminated successfully", runtime::kStopNormal);
      case '?':
      // A blank answer, such as a bare Enter, shows the help like '?'.
      case ' ':
        help();
        break;
      default:
        // The unknown answer is echoed back before the help is shown.
        runtime::write_unit(runtime::kUnitOut, "(3A)", {" *** Illegal option - ", answer, " - try again ***"});
        help();
        mode = 0;
        break;
    }
  }
}

}  // namespace plotprogs
