/*
 * Runs the one-letter command loop of the VRML structure plotter. It first sets drawing defaults
 * in the shared vrmlcom block, then hands each command to a helper that edits that block, the
 * phase block or the experiment file. The loop starts with command N, so a phase is chosen and
 * then listed before the first prompt. The atom commands A, B, C and P take the unknown-command
 * path while the loaded phase has no atoms. The ellipsoid probability lives in State, and elscal
 * is recomputed from it whenever it is set.
 */
#include "structure/nembralt/nembralt.h"

#include <string>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "structure/nembralt/atom_list.h"
#include "structure/nembralt/bonds.h"
#include "structure/nembralt/designators.h"
#include "structure/nembralt/fourier_menu.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/polyhedra.h"
#include "structure/nembralt/scene.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

constexpr char kProgram[] = "NEMBRALT";

void say(std::string_view line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

// The unit numbers come from strtrn and the phase flags from getnphas. iphas is the current phase,
// 1-based.
struct State {
  int iuexp = 0, iulist = 0, iterm = 0;
  runtime::PhaseFlags nphas{};
  int iphas = 1;
  float prob = 0.5f;
};

// atoms hides the A, B, C and P lines, so the listing offers the same commands as the prompt built
// in nembralt.
void help(bool atoms) {
  say(" NEMBRALT commands:");
  say("  <?>   - Type this help listing");
  if (atoms) {
    say("  A     - Select atoms for drawing");
    say("  B     - Select bonds for drawing");
    say("  C     - Modify atom colors");
  }
  say("  E     - Toggle plot of space filling atoms or ellipsoids");
  say("  F     - Setup plot of Fourier contours");
  say("  H     - Toggle of hkl plane plot");
  say("  L     - List structure data");
  say("  M     - Change ellipsoid probability or atom radius multiplier");
  say("  N n   - Select a new phase n");
  if (atoms) say("  P     - Select polyhedra for drawing");
  say("  U     - Toggle plot of unit cell edges");
  say("  W     - Write VRML plot file");
  say("  Q     - Quit NEMBRALT");
}

// The drawing mode as commands L (listing = true) and E report it.
void drawing_mode(const State& st, bool listing) {
  const Vrmlcom& v = vrmlcom();
  if (v.ifspac == 1) {
    say(" Thermal ellipsoids will not be plotted");
    say(" Space filling atoms will be plotted");
    runtime::write_unit(runtime::kUnitOut, "(A,F8.3)",
                        {listing ? " The atom radius factor is " : " Atom radius factor is ", v.radfac});
  } else {
    say(" Space filling atoms will not be plotted");
    say(" Thermal ellipsoids will be plotted");
    runtime::write_unit(runtime::kUnitOut, "(A,F8.3)",
                        {listing ? " The ellipsoid probability is " : " Ellipsoid probability is ", st.prob});
  }
}

void cell_edges() {
  say(vrmlcom().ifcell == 1 ? " Unit cell edges will be plotted" : " Unit cell edges will not be plotted");
}

// Atom selections, the hkl plane and the plane stack are cleared before the phase changes, so
// nothing chosen for the old phase carries over.
void choose_phase(State& st) {
  Vrmlcom& v = vrmlcom();
  v.vrat.clear();
  // The bond and polyhedron entries name atoms of the previous phase by serial: they go with it.
  v.vbnd.clear();
  v.vply.clear();
  v.ihkl = {0, 0, 0};
  v.ifstak = 0;
  // With one phase present newphas keeps the number it is given: start from that phase, not from an
  // absent phase 1.
  if (st.nphas[st.iphas - 1] == runtime::kPhaseAbsent) st.iphas = 0;
  runtime::newphas(st.nphas, st.iphas);
  // A phase number of 0 after newphas means no phase could be chosen, and the run stops.
  if (st.iphas == 0) runtime::stop("", runtime::kStopFailed);
  // redphas would stop the run on a macromolecular phase, so it is not called. natom is set to 0
  // instead, which turns the atom commands away.
  if (st.nphas[st.iphas - 1] == runtime::kPhaseMacromolecular) {
    say(" Macromolecular phase not allowed");
    phasdatcom().natom = 0;
    phasdatcom().phase_type = runtime::kPhaseMacromolecular;
  } else {
    redphas(st.iuexp, st.nphas, st.iphas);
  }
}

// For each used type, the new colour goes both into typcol and into columns 26-30 of the type's
// size record. These are the columns that rdatclsz reads with (F10.0,15X,I5).
void colours(const State& st) {
  Phasdatcom& p = phasdatcom();
  for (int t = 1; t <= kMaxTypes; ++t) {
    if (p.types[t - 1] == kNoType) continue;
    const int now = p.typcol[t - 1];
    runtime::write_unit(runtime::kUnitOut, "(3A,I3,3A)",
                        {" The color number for atom type ", p.types[t - 1], " is ", now, " (",
                         colnam(now >= 1 && now <= kColours ? now : 1), ")"});
    const int c = ask_colour("Enter new atom color number (1-120, 0 for list)", now);
    p.typcol[t - 1] = c;
    const std::string key = size_key(p.types[t - 1]);
    std::string value(68, ' ');
    // A missing size record is started as 68 blanks, so only the colour field gets written.
    if (runtime::readexp(st.iuexp, key, value) != 0) value.assign(68, ' ');
    value.replace(25, 5, runtime::fmt("(I5)", {c}));
    runtime::writexp(st.iuexp, key, value);
  }
}

void radius_or_probability(State& st) {
  Vrmlcom& v = vrmlcom();
  if (v.ifspac == 1) {
    // The value is reset before asking, so the value passed in matches the default stated in the
    // prompt.
    v.radfac = 1.0f;
    ask_real_default("Enter new atom radius factor (0.01-1.0, def = 1.0)", 0.01f, 1.0f, v.radfac);
    runtime::write_unit(runtime::kUnitOut, "(A,F6.2)", {" The new atom radius factor is ", v.radfac});
  } else {
    st.prob = 0.5f;
    ask_real_default("Enter ellipsoid probability (0.01-0.999, def = 0.50)", 0.01f, 0.999f, st.prob);
    // Only the ellipsoid branch changes the probability, so only it recomputes elscal.
    v.elscal = cpellipse(st.prob);
    runtime::write_unit(runtime::kUnitOut, "(A,F6.3)", {" The new ellipsoid probablility is ", st.prob});
  }
}

void plane() {
  Vrmlcom& v = vrmlcom();
  int h = 0, k = 0, l = 0;
  runtime::redtrmi("Enter h k & l of plane to be plotted (0 0 0 for no plot)", 1, h);
  runtime::redtrmi("Enter k & l of plane to be plotted", 1, k);
  runtime::redtrmi("Enter l of plane to be plotted", 1, l);
  v.ihkl = {h, k, l};
  // 0 0 0 turns the plane off and skips the phase-shift, stack and colour questions.
  if (h == 0 && k == 0 && l == 0) return;
  runtime::redtrmr("Enter phase shift for plane in degrees", 1, v.hklphs);
  std::string answer(1, 'Y');
  runtime::redtrmc("Do you want a stack of hkl planes plotted? (<Y>,N)", 1, answer);
  runtime::upcase(answer);
  // The answer starts as Y, so only an answer beginning with N turns the stack off.
  v.ifstak = answer[0] == 'N' ? 0 : 1;
  runtime::write_unit(runtime::kUnitOut, "(A,I3,3A)",
                      {" The color number for HKL planes is ", v.hklcol, " (", colnam(v.hklcol), ")"});
  v.hklcol = ask_colour("Enter new color number (1-120, 0 for list)", v.hklcol);
}

void write_scene(const State& st) {
  Vrmlcom& v = vrmlcom();
  // A contour box too large for its grid is refused before anything is asked or written.
  if (v.iffmap == 1 && !contour_box_fits()) return;
  runtime::write_unit(runtime::kUnitOut, "(A,I3,3A)",
                      {" The color number for the background is ", v.bkgcol, " (", colnam(v.bkgcol), ")"});
  v.bkgcol = ask_colour("Enter new color number (1-120, 0 for list)", v.bkgcol);
  writvrml(st.iuexp, st.nphas, st.iphas);
  say(" The VRML .wrl file has been written, you may");
  say(" now view it with your favorite viewer.");
}

}  // namespace

