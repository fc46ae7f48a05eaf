/*
 * Generates the reflection list of a histogram. For each phase in use, indices in a wedge bounded
 * by the phase's minimum d-spacing are visited and filtered by an optional zone, by d-spacing and
 * by nuclear and, where it applies, magnetic absences. Each reflection that passes is packed with
 * its wavelength number, phase and multiplicity into one int word and stored once per wavelength
 * and per kind. refgen then computes each entry's peak position for the histogram's geometry, gets
 * profile extents from prowdt, stores low and high limits and sorts the entries by low limit. The
 * last extents found persist between calls in a file-level store that refgen_reset clears, and
 * they stand in for entries beyond the data range.
 */
#include "powder/refgen.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "cryst/cell.h"
#include "cryst/magsym.h"
#include "cryst/spacegroup_record.h"
#include "runtime/records/record_values.h"
#include "powder/profile_coefficients.h"
#include "powder/profile_dispatch.h"
#include "powder/profile_errors.h"
#include "runtime/fio.h"
#include "runtime/records/shared_records.h"
#include "runtime/sort.h"
#include "runtime/stop.h"
#include "runtime/timing.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

constexpr std::int64_t kIndexBias = 1056832;  // 64 in each of the three index fields

// The extents found last by the limits step; entries beyond the data range reuse them.
struct LastExtents {
  // Offsets from the peak position, filled by prowdt.
  float tmin = 0;
  float tmax = 0;
};
// A function-local static, kept from one refgen call to the next until refgen_reset.
LastExtents& last_extents() {
  static LastExtents e;
  return e;
}

// Turns a 1-based index into a 0-based offset.
std::size_t at(int index1) {
  return static_cast<std::size_t>(index1 - 1);
}

// The index limit trunc(x) + 1 for an edge-over-limit ratio x, held to one beyond the packed range: a
// reflection with an index the packed word cannot hold is refused when it is met, and there is no use in
// visiting more (a cell edge of 1E8 A would otherwise ask for 10^8 indices on each axis).
int index_limit(float x) {
  // Example: x = 10.0 gives 11 and x = -3 gives 1; anything at or above the cap, or NaN, gives the
  // cap.
  constexpr int kCap = kMaxPackedIndex + 1;
  if (!(x < static_cast<float>(kCap))) return kCap;  // also NaN
  return x < 0.0f ? 1 : static_cast<int>(x) + 1;
}

// Indices outside this range would spill into the neighbouring field of the packed word.
bool packable(int i) {
  return i >= kMinPackedIndex && i <= kMaxPackedIndex;
}

}  // namespace

// The indices fill the low 21 bits, seven bits each after the bias. Multiplicity, phase and
// wavelength number sit above them in 5 bits, 4 bits and the remaining bits. The sum is cut to 32
// bits, so hklupak recovers mult and iphas unchanged only when they are below 32 and below 16.
void hklpak(int jlam, int iphas, int mult, int h, int k, int l, int& word) {
  // Example: h = 1, k = -2, l = 3 give (1*128 - 2)*128 + 3 + 1056832 = 1072963, each field between
  // 0 and 127.
  const std::int64_t indices = (static_cast<std::int64_t>(h) * 128 + k) * 128 + l + kIndexBias;
  const std::int64_t high = ((static_cast<std::int64_t>(jlam) * 16 + iphas) * 32 + mult) << 21;
  word = static_cast<int>(static_cast<std::uint32_t>(indices + high));
}

// Undoes hklpak field by field and returns the indices as floats: 1072963 gives 1, -2 and 3, with
// the high fields 0.
void hklupak(int word, int& jlam, int& iphas, int& mult, cryst::Vec3& x) {
  const std::uint32_t w = static_cast<std::uint32_t>(word);
  const std::uint32_t top = w >> 21;
  mult = static_cast<int>(top % 32);
  iphas = static_cast<int>((top / 32) % 16);
  jlam = static_cast<int>(top / 512);
  const std::uint32_t low = w % (1u << 21);
  x[2] = static_cast<float>(static_cast<int>(low % 128) - 64);
  x[1] = static_cast<float>(static_cast<int>((low / 128) % 128) - 64);
  x[0] = static_cast<float>(static_cast<int>(low / 16384) - 64);
}

