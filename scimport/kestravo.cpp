#include "scimport/kestravo.h"

#include <cmath>
#include <string>
#include <vector>

#include "cryst/instrument.h"
#include "cryst/matrix.h"
#include "cryst/reflection_files.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/records/compact.h"
#include "runtime/files/units.h"
#include "scimport/diffdata.h"
#include "cryst/goniometer.h"
#include "plot/device.h"
#include "plot/graphics_guard.h"
#include "scimport/phase_editor.h"
#include "scimport/profset.h"

namespace scimport {

namespace {

constexpr int kValueLength = 68;
constexpr char kDataFormat[] = "(3F4.0,2F8.2)";

// Keys the import formats itself: "HST", the histogram as I3 and the item.
std::string histkey(int n, std::string_view item) {
  return runtime::fmt("(A,I3,A)", {"HST", n, item});
}

void say(int unit, const std::string& line) {
  runtime::write_unit(unit, "(A)", {line});
}

// The run's listing (the terminal until start-up has opened one). A run that stops on bad input keeps
// its part of the listing, which then ends, as the terminal does, with the message that stopped it.
int listing = runtime::kUnitOut;

// A line of a stop for the terminal and, when the listing is a file, for the listing too.
void tell(const std::string& line) {
  say(runtime::kUnitOut, line);
  if (listing != runtime::kUnitOut && runtime::units().is_open(listing)) say(listing, line);
}

int read_i5(int unit, const std::string& key, bool& found) {
  std::string value(kValueLength, ' ');
  found = runtime::readexp(unit, key, value) == 0;
  int n = 0;
  if (found && runtime::read_format("(I5)", value, {n}) != runtime::kIoOk) runtime::badfield(value, "(I5)");
  return n;
}

// An axis sense of the instrument, "INST" + I2 + item, read (F10.0).
float axis_sense(int exp_unit, int inst, std::string_view item, bool required, float missing) {
  const std::string key = runtime::fmt("(A,I2,A)", {"INST", inst, item});
  std::string value(kValueLength, ' ');
  if (runtime::readexp(exp_unit, key, value) != 0) {
    if (!required) return missing;
    tell(" *** ERROR - The instrument record \"" + key + "\" (sense of an axis) is missing ***");
    runtime::stop("", runtime::kStopFailed);
  }
  float sense = 0;
  if (runtime::read_format("(F10.0)", value, {sense}) != runtime::kIoOk) runtime::badfield(value, "(F10.0)");
  return sense;
}

// The file of histogram n beside the experiment: base + "." + letter + n as I2.2.
std::string side_file(const std::string& base, char letter, int n) {
  std::string name = base + runtime::fmt("(A,A,I2.2)", {".", std::string(1, letter), n});
  if (name.size() > 66) name.resize(66);
  return name;
}

void delete_file(const std::string& name) {
  int unit = 0;
  runtime::getunit(unit);
  runtime::OpenOptions o;
  o.file = name;
  o.status = "UNKNOWN";
  if (runtime::units().open(unit, o) == runtime::kIoOk) runtime::units().close(unit, "DELETE");
}

// The data file goes back to its start; a seek that fails ends the run, naming the file.
void rewind_data(int unit) {
  if (const int status = runtime::units().rewind(unit); status != runtime::kIoOk) runtime::flgchk(status, unit);
}

// The next line of the data file read with kDataFormat: kIoOk, kIoEnd, or the status of a line that
// cannot be read with it. A read that fails is no end of the data: it ends the run, naming the file.
int read_reflection(int unit, float& h, float& k, float& l, float& fi, float& si) {
  std::string line;
  const int status = runtime::units().read_line(unit, line);
  if (status == runtime::kIoEnd) return status;
  if (status != runtime::kIoOk) runtime::flgchk(status, unit);
  return runtime::read_format(kDataFormat, line, {h, k, l, fi, si});
}

// Counts the reflections of the data file as the import will read them, and rewinds it.
int count_reflections(int unit) {
  int count = 0;
  float h = 0, k = 0, l = 0, fi = 0, si = 0;
  while (count <= kMaxReflections) {
    const int ios = read_reflection(unit, h, k, l, fi, si);
    if ((h == 0.0f && k == 0.0f && l == 0.0f) || ios != runtime::kIoOk) break;
    ++count;
  }
  rewind_data(unit);
  return count;
}

void ask_matrix(cryst::Mat3& ub) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const std::string label = runtime::fmt("(A,I1,A,I1,A)", {"UB(", i, ",", j, ")"});
      if (i == 1 && j == 1)
        runtime::redtrmr("Enter the orientation matrix| " + label, 0, ub(i, j));
      else
        runtime::redtrmr(label, 1, ub(i, j));
    }
  }
}

