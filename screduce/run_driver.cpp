#include "screduce/run_driver.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "cryst/matrix.h"
#include "cryst/reflection_files.h"
#include "runtime/records/compact.h"
#include "runtime/files/file_read.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/records/record_values.h"
#include "runtime/files/replace.h"
#include "runtime/records/shared_records.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/absorption_dispatch.h"
#include "screduce/inst.h"
#include "screduce/instrument_input.h"
#include "screduce/orientation.h"
#include "screduce/radian.h"
#include "screduce/reflection_reduction.h"
#include "screduce/spherecom.h"

namespace screduce {

namespace {

constexpr int kValueLength = 68;
constexpr int kDefaultNref = 10000;

// Ends the run after its message; code: the error of a file operation that failed, whose file is then
// named (0: none).
[[noreturn]] void stop_naming(int code) {
  if (code > 0) runtime::name_io_failure(code);
  runtime::stop("", runtime::kStopFailed);
}

[[noreturn]] void fail(const std::string& message, int code = 0) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {message});
  stop_naming(code);
}

void history(int iuexp, int number, const char* state) {
  runtime::writexp(iuexp, runtime::hstrykey(number),
                   runtime::fmt("(A,3(1X,A))", {" HOLMA  ", runtime::heads.version, runtime::zldate(), state}));
}

// Radiation index of the settings' radiation code: CrKa 1 ... AgKa 5, anything else 0.
int radiation_index(const std::string& code) {
  const char* names[] = {"CrKa", "FeKa", "CuKa", "MoKa", "AgKa"};
  for (int i = 0; i < 5; ++i)
    if (code == names[i]) return i + 1;
  return 0;
}

bool eligible(const std::string& code) {
  const char flag = runtime::status_flag(code);
  return runtime::type_char(code, 1) == runtime::kSingleCrystal &&
         (flag == ' ' || flag == runtime::kStatusGenerated || flag == runtime::kStatusAborted);
}

// The histogram the reduction starts at: the first one waiting for reduction or left unfinished, else 1.
int first_to_reduce(const std::vector<std::string>& types, int nhst) {
  for (int n = 1; n <= nhst; ++n) {
    const std::string& t = types[static_cast<std::size_t>(n - 1)];
    if (runtime::type_char(t, 1) == runtime::kSingleCrystal &&
        (runtime::status_flag(t) == runtime::kStatusGenerated || runtime::status_flag(t) == runtime::kStatusAborted))
      return n;
  }
  return 1;
}

// The reflection files of the histograms the run reduces are replaced whole; one that the user may not
// write is named at the start, before the experiment or the listing changes.
void check_files_writable(int iuexp) {
  int nhst = 0;
  std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
  runtime::rdhtyp(iuexp, nhst, types);
  for (int ihst = first_to_reduce(types, nhst); ihst <= nhst; ++ihst) {
    if (eligible(types[static_cast<std::size_t>(ihst - 1)]))
      runtime::stop_unless_writable(cryst::refs_file_name(iuexp, 'S', ihst));
  }
}

void set_flag(std::vector<std::string>& types, int n, char flag) {
  std::string& t = types[static_cast<std::size_t>(n - 1)];
  t.resize(4, ' ');
  t[3] = flag;
}