// Rotates the three indices by the axis code. A code of ±1 leaves them alone, 2 or -3 turns (a, b,
// c) into (b, c, a), and any other code into (c, a, b); for example, (1, 2, 3) with code 2 gives
// (2, 3, 1).
void swpindx(int naxis, int& a, int& b, int& c) {
  if (naxis == 1 || naxis == -1) return;
  const int a0 = a, b0 = b, c0 = c;
  if (naxis == 2 || naxis == -3) {
    a = b0;
    b = c0;
    c = a0;
  } else {
    a = c0;
    b = a0;
    c = b0;
  }
}

// With rhom 0 the indices pass through unchanged. Otherwise -h + k + l must be a multiple of 3; jk
// is then a third of it, jh = jk + h and jl = jk - k, so (0, 1, 2) gives t = 3 and (1, 1, 0). All
// three signs flip when jh would be negative.
void hxtorh(int rhom, int h, int k, int l, int& jh, int& jk, int& jl, int& ierr) {
  if (rhom == 0) {
    jh = h;
    jk = k;
    jl = l;
    ierr = 0;
    return;
  }
  const int t = -h + k + l;
  // The C++ remainder keeps the sign, but a negative multiple of 3 still gives 0; t = -4 gives -1
  // and is refused.
  if (t % 3 != 0) {
    ierr = 1;
    jh = jk = jl = 0;
    return;
  }
  ierr = 0;
  jk = t / 3;
  jh = jk + h;
  jl = jk - k;
  if (jh < 0) {
    jh = -jh;
    jk = -jk;
    jl = -jl;
  }
}

void hklconv(int h, int k, int l, std::array<float, 4>& x) {
  x = {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l), 0.0f};
}

// d = 1/sqrt(x·g·x), so a quadratic form of 0.25 gives d = 2. A form of zero or less gives 0,
// which any positive limit rejects.
void dspace(const cryst::Six& g, const cryst::Vec3& x, float& d) {
  float q = 0;
  cryst::tgvmv(x, g, x, q);
  d = q > 0.0f ? 1.0f / std::sqrt(q) : 0.0f;
}

// Tests one index triple and appends its entries to r, raising nref by one per wavelength and per
// kind stored.
void refgen1(int h, int k, int l, const PhaseGeneration& g, int& nref, ReflectionArrays& r) {
  std::array<float, 4> x4{};
  hklconv(h, k, l, x4);
  const cryst::Vec3 x{x4[0], x4[1], x4[2]};
  const auto& z = g.zone.zone;
  // A zone whose first three components have a squared length of 0.1 or less filters nothing.
  const float zz = z[0] * z[0] + z[1] * z[1] + z[2] * z[2];
  if (zz > 0.1f) {
    const float zlen = std::sqrt(zz);
    const float zdotx = std::fabs(z[0] * x[0] + z[1] * x[1] + z[2] * x[2]);
    // Mode Y keeps only reflections along the zone direction, of either sign, within 1 % in the
    // cosine; 000 fails the length test. Otherwise, the projection of x on the zone direction must
    // match |z[3]| within 0.01.
    if (g.zone.mode == 'Y') {
      const float xlen = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      if (xlen < 0.1f || std::fabs(zdotx / (zlen * xlen) - 1.0f) > 0.01f) return;
    } else if (std::fabs(zdotx / zlen - std::fabs(z[3])) > 0.01f) {
      return;
    }
  }
  const std::size_t p = at(g.phase);
  // The d-spacing before the absences: most of the wedge's box lies beyond the limit, and the
  // equivalence search costs far more than the metric.
  float d = 0;
  dspace(darvcomi().metric[p], x, d);
  if (d < g.dlo) return;
  const cryst::Spgcom& sg = cryst::spgcom();
  int neq = 0, iabs = 0, mult = 0, imabs = 1;
  cryst::ReflectionList heq;  // (filled by the search; not read here)
  if ((g.type == runtime::kPhaseNuclearMagnetic || g.type == runtime::kPhaseMagnetic) && g.magnetic) {
    cryst::genmaghkl(x, sg.nsym[p], sg.jrt[p], sg.ncent[p], sg.ncv[p], sg.cen[p], *g.magnetic,
                     cryst::cell().b_mat[p], neq, heq, iabs, mult, imabs);
    // A purely magnetic phase never gives a nuclear entry.
    if (g.type == runtime::kPhaseMagnetic) iabs = 1;
  } else {
    // A reflection the centring removes is absent whatever the operators give, and a phase without
    // magnetic entries needs nothing else of it.
    if (cryst::absent_by_indices_or_centring(x, sg.ncv[p], sg.cen[p])) return;
    cryst::genhkl(x, sg.nsym[p], sg.jrt[p], sg.ncent[p], sg.ncv[p], sg.cen[p], neq, heq, iabs, mult);
    imabs = 1;
  }
  if (iabs != 0 && imabs != 0) return;
  const bool nuclear = iabs == 0 && g.type != runtime::kPhaseMagnetic;
  // A magnetic entry also needs d at or above the magnetic limit dlom, which can lie above dlo.
  const bool magnetic = imabs == 0 &&
                        (g.type == runtime::kPhaseNuclearMagnetic || g.type == runtime::kPhaseMagnetic) &&
                        d >= g.dlom;
  if (!nuclear && !magnetic) return;
  // Checked only once a reflection is to be stored, so an index outside the range that an earlier
  // test filters out ends nothing. One that would be stored stops the run.
  if (!packable(h) || !packable(k) || !packable(l)) {
    runtime::write_unit(
        runtime::kUnitOut, "(A,3I5,A,I2,A,/,A)",
        {" **** Reflection", h, k, l, " of phase", g.phase, " has an index outside -64 to 63 ****",
         " The reflection list cannot hold it: raise the minimum d-spacing"});
    runtime::stop("Program terminated in REFGEN", runtime::kStopFailed);
  }
  const int maxref = static_cast<int>(r.word.size());
  // Entries are 1-based up to nref. Going past the size of r.word stops the run instead of
  // dropping entries.
  auto store = [&](int word, int code) {
    if (nref + 1 > maxref) {
      runtime::write_unit(runtime::kUnitOut,
                          "(' More than ',I5,' reflections have',' been generated for this histogram',/,"
                          "' You must reconsider ')",
                          {maxref});
      runtime::stop("Program terminated in REFGEN", runtime::kStopFailed);
    }
    ++nref;
    r.dsp[at(nref)] = d;
    r.word[at(nref)] = word;
    r.code[at(nref)] = code;
  };
  // One entry per wavelength, jlam 0 to nlam, with each kind that applies. A nuclear-magnetic
  // reflection with nlam 1 gives four entries sharing one d.
  for (int jlam = 0; jlam <= g.nlam; ++jlam) {
    int word = 0;
    hklpak(jlam, g.phase, mult, h, k, l, word);
    if (nuclear) store(word, kNuclearEntry);
    if (magnetic) store(word, kMagneticEntry);
  }
}

