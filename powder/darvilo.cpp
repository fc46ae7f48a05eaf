#include "powder/darvilo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cryst/cell.h"
#include "cryst/magsym.h"
#include "cryst/reflection_files.h"
#include "cryst/spacegroup_record.h"
#include "powder/hstimport.h"
#include "powder/hstproc.h"
#include "powder/matching.h"
#include "powder/prffile/prffile.h"
#include "powder/profile_coefficients.h"
#include "powder/profile_errors.h"
#include "powder/refgen.h"
#include "powder/reflimits.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/memory.h"
#include "runtime/records/record_values.h"
#include "runtime/files/replace.h"
#include "runtime/records/shared_records.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

constexpr char kProgram[] = "DARVILO";
// The largest reflection array the estimate may ask for (16 MB a word array); a list that outgrows it
// stops in the generation with its capacity message.
constexpr long long kMaxEstimate = 4000000;

std::size_t at(int index1) {
  return static_cast<std::size_t>(index1 - 1);
}

// The longest cell edge a phase may have, in angstrom: far beyond any crystal, and small enough that the
// cell volume and the index limits stay well inside what a real and an integer hold.
constexpr float kLongestEdge = 10000.0f;

// Cell edges and angles become the metric, the index limits and the count estimate: numbers that are not
// finite, negative edges, edges beyond kLongestEdge and angles outside 0-180 degrees stop the run. (A
// missing record reads as zeros, which give no reflections.)
void check_cell(int phase, const cryst::Vec3& lengths, const cryst::Vec3& angles) {
  bool ok = true;
  for (float a : lengths) ok = ok && std::isfinite(a) && a >= 0.0f && a <= kLongestEdge;
  for (float a : angles) ok = ok && std::isfinite(a) && a >= 0.0f && a <= 180.0f;
  if (ok) return;
  const std::string crs = runtime::crskey(phase);
  runtime::write_unit(runtime::kUnitOut, "(A,I1,5A,/,A,1P,3G12.4,A,3G12.4,/,A)",
                      {" **** The cell of phase", phase, " (records \"", crs + "ABC   ", "\" and \"",
                       crs + "ANGLES", "\") is not usable ****", " Edges", lengths[0], lengths[1], lengths[2],
                       " angles", angles[0], angles[1], angles[2],
                       " Edges must be 0 to 10000 A and angles 0 to 180 degrees"});
  runtime::stop("Program terminated in DARVILO", runtime::kStopFailed);
}

// A minimum d-spacing that is not a number (nan, inf in the record) gives no usable limit, and one beyond
// the longest cell edge no reflection; above 99999 it could not even be written back (F10.4).
void check_dspacing(const std::string& key, float d) {
  if (std::isfinite(d) && d <= kLongestEdge) return;
  runtime::write_unit(runtime::kUnitOut, "(3A,/,A)",
                      {" **** The minimum d-spacing in record \"", key, "\" is not a number of at most 10000 A ****",
                       " Set it before preparing the histogram"});
  runtime::stop("Program terminated in DARVILO", runtime::kStopFailed);
}