// The cell of phase 1: reciprocal constants, volume and B, printed.
cryst::Mat3 cell_listing(int ilst, float lambda) {
  cryst::Cell& c = cryst::cell();
  const cryst::Vec3& abc = c.lengths[0];
  const cryst::Vec3& ang = c.angles[0];
  cryst::Six metric{};
  float volume = 0;
  cryst::celvol(abc, ang, metric, volume);
  if (!(volume > 0.0f) || !std::isfinite(volume))
    fail(runtime::fmt("(A,3F10.4,3F9.3,A)", {" *** ERROR - The cell of phase 1 (", abc[0], abc[1], abc[2], ang[0],
                                              ang[1], ang[2], ") has no volume ***"}));
  cryst::Mat3 b;
  ubmtrx(abc, ang, 0.0f, 0.0f, 0.0f, b);
  const float vstar = cryst::caldet(b);
  c.volume[0] = 1.0f / vstar;
  trnsp(b);
  cryst::Mat3 g;
  cryst::prodmmt(b, b, g);
  cryst::Vec3& r = c.recip_lengths[0];
  cryst::Vec3& ra = c.recip_angles[0];
  r = {std::sqrt(g(1, 1)), std::sqrt(g(2, 2)), std::sqrt(g(3, 3))};
  ra = {runtime::acosd(g(2, 3) / (r[1] * r[2])), runtime::acosd(g(3, 1) / (r[2] * r[0])),
        runtime::acosd(g(1, 2) / (r[0] * r[1]))};
  int np = 0;
  runtime::lncount(ilst, 7, np);
  runtime::write_unit(ilst,
                      "(/,'  a =',F9.4,'  b =',F9.4,'  c =',F9.4,/,'  Alpha =',F8.3,'  Beta =',F8.3,"
                      "'  Gamma =',F8.3,/,' Lambda=',F8.5,' Cell volume=',F10.1)",
                      {abc[0], abc[1], abc[2], ang[0], ang[1], ang[2], lambda, c.volume[0]});
  runtime::write_unit(ilst,
                      "(/,'   Reciprocal cell constants are',/,' a* =',F8.6,' b* =',F8.6,' c* =',F8.6,/,"
                      "' Alpha* =',F8.3,' Beta* =',F8.3,' Gamma* =',F8.3,/,' V* =',F10.8)",
                      {r[0], r[1], r[2], ra[0], ra[1], ra[2], vstar});
  runtime::lncount(ilst, 5, np);
  runtime::write_unit(ilst, "(/A,/(3F10.5))",
                      {" The B-matrix is", b.v[0], b.v[1], b.v[2], b.v[3], b.v[4], b.v[5], b.v[6], b.v[7], b.v[8]});
  return b;
}

float ratio(float a, float b) {
  return b != 0.0f ? a / b : 0.0f;
}

// The experiment as it was when the run began, kept in a scratch file beside it while the run changes
// its records in place. A run that fails because a file could not be read puts it back whole: a read
// error is no fault of the data, and a later run must find the experiment as the user left it. Its
// bytes go back into the experiment file itself, not a new file renamed over its name: a second name of
// the experiment (a hard link in another folder) sees it as it was too. The records that differ are
// written one by one, each whole, as the run wrote its own: a run killed while it puts them back leaves
// each record as it was or as the run had changed it, as a run killed while it reduces does. The copy is
// then the only one of the experiment as it was: when it cannot be put back, it stays as the next
// numbered backup (NAME.Onn), which no later run removes, and the run names it.
class ExperimentBefore {
 public:
  explicit ExperimentBefore(int iuexp) : file_(runtime::rtrim(runtime::units().name(iuexp))) {
    // What the experiment's name leads to as the run begins: what the lines below say it is checked
    // against (a name that cannot be held leaves them as they were).
    (void)read_.hold(file_);
    int unit = 0;
    runtime::getunit(unit);
    runtime::OpenOptions o;
    o.access = runtime::Access::direct;
    o.form = runtime::Form::unformatted;
    o.recl = runtime::kKeyedRecordLength;
    int status = runtime::create_scratch(unit, file_, "", o);
    if (status == runtime::kIoOk) {
      scratch_ = o.file;
      status = runtime::units().close(unit);
    }
    if (status == runtime::kIoOk) status = runtime::copy_into(scratch_, file_);
    if (status != runtime::kIoOk) {
      // A constructor that stops runs no destructor: the copy made so far goes here.
      release();
      const std::string line =
          " *** ERROR - The experiment file cannot be kept (" + runtime::cause_in_words(status) + ") while it is reduced";
      // (Lines about the experiment: said again on the standard error should the standard output fail.)
      const std::string instead = read_.no_longer();
      if (instead.empty()) {
        runtime::say_file_line(line + "; it is unchanged ***");
        stop_naming(status);
      }
      runtime::say_file_line(line + " ***");
      runtime::say_file_line(" " + instead + "; nothing of this run is kept");
      stop_naming(status);
    }
  }
  ExperimentBefore(const ExperimentBefore&) = delete;
  ExperimentBefore& operator=(const ExperimentBefore&) = delete;
  ~ExperimentBefore() { release(); }