// Index limits come from edge lengths over dlo. Laue codes 6 and 7 use the first edge and angle
// for all three: a = 5, alpha = 90 and dlo = 1 give h and k up to trunc(5 sqrt 2) + 1 = 8 and l up
// to trunc(5 sqrt 3) + 1 = 9. Other codes use a/dlo, b/dlo and c/dlo.
void wedge_bounds(int laue, const cryst::Vec3& lengths, const cryst::Vec3& angles, float dlo, int& hmax,
                  int& kmax, int& lmax) {
  if (laue == 6 || laue == 7) {
    const float cosa = runtime::cosd(angles[0]);
    hmax = kmax = index_limit(lengths[0] * std::sqrt(2.0f * (1.0f - cosa)) / dlo);
    lmax = index_limit(lengths[0] * std::sqrt(3.0f * (1.0f + 2.0f * cosa)) / dlo);
  } else {
    hmax = index_limit(lengths[0] / dlo);
    kmax = index_limit(lengths[1] / dlo);
    lmax = index_limit(lengths[2] / dlo);
  }
}

void refgen_phase(const PhaseGeneration& g, int& nref, ReflectionArrays& r) {
  const std::size_t p = at(g.phase);
  const cryst::Spgcom& sg = cryst::spgcom();
  const cryst::Cell& cl = cryst::cell();
  int hmax = 0, kmax = 0, lmax = 0;
  wedge_bounds(sg.laue[p], cl.lengths[p], cl.angles[p], g.dlo, hmax, kmax, lmax);
  // walk_wedge chooses which triples of the box are visited; refgen1 tests each one and appends to
  // r.
  walk_wedge(sg.laue[p], sg.naxis[p], hmax, kmax, lmax,
             [&](int h, int k, int l) { refgen1(h, k, l, g, nref, r); });
}

// Clears the last extents, so the next refgen starts from zero offsets.
void refgen_reset() {
  last_extents() = {};
}

