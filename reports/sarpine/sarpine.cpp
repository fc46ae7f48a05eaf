/*
 * Lists the principal mean-square displacements of each anisotropic atom of every flagged phase,
 * with their standard deviations and axis angles, and sends one line per atom to the terminal
 * unit. sarpine reads the description and history from the experiment file, then loads the
 * covariance matrix once with rdcovar. For each phase it calls wntread and reads the atoms back
 * through wntrcom and wntccom. For each atom it builds a 6 x 6 covariance of the U terms and
 * passes it, with U and the cell's matrix a, to analyse, which diagonalises U and propagates the
 * covariance with prodgmm. The matrix buffer stays allocated until every phase is done.
 */
#include "reports/sarpine/sarpine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cryst/cell.h"
#include "cryst/tensors.h"
#include "reports/lsresults/covariance.h"
#include "reports/lsresults/phase_loader.h"
#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

constexpr char kProgram[] = "SARPINE";

// Keeps lncount's page flag for the caller: the atom loop reprints the phase name when it is set.
void count(int unit, int n, int& new_page) {
  runtime::lncount(unit, n, new_page);
}
// For line counts whose page flag no caller needs.
void count(int unit, int n) {
  int new_page = 0;
  runtime::lncount(unit, n, new_page);
}

void phase_line(int unit, const std::string& pnam) {
  runtime::write_unit(unit, "(/A)", {" The phase name is : " + pnam});
}

}  // namespace

void prodgmm(std::span<const float> a, std::span<const float> b, std::span<float> c, int m, int n, int k) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < k; ++i) {
      float s = 0.0f;
      for (int l = 0; l < m; ++l)
        s += b[static_cast<std::size_t>(i + k * l)] * a[static_cast<std::size_t>(l + m * j)];
      c[static_cast<std::size_t>(i + k * j)] = s;
    }
  }
}

Ellipsoid analyse(const cryst::Six& u, const cryst::Mat3& a, const std::array<float, 36>& cov) {
  Ellipsoid e;
  cryst::Mat3 values, vectors;
  // The code takes the principal values from the diagonal of values and axis j from column j of
  // vectors.
  cryst::diaguij(0, u, a, values, vectors);
  // Reciprocal lengths: the lengths of the columns of a^-1.
  cryst::Mat3 g;
  cryst::invrt(a, g);
  std::array<float, 3> rl{}, len{};
  for (int i = 1; i <= 3; ++i) {
    rl[static_cast<std::size_t>(i - 1)] =
        std::sqrt(g(1, i) * g(1, i) + g(2, i) * g(2, i) + g(3, i) * g(3, i));
    // len[i] is the length of row i of a, the lattice vector that each axis projection is divided
    // by below.
    len[static_cast<std::size_t>(i - 1)] =
        std::sqrt(a(i, 1) * a(i, 1) + a(i, 2) * a(i, 2) + a(i, 3) * a(i, 3));
  }
  std::array<float, 18> d{};  // 6 x 3: derivatives of root j by the six crystal-axis terms
  for (int j = 1; j <= 3; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j - 1);
    e.roots[jj] = values(j, j);
    // Written as a negated test so that a zero or NaN root also marks the ellipsoid non-positive.
    if (!(e.roots[jj] > 0.0f)) e.non_positive = true;
    // The axis on the cell vectors: p_i = (row i of a) . axis, the projection on lattice vector i.
    std::array<float, 3> p{};
    for (int i = 1; i <= 3; ++i) {
      p[static_cast<std::size_t>(i - 1)] =
          a(i, 1) * vectors(1, j) + a(i, 2) * vectors(2, j) + a(i, 3) * vectors(3, j);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      // Angles with the lattice vectors, the cosine kept within -1..1 against rounding.
      const float cosine = std::clamp(p[i] / len[i], -1.0f, 1.0f);
      // 45 / atan(1) is 180 / pi, turning radians into degrees: a cosine of 0 gives 90.
      e.angles[jj][i] = std::acos(cosine) * 45.0f / std::atan(1.0f);
    }
    // The root is the axis' quadratic form of the tensor, sum over i, k of U_ik a*_i a*_k p_i p_k: its
    // derivatives by the terms on the crystal axes, where the covariances belong.
    const float q1 = rl[0] * p[0], q2 = rl[1] * p[1], q3 = rl[2] * p[2];
    // d is 6 x 3 by columns, so root j's six derivatives start at 6 * j, in the order U11 U22 U33
    // U12 U13 U23; the cross terms are doubled because each appears twice in the symmetric form.
    const std::size_t c = 6 * jj;
    d[c + 0] = q1 * q1;
    d[c + 1] = q2 * q2;
    d[c + 2] = q3 * q3;
    d[c + 3] = 2.0f * q1 * q2;
    d[c + 4] = 2.0f * q1 * q3;
    d[c + 5] = 2.0f * q2 * q3;
  }
  std::array<float, 18> dt{};  // 3 x 6
  for (int r = 0; r < 6; ++r) {
    for (int j = 0; j < 3; ++j)
      dt[static_cast<std::size_t>(j + 3 * r)] = d[static_cast<std::size_t>(r + 6 * j)];
  }
  std::array<float, 18> t{};
  // First t = cov d (6 x 3), then v = dt t (3 x 3), the covariance matrix of the three roots.
  prodgmm(d, cov, t, 6, 3, 6);
  std::array<float, 9> v{};
  prodgmm(t, dt, v, 6, 3, 3);
  for (std::size_t j = 0; j < 3; ++j) {
    // Only the diagonal is used: the variance of root j is at j + 3 * j, so at index 4 for the
    // second root.
    const float vj = v[j + 3 * j];
    // A variance at or below zero, as when every covariance is 0, gives an SD of 0.
    e.sd[j] = vj > 0.0f ? std::sqrt(vj) : 0.0f;
  }
  // The mean of the three roots, one third of the diagonalised matrix's trace.
  e.ueqv = (e.roots[0] + e.roots[1] + e.roots[2]) / 3.0f;
  return e;
}