  // The run has changed what it will keep: the copy goes.
  void release() {
    if (!scratch_.empty()) runtime::discard_beside(scratch_);
    scratch_.clear();
  }

  // A reflection file that cannot be read at all (missing, a folder, no permission) stops the run as a
  // failed read does.
  void reflection_file_unreadable() { unreadable_ = true; }

  // After a failed read, the experiment as it was takes its place again, and the run says so.
  void put_back_after_failed_read() {
    if (scratch_.empty() || !(runtime::input_failed() || unreadable_)) return;
    const std::string scratch = scratch_;
    scratch_.clear();
    const int status = runtime::put_back_in_place(scratch, runtime::kKeyedRecordLength);
    // What the experiment now is, said here: the end of the run does not say it again.
    runtime::file_said(file_);
    if (status == runtime::kIoOk) {
      runtime::discard_beside(scratch);
      read_.written_by_run();  // (its own write back: no change by another)
      if (const std::string instead = read_.no_longer(); !instead.empty()) {
        runtime::say_file_line(" " + instead + "; nothing of this run is kept");
        return;
      }
      runtime::say_file_line(" The experiment file " + file_ + " is unchanged");
      return;
    }
    runtime::name_io_failure(status);
    runtime::say_file_line(" The experiment file " + file_ + " cannot be put back as it was");
    // A copy that is no longer this run's (its name taken by another file) is not named.
    if (runtime::scratch_descriptor(scratch) < 0) return;
    const std::string backup = runtime::next_backup(file_);
    if (!backup.empty() && runtime::second_name(scratch, backup)) {
      runtime::discard_beside(scratch);
      runtime::say_file_line(" The experiment as it was is kept in " + backup);
    } else {
      // Left under its scratch name, which a later run takes for a leftover and removes.
      runtime::say_file_line(" The experiment as it was is in " + scratch + "; copy it before the next run");
    }
  }

 private:
  std::string file_;
  runtime::FileRead read_;
  std::string scratch_;
  bool unreadable_ = false;
};

void reduce(int iuexp, int ilst, int iterm, ExperimentBefore& before);

}  // namespace

void holma() {
  // 1. Start-up.
  Radian& rad = radian();
  rad.degrees = 45.0f / std::atan(1.0f);
  rad.pi = 180.0f / rad.degrees;
  int iuexp = 0, ilst = 0, iterm = 0;
  runtime::strtrn("HOLMA", "SHARED", "LIST", iuexp, ilst, iterm);
  check_files_writable(iuexp);
  ExperimentBefore before(iuexp);
  try {
    reduce(iuexp, ilst, iterm, before);
  } catch (const runtime::Stop&) {
    before.put_back_after_failed_read();
    throw;
  }
}

