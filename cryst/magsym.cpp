/*
 * Derives the magnetic symmetry data of a phase from its operator table. Rotations are named and
 * packed as balanced-ternary integers through a fixed point-operator table. genatm lists the
 * equivalent positions with a signed code each, and getspninv runs it on a test position to get
 * each entry's point operator and determinant. getspnflp maps operator flags to bits, chooses the
 * unique operations that carry spin flips and lists or edits them; magmori multiplies these into
 * each equivalent's spin and moment multiplier, and spnlaw counts products that break the group's
 * multiplication.
 */
#include "cryst/magsym.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"

namespace cryst {

namespace {

// The packed form of a rotation written as the images of x, y, z ("x-y,-y,-z"): element (row, column)
// has weight 3^((row-1) + 3 (column-1)).
constexpr int pack_operation(std::string_view op) {
  // Entries in -1..1 make a balanced-ternary number, so each such matrix has its own packing and
  // -R packs to minus R's: "-y,x,z" gives -27 + 3 + 6561 = 6537, "x,y,z" gives 1 + 81 + 6561 =
  // 6643.
  constexpr int kPow3[9] = {1, 3, 9, 27, 81, 243, 729, 2187, 6561};
  int row = 0, sign = 1, packed = 0;
  for (char ch : op) {
    if (ch == ',') {
      ++row;
      sign = 1;
    } else if (ch == '-') {
      sign = -1;
    } else if (ch == '+') {
      sign = 1;
    } else {
      packed += sign * kPow3[row + 3 * (ch - 'x')];
      sign = 1;
    }
  }
  return packed;
}

struct PointOp {
  std::string_view name;
  std::string_view operation;
};

// getspnflp reads single characters and substrings of these 8-character names, so their spacing
// matters.
constexpr std::array<PointOp, kPointOperators> kPointOps = {{
    {" 1bar   ", "-x,-y,-z"},   {"  2z    ", "-x,-y,z"},    {"  Mz    ", "x,y,-z"},
    {"  My    ", "x,-y,z"},     {"  2y    ", "-x,y,-z"},    {"  Mx    ", "-x,y,z"},
    {"  2x    ", "x,-y,-z"},    {" M+-0   ", "y,x,z"},      {" 2+-0   ", "-y,-x,-z"},
    {" M110   ", "-y,-x,z"},    {" 2110   ", "y,x,-z"},     {"  4z    ", "-y,x,z"},
    {" -4z    ", "y,-x,-z"},    {" 3+++1  ", "z,x,y"},      {"  3z1   ", "-y,x-y,z"},
    {" 3+--   ", "-z,-x,y"},    {" 3-+-   ", "z,-x,-y"},    {" 3--+   ", "-z,x,-y"},
    {" M+0-   ", "z,y,x"},      {" 2+0-   ", "-z,-y,-x"},   {" M0+-   ", "x,z,y"},
    {" 20+-   ", "-x,-z,-y"},   {" M101   ", "-z,y,-x"},    {" 2101   ", "z,-y,x"},
    {" -4x    ", "-x,z,-y"},    {"  4x    ", "x,-z,y"},     {" M011   ", "x,-z,-y"},
    {" 2011   ", "-x,z,y"},     {" -4y    ", "z,-y,-x"},    {"  4y    ", "-z,y,x"},
    {" 2010   ", "-x,-x+y,-z"}, {" M010   ", "x,x-y,z"},    {" 2100   ", "x-y,-y,-z"},
    {" M100   ", "-x+y,y,z"},   {" 2120   ", "-x+y,y,-z"},  {" M120   ", "x-y,-y,z"},
    {" 2210   ", "x,x-y,-z"},   {" M210   ", "-x,-x+y,z"},  {" 3+++2  ", "y,z,x"},
    {"  6z1   ", "x-y,x,z"},    {" 3--+2  ", "y,-z,-x"},    {" 3+--2  ", "-y,z,-x"},
    {"-3-+-2  ", "y,z,-x"},     {" 3-+-2  ", "-y,-z,x"},    {"-3+--1  ", "z,x,-y"},
    {"  4y1   ", "z,y,-x"},     {"  4x3   ", "x,z,-y"},     {" -4z3   ", "-y,x,-z"},
    {"  4z3   ", "y,-x,z"},     {"  3z2   ", "-x+y,-x,z"},  {"  6z5   ", "y,-x+y,z"},
    {" Iden   ", "x,y,z"},      {" -4y1   ", "-z,-y,x"},    {" -4x3   ", "-x,-z,y"},
    {" -6z5   ", "-y,x-y,-z"},  {" -6z1   ", "-x+y,-x,-z"}, {"-3+++2  ", "-y,-z,-x"},
    {"-3+++1  ", "-z,-x,-y"},   {" -3z1   ", "y,-x+y,-z"},  {"-3-+-1  ", "-z,x,y"},
    {"-3--+1  ", "z,-x,y"},     {" -3z2   ", "x-y,x,-z"},   {"-3--+2  ", "-y,z,x"},
    {"-3+--2  ", "y,-z,x"},
}};

constexpr std::array<int, kPointOperators> make_packed() {
  std::array<int, kPointOperators> p{};
  for (int i = 0; i < kPointOperators; ++i) p[i] = pack_operation(kPointOps[i].operation);
  return p;
}
constexpr std::array<int, kPointOperators> kPacked = make_packed();
static_assert(kPacked[51] == kPackedIdentity && kPacked[0] == -kPackedIdentity);
static_assert(kPacked[11] == 6537);

constexpr std::string_view kUnknownName = " ????   ";

// Character i (counted from 1) of an 8-character name.
char ch(std::string_view name, int i) {
  return i >= 1 && i <= static_cast<int>(name.size()) ? name[i - 1] : ' ';
}

int determinant(const OperatorTable& jrt, int n) {
  auto r = [&](int i, int j) { return jrt(i, j, n); };
  // Cofactor expansion along row 1; exact for the integer entries.
  return r(1, 1) * (r(2, 2) * r(3, 3) - r(2, 3) * r(3, 2)) -
         r(1, 2) * (r(2, 1) * r(3, 3) - r(2, 3) * r(3, 1)) +
         r(1, 3) * (r(2, 1) * r(3, 2) - r(2, 2) * r(3, 1));
}

}  // namespace

int pointop_packed(int index) {
  return kPacked[index - 1];
}

std::string_view pointop_name(int index) {
  return index >= 1 && index <= kPointOperators ? kPointOps[index - 1].name : kUnknownName;
}

int pointop_index(int packed) {
  // Linear scan; a rotation not in the table gives kUnknownPointOperator.
  for (int i = 0; i < kPointOperators; ++i)
    if (kPacked[i] == packed) return i + 1;
  return kUnknownPointOperator;
}

void sgcelln(const Vec3& x, Vec3& y) {
  for (int i = 0; i < 3; ++i) {
    // fmod keeps the sign of x, so adding 1 and reducing again maps -0.25 to 0.75; a result above
    // 0.9999, as from -1e-6, counts as 0 so that it matches a position on the cell edge.
    y[i] = std::fmod(std::fmod(x[i], 1.0f) + 1.0f, 1.0f);
    if (y[i] > 0.9999f) y[i] = 0.0f;
  }
}

void packrot(int nsym, const OperatorTable& jrt, std::array<int, kMaxOperators>& irot) {
  constexpr int kPow3[9] = {1, 3, 9, 27, 81, 243, 729, 2187, 6561};
  for (int n = 1; n <= nsym; ++n) {
    int packed = 0;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) packed += jrt(i, j, n) * kPow3[(i - 1) + 3 * (j - 1)];
    irot[n - 1] = packed;
  }
}