void sarpine() {
  int iuexp = 0, iulist = 0, iterm = 0;
  // iuexp is the unit that is read, iulist gets the listing and iterm gets one line per atom.
  runtime::strtrn(kProgram, "READ", "LIST", iuexp, iulist, iterm);
  std::string value(68, ' ');
  runtime::readexp(iuexp, "      DESCR ", value);
  runtime::heads.title = value.substr(2, 66);
  runtime::prthed(iulist);
  runtime::prognam(iulist, kProgram, "Program for analysis of thermal ellipsoids");
  int next = 0;
  runtime::ghstry(iuexp, iulist, next);
  // Blanked again so that a failed read of the MORDAX record cannot leave the description's text;
  // the line is written only when readexp returns 0.
  value.assign(68, ' ');
  if (runtime::readexp(iuexp, "  MRDX  RUN ", value) == 0) {
    count(iulist, 3);
    runtime::write_unit(iulist, "(A)", {" MORDAX was run on " + value});
  }
  runtime::PhaseFlags phases{};
  runtime::getnphas(iuexp, phases);
  // The covariance file: missing or unusable gives npar 0, and every covariance 0. A file that is there
  // but gives nothing is named, so that the sd of 0 are not taken for the refinement's.
  int npar = 0, mbw = 0;
  runtime::WorkArray matrx;
  const CmtOutcome cmt = rdcovar(iulist, iuexp, npar, wntccom().parnam, mbw, matrx);
  // cmt_trouble returns an empty line when the covariance file needs no mention, and the listing
  // then gets nothing.
  const std::string cmt_line = cmt_trouble(cmt, runtime::side_file(runtime::units().name(iuexp), "CMT"));
  if (!cmt_line.empty()) {
    count(iulist, 2);
    runtime::write_unit(iulist, "(A/)", {cmt_line});
  }
  // A float view of matrx, passed to wntread and covar; it stays valid because matrx is freed only
  // after the phase loop.
  const std::span<const float> mat = std::as_const(matrx).as<float>();

  const bool on_terminal = iulist == runtime::kUnitOut;
  // An atom's block counts 3 lines for its name and 9 for the ellipsoid table, 12 in all; on the
  // terminal the input U and the covariance dump add 12 more, giving 24.
  const int lines_per_atom = on_terminal ? 24 : 12;
  for (int p = 1; p <= 9; ++p) {
    const int flag = phases[static_cast<std::size_t>(p - 1)];
    if (flag <= 0) continue;
    value.assign(68, ' ');
    runtime::readexp(iuexp, runtime::crskey(p) + "  PNAM", value);
    // A copy is kept in pnam because the name is printed again after each page break below.
    wntccom().pnam = value.substr(2, 66);
    const std::string pnam = wntccom().pnam;
    phase_line(iulist, pnam);
    // The atom loop below reads the phase's atoms from wntrcom and wntccom after this call, which
    // also gets the covariance counts loaded above.
    wntread(iuexp, iulist, p, flag, std::string(4, '\0'), npar, mbw, mat);
    const cryst::Cell& cl = cryst::cell();
    const std::size_t pi = static_cast<std::size_t>(p - 1);
    cryst::Mat3 a, b;
    // a, the matrix that analyse needs, comes from the lengths and angles of phase p; b is not
    // used here.
    cryst::amatrx(cl.lengths[pi], cl.angles[pi], a, b);
    runtime::write_unit(iulist, "(\" The cell constants are\",3F10.5,3F11.7)",
                        {cl.lengths[pi][0], cl.lengths[pi][1], cl.lengths[pi][2], cl.angles[pi][0],
                         cl.angles[pi][1], cl.angles[pi][2]});
    const Wntrcom& w = wntrcom();
    const Wntccom& names = wntccom();
    for (int m = 1; m <= w.natom; ++m) {
      const std::size_t mi = static_cast<std::size_t>(m - 1);
      // Only atoms whose flag starts with A are analysed; an empty flag is skipped before index 0
      // is read.
      if (names.aflag[mi].empty() || names.aflag[mi][0] != 'A') continue;
      int new_page = 0;
      count(iulist, lines_per_atom, new_page);
      if (new_page != 0) {
        count(iulist, 2);
        phase_line(iulist, pnam);
      }
      // The reservation is given back because the writes below count their own lines; it served
      // only to find out whether the block needs a new page first.
      count(iulist, -lines_per_atom);

      const auto& iup = w.iup[mi];
      std::array<float, 36> cov{};
      for (int l = 0; l < 6; ++l) {
        for (int i = 0; i <= l; ++i) {
          // iup holds the parameter numbers of the six U terms; covar looks up their covariance in
          // mat using mbw.
          float c = covar(mat, mbw, iup[static_cast<std::size_t>(l)], iup[static_cast<std::size_t>(i)]);
          // Two terms that are one refined parameter carry no covariance between them.
          if (i != l && iup[static_cast<std::size_t>(l)] == iup[static_cast<std::size_t>(i)]) c = 0.0f;
          // Only the lower triangle is looked up, and each value is stored at (l, i) and (i, l): l
          // = 3, i = 0 fills indices 3 and 18.
          cov[static_cast<std::size_t>(l + 6 * i)] = cov[static_cast<std::size_t>(i + 6 * l)] = c;
        }
      }
      const cryst::Vec3& x = w.xyz[mi];
      count(iulist, 3);
      runtime::write_unit(
          iulist,
          "(/,/,\" Atom name : \",A,\"  Sequence no. =\",I4,\" at X=\",F9.5,\" Y=\",F9.5,\" Z=\",F9.5)",
          {names.atlab[mi], m, x[0], x[1], x[2]});
      const cryst::Six& u = w.u[mi];
      if (on_terminal) {
        count(iulist, 12);
        // The six terms are spread into the full symmetric matrix: u[3] is U12, u[4] is U13 and
        // u[5] is U23.
        runtime::write_unit(iulist, "(\" The input u(i,j) matrix\",3(/,3F14.8))",
                            {u[0], u[3], u[4], u[3], u[1], u[5], u[4], u[5], u[2]});
        std::vector<runtime::OutItem> items;
        for (int k = 0; k < 6; ++k) {
          items.emplace_back(iup[static_cast<std::size_t>(k)]);
          // Row k of the dump is term k's parameter number followed by row k of cov, and the
          // format's repeat group gives each row its own line.
          for (int i = 0; i < 6; ++i) items.emplace_back(cov[static_cast<std::size_t>(k + 6 * i)]);
        }
        runtime::write_unit(
            iulist, runtime::Format::cached("(/,\" The covariance terms are\",/,(I5,1P,6E10.2))"), items);
      }
      const Ellipsoid e = analyse(u, a, cov);
      count(iulist, 9);
      std::vector<runtime::OutItem> block;
      // Per axis the block holds its number, root and SD, then the angle and a zero for each
      // lattice axis, matching the format's I2,F8.3,F7.3,6F7.1 group, where 2P prints the root and
      // SD times 100.
      for (std::size_t j = 0; j < 3; ++j) {
        block.emplace_back(static_cast<int>(j + 1));
        block.emplace_back(e.roots[j]);
        block.emplace_back(e.sd[j]);
        for (std::size_t i = 0; i < 3; ++i) {
          block.emplace_back(e.angles[j][i]);
          block.emplace_back(0.0f);  // no uncertainty is given for the angles
        }
      }
      block.emplace_back(e.ueqv);
      // A root of a non-positive ellipsoid reaches -10 (times 100) and its SD 10: the root and the SD
      // columns are a place wider than the numbers so that each keeps a blank before it.
      runtime::write_unit(
          iulist,
          runtime::Format::cached(
              "(/,23X,\"Angles that the ellipsoid axes\",/,\" I   <u(i)>   SD      make with the real \","
              "\"lattice axes\",/,8X,\"*100\",9X,\"A      SD     B      SD     C\",\"      SD\",10X,"
              "3(/,I2,2P,F8.3,F7.3,0P,6F7.1),/,/,\" 100*Ueqv =\",2P,F6.2,3X,\"defined as 1/3 the trace\","
              "\" of the diagonalized matrix\")"),
          block);
      // When the listing is the terminal, the non-positive message is not given and the atom gets
      // the Ueqv line instead.
      if (e.non_positive && !on_terminal) {
        runtime::write_unit(
            iterm, "(/A,2P3F7.2)",
            {" Atom " + names.atlab[mi] + " Ellipsoid is non-positive definite.  " + "Roots*100 are",
             e.roots[0], e.roots[1], e.roots[2]});
      } else {
        runtime::write_unit(iterm, "(A,2PF7.2)", {" Atom " + names.atlab[mi] + " 100*Ueqv =", e.ueqv});
      }
    }
  }
  // Freed only after all phases, since mat has viewed it throughout.
  runtime::freevm(matrx);
  runtime::stop("", runtime::kStopNormal);
}

}  // namespace reports