namespace {

void reduce(int iuexp, int ilst, int iterm, ExperimentBefore& before) {
  // 2. Title, banner, history.
  std::string descr(kValueLength, ' ');
  runtime::readexp(iuexp, "      DESCR ", descr);
  runtime::heads.title = descr.substr(2, 66);
  runtime::prthed(ilst);
  runtime::prognam(ilst, "HOLMA", "Single crystal data reduction program");
  int hist_no = 0;
  runtime::ghstry(iuexp, ilst, hist_no);
  history(iuexp, hist_no, "Started");

  // 3-4. Base name, histogram table, settings histogram.
  const std::string base = runtime::experiment_base(runtime::units().name(iuexp));
  int nhst = 0;
  std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
  runtime::rdhtyp(iuexp, nhst, types);
  int ish = nhst;
  for (int n = 1; n < nhst; ++n) {
    if (runtime::type_char(types[static_cast<std::size_t>(n - 1)], 1) == runtime::kSingleCrystal) {
      ish = n;
      break;
    }
  }

  // 6. Settings.
  ReductionRun run;
  run.iuexp = iuexp;
  run.ilst = ilst;
  run.iterm = iterm;
  Settings& st = run.settings;
  const std::string cdat1 = runtime::hstkey(ish) + " CDAT1";
  if (!runtime::read_value(iuexp, cdat1, "(2X,A,2X,A,1X,L1,3F6.2,I2,F10.4)",
                           {st.radiation, st.absorption, st.list, st.radius, st.p, st.dstar_max, st.iangpr, st.c}))
    runtime::isamerr(iuexp, cdat1, 1);
  if (st.dstar_max < 0.01f) st.dstar_max = 2.0f;
  run.slimit = st.dstar_max * st.dstar_max / 4.0f;
  run.first_line = true;

  // 7. Phase and absorption coefficients.
  Inst& in = inst();
  in.iphas = 1;
  std::string pnam(kValueLength, ' ');
  runtime::readexp(iuexp, "CRS1    PNAM", pnam);
  float mu[7] = {0, 0, 0, 0, 0, 0, 0};
  if (st.absorption != "NONE    " &&
      !runtime::read_value(iuexp, "CRS1   ABSCO", "(7F9.0)", {mu[0], mu[1], mu[2], mu[3], mu[4], mu[5], mu[6]}))
    runtime::isamerr(iuexp, "CRS1   ABSCO", 1);

  // 8. Phase and instrument.
  phasdat(iuexp, 1);
  instdat(iuexp, ish);
  const std::string hp = runtime::hstkey(ish);

  // 9. Wavelength, polarisation, bin fraction.
  const bool tof_settings = st.radiation == "SCD ";
  float lambda = 0;
  if (!tof_settings) {
    runtime::read_value(iuexp, hp + "LAMBDA", "(F10.0)", {lambda});
    run.cos2tm = 1.0f - (2.0f * lambda / 6.7079f) * (2.0f * lambda / 6.7079f);
  } else {
    run.cos2tm = 0.0f;
    lambda = 1.0f;
    runtime::read_value(iuexp, hp + " PKFRN", "(F10.5)", {run.pkfrn});
    runtime::write_unit(ilst, "(A,F8.3)", {" Min. bin fraction =", run.pkfrn});
  }

  // 10. Orientation angles.
  float ochi = 0, ophi = 0, oomg = 0;
  runtime::read_value(iuexp, hp + "O-CHI ", "(F10.5)", {ochi});
  runtime::read_value(iuexp, hp + "O-PHI ", "(F10.5)", {ophi});
  runtime::read_value(iuexp, hp + "O-OMG ", "(F10.5)", {oomg});

  // 11. Cell.
  const cryst::Mat3 bt = cell_listing(ilst, lambda);

  // 12. Radiation, absorption coefficient, instrument error.
  const int irad = radiation_index(st.radiation);
  float mu_cm = irad > 0 ? mu[irad - 1] : mu[5];
  float mu_lambda_cm = irad > 0 ? 0.0f : mu[6];
  spherecom().radius = st.radius;
  int np = 0;
  runtime::lncount(ilst, 1, np);
  runtime::write_unit(ilst, "(2(A,F8.2),A)",
                      {" The absorption coefficient is", mu_cm, " + Lambda*", mu_lambda_cm, " /cm"});
  run.mu0 = mu_cm / 10.0f;
  run.mu1 = mu_lambda_cm / 10.0f;
  Abscofcom& ab = abscofcom();
  ab.mu = run.mu0 + run.mu1 * lambda;
  ab.dmu = std::max(0.001f * ab.mu, 1.0e-6f);
  runtime::lncount(ilst, 10, np);
  runtime::write_unit(ilst, "(/,' sig(I)**2 = I+(',F8.5,'*I)**2')", {st.p});

  // 13. The absorption model.
  AbsorptionSetup as;
  as.iuexp = iuexp;
  as.ilst = ilst;
  as.iterm = iterm;
  as.ihst = ish;
  as.type = st.absorption;
  as.mu_per_cm = mu_cm;
  as.iangpr = st.iangpr;
  as.b = bt;
  absorption_setup(as);

  // 14. Orientation matrix, kept transposed.
  ubmtrx(cryst::cell().lengths[0], cryst::cell().angles[0], ochi, ophi, oomg, run.ubt, &run.rot);
  trnsp(run.ubt);

  // 15-16. Sphere table, psi scans.
  absorption_tables(as, lambda, run.ubt, run.rot);

  // 17. A fresh page for the reflection listing.
  if (st.list) {
    runtime::lncount(ilst, 200, np);
    runtime::lncount(ilst, -200, np);
  }

  // 18. Defaults.
  cryst::SetAngs& g = cryst::set_angs();
  g.chi = 0.0f;
  g.omega = 0.0f;
  run.trans = 1.0f;
  run.tbar = st.absorption == "NONE    " && st.radius > 0.0f ? 1.5f * st.radius : 0.15f;

  // Every check of the start-up has passed: only now are records and files changed, so that a refused
  // run leaves the experiment as it was (but for its history record).
  std::string del = "DELETE";
  if (runtime::readexp(iuexp, hp + " NREFM", del) == 0) {
    const std::string merged = base + runtime::fmt("(A,I2.2)", {".M", ish});
    int unit = 30;
    runtime::getunit(unit);
    runtime::OpenOptions o;
    o.file = merged;
    o.status = "UNKNOWN";
    if (runtime::units().open(unit, o) == runtime::kIoOk) runtime::units().close(unit, "DELETE");
  }
  runtime::writexp(iuexp, hp + "COS2TM", runtime::fmt("(F10.5)", {run.cos2tm}));
  runtime::writexp(iuexp, hp + " IRAD ", runtime::fmt("(I5)", {irad}));

  // The measured reflections are reduced, also where a merged file exists beside them.
  cryst::refs_file_open().raw_only = true;
  const int read_mask = runtime::hextoint(kReadMask);
  const int write_mask = runtime::hextoint(kWriteMask);

  // Histogram loop: from the first histogram waiting for reduction or left unfinished.
  const int start = first_to_reduce(types, nhst);
  std::vector<int> left_unfinished;
  // Histograms whose reflection file holds fewer records than "HST  n NREF " counts.
  std::vector<std::string> cut_short;
  // The reduced files in place whose folder could not be made durable (each said when it happened).
  std::vector<std::string> not_durable;
  std::string reduced_files;  // the reflection files of the histograms reduced, ", " between them
  for (int ihst = start; ihst <= nhst; ++ihst) {
    const std::string code = types[static_cast<std::size_t>(ihst - 1)];
    if (!eligible(code)) continue;
    run.hist = HistogramTotals{};
    std::string hnam(kValueLength, ' ');
    runtime::readexp(iuexp, runtime::hstkey(ihst) + "  HNAM", hnam);
    runtime::write_unit(iterm, "(/A,I3,A)", {" Histogram", ihst, hnam});
    set_flag(types, ihst, runtime::kStatusAborted);
    runtime::wrhtyp(iuexp, nhst, types);

    HistogramContext hc;
    hc.ihst = ihst;
    hc.tof = code.compare(0, 3, "SNT") == 0;
    hc.xray = code.compare(0, 3, "SXC") == 0;
    if (hc.tof) {
      instdat(iuexp, hc.ihst);
      if (!runtime::read_value(iuexp, runtime::hstkey(hc.ihst) + "ISCALE", "(G15.0)", {hc.scale}))
        fail(runtime::fmt("(A,I3,A)", {" *** ERROR - Histogram", hc.ihst,
                                        " has no intensity scale \"ISCALE\"; it is left flagged X ***"}));
    }
    const int jh = hc.ihst;
    const std::string hk = runtime::hstkey(jh);
    int count = kDefaultNref;
    const bool counted = runtime::read_value(iuexp, hk + " NREF ", "(I5)", {count});

    // The reflections are reduced in a copy of the file, which replaces it whole: a run that dies or
    // stops half way leaves the file as it was, not partly reduced.
    int j = 1;
    bool cut = false;  // the file ends inside record j
    const int replaced = cryst::rewrite_refs_beside(iuexp, jh, [&] {
      for (; j <= count; ++j) {
        cryst::RefWords w{};
        const int id = jh * cryst::kRefIdBase + j;
        const int status = cryst::redrefs(iuexp, id, read_mask, w);
        // A record that the end of the file cuts short ends the file: the whole records before it are
        // reduced, and the run says how many (a failed read is no end).
        if (status == runtime::kIoEnd || status == runtime::kIoShortRecord) {
          cut = status == runtime::kIoShortRecord;
          break;
        }
        // After a failed read the experiment is put back as it was; bad data leaves the histogram
        // marked for a later run.
        if (status != runtime::kIoOk)
          fail(runtime::fmt("(A,I3,A,I6,3A)",
                            {" *** ERROR - Histogram", jh, ": reflection record", j, " cannot be read (",
                             runtime::cause_in_words(status),
                             runtime::input_failed() ? ") ***" : "); the histogram is left flagged X ***"}),
               status);
        reduce_reflection(run, hc, j, w);
        const int wst = cryst::wrtrefs(iuexp, id, write_mask, w, 0);
        if (wst != runtime::kIoOk)
          fail(runtime::fmt("(A,I3,A,I6,3A)",
                            {" *** ERROR - Histogram", jh, ": reflection record", j, " cannot be written (",
                             runtime::cause_in_words(wst), "); the histogram is left flagged X ***"}),
               wst);
        runtime::crash_point();
      }
      return runtime::kIoOk;
    });
    // The file could not be read for its copy (a folder or a file without read permission among them):
    // the run stops as after a failed read, naming the cause.
    if (replaced != runtime::kIoOk && runtime::read_failure_noted(replaced)) {
      before.reflection_file_unreadable();
      fail(runtime::fmt("(A,I3,5A)", {" *** ERROR - Histogram", jh, ": the reflection file ",
                                      cryst::refs_file_name(iuexp, 'S', jh), " cannot be read (",
                                      runtime::cause_in_words(replaced), ") ***"}),
           replaced);
    }
    // The reduced file is in place, and only its folder is not durable: said at once, and the histogram
    // is reduced as any; the run ends unfinished.
    if (replaced == runtime::kIoNotDurable) {
      const std::string file = cryst::refs_file_name(iuexp, 'S', jh);
      runtime::write_unit(iterm, "(4A)", {" Cannot sync the folder of ", file, ": ", runtime::noted_io_cause(replaced)});
      runtime::write_unit(iterm, "(A,I3,3A)",
                          {" *** ERROR - Histogram", jh, ": the reduced reflection file ", file,
                           " is in place, but may not survive a crash of the system ***"});
      not_durable.push_back(file);
    }
    if (!runtime::placed(replaced)) {
      const bool read_failed = runtime::input_failed();
      fail(runtime::fmt("(A,I3,5A)",
                        {" *** ERROR - Histogram", jh, ": the reduced reflection file cannot replace ",
                         cryst::refs_file_name(iuexp, 'S', jh), " (", runtime::cause_in_words(replaced),
                         read_failed ? "); the file is as it was ***"
                                     : "); the file is as it was and the histogram is left flagged X ***"}),
           replaced);
    }
    if (j - 1 < count) {
      if (counted)
        cut_short.push_back(runtime::fmt("(A,I3,A,I6,A,I6,2A)",
                                         {" *** ERROR - Histogram", jh, ": only", j - 1, " of", count,
                                          " reflection records could be read from ",
                                          cryst::refs_file_name(iuexp, 'S', jh) + " ***"}));
      else if (cut)
        cut_short.push_back(runtime::fmt("(A,I3,A,I6,2A)",
                                         {" *** ERROR - Histogram", jh, ": only", j - 1,
                                          " whole reflection records could be read from ",
                                          cryst::refs_file_name(iuexp, 'S', jh) + " ***"}));
      count = j - 1;
    }

    // The reduced file is in place before the records that describe it, and the flag goes last: a run
    // that dies in between redoes the histogram, and reducing a reduced file gives it back unchanged.
    const float dmin = run.hist.smax > 0.0f ? 0.5f / std::sqrt(run.hist.smax) : 0.0f;
    runtime::write_nref_fine(iuexp, jh, count, dmin);
    runtime::write_value(iuexp, hk + "FSQMAX", "(1PE15.6)", {run.hist.fsq_max}, "");
    // A display record: a ratio too large for its field shows as asterisks, as in the listing.
    runtime::writexp(iuexp, hk + "TRNSLM",
                     runtime::fmt("(2(A,F8.5))", {" Max. Transmission ", run.hist.trans_max, " Min. Transmission ",
                                                  run.hist.trans_min}));
    set_flag(types, jh, ' ');
    runtime::wrhtyp(iuexp, nhst, types);
    reduced_files += (reduced_files.empty() ? "" : ", ") + cryst::refs_file_name(iuexp, 'S', jh);
    if (jh != ihst) left_unfinished.push_back(ihst);
  }

  // End of run: what follows is kept whatever happens, and a failed read no longer puts the experiment back.
  before.release();
  const RunTotals& tot = run.totals;
  runtime::lncount(ilst, 10, np);
  runtime::write_unit(ilst, "(/,' TRNS MAX. = ',F8.5,'   TRNS MIN. = ',F8.5)", {tot.trans_max, tot.trans_min});
  runtime::write_unit(ilst,
                      "(/,' The sum of the Patterson coefficients is',1P,E12.4,' and the maximum coefficient is',"
                      "E12.4,'.')",
                      {tot.patterson, run.hist.fsq_max});
  runtime::write_unit(ilst, "(' Maximum sin squared theta over lambda squared is',F10.5)", {tot.smax});
  runtime::write_unit(ilst, "(' Instrument  error =',F10.5)", {st.p});
  const char* kRatios = "(' <Sig(I)>/<I>     =',F8.4,/,' <Sig(FSQ)>/<FSQ> =',F8.4,/,' <Sig(F)>/<F>     =',F8.4)";
  const float r1 = ratio(tot.sum_sig_i, tot.sum_i), r2 = ratio(tot.sum_sig_fsq, tot.sum_fsq),
              r3 = ratio(tot.sum_sig_f, tot.sum_f);
  runtime::write_unit(ilst, kRatios, {r1, r2, r3});
  if (ilst != iterm) runtime::write_unit(iterm, kRatios, {r1, r2, r3});
  if (tot.unusable > 0)
    runtime::write_unit(iterm, "(A,I8,A)", {" ***", tot.unusable, " reflections were set aside as unusable (status 6)"});
  for (int n : left_unfinished)
    runtime::write_unit(iterm, "(A,I3,A)",
                        {" *** WARNING - Histogram", n, " is left flagged X: another histogram was reduced in its place"});
  history(iuexp, hist_no, "Finished");
  absorption_summary(ilst);
  // The reduction is complete before the compaction: a compaction that fails says so, not that the
  // experiment is as it was.
  const std::string exp_file(runtime::rtrim(runtime::units().name(iuexp)));
  runtime::copyexp(iuexp, "DELETE",
                   reduced_files.empty() ? "The records of the run are written to " + exp_file
                                         : "The reduced reflections are written to " + reduced_files +
                                               " and their records to " + exp_file);
  runtime::closeisam(iuexp, "KEEP");
  // A reflection file cut short was reduced as far as it goes; the run is not a success.
  for (const std::string& line : cut_short) runtime::write_unit(iterm, "(A)", {line});
  if (!cut_short.empty() || !not_durable.empty()) runtime::stop("", runtime::kStopFailed);
  runtime::stop("HOLMA completed successfully", runtime::kStopNormal);
}

}  // namespace

}  // namespace screduce