void genatm(const Vec3& x, int ncent, int nsym, const OperatorTable& jrt, int ncv, const CentringVectors& cen,
            int& neq, PositionList& xeq, CodeList& iop) {
  // neq = -1 on entry keeps every image, giving code 0 to one that coincides with the first entry
  // instead of dropping it.
  const bool full = neq == -1;
  // The reductions of the stored entries, kept beside them for the comparisons.
  std::array<Vec3, kMaxEquivalents> reduced;
  int count = 0;
  for (int c = 1; c <= ncv; ++c) {
    // Centring vector outermost, then without and (ncent = 1) with the inversion, then the
    // operator; magmori relies on these centring blocks.
    for (int s = 0; s <= (ncent == 1 ? 1 : 0); ++s) {
      for (int n = 1; n <= nsym; ++n) {
        Vec3 xp{};
        for (int i = 1; i <= 3; ++i) {
          float v = static_cast<float>(jrt(i, 4, n)) / 12.0f;
          for (int j = 1; j <= 3; ++j) v += static_cast<float>(jrt(i, j, n)) * x[j - 1];
          xp[i - 1] = v;
        }
        if (s == 1)
          for (float& v : xp) v = -v;
        for (int i = 1; i <= 3; ++i) xp[i - 1] += cen(i, c);
        // Operator 3 with the second centring vector, inverted, gives -(3 + 100) = -103; it is
        // decoded with abs % 100, abs / 100 + 1 and the sign.
        int code = (n + 100 * (c - 1)) * (1 - 2 * s);
        Vec3 y;
        sgcelln(xp, y);
        const int compare = full ? (count > 0 ? 1 : 0) : count;
        for (int k = 0; k < compare; ++k) {
          // Coincidence is judged on the reduced coordinates; the unreduced image is what is
          // stored.
          if (std::fabs(y[0] - reduced[k][0]) < 0.0002f && std::fabs(y[1] - reduced[k][1]) < 0.0002f &&
              std::fabs(y[2] - reduced[k][2]) < 0.0002f) {
            code = 0;
            break;
          }
        }
        if (code != 0 || full) {
          // Images beyond kMaxEquivalents are dropped, so neq never exceeds it.
          if (count >= kMaxEquivalents) continue;
          xeq[count] = xp;
          iop[count] = code;
          reduced[count] = y;
          ++count;
        }
      }
    }
  }
  neq = count;
}