// Set once the run has said that its new experiment is not kept, so that it is said only once.
bool not_kept_said = false;
// The reflection file this run put in place for the experiment it creates, until the experiment has
// its name: a run that keeps no experiment removes it, so that no file is left that nothing names.
std::string refs_of_new_experiment;
// The reflection file put in place whose folder could not be made durable, and why: said at the end of
// the run, which then ends unfinished with everything else done.
std::string refs_not_durable;
std::string refs_not_durable_cause;

// The run of the import, from start-up to its stop.
void import_data() {
  // 1. Start-up.
  int iexp = 0, ilst = 0, iterm = 0;
  runtime::strtrn("KESTRAVO", "NEW", "LIST", iexp, ilst, iterm);
  listing = ilst;
  // The form-factor editors start graphics at their first plot; every stop from here on ends them, so
  // that a printer hardcopy file gets its trailer.
  plot::GraphicsGuard graphics;
  const std::string base = runtime::experiment_base(runtime::experiment_file_of(iexp));
  std::string descr(kValueLength, ' ');
  runtime::readexp(iexp, "      DESCR ", descr);
  runtime::heads.title = descr.substr(2, 66);
  const char kDescription[] = "Program for converting P3R3 data to a standard form";
  runtime::prognam(iterm, "KESTRAVOR", kDescription);
  if (ilst != iterm) {
    runtime::prthed(ilst);
    runtime::prognam(ilst, "KESTRAVOR", kDescription);
  }

  // 2. History (its record is written once the histogram is chosen).
  int history = 0;
  runtime::ghstry(iexp, ilst, history);

  // 3. The histogram to replace, or a new one.
  int nhst = 0;
  std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
  runtime::rdhtyp(iexp, nhst, types);
  std::string new_type = "SXC ";
  int n = 0;
  for (int i = 1; i <= nhst && n == 0; ++i) {
    const std::string& code = types[static_cast<std::size_t>(i - 1)];
    if (runtime::type_char(code, 1) != 'S' || runtime::type_char(code, 3) != 'C') continue;
    runtime::write_unit(iterm, "(A,I2,A)", {" Histogram ", i, " is single crystal", " constant wave length"});
    std::string answer(1, ' ');
    runtime::redtrmc("Shall we replace it? (<Y>,N)", 0, answer);
    runtime::upcase(answer);
    if (answer[0] != 'N') n = i;
  }
  // The old reflection files and their records go only when the new histogram is committed.
  const bool replacing = n != 0;
  if (!replacing) {
    if (nhst >= runtime::kMaxHistograms) {
      tell(" *** ERROR - This experiment has 99 histograms: no more can be added ***");
      runtime::stop("", runtime::kStopFailed);
    }
    n = nhst + 1;
    nhst = n;
  }
  // The histogram's reflection file is replaced whole (step 9): a name where no such file can be written
  // (a folder, a device or FIFO, a file the user may not write) is named now, before the experiment
  // changes and before the data are asked for.
  const std::vector<std::string> refused =
      runtime::refusal_to_write(cryst::refs_file_name(iexp, 'S', n), runtime::FileRole::record);
  if (!refused.empty()) {
    for (const std::string& line : refused) tell(line);
    runtime::stop("", runtime::kStopFailed);
  }
  runtime::writexp(iexp, runtime::fmt("(A,I3)", {"    HSTRY", history}),
                   runtime::fmt("(A,2(1X,A))", {" KESTRAV", runtime::heads.version, runtime::zldate()}));

  // 4. Instrument.
  bool have_inst = false;
  int inst = read_i5(iexp, histkey(n, "  INST"), have_inst);
  if (!have_inst) {
    cryst::zlginst(iexp, nhst, "LOCATE  ", inst);
    runtime::writexp(iexp, histkey(n, "  INST"), runtime::fmt("(I5)", {inst}));
  } else if (inst < 1 || inst > cryst::kMaxInstruments) {
    tell(runtime::fmt("(3A,I0,A)", {" *** ERROR - The record \"", histkey(n, "  INST"),
                                    "\" names instrument ", inst, "; 1 to 99 are possible ***"}));
    runtime::stop("", runtime::kStopFailed);
  }

  // 5. Data file.
  std::string name(kDataFileNameLength, ' ');
  std::string value(kValueLength, ' ');
  if (runtime::readexp(iexp, histkey(n, "  HFIL"), value) == 0) name = value.substr(2, 66);
  int idata = 0;
  int asked = 0;
  opncad4(idata, name, asked);
  rewind_data(idata);
  int new_page = 0;
  runtime::lncount(ilst, 1, new_page);
  runtime::write_unit(ilst, "(2A)", {" P3R3 file = ", name});
  if (count_reflections(idata) > kMaxReflections) {
    tell(runtime::fmt("(A,I6,A)", {" *** ERROR - The data file holds more than", kMaxReflections,
                                   " reflections: too many for one histogram ***"}));
    runtime::stop("", runtime::kStopFailed);
  }
  int iref = n * cryst::kRefIdBase;

  // 6. Phases.
  edtphas(iexp, iterm);

  // 7. Axis senses.
  cryst::SetAngs& gon = cryst::set_angs();
  gon.phir = 1.0f;
  gon.chir = axis_sense(iexp, inst, "CHIR  ", true, 0.0f);
  gon.omgr = axis_sense(iexp, inst, "OMGR  ", true, 0.0f);
  gon.phir = axis_sense(iexp, inst, "PHIR  ", false, 1.0f);

  // 8. Orientation, until the derived cell is accepted. The histogram's records are written only once
  // its reflections are in place (step 10).
  cryst::Mat3 ub;
  std::array<float, 3> lambda{0.0f, 0.0f, 0.0f};
  cryst::Vec3 orient{};
  for (;;) {
    ask_matrix(ub);
    if (ub_singular(ub)) {
      say(iterm, " *** ERROR - The orientation matrix is singular or nearly so - enter it again ***");
      continue;
    }
    cryst::Vec3 abc, angles;
    abcpco(ub, abc, angles, orient);
    runtime::write_unit(iterm, "(A,3F9.4,(/A,3F9.2))",
                        {" Lattice constants ", abc[0], abc[1], abc[2], "            angles ", angles[0],
                         angles[1], angles[2], " Orientation angles", orient[0], orient[1], orient[2]});
    std::string answer(1, ' ');
    runtime::redtrmc("Is this correct? (<Y>,N)", 0, answer);
    runtime::upcase(answer);
    if (answer[0] == 'N') continue;

    std::string radiation(5, ' ');
    runtime::redtrmc("What radiation was used? (Cu,Mo,Other)", 0, radiation);
    runtime::upcase(radiation);
    if (radiation == "CU   ") {
      lambda = {1.54f, 1.5f, 0.0f};
    } else if (radiation == "MO   ") {
      // Mo K-alpha mean, K-alpha1, K-alpha2.
      lambda = {0.71073f, 0.70930f, 0.71359f};
    } else {
      answer.assign(1, ' ');
      runtime::redtrmc("Is this x-ray data? (<Y>,N)", 0, answer);
      runtime::upcase(answer);
      if (answer[0] == 'N') new_type = "SNC ";
      lambda = {0.0f, 0.0f, 0.0f};
      // Every answer is a new line, so a refusal always moves on (end of input ends the run).
      for (;;) {
        runtime::redtrmr("Enter the value of Lambda used", 0, lambda[0]);
        if (lambda[0] >= 0.001f && lambda[0] <= 100.0f) break;
        say(iterm, " *** ERROR - Lambda must be 0.001 to 100 A - enter it again ***");
        lambda[0] = 0.0f;
      }
    }
    break;
  }

  // 9. Reflections, into a new NAME.Snn beside the old one: the old file, the merged file and the
  // histogram's records stay as they were until the new list is complete.
  const int mask = runtime::hextoint("03FFFFFF");
  cryst::RefWords words{};
  words[4] = cryst::RefWord(11011);
  words[7] = cryst::RefWord(lambda[0]);
  words[22] = cryst::RefWord(-1.0f);
  float sum_sigma = 0.0f;
  float sum_i = 0.0f;
  const int written = cryst::write_refs_whole(iexp, n, [&]() {
    float h = 0, k = 0, l = 0, fi = 0, si = 0;
    int line = 0;
    for (;;) {
      const int ios = read_reflection(idata, h, k, l, fi, si);
      ++line;
      if (h == 0.0f && k == 0.0f && l == 0.0f) break;
      if (ios != runtime::kIoOk) {
        if (ios != runtime::kIoEnd) {
          runtime::write_unit(
              iterm, "(A,I6,A,I6,A)",
              {" **** WARNING ***** Line", line, " of the data file cannot be read; the list ends there with",
               iref % cryst::kRefIdBase, " reflections"});
        }
        break;
      }
      sum_sigma += si;
      sum_i += std::fabs(fi);
      ++iref;
      words[0] = cryst::RefWord(h);
      words[1] = cryst::RefWord(k);
      words[2] = cryst::RefWord(l);
      words[8] = cryst::RefWord(fi);
      words[9] = cryst::RefWord(si);
      const int status = cryst::wrtrefs(iexp, iref, mask, words, 1);
      if (status != runtime::kIoOk) {
        runtime::write_unit(iterm, "(A,I6,A)",
                            {" *** ERROR - Reflection", iref % cryst::kRefIdBase,
                             " could not be written to the reflection file ***"});
        runtime::flgchk(status, cryst::refs_file_open().iunit);
      }
    }
    return runtime::kIoOk;
  });
  if (runtime::placed(written) && runtime::experiment_name().created)
    refs_of_new_experiment = side_file(base, 'S', n);
  // In place, and only its folder is not durable: the experiment names it as any, and the run says so.
  if (written == runtime::kIoNotDurable) {
    refs_not_durable = side_file(base, 'S', n);
    refs_not_durable_cause = runtime::noted_io_cause(written);
  }
  if (!runtime::placed(written)) {
    // What stays: a new experiment is not kept at all (strtrn); in an existing one the history record
    // and the phase and instrument entries are written, the histogram's records and files are not.
    const std::string cause = " *** ERROR - The reflection file " + side_file(base, 'S', n) +
                              " could not be put in place (" + runtime::cause_in_words(written) + ")";
    if (runtime::experiment_name().created) {
      tell(cause + "; the new experiment is not kept ***");
      not_kept_said = true;
    } else if (replacing) {
      tell(runtime::fmt("(2A,I2,A)", {cause, "; histogram", n, " is left as it was ***"}));
    } else {
      tell(cause + "; no histogram is added ***");
    }
    // The failure named as every other is, and what stands at the name when it is no file (put there
    // since the name was judged).
    for (const std::string& line : runtime::refusal_in_words(side_file(base, 'S', n), written, "write")) tell(line);
    runtime::stop("", runtime::kStopFailed);
  }

  // 10. Commit: the histogram's records, the old merged file and its records, the new type code.
  runtime::writexp(iexp, histkey(n, "LAMBDA"), runtime::fmt("(3F10.6)", {lambda[0], lambda[1], lambda[2]}));
  runtime::writexp(iexp, histkey(n, "O-PHI "), runtime::fmt("(F10.3)", {orient[0]}));
  runtime::writexp(iexp, histkey(n, "O-CHI "), runtime::fmt("(F10.3)", {orient[1]}));
  runtime::writexp(iexp, histkey(n, "O-OMG "), runtime::fmt("(F10.3)", {orient[2]}));
  runtime::writexp(iexp, histkey(n, "  HFIL"), "  " + name);
  if (replacing) {
    std::string del = "DELETE";
    if (runtime::readexp(iexp, histkey(n, " NREFM"), del) == 0) delete_file(side_file(base, 'M', n));
    del = "DELETE";
    runtime::readexp(iexp, histkey(n, " NREFS"), del);
  }
  if (iref % cryst::kRefIdBase == 0) {
    // No reflection: the histogram has no reflection file.
    delete_file(side_file(base, 'S', n));
    std::string del = "DELETE";
    runtime::readexp(iexp, histkey(n, "REFLEN"), del);
  }
  types[static_cast<std::size_t>(n - 1)] = new_type;
  runtime::wrhtyp(iexp, nhst, types);
  // The length record of the reflection file, where the reflection file's creation puts it.
  if (iref % cryst::kRefIdBase != 0) cryst::write_reflen(iexp, n);

  // 11. The count.
  runtime::writexp(iexp, histkey(n, " NREF "), runtime::fmt("(I5)", {iref % cryst::kRefIdBase}));

  // 12. Quality of the data (0 when nothing was read).
  const float ratio = sum_i > 0.0f ? sum_sigma / sum_i : 0.0f;
  runtime::write_unit(iterm, "(A,F6.3)", {" <sigma(I)>/<I> = ", ratio});
  if (ilst != iterm) {
    runtime::lncount(ilst, 1, new_page);
    runtime::write_unit(ilst, "(A,F6.3)", {" <sigma(I)>/<I> = ", ratio});
  }

  // 13. Default records; 14. the end.
  profset(iexp);
  runtime::closeisam(iexp, "KEEP");
  const bool durable = runtime::keep_new_experiment();
  refs_of_new_experiment.clear();
  plot::endgrf();
  if (!refs_not_durable.empty()) {
    tell(" Cannot sync the folder of " + refs_not_durable + ": " + refs_not_durable_cause);
    tell(" The file " + refs_not_durable + " is in place, but may not survive a crash of the system");
  }
  if (!durable || !refs_not_durable.empty()) runtime::stop("", runtime::kStopFailed);
  runtime::stop("KESTRAVI run ended successfully", runtime::kStopNormal);
}

}  // namespace

void kestravo() {
  not_kept_said = false;
  refs_of_new_experiment.clear();
  refs_not_durable.clear();
  listing = runtime::kUnitOut;
  try {
    import_data();
  } catch (...) {
    // A first import that stops before its end keeps no experiment, though its creation was announced;
    // nor the reflection file it put in place for it.
    if (!refs_of_new_experiment.empty()) delete_file(refs_of_new_experiment);
    if (runtime::new_experiment_pending() && !not_kept_said) {
      const std::string line =
          runtime::fmt("(' The new experiment - ',A,' - was not kept.')", {runtime::experiment_name().name});
      // Said where its creation was said; a standard output that failed since takes no more lines, and
      // the line goes to the standard error, beside that failure's message.
      if (runtime::units().terminal_error(runtime::kUnitOut) != 0)
        runtime::write_unit(runtime::kUnitError, "(A)", {line});
      else
        tell(line);
    }
    throw;
  }
}

}  // namespace scimport