// Space group, cell and, for a magnetic phase, spin flips and magnetic symmetry of every present phase.
void load_phases(int exp_unit, int list_unit, int term_unit, runtime::PhaseFlags& types) {
  cryst::Spgcom& sg = cryst::spgcom();
  cryst::Cell& cl = cryst::cell();
  for (int p = 1; p <= 9; ++p) {
    const std::size_t i = at(p);
    if (types[i] <= 0) continue;
    cryst::symminp(exp_unit, p, sg, cryst::spgchr());
    if (sg.naxis[i] > 3) {
      runtime::write_unit(
          runtime::kUnitOut, "(A,I2,A,/,A,A,A)",
          {" **** The space-group symbol of phase", p, " cannot be interpreted ****", " Symbol: '",
           cryst::spgchr().symbol[i], "' - correct it before preparing histograms"});
      runtime::stop("Program terminated in DARVILO", runtime::kStopFailed);
    }
    const std::string crs = runtime::crskey(p);
    cl.lengths[i] = {};
    cl.angles[i] = {};
    runtime::read_value(exp_unit, crs + "ABC   ", "(3F10.0)", {cl.lengths[i][0], cl.lengths[i][1], cl.lengths[i][2]});
    runtime::read_value(exp_unit, crs + "ANGLES", "(3F10.0)", {cl.angles[i][0], cl.angles[i][1], cl.angles[i][2]});
    check_cell(p, cl.lengths[i], cl.angles[i]);
    if (types[i] != runtime::kPhaseNuclearMagnetic && types[i] != runtime::kPhaseMagnetic) continue;
    std::string value(68, ' ');
    if (runtime::readexp(exp_unit, crs + "SPNFLP", value) != 0) {
      types[i] = runtime::kPhaseNuclear;
      int new_page = 0;
      runtime::lncount(list_unit, 2, new_page);
      runtime::write_unit(
          list_unit, "(/2A,I2,2A)",
          {" No antisymmetry flags were found", " for phase", p, " It will be treated", " as non-magnetic"});
      continue;
    }
    cryst::SpinFlips spnflp{};
    const auto flips = runtime::read_spnflp(exp_unit, p);
    std::copy(flips.begin(), flips.end(), spnflp.begin());
    float mxdstr = 1.0f;
    if (!runtime::read_value(exp_unit, crs + "MXDSTR", "(F10.0)", {mxdstr})) {
      runtime::writexp(exp_unit, crs + "MXDSTR", "   1.0");
      mxdstr = 1.0f;
    }
    cl.max_dstar[i] = mxdstr;
    cryst::amatrx(cl.lengths[i], cl.angles[i], cl.a_mat[i], cl.b_mat[i]);
    cryst::invrt(cl.a_mat[i], cl.b_mat[i]);
    cryst::Magsymcom& ms = cryst::magsymcom();
    int neq = 0;
    cryst::getspninv(sg.ncent[i], sg.nsym[i], sg.jrt[i], sg.ncv[i], sg.cen[i], ms.irtp, neq, ms.jeqv,
                     ms.deteq, ms.iopeq);
    cryst::OperationFlags oprbits{};
    char mode = 'L';
    int nunq = 0;
    cryst::magmori(term_unit, mode, sg.laue[i], sg.ncent[i], sg.nsym[i], sg.jrt[i], sg.ncv[i], sg.cen[i], neq,
                   ms.jeqv, ms.irtp, oprbits, spnflp, ms.deteq, ms.iopeq, ms.spneq, ms.mommul[i], nunq);
  }
}

// A new profile or reflection file that could not be written or put in place, and the cause: the file of
// an earlier run, when there was one before this run, is kept; otherwise there is none. A reflection
// file that this run put in place before its profile file failed is named as this run's, so that the
// pair left is told apart. The listing's part ends with the message too.
[[noreturn]] void files_not_written(int exp_unit, int list_unit, int histogram, bool reflections, int status,
                                    bool earlier, bool refs_placed) {
  const std::string file =
      reflections ? cryst::refs_file_name(exp_unit, 'R', histogram) : prfname(runtime::units().name(exp_unit), histogram);
  const std::string refs = cryst::refs_file_name(exp_unit, 'R', histogram);
  // What is no file at the name (a FIFO, a device, a socket, a folder) is said for what it is.
  const std::string why = runtime::refused_name_in_words(file, status);
  const auto say = [&](int unit) {
    runtime::write_unit(unit, "(3A,I3,3A,/,A)",
                        {" **** ", file, " of histogram", histogram, " cannot be written: ",
                         runtime::io_error_text(status), " ****",
                         earlier ? " The file of the last run is kept" : " None was written"});
    if (!why.empty()) runtime::write_unit(unit, "(A)", {why});
    if (refs_placed) runtime::write_unit(unit, "(3A)", {" The reflection file ", refs, " is this run's"});
  };
  say(runtime::kUnitOut);
  if (list_unit != runtime::kUnitOut) say(list_unit);
  runtime::stop("Program terminated in DARVILO", runtime::kStopFailed);
}

// Whether name leads to a regular file (a file of an earlier run; a device, FIFO or folder is none).
bool regular_file(const std::string& name) {
  return runtime::file_is_regular(name);
}

// The files of the run put in place whose folder could not then be made durable, each said at once
// (the folder's failure, and that the file is in place): the run ends unfinished.
std::vector<std::string> not_durable_said;
void not_durable(const std::string& file) {
  const std::string name(runtime::rtrim(file));
  runtime::write_unit(runtime::kUnitOut, "(4A)",
                      {" Cannot sync the folder of ", name, ": ", runtime::noted_io_cause(runtime::kIoNotDurable)});
  runtime::write_unit(runtime::kUnitOut, "(3A)",
                      {" The file ", name, " is in place, but may not survive a crash of the system"});
  not_durable_said.push_back(name);
}