void getspninv(int ncent, int nsym, const OperatorTable& jrt, int ncv, const CentringVectors& cen,
               std::array<int, kMaxOperators>& irot, int& neq, CodeList& jeqv,
               std::array<float, kMaxEquivalents>& deteq, CodeList& iopeq) {
  static PositionList xeq;
  // The caller's neq goes to genatm, so -1 on entry gives the full list here too; only the codes
  // are used below.
  genatm(Vec3{0.11f, 0.13f, 0.17f}, ncent, nsym, jrt, ncv, cen, neq, xeq, jeqv);
  packrot(nsym, jrt, irot);
  for (int k = 0; k < neq; ++k) {
    const int n = std::abs(jeqv[k]) % 100;
    const int sign = jeqv[k] < 0 ? -1 : 1;
    // An inverted entry's rotation is -R, packed as minus R's packing, and det(-R) = -det R in
    // three dimensions, so both values describe the entry's own rotation.
    iopeq[k] = pointop_index(sign * irot[n - 1]);
    deteq[k] = static_cast<float>(sign * determinant(jrt, n));
  }
}

namespace {

void write_spin_flips(int iout, int nunq, const UniqueNames& usymop, const SpinFlips& spnflp) {
  std::vector<runtime::OutItem> names = {" The unique symmetry ",
                                         "operations and the associated spin colors are"};
  for (int j = 0; j < nunq; ++j) names.emplace_back(usymop[j]);
  runtime::write_unit(iout, runtime::Format::cached("(2A/2X,12A6)"), names);
  static const std::string kColours = "  Red  Black";
  std::vector<std::string> colours;
  for (int j = 0; j < nunq; ++j) {
    // A flip of -1 gives index 1, "  Red ", and +1 gives index 2, " Black".
    const int index = static_cast<int>(std::lround((spnflp[j] + 3.0f) / 2.0f));
    colours.push_back(kColours.substr(6 * (index - 1), 6));
  }
  std::vector<runtime::OutItem> items(colours.begin(), colours.end());
  runtime::write_unit(iout, runtime::Format::cached("(2X,12A6)"), items);
}

void range_error(int bound) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {" ***** ERROR ***** No changes were made"});
  runtime::write_unit(runtime::kUnitOut, "(A,I3)", {" The permissible range is 1 to", bound});
}

}  // namespace