void nembralt() {
  State st;
  runtime::strtrn(kProgram, "SHARED", "TERM", st.iuexp, st.iulist, st.iterm);
  runtime::prognam(st.iterm, kProgram, "VRML crystal structure plotting program");
  std::string answer(1, ' ');
  runtime::redtrmc("Enter <CR> to continue", 0, answer);
  runtime::getnphas(st.iuexp, st.nphas);
  Vrmlcom& v = vrmlcom();
  // Before the first phase, atoms are drawn as ellipsoids at probability 0.5 with radius factor 1
  // and no cell edges.
  st.prob = 0.5f;
  v.elscal = cpellipse(st.prob);
  v.radfac = 1.0f;
  v.ifcell = 0;
  v.ifspac = 0;
  v.hklcol = 66;
  v.bkgcol = 54;
  st.iphas = 1;
  int mode = 1;
  // Starting with N makes the first pass choose a phase.
  char command = 'N';
  while (command != 'Q') {
    const bool atoms = phasdatcom().natom > 0;
    const bool atom_command = command == 'A' || command == 'B' || command == 'C' || command == 'P';
    // An atom command with no atoms is switched on '!', so it falls to the default branch.
    switch (atom_command && !atoms ? '!' : command) {
      case 'A':
        vratom();
        break;
      case 'B':
        vrbond();
        break;
      case 'C':
        colours(st);
        break;
      case 'P':
        vrpoly();
        break;
      case 'E':
        v.ifspac = 1 - v.ifspac;
        drawing_mode(st, false);
        break;
      case 'F':
        vrfmap(st.iuexp, st.iphas);
        break;
      case 'H':
        plane();
        break;
      case 'L':
        lstphas(st.iterm, st.nphas, st.iphas);
        drawing_mode(st, true);
        cell_edges();
        break;
      case 'M':
        radius_or_probability(st);
        break;
      case 'N':
        choose_phase(st);
        break;
      case 'U':
        v.ifcell = 1 - v.ifcell;
        cell_edges();
        break;
      case 'W':
        write_scene(st);
        break;
      default:
        unknown_command(command);
        help(atoms);
        // After the help listing, the next prompt is asked with mode 0. It goes back to 1 once
        // that command is read.
        mode = 0;
        break;
    }
    // After N, the loop runs L without prompting, so the newly chosen phase is listed at once.
    if (command == 'N') {
      command = 'L';
      continue;
    }
    // The prompt is rebuilt after each command, because N can change whether the phase has atoms.
    command = menu_command(phasdatcom().natom > 0 ? "Enter NEMBRALT command (<?>,A,B,C,E,F,H,L,M,N,P,U,W,Q)"
                                                  : "Enter NEMBRALT command (<?>,E,F,H,L,M,N,U,W,Q)",
                           mode);
    mode = 1;
  }
  runtime::stop("NEMBRALT has finished", runtime::kStopNormal);
}

}  // namespace structure