void refgen(int iuexp, int iulist, const runtime::PhaseFlags& nphas, int ihst, std::string_view htype,
            const std::array<float, 9>& dlimn, ReflectionArrays& r, const std::array<float, 9>& dlimm) {
  const std::string hst = runtime::hstkey(ihst);
  const int maxref = static_cast<int>(r.word.size());
  int count = 0;
  float dmin = 0;
  // The NREF record gives a count and its minimum d-spacing; dmin is written back with the new
  // count at the end.
  runtime::read_value(iuexp, hst + " NREF ", "(I5,F10.0)", {count, dmin});
  runtime::write_unit(iulist, "(' Minimum d-spacing for matching reflections ',F8.4)", {dmin});
  // The figure printed as the estimate is the capacity of r.
  runtime::write_unit(iulist, "(' Estimated number of reflections to be generated is ',I5)", {maxref});

  const char geometry = runtime::type_char(htype, 3);
  float data_end = 0;
  runtime::read_value(iuexp, hst + "I ITYP", "(15X,F10.0)", {data_end});
  // The data end is scaled by 1000 for geometry T and by 100 otherwise before it is compared with
  // peak positions.
  data_end *= geometry == 'T' ? 1000.0f : 100.0f;

  bool any_magnetic = false;
  // Phase types 2 and 3 carry magnetic reflections. Their minimum is only reported here; the
  // limits that are used come from dlimm.
  for (int t : nphas) any_magnetic = any_magnetic || t == 2 || t == 3;
  if (any_magnetic) {
    int nmag = 0;
    float dmag = 1.0f;
    runtime::read_value(iuexp, hst + "MNREF ", "(I5,F10.0)", {nmag, dmag});
    runtime::write_unit(iulist, "(A,F8.4)", {" Minimum d-spacing for magnetic reflections ", dmag});
    runtime::write_unit(iulist, "(A,I5)", {" Est. number of magnetic reflections to be generated is ", nmag});
  }

  std::array<ZoneFilter, 9> zones{};
  for (int p = 1; p <= 9; ++p) {
    if (nphas[at(p)] <= 0) continue;
    ZoneFilter& z = zones[at(p)];
    std::string mode(1, ' ');
    // The mode is Y only for an exact Y and N for any other text; a phase without a ZONE record
    // keeps the default filter.
    if (runtime::read_value(iuexp, runtime::hapkey(p, ihst) + " ZONE ", "(4F5.0,4X,A)",
                   {z.zone[0], z.zone[1], z.zone[2], z.zone[3], mode}))
      z.mode = mode == "Y" ? 'Y' : 'N';
  }

  float start = 0, elapsed = 0;
  runtime::cputim(start, elapsed);
  Darvcomi& dc = darvcomi();
  // A second wavelength is used only for type codes with XC in their second and third characters
  // and a nonzero second wavelength. Each reflection then gets entries for jlam 0 and 1.
  const int nlam = (htype.substr(1, 2) == "XC" && dc.lam[1] != 0.0f) ? 1 : 0;
  const cryst::Spgcom& sg = cryst::spgcom();
  const cryst::Cell& cl = cryst::cell();

  int nref = 0;
  for (int p = 1; p <= 9; ++p) {
    const int type = nphas[at(p)];
    if (type <= 0) continue;
    const int before = nref;
    PhaseGeneration g;
    g.phase = p;
    g.type = type;
    g.dlo = dlimn[at(p)];
    g.dlom = dlimm[at(p)];
    // A purely magnetic phase is bounded by the magnetic limit alone.
    if (type == runtime::kPhaseMagnetic) g.dlo = g.dlom;
    // The limits come from the profile extents and the diffractometer constants; one that is not a
    // positive number would make every index range empty or endless.
    if (!(g.dlo > 0.0f) || !std::isfinite(g.dlo)) {
      runtime::write_unit(runtime::kUnitOut, "(A,I2,A,I3,A,1P,G12.4,A,/,A)",
                          {" **** The d-spacing limit of phase", p, " in histogram", ihst, " is", g.dlo, " ****",
                           " Check the minimum d-spacing, the diffractometer constants and the profile"});
      runtime::stop("Program terminated in REFGEN", runtime::kStopFailed);
    }
    g.nlam = nlam;
    g.zone = zones[at(p)];
    // test lives only for this pass; g.magnetic points to it while refgen_phase runs.
    cryst::MagneticTestSet test;
    if (type == runtime::kPhaseNuclearMagnetic || type == runtime::kPhaseMagnetic) {
      const auto& mm = cryst::magsymcom().mommul[at(p)];
      cryst::magtstpos(sg.nsym[at(p)], sg.jrt[at(p)], sg.ncent[at(p)], sg.ncv[at(p)], sg.cen[at(p)], mm,
                       cl.b_mat[at(p)], test);
      g.magnetic = &test;
    }
    refgen_phase(g, nref, r);
    runtime::write_unit(iulist, "(' Number of reflections generated for phase ',I1,' is ',I5)",
                        {p, nref - before});
  }
  runtime::write_unit(iulist, "(' Total number of reflections generated for all phases',' is ',I5)", {nref});
  runtime::cputim(start, elapsed);
  runtime::write_unit(iulist, "(' CPU time = ',F6.2,' sec. to generate reflections.')", {elapsed});

  // Peak positions and profile extents.
  const float step = geometry == 'E' ? 0.01f : 0.5f;
  LastExtents& last = last_extents();
  for (int e = 1; e <= nref; ++e) {
    int jlam = 0, phase = 0, mult = 0;
    cryst::Vec3 hkl{};
    // Entries are taken in generation order, so "the one before" below means the previously
    // generated entry.
    hklupak(r.word[at(e)], jlam, phase, mult, hkl);
    const std::size_t p = at(phase);
    const float d = r.dsp[at(e)];
    float position = 0;
    float angle = dc.tth;
    if (geometry == 'T') {
      // Example: difc 1000, difa 0, zero 5 and d = 2 put the peak at 2005. A negative profile type
      // adds a table correction.
      position = dc.difc * d + dc.difa * d * d + dc.zero;
      if (dc.iptyp[p] < 0) {
        const std::size_t t = at(-dc.iptyp[p]);
        float dtof = 0;
        adjpcof(dc.iptyp[p], dc.npab[t], dc.table[t], dtof, dc.pcof[p], d);
        position += dtof;
      }
    } else if (geometry == 'C') {
      // The shared tth is overwritten for each entry and is left at the last entry's value. A sine
      // of 1 or more sets 18000 in place of an angle.
      const float sth = dc.lam[static_cast<std::size_t>(jlam)] * 0.5f / d;
      dc.tth = sth >= 1.0f ? 18000.0f : 200.0f * runtime::asind(sth);
      angle = dc.tth;
      position = angle + dc.zero;
    } else {
      position = 12.398f / (2.0f * d * dc.sinth);
      angle = 0.0f;
    }
    // Beyond the data range an entry takes the extents of the one before it; an experiment that gives
    // no end of the range has every entry searched.
    if (data_end <= 0.0f || position <= data_end + last.tmax) {
      // The phase is set in the profile site before prowdt fills last.tmin and last.tmax for this
      // entry, using a step of 0.01 for geometry E and 0.5 otherwise.
      profile_site().phase = phase;
      float ttop = 0;
      prowdt(htype, std::abs(dc.iptyp[p]), dc.pcof[p], dc.axis[p], dc.subcell[p], sg.laue[p], sg.naxis[p],
             hkl, step, dc.cutoff[p], d, angle, dc.sinth, last.tmin, last.tmax, ttop);
    }
    // An entry never searched takes whatever the store holds: zeros after refgen_reset, otherwise
    // the extents left by the last search, even one from an earlier call.
    r.low[at(e)] = position + last.tmin;
    r.high[at(e)] = position + last.tmax;
  }
  runtime::cputim(start, elapsed);
  runtime::write_unit(iulist, "(' CPU time = ',F6.2,' sec. to locate reflection limits.')", {elapsed});

  // order holds 1-based entry numbers; with two or more entries, sortr puts them in order of low
  // limit.
  if (nref >= 1) r.order[0] = 1;
  if (nref > 1) runtime::sortr(nref, r.low, r.order);
  // The profile file's limit is checked only after the whole list has been built and sorted.
  if (nref > kMaxProfileReflections) {
    runtime::write_unit(runtime::kUnitOut, "(A,I6,A,/,A,I5,A)",
                        {" **** Histogram", ihst, " has too many reflections for its profile file ****",
                         " At most", kMaxProfileReflections, " can be matched: raise the minimum d-spacing"});
    runtime::stop("Program terminated in REFGEN", runtime::kStopFailed);
  }
  runtime::write_nref(iuexp, ihst, nref, dmin);
}

}  // namespace powder