void getspnflp(int iout, char& mode, int laue, int ncent, int nsym, const OperatorTable& jrt, int ncv,
               const CentringVectors& cen, OperationFlags& oprbits, int& nunq, UniqueNames& usymop,
               const CodeList& iopeq, SpinFlips& spnflp, std::array<int, kMaxSpinFlips>& oprflg) {
  // Operation flags, remapped to the bits that tell which unique operations an operation contains.
  int ibar = 0, ibarx = 0;
  // ibar goes into the flags of the inverted copies and ibarx, ibar without its lowest bit, into
  // flags above 15 other than 128 when there is a centre; both depend only on Laue class and
  // centre.
  if (ncent == 1) {
    ibar = laue <= 3 ? 7 : laue <= 5 ? 1 : laue <= 12 ? 15 : 4;
    ibarx = ibar & 14;
  } else {
    ibarx = laue >= 4 && laue <= 12 ? 8 : 0;
  }
  const bool hexagonal = laue >= 8 && laue <= 12;
  for (int n = 1; n <= nsym; ++n) {
    // Operator n's mapped flag goes to n - 1 and, with a centre, its inverted copy's to n - 1 +
    // nsym: the order of genatm's first centring block.
    int f = jrt(3, 5, n);
    if (laue >= 13) {
      if (f == 1 || f == 2 || f == 4)
        f = 4;
      else if (f <= 6)
        f = 0;
    } else if (laue >= 4) {
      if (f == 2)
        f = 4;
      else if (f == 3 || f == 5)
        f = 3;
      else if (f == 6)
        f = laue <= 5 ? 128 : 16;
      else if (ncent == 0 && f == 12)
        f = 8;
      else if (ncent == 0 && f == 1 && hexagonal)
        f = 24;
    }
    if (f == 99)
      f = hexagonal ? 3 : laue == 14 ? 12 : 8;
    else if (f == 98)
      f = hexagonal ? 4 : 8;
    else if (f == 23 && ncent == 0 && laue >= 13)
      f = 24;
    else if (f > 15 && f != 128)
      f = ncent == 0 ? 31 : f ^ ibarx;
    oprbits[n - 1] = f;
    if (ncent == 1) oprbits[n - 1 + nsym] = f > 127 ? 1 : f ^ ibar;
  }

  // The unique operations.
  const int nsyms = (ncent + 1) * nsym;
  // k counts entries of the first centring block; name(k) is its point operator's table name,
  // flag(k) its mapped flag.
  auto name = [&](int k) { return std::string(pointop_name(iopeq[k - 1])); };
  auto flag = [&](int k) { return oprbits[k - 1]; };
  nunq = 0;
  bool is222 = false;
  auto add = [&](const std::string& nm, int fl) {
    if (nunq >= kMaxSpinFlips) return;
    usymop[nunq] = nm;
    oprflg[nunq] = fl;
    ++nunq;
  };
  auto add_k = [&](int k) { add(name(k), flag(k)); };
  // The number of equivalents per centring vector and the names of chosen entries select the
  // unique operations; magmori tests each one's flag bits against an entry's oprbits.
  switch (nsyms) {
    case 2:
      add_k(2);
      break;
    case 4:
      if (name(2).substr(2, 2) == "4z") {
        add_k(2);
      } else if (ncent != 0) {
        add_k(2);
        add_k(4);
      } else if (ch(name(2), 3) != 'M' && ch(name(3), 3) != 'M' && ch(name(4), 3) != 'M') {
        // 222 with no centre: each axis gets its own bit and the entries' bits are overwritten to
        // match, so each twofold axis selects only its own flip.
        add(name(2), 4);
        add(name(3), 2);
        add(name(4), 1);
        oprbits[1] = 4;
        oprbits[2] = 2;
        oprbits[3] = 1;
        is222 = true;
      } else if (ch(name(2), 3) == '2') {
        add_k(3);
        add_k(4);
      } else if (ch(name(3), 3) == '2') {
        add_k(2);
        add_k(4);
      } else {
        add_k(2);
        add_k(3);
      }
      break;
    case 6:
      if (ch(name(2), 3) == '6') {
        add_k(2);
      } else {
        std::string nm = name(5);
        if (nm.substr(1, 4) == "2110") nm = " 2100   ";
        add(nm, flag(4));
      }
      break;
    case 8:
      if (ch(name(2), 3) == '4') {
        if (ncent == 1) {
          add_k(2);
          add_k(7);
        } else if (ch(name(5), 4) == 'x') {
          add(name(5), 6);
          add(name(8), 8);
        } else {
          add(name(6), 8);
          add(name(7), 19);
        }
      } else {
        add_k(2);
        add_k(3);
        add_k(8);
      }
      break;
    case 12:
      if (ch(name(2), 3) == '3') {
        add_k(4);
        add_k(10);
      } else if (ch(name(2), 3) == '6') {
        if (name(10).substr(2, 2) == "Mz") {
          add_k(2);
          add_k(7);
        } else {
          add(name(7), ch(name(7), 2) == 'M' ? 20 : 18);
          add(name(8), 24);
        }
      }
      break;
    case 16:
    case 24:
      if (ch(name(2), 2) == '3') {
        std::string nm = std::string(8, ' ');
        int fl = flag(4);
        for (int k = 1; k <= nsyms; ++k) {
          const std::string o = name(k);
          if (o.substr(2, 2) == "Mx" || o.substr(1, 3) == "M11") {
            nm = o;
            fl = flag(4);
          } else if (o.substr(1, 3) == "211") {
            nm = o;
            fl = 24;
          }
        }
        add(nm, fl);
      } else if (ch(name(2), 3) == '4') {
        add("  Mz    ", 1);
        add("  Mx    ", 20);
        add(" M110   ", 24);
      } else {
        add("  Mz    ", 1);
        add(" M110   ", 4);
        add(" M+-0   ", 8);
      }
      break;
    case 48:
      add("  Mx    ", 4);
      add(" M110   ", 24);
      break;
    default:
      break;
  }
  // One more spin flip per lattice centring.
  for (int c = 2; c <= ncv; ++c) {
    const float x = cen(1, c), y = cen(2, c), z = cen(3, c);
    // Named by which coordinates are 1/2 (all three: I, x and y: C, x: B, y: A, else R); flag 0
    // selects no operation, so magmori applies these last ncv - 1 flips by position.
    const char* nm = " Rcen   ";
    if (x == 0.5f && y == 0.5f && z == 0.5f)
      nm = " Icen   ";
    else if (x == 0.5f && y == 0.5f)
      nm = " Ccen   ";
    else if (x == 0.5f)
      nm = " Bcen   ";
    else if (y == 0.5f)
      nm = " Acen   ";
    add(nm, 0);
  }

  // Listing and editor.
  if (mode == 'L')
    mode = 'Z';
  else if (mode == 'Y')
    mode = 'L';
  if (iout > 0)
    runtime::write_unit(iout, "(/2A)",
                        {" All of the following data refer to", " the current space group symbol"});
  bool fresh = false;
  while (iout > 0 && mode != 'X') {
    if (mode == 'Z' || mode == 'L') {
      if (nunq > 0) {
        write_spin_flips(iout, nunq, usymop, spnflp);
        if (mode == 'L') mode = ' ';
      } else {
        runtime::write_unit(iout, "(A)", {" No antisymmetry operations are allowed"});
        mode = 'Z';
      }
    } else if (mode == 'C') {
      int n = 0;
      runtime::redtrmi("Which spin flip operator do you wish to change?", 1, n);
      if (n < 1 || n > nunq) {
        range_error(nunq);
        fresh = true;
      } else if (is222 && n <= 3) {
        int second = 0;
        runtime::redtrmi("Two axes must be changed for point symmetry 222|  Enter second axis", 1, second);
        if (second < 1 || second > 3) {
          range_error(3);
          fresh = true;
        } else {
          spnflp[n - 1] = -spnflp[n - 1];
          spnflp[second - 1] = -spnflp[second - 1];
        }
      } else {
        spnflp[n - 1] = -spnflp[n - 1];
      }
      // A change is followed by a fresh listing and then the prompt.
      mode = 'L';
    } else {
      for (const char* line :
           {" Spin flip editing commands are", "  C n - Change spin flip \"n\"",
            "  L   - List the current spin flip info", "  X   - Exit to the atom magnetic data editing menu"})
        runtime::write_unit(runtime::kUnitOut, "(A)", {line});
      fresh = true;
    }
    if (mode == 'Z') mode = 'X';
    // A listing that ends the editor asks nothing: a batch run lists its spin flips without a dialogue.
    if (mode != 'L' && mode != 'X') {
      std::string answer(1, ' ');
      runtime::redtrmc("Enter spin flip editing command (<?>,C,L,X)", fresh ? 0 : 1, answer);
      runtime::upcase(answer);
      mode = answer.empty() ? ' ' : answer[0];
      fresh = false;
    }
  }
}