// Whether histogram type h is one this run prepares.
bool prepared(const std::string& h) {
  return h[0] == runtime::kPowder && h[3] != runtime::kStatusNotUsed;
}

// The profile and reflection files of the histograms the run prepares are replaced whole; one that the
// user may not write is named at the start, before the experiment or the listing changes.
void check_files_writable(int exp_unit) {
  int nhist = 0;
  std::vector<std::string> htypes(runtime::kTypeTableSize, std::string(4, ' '));
  runtime::rdhtyp(exp_unit, nhist, htypes);
  for (int n = 1; n <= nhist; ++n) {
    std::string h = htypes[at(n)];
    h.resize(4, ' ');
    if (!prepared(h)) continue;
    runtime::stop_unless_writable(prfname(runtime::units().name(exp_unit), n));
    runtime::stop_unless_writable(cryst::refs_file_name(exp_unit, 'R', n));
  }
}

// The work arrays of the histogram in hand; each set is returned when the next histogram replaces it.
struct WorkArrays {
  std::array<runtime::WorkArray, 6> refs;
  std::array<runtime::WorkArray, 3> points;
};

}  // namespace

void darvilo() {
  int exp_unit = 0, list_unit = 0, term_unit = 0;
  runtime::strtrn(kProgram, "SHARED", "LIST", exp_unit, list_unit, term_unit);
  check_files_writable(exp_unit);
  std::string descr(68, ' ');
  runtime::readexp(exp_unit, "      DESCR ", descr);
  runtime::heads.title = descr.substr(2, 66);
  const std::string date = runtime::zldate();
  runtime::prthed(list_unit);
  runtime::prognam(list_unit, kProgram, "Prepares powder histograms for least-squares refinement");
  int next = 0;
  runtime::ghstry(exp_unit, list_unit, next);
  runtime::writexp(exp_unit, runtime::hstrykey(next),
                   runtime::fmt("(A,2(1X,A))", {" DARVILO", runtime::heads.version, date}));

  runtime::PhaseFlags types{};
  {
    std::string value(68, ' ');
    if (runtime::readexp(exp_unit, " EXPR NPHAS ", value) == 0 &&
        runtime::read_format(
            "(9I5)", value,
            {types[0], types[1], types[2], types[3], types[4], types[5], types[6], types[7], types[8]}) > 0)
      runtime::badfield(value, "(9I5)");
  }
  int nhist = 0;
  std::vector<std::string> htypes(runtime::kTypeTableSize, std::string(4, ' '));
  runtime::rdhtyp(exp_unit, nhist, htypes);

  load_phases(exp_unit, list_unit, term_unit, types);

  WorkArrays work;
  for (int n = 1; n <= nhist; ++n) {
    std::string h = htypes[at(n)];
    h.resize(4, ' ');
    if (!prepared(h)) continue;
    profile_site().histogram = n;
    runtime::wrhnam(exp_unit, n, h);
    const std::string hst = runtime::hstkey(n);
    runtime::PhaseFlags flags = types;
    runtime::read_value(exp_unit, hst + " NPHAS", "(9I5)",
               {flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7], flags[8]});
    {
      std::string value(68, ' ');
      if (runtime::readexp(exp_unit, hst + " DUMMY", value) == 0) h[3] = runtime::kStatusDummy;
    }
    // Marked at once: a run that dies from here on leaves 'X', and the next run prepares it again.
    htypes[at(n)].resize(4, ' ');
    htypes[at(n)][3] = runtime::kStatusAborted;
    runtime::wrhtyp(exp_unit, nhist, htypes);
    for (auto& a : work.points) runtime::freevm(a);

    // NAME.Pnn and NAME.Rnn are written beside the files of the last run and take their names only when
    // the histogram is complete: a refusal or a stop on the way leaves those files as they were.
    // Whether a file of an earlier run is there, before this run writes its own.
    const std::string prf_file = prfname(runtime::units().name(exp_unit), n);
    const std::string refs_file = cryst::refs_file_name(exp_unit, 'R', n);
    const bool earlier_prf = regular_file(prf_file);
    const bool earlier_refs = regular_file(refs_file);
    int refs_status = 0;
    bool refs_placed = false;  // the reflection file of this run is in place
    const int status = write_prf_whole(exp_unit, n, [&](int new_prf_unit) {
      int prf_unit = new_prf_unit;
      if (h[3] == runtime::kStatusDummy)
        hstgen(exp_unit, list_unit, n, h, prf_unit);
      else
        hstread(exp_unit, list_unit, n, h, prf_unit);
      int npoints = 0;
      hstproc(exp_unit, list_unit, n, h, prf_unit, npoints);

      float dmin = 0;
      runtime::read_value(exp_unit, hst + " NREF ", "(5X,F10.0)", {dmin});
      check_dspacing(hst + " NREF ", dmin);
      inpprcf(exp_unit, list_unit, types, flags, n, h);
      chkicons(n, h);
      std::array<float, 9> dnuc{}, dmagn{};
      adjdmin(list_unit, flags, h, dmin, dnuc);
      for (auto& a : work.refs) runtime::freevm(a);
      float dmag = 1.0f;
      runtime::read_value(exp_unit, hst + "MNREF ", "(5X,F10.0)", {dmag});
      check_dspacing(hst + "MNREF ", dmag);
      dmag = std::max(dmag, dmin);
      adjdmin(list_unit, flags, h, dmag, dmagn);
      std::array<float, 9> an{}, bn{}, am{}, bm{};
      calsref(exp_unit, n, an, bn, am, bm);

      long long nnuc = 0, nmag = 0;
      // a/d^3 + b/d^2, held to 0..kMaxEstimate before it becomes an integer: a limit of 0 or below, or a
      // coefficient that is not a number, estimates nothing; the generation's own capacity check decides.
      auto estimate = [](float a, float b, float d) -> long long {
        const double v = (static_cast<double>(a) / d + b) / (static_cast<double>(d) * d);
        if (!(d > 0.0f) || !(v > 0.0)) return 0;
        return v >= static_cast<double>(kMaxEstimate) ? kMaxEstimate : static_cast<long long>(v);
      };
      for (int p = 1; p <= 9; ++p) {
        const std::size_t i = at(p);
        if (flags[i] <= 0) continue;
        if (flags[i] == 2 || flags[i] == 3) nmag += estimate(am[i], bm[i], dmagn[i]);
        if (flags[i] != 3) nnuc += estimate(an[i], bn[i], dnuc[i]);
      }
      nnuc = std::min(nnuc, kMaxEstimate);
      nmag = std::min(nmag, kMaxEstimate);
      runtime::write_mnref(exp_unit, n, static_cast<int>(nmag), dmag);
      if (h[1] == 'X') {
        float lam2 = 0;
        runtime::read_value(exp_unit, hst + " ICONS", "(10X,F10.0)", {lam2});
        if (lam2 != 0.0f) nnuc *= 2;
      }
      const long long capacity = std::min(((nnuc + nmag) * 11 + 110) / 10, kMaxEstimate);
      for (auto& a : work.refs) runtime::getvm(a, static_cast<int>(4 * capacity));
      ReflectionArrays refs{work.refs[0].as<int>(),   work.refs[1].as<float>(), work.refs[2].as<float>(),
                            work.refs[3].as<float>(), work.refs[4].as<int>(),   work.refs[5].as<int>()};
      refgen(exp_unit, list_unit, flags, n, h, dnuc, refs, dmagn);

      for (auto& a : work.points) runtime::getvm(a, 4 * std::max(npoints, 0));
      PointArrays pts{work.points[0].as<int>(), work.points[1].as<int>(), work.points[2].as<int>()};
      refs_status = cryst::write_refs_whole(
          exp_unit, n,
          [&]() {
            hstmach(exp_unit, list_unit, n, h, prf_unit, pts, refs);
            return 0;
          },
          cryst::RefFileKind::powder);
      refs_placed = runtime::placed(refs_status);
      // In place, and only its folder not durable: the profile file is completed beside it all the same.
      if (refs_status == runtime::kIoNotDurable) {
        not_durable(refs_file);
        return runtime::kIoOk;
      }
      return refs_status;
    });
    if (status == runtime::kIoNotDurable) not_durable(prf_file);
    if (!runtime::placed(status)) {
      const bool refs_failed = !runtime::placed(refs_status);
      files_not_written(exp_unit, list_unit, n, refs_failed, status, refs_failed ? earlier_refs : earlier_prf,
                        refs_placed);
    }
    htypes[at(n)] = h;
    runtime::wrhtyp(exp_unit, nhist, htypes);
  }
  runtime::closeisam(exp_unit, "KEEP");
  // Every histogram is prepared, but a file of the run may not survive a crash of the system.
  if (!not_durable_said.empty()) runtime::stop("", runtime::kStopFailed);
  runtime::stop("DARVILO terminated successfully", runtime::kStopNormal);
}

}  // namespace powder