void magmori(int iout, char& mode, int laue, int ncent, int nsym, const OperatorTable& jrt, int ncv,
             const CentringVectors& cen, int neq, const CodeList& jeqv,
             const std::array<int, kMaxOperators>& irot, OperationFlags& oprbits, SpinFlips& spnflp,
             const std::array<float, kMaxEquivalents>& deteq, const CodeList& iopeq,
             std::array<float, kMaxEquivalents>& spneq, std::array<float, kMaxEquivalents>& mommul,
             int& nunq) {
  (void)jeqv;
  (void)irot;
  UniqueNames usymop;
  std::array<int, kMaxSpinFlips> oprflg{};
  getspnflp(iout, mode, laue, ncent, nsym, jrt, ncv, cen, oprbits, nunq, usymop, iopeq, spnflp, oprflg);
  // m entries per centring block; u unique operations before the centrings, which getspnflp
  // appends last.
  const int m = neq / ncv;
  const int u = nunq - ncv + 1;
  for (int k = 1; k <= m; ++k) {
    float s = 1.0f;
    // The spin is the product of the flips whose flag shares a bit with the entry's: oprbits 5
    // against flags 4, 2, 1 flipped -1, +1, -1 gives (-1)(-1) = +1.
    for (int j = 1; j <= u; ++j)
      if ((oprbits[k - 1] & oprflg[j - 1]) != 0) s *= spnflp[j - 1];
    spneq[k - 1] = s;
  }
  for (int c = 1; c <= ncv; ++c) {
    // Block c is block 1 times centring c's flip; c = 1 leaves block 1 as it is before later
    // blocks read it.
    const float s = c == 1 ? 1.0f : spnflp[u + c - 2];
    for (int k = 1; k <= m; ++k) {
      const int q = (c - 1) * m + k;
      spneq[q - 1] = s * spneq[k - 1];
      // A centring adds only a translation, so block 1's determinants serve every block.
      mommul[q - 1] = spneq[q - 1] * deteq[k - 1];
    }
  }
}

namespace {

// An equivalent position as an integer operation: rotation and translation in twelfths (0..11).
struct IntOp {
  std::array<int, 9> r{};  // by rows
  std::array<int, 3> t{};
};

int op_key(const IntOp& op) {
  int key = 0;
  // Nine base-3 digits for the rotation, three base-12 digits for the translation: 3^9 x 12^3 =
  // 34,012,224 keys, within int.
  for (int v : op.r) key = key * 3 + (v + 1);
  for (int v : op.t) key = key * 12 + v;
  return key;
}

}  // namespace

int spnlaw(int nsym, const OperatorTable& jrt, const CentringVectors& cen, int neq, const CodeList& jeqv,
           const std::array<float, kMaxEquivalents>& spneq) {
  (void)nsym;
  std::vector<IntOp> ops(static_cast<std::size_t>(std::max(neq, 0)));
  std::unordered_map<int, int> index;
  for (int q = 0; q < neq; ++q) {
    const int code = jeqv[q];
    const int n = std::abs(code) % 100;
    const int c = std::abs(code) / 100 + 1;
    const int s = code < 0 ? -1 : 1;
    IntOp& op = ops[q];
    for (int i = 1; i <= 3; ++i) {
      // s negates rotation and translation of an inverted entry, as -(R x + t) + c does in genatm.
      for (int j = 1; j <= 3; ++j) op.r[3 * (i - 1) + (j - 1)] = s * jrt(i, j, n);
      // Centrings round to twelfths (0.5 to 6, 1/3 to 4), and the sum is brought into 0..11: -3
      // gives 9.
      const int t = s * jrt(i, 4, n) + static_cast<int>(std::lround(12.0f * cen(i, c)));
      op.t[i - 1] = ((t % 12) + 12) % 12;
    }
    // With equal keys the first entry is kept.
    index.emplace(op_key(op), q);
  }
  int broken = 0;
  for (int a = 0; a < neq; ++a)
    for (int b = 0; b < neq; ++b) {
      IntOp p;
      for (int i = 0; i < 3; ++i) {
        int t = ops[a].t[i];
        for (int k = 0; k < 3; ++k) t += ops[a].r[3 * i + k] * ops[b].t[k];
        p.t[i] = ((t % 12) + 12) % 12;
        for (int j = 0; j < 3; ++j) {
          int v = 0;
          for (int k = 0; k < 3; ++k) v += ops[a].r[3 * i + k] * ops[b].r[3 * k + j];
          p.r[3 * i + j] = v;
        }
      }
      const auto found = index.find(op_key(p));
      if (found == index.end()) continue;  // not a closed list: nothing to compare with
      if (spneq[found->second] != spneq[a] * spneq[b]) ++broken;
    }
  return broken;
}

Magsymcom& magsymcom() {
  // One block for the program, created on first use.
  static Magsymcom block;
  return block;
}

}  // namespace cryst
