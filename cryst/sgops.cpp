/*
 * Builds the symmetry operators of a space group from its classified symbol and turns them into an
 * integer operator table. Each operator sits in a slot of WorkMatrices: a 4×4 augmented matrix,
 * with the rotation in rows and columns 1-3, the translation in column 4 and (0,0,0,1) as row 4,
 * and a row 5 holding a rotation code and a translation code by which slots are compared. sggen
 * runs a Generator over fields 2 onwards of the symbol. Each character may put a mirror, glide or
 * rotation generator in the next free slot; accept drops it when its rotation is already present,
 * checking translations with sgtrcf, and otherwise close multiplies it with the earlier slots
 * until no new operator appears. sgconv then copies slots 1 to nops into an OperatorTable, with
 * translations in twelfths and a flag that sgoprn looks up by rotation code.
 */
#include "cryst/sgops.h"

#include <cmath>
#include <string_view>

#include "runtime/fio.h"

namespace cryst {

namespace sgcode {
// Letters match in either case; any character not listed gives 0.
int of(char ch) {
  switch (ch) {
    case ' ':
      return kBlank;
    case 'C':
    case 'c':
      return kC;
    case 'B':
    case 'b':
      return kB;
    case 'A':
    case 'a':
      return kA;
    case 'P':
    case 'p':
      return kP;
    case 'F':
    case 'f':
      return kF;
    case 'I':
    case 'i':
      return kI;
    case 'R':
    case 'r':
      return kR;
    case 'M':
    case 'm':
      return kM;
    case 'N':
    case 'n':
      return kN;
    case 'D':
    case 'd':
      return kD;
    case '1':
      return k1;
    case '2':
      return k2;
    case '3':
      return k3;
    case '4':
      return k4;
    case '5':
      return k5;
    case '6':
      return k6;
    case '-':
      return kMinus;
    case '/':
      return kSlash;
    case 'H':
    case 'h':
      return kH;
    case '.':
      return kDot;
    case '\t':
      return kTab;
    default:
      return 0;
  }
}
}  // namespace sgcode

using namespace sgcode;

namespace {

// Fortran NINT: nearest integer, halves away from zero.
int nint(float x) {
  return static_cast<int>(std::lround(x));
}

// The result takes the sign of a, so callers add 7 first to land in [0,1) for any translation
// above -7.
float amod(float a, float p) {
  return std::fmod(a, p);
}

// Rotation code: each row gives 2·r1+3·r2+4·r3, weighted 81, 9, 1, so the identity gives 162+27+4
// = 193 and inversion gives -193. Translation code: 144·n1+12·n2+n3 for translations of n/12, e.g.
// (½,0,½) gives 870.
void set_codes(WorkMatrices& w, int s) {
  float rc = 0.0f;
  const float weight[3] = {81.0f, 9.0f, 1.0f};
  for (int i = 1; i <= 3; ++i)
    rc += weight[i - 1] * (2.0f * w(i, 1, s) + 3.0f * w(i, 2, s) + 4.0f * w(i, 3, s));
  w(5, 1, s) = rc;
  w(5, 2, s) = static_cast<float>(nint(1728.0f * w(1, 4, s) + 144.0f * w(2, 4, s) + 12.0f * w(3, 4, s)));
}

// ---- the operator-flag table -----------------------------------------------------------------------

// A rotation written as the image of (x,y,z), e.g. "-x+y,-x,z".
struct Rot {
  int r[3][3];
};

// Each of x, y or z puts the sign before it into its column of the current row, and a comma starts
// the next row; "-x+y,-x,z" gives rows (-1,1,0), (-1,0,0), (0,0,1).
constexpr Rot parse_rot(std::string_view s) {
  Rot m{};
  int row = 0;
  int sign = 1;
  for (char ch : s) {
    if (ch == ',') {
      ++row;
      sign = 1;
    } else if (ch == '-') {
      sign = -1;
    } else if (ch == '+') {
      sign = 1;
    } else {
      m.r[row][ch - 'x'] = sign;
      sign = 1;
    }
  }
  return m;
}

// Row values can repeat (x and -x+z both give 2), so the formula alone does not make codes unique.
constexpr int rot_code(const Rot& m) {
  int c = 0;
  const int weight[3] = {81, 9, 1};
  for (int i = 0; i < 3; ++i) c += weight[i] * (2 * m.r[i][0] + 3 * m.r[i][1] + 4 * m.r[i][2]);
  return c;
}

struct FlagEntry {
  int code;
  int flag;
};

constexpr FlagEntry entry(std::string_view s, int flag) {
  return {rot_code(parse_rot(s)), flag};
}

// The rotations of m3m in cubic axes and the further rotations of 6/mmm in hexagonal axes, each with
// its flag.
constexpr FlagEntry kFlags[64] = {
    entry("x,y,z", 0),     entry("z,x,y", 0),     entry("y,z,x", 0),       entry("-z,x,-y", 0),
    entry("y,-z,-x", 0),   entry("z,-x,-y", 0),   entry("-y,-z,x", 0),     entry("-z,-x,y", 0),
    entry("-y,z,-x", 0),   entry("-y,x-y,z", 0),  entry("-x+y,-x,z", 0),   entry("-x,-y,-z", 7),
    entry("-z,-x,-y", 7),  entry("-y,-z,-x", 7),  entry("z,-x,y", 7),      entry("-y,z,x", 7),
    entry("-z,x,y", 7),    entry("y,z,-x", 7),    entry("z,x,-y", 7),      entry("y,-z,x", 7),
    entry("y,-x+y,-z", 7), entry("x-y,x,-z", 7),  entry("x,y,-z", 1),      entry("-x,-y,z", 6),
    entry("x,-y,z", 2),    entry("-x,y,-z", 5),   entry("-x,y,z", 4),      entry("-x+y,y,z", 4),
    entry("x,x-y,z", 4),   entry("x,-y,-z", 3),   entry("x-y,-y,-z", 3),   entry("-x,-x+y,-z", 3),
    entry("-y,-x,z", 98),  entry("y,x,-z", 99),   entry("y,x,z", 8),       entry("-z,y,-x", 8),
    entry("z,y,x", 8),     entry("x,-z,-y", 8),   entry("x,z,y", 8),       entry("-x,-x+y,z", 8),
    entry("x-y,-y,z", 8),  entry("-y,-x,-z", 12), entry("z,-y,x", 12),     entry("-z,-y,-x", 12),
    entry("-x,z,y", 12),   entry("-x,-z,-y", 12), entry("x,x-y,-z", 12),   entry("-x+y,y,-z", 12),
    entry("-y,x,z", 16),   entry("y,-x,z", 16),   entry("-z,y,x", 16),     entry("z,y,-x", 16),
    entry("x,-z,y", 16),   entry("x,z,-y", 16),   entry("x-y,x,z", 16),    entry("y,-x+y,z", 16),
    entry("y,-x,-z", 23),  entry("-y,x,-z", 23),  entry("z,-y,-x", 23),    entry("-z,-y,x", 23),
    entry("-x,z,-y", 23),  entry("-x,-z,y", 23),  entry("-x+y,-x,-z", 23), entry("-y,x-y,-z", 23),
};

constexpr bool codes_distinct() {
  for (int i = 0; i < 64; ++i)
    for (int j = i + 1; j < 64; ++j)
      if (kFlags[i].code == kFlags[j].code) return false;
  return true;
}
// sgoprn returns the first matching code, so the lookup is only unambiguous while every code in
// the table differs.
static_assert(codes_distinct(), "operator-flag table: rotation codes must differ");

// Translations tried by the conflict check, in twelfths, per centring code 1..7.
struct Tries {
  int n;
  int t[4][3];
};
// Indexed by lcent-1; 6 twelfths is ½. Code 6 tries all three face translations, and codes 1 and 7
// try only the zero vector.
constexpr Tries kTries[7] = {
    {1, {{0, 0, 0}}},
    {2, {{0, 0, 0}, {0, 6, 6}}},
    {2, {{0, 0, 0}, {6, 0, 6}}},
    {2, {{0, 0, 0}, {6, 6, 0}}},
    {2, {{0, 0, 0}, {6, 6, 6}}},
    {4, {{0, 0, 0}, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}}},
    {1, {{0, 0, 0}}},
};

// Prints the rotation rounded to integers, the three translations, then the translation code.
void print_slot(const WorkMatrices& w, int s, int unit) {
  runtime::write_unit(unit, "(A,I3,A,3(I4,2I3),3F5.2,F8.1)",
                      {"  Matrix", s, " is", nint(w(1, 1, s)), nint(w(1, 2, s)), nint(w(1, 3, s)),
                       nint(w(2, 1, s)), nint(w(2, 2, s)), nint(w(2, 3, s)), nint(w(3, 1, s)),
                       nint(w(3, 2, s)), nint(w(3, 3, s)), w(1, 4, s), w(2, 4, s), w(3, 4, s), w(5, 2, s)});
}

}  // namespace

// The translation is zero here and its code is 0. set_translation later changes column 4 without
// updating the code; accept recomputes it.
void sgrmat(WorkMatrices& w, int slot, float r11, float r12, float r13, float r21, float r22, float r23,
            float r31, float r32, float r33) {
  const float r[3][3] = {{r11, r12, r13}, {r21, r22, r23}, {r31, r32, r33}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) w(i, j, slot) = r[i - 1][j - 1];
    w(i, 4, slot) = 0.0f;
  }
  for (int j = 1; j <= 3; ++j) w(4, j, slot) = 0.0f;
  w(4, 4, slot) = 1.0f;
  set_codes(w, slot);
  w(5, 2, slot) = 0.0f;
}

// The product is w(b)·w(a), so a acts first. It is built in p, so c may be the same slot as a or
// b.
void sgmtml(WorkMatrices& w, int a, int b, int c) {
  float p[4][4];
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 4; ++k) s += w(i, k, b) * w(k, j, a);
      p[i - 1][j - 1] = s;
    }
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) w(i, j, c) = p[i - 1][j - 1];
  // Snaps each translation to the nearest twelfth inside [0,1): -0.25 gives (6.75·12) = 81, 81/12
  // = 6.75, which reduces to 0.75.
  for (int i = 1; i <= 3; ++i)
    w(i, 4, c) = amod(static_cast<float>(nint((w(i, 4, c) + 7.0f) * 12.0f)) / 12.0f, 1.0f);
  set_codes(w, c);
}

// Called for slots k and l whose rotation codes are equal or opposite while their translation
// codes differ. Each centring translation of lcent is added to the summed translations in
// twelfths. If any try reduces to zero there is no conflict; otherwise error becomes 18, and it is
// never cleared here.
void sgtrcf(int field, const WorkMatrices& w, int k, int l, int lcent, int laue, int& error, int error_unit) {
  int s[3];
  for (int i = 1; i <= 3; ++i) s[i - 1] = static_cast<int>(12.0f * amod(w(i, 4, k) + w(i, 4, l), 1.0f));
  // When the codes cancel, k is l times inversion, and the diagonal tests use the identity in slot
  // 1 instead of l.
  const int m = w(5, 1, k) + w(5, 1, l) == 0.0f ? 1 : l;
  const Tries& tries = kTries[lcent - 1];
  for (int c = 0; c < tries.n; ++c) {
    int j[3];
    for (int i = 0; i < 3; ++i) j[i] = (s[i] + tries.t[c][i]) % 12;
    // A component is dropped where both diagonal entries sum to zero or less. For example, with
    // lcent 1, s = (6,0,0) and w(1,1,k) = w(1,1,m) = -1, j[0] is cleared, the code is 0 and the
    // function returns with no error.
    if (w(3, 3, k) + w(3, 3, m) <= 0.0f) j[2] = 0;
    // In field 4 with laue of 4 or more, the y component is folded into x before the test.
    if (laue >= 4 && field == 4) {
      j[0] = (j[0] + j[1]) % 12;
      j[1] = 0;
    } else {
      if (w(1, 1, k) + w(1, 1, m) <= 0.0f) j[0] = 0;
      if (w(2, 2, k) + w(2, 2, m) <= 0.0f) j[1] = 0;
    }
    if (144 * j[0] + 12 * j[1] + j[2] == 0) return;
  }
  error = 18;
  if (error_unit > 0) {
    runtime::write_unit(error_unit,
                        "(' Operator ',I2,' generates Matrix',I3,' which has a translation conflict with',"
                        "' matrix ',I2)",
                        {field, k, l});
    print_slot(w, k, error_unit);
    print_slot(w, l, error_unit);
  }
}

// Codes are small integers, so the float comparison is exact. -1 means the rotation is not in the
// table, and sgconv reports it.
float sgoprn(float rotation_code) {
  for (const FlagEntry& e : kFlags)
    if (static_cast<float>(e.code) == rotation_code) return static_cast<float>(e.flag);
  return -1.0f;
}

namespace {

// The generation step: the state of one call of sggen.
class Generator {
 public:
  // ncent and w are the caller's own objects, reached through references; every slot and the
  // centring flag are written there.
  Generator(const Classified& s, const CentringVectors& cen, int ncv, int& ncent, WorkMatrices& w,
            int error_unit)
      : s_(s), cen_(cen), ncv_(ncv), ncent_(ncent), w_(w), error_unit_(error_unit) {}

  int run(int& nops, int& conflict);

 private:
  int l(int pos, int field) const { return s_.l(pos, field); }
  float d(int i, int j) const { return s_.d(i, j); }
  // Component of the centring vector used by a d-glide: vector 2, or vector `f_vec` for lattice F.
  float cv(int comp, int f_vec) const { return ncv_ == 4 ? cen_(comp, f_vec) : cen_(comp, 2); }
  int read_char(int f, int pos);
  int plane(int f, int ch);
  int dglide(int f);
  int rotation(int f, int ch, int pos);
  int accept(int f);
  int close(int f);
  void set_translation(float x, float y, float z) {
    w_(1, 4, next_) = x;
    w_(2, 4, next_) = y;
    w_(3, 4, next_) = z;
  }

  const Classified& s_;
  const CentringVectors& cen_;
  int ncv_;
  int& ncent_;
  WorkMatrices& w_;
  int error_unit_;
  int next_ = 2;            // next free slot
  int conflict_ = 0;        // 18 once a translation conflict has been found
  bool generated_ = false;  // the character just read wrote a generator into slot next_
};

// Slot 1 always holds the identity. For a cubic symbol, slots 2 and 3 get (z,x,y) and (y,z,x)
// without closure; close later multiplies new generators with them, because its products start at
// slot 2.
int Generator::run(int& nops, int& conflict) {
  WorkMatrices& w = w_;
  sgrmat(w, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  next_ = 2;
  if (s_.cubic) {
    sgrmat(w, 2, 0, 0, 1, 1, 0, 0, 0, 1, 0);
    sgrmat(w, 3, 0, 1, 0, 0, 0, 1, 1, 0, 0);
    next_ = 4;
  }
  // Field 1 is never read for generators.
  for (int f = 2; f <= s_.fields; ++f) {
    int pos = 1;
    for (;;) {
      const int err = read_char(f, pos);
      if (err != 0) return err;
      // Skip to the next '/', checking the characters passed over.
      int p = pos + 1;
      for (; p <= 4; ++p) {
        const int c = l(p, f);
        if (c == 0) break;
        if (c == kSlash) break;
        if (letter(c)) return 16;
      }
      if (p > 4 || l(p, f) == 0) break;
      // After '/', a character must follow; it is read like a first character.
      if (p + 1 > 4 || l(p + 1, f) == 0) return 17;
      pos = p + 1;
    }
  }
  // nops counts every filled slot, including the identity.
  nops = next_ - 1;
  conflict = conflict_;
  return 0;
}

int Generator::read_char(int f, int pos) {
  const int ch = l(pos, f);
  generated_ = false;
  int err = 0;
  if (ch == kP || ch == kDot) return 7;
  if (ch == kD) {
    err = dglide(f);
  } else if ((ch >= kC && ch <= kA) || (ch >= kF && ch <= kN)) {
    err = plane(f, ch);
  } else if (ch >= k1 && ch <= k6 && ch != k5) {
    err = rotation(f, ch, pos);
  } else {
    // 5, '-', '/', 'H': no generator belongs to the character; using the slot as one would take an
    // unset operator into the group.
    return 7;
  }
  if (err != 0) return err;
  // Some characters ('1', and '3' outside field 2) only set ncent and fill no slot, so accept is
  // skipped for them.
  if (!generated_) return 0;
  return accept(f);
}

// The mirror is chosen from the field, laue and the first characters of fields 2 and 3. A glide
// letter adds ½ along its own axis, n adds ½ along both axes it names, and d(i,j) supplies the
// rest. A letter naming the axis the mirror reverses returns 8, 9 or 10.
int Generator::plane(int f, int ch) {
  // F, I and R act as the glides a, b and c.
  if (ch == kF) ch = kA;
  if (ch == kI) ch = kB;
  if (ch == kR) ch = kC;
  const bool a = ch == kA, b = ch == kB, c = ch == kC, n = ch == kN;
  const int laue = s_.laue;
  const int k = s_.fields;
  const int f2 = l(1, 2), f3 = l(1, 3);
  const float h = 0.5f;
  WorkMatrices& w = w_;
  const int s = next_;
  if (f == 2 && laue <= 3 && k == 2) {
    if (b) return 9;
    sgrmat(w, s, 1, 0, 0, 0, -1, 0, 0, 0, 1);
    set_translation(a || n ? h : 0.0f, d(2, 2), c || n ? h : 0.0f);
  } else if (f == 2 && laue <= 3) {
    if (a) return 8;
    sgrmat(w, s, -1, 0, 0, 0, 1, 0, 0, 0, 1);
    set_translation(d(1, 1), b || n ? h : 0.0f, c || n ? h : 0.0f);
  } else if (f == 3 && laue != 7 && (f2 == k3 || f2 == k6)) {
    sgrmat(w, s, -1, 1, 0, 0, 1, 0, 0, 0, 1);
    set_translation(0.0f, 0.0f, c ? h : 0.0f);
  } else if (f == 3 && laue != 7 && f2 == k4) {
    if (a) return 8;
    sgrmat(w, s, -1, 0, 0, 0, 1, 0, 0, 0, 1);
    set_translation(d(1, 1), b || n ? h : 0.0f, c || n ? h : 0.0f);
  } else if (f == 3 && laue != 7) {
    if (b) return 9;
    sgrmat(w, s, 1, 0, 0, 0, -1, 0, 0, 0, 1);
    set_translation(a || n ? h : 0.0f, d(2, 2), c || n ? h : 0.0f);
  } else if ((f == 4 || laue == 7) && (f2 == k3 || f2 == k4 || f2 == k6 || f3 == k3)) {
    sgrmat(w, s, 0, 1, 0, 1, 0, 0, 0, 0, 1);
    float x = d(2, 2), y = -d(2, 2);
    const float z = c || n ? h : 0.0f;
    if (a || b || n || (c && laue == 7)) {
      const float add = s_.lcent == 4 || s_.lcent == 6 ? 0.25f : 0.5f;
      x += add;
      y += add;
    }
    set_translation(x, y, z);
  } else {
    if (c) return 10;
    sgrmat(w, s, 1, 0, 0, 0, 1, 0, 0, 0, -1);
    float z = d(3, 3);
    // A 6 followed by 3 in field 2 gives ½ along z.
    if (f == 2 && f2 == k6 && l(2, f) == k3) z = h;
    set_translation(a || n ? h : 0.0f, b || n ? h : 0.0f, z);
  }
  generated_ = true;
  return 0;
}

// Refused with 11 when lcent is 1. q is ¼ only when s_.dglides is 2, and the other components are
// half a centring-vector component taken through cv.
int Generator::dglide(int f) {
  if (s_.lcent == 1) return 11;
  const int laue = s_.laue;
  const int k = s_.fields;
  const int f2 = l(1, 2), f3 = l(1, 3);
  const float q = s_.dglides == 2 ? 0.25f : 0.0f;
  WorkMatrices& w = w_;
  const int s = next_;
  if (f == 2 && laue <= 3 && k == 2) {
    sgrmat(w, s, 1, 0, 0, 0, -1, 0, 0, 0, 1);
    set_translation(cv(1, 3) / 2, 0.0f, cv(3, 3) / 2);
  } else if (f == 2 && laue <= 3) {
    sgrmat(w, s, -1, 0, 0, 0, 1, 0, 0, 0, 1);
    set_translation(q, cv(2, 2) / 2, cv(3, 2) / 2);
  } else if (f == 3) {
    sgrmat(w, s, 1, 0, 0, 0, -1, 0, 0, 0, 1);
    set_translation(cv(1, 3) / 2, laue == 5 ? d(2, 1) : q, cv(3, 3) / 2);
  } else if (f == 4 && (f2 == k4 || f3 == k3)) {
    sgrmat(w, s, 0, 1, 0, 1, 0, 0, 0, 0, 1);
    if (f3 == k2)
      set_translation(0.0f, 0.5f, 0.25f);
    else
      set_translation(0.25f, 0.25f, 0.25f);
  } else {
    sgrmat(w, s, 1, 0, 0, 0, 1, 0, 0, 0, -1);
    set_translation(cv(1, 4) / 2, cv(2, 4) / 2, q);
  }
  generated_ = true;
  return 0;
}

// sc carries the screw digit, or '-' for a bar; sc - k1 + 1 gives the screw step, e.g. 41 gives
// 1/4 and 61 gives 1/6.
int Generator::rotation(int f, int ch, int pos) {
  const int laue = s_.laue;
  const int k = s_.fields;
  const int f2 = l(1, 2), f3 = l(1, 3), f4 = l(1, 4);
  const int sc = l(2, f);  // second character of the field
  const bool bar = sc == kMinus;
  WorkMatrices& w = w_;
  const int s = next_;
  const float h = 0.5f;
  if (ch == k1) {
    // '1' followed by '-' only marks the group centrosymmetric.
    if (l(pos + 1, f) == kMinus) ncent_ = 1;
    return 0;
  }
  if (ch == k2) {
    if (l(pos + 1, f) == kMinus) return 19;
    if (f == 2 && k == 2) {
      sgrmat(w, s, -1, 0, 0, 0, 1, 0, 0, 0, -1);
      set_translation(d(1, 2), sc == k1 ? h : 0.0f, d(3, 2));
    } else if (f == 2) {
      sgrmat(w, s, 1, 0, 0, 0, -1, 0, 0, 0, -1);
      set_translation(sc == k1 || sc == k3 ? h : 0.0f, d(2, 1), d(3, 1));
    } else if (f == 3 && laue == 7) {
      sgrmat(w, s, 0, -1, 0, -1, 0, 0, 0, 0, -1);
      set_translation(0, 0, 0);
    } else if (f == 3 && f2 == k6 && f4 != k1) {
      sgrmat(w, s, 1, -1, 0, 0, -1, 0, 0, 0, -1);
      set_translation(0, 0, 0);
    } else if (f == 3 && f2 == k3) {
      sgrmat(w, s, 0, 1, 0, 1, 0, 0, 0, 0, -1);
      set_translation(d(2, 1) + (sc == k1 ? h : 0.0f), -d(2, 1), d(3, 1));
    } else if (f == 3) {
      sgrmat(w, s, -1, 0, 0, 0, 1, 0, 0, 0, -1);
      set_translation(f2 == kM && f4 == kN ? h : d(1, 2), sc == k1 ? h : 0.0f, d(3, 2));
    } else if ((letter(f2) || f2 == k1 || f2 == k2) && f3 != k3) {
      sgrmat(w, s, -1, 0, 0, 0, -1, 0, 0, 0, 1);
      set_translation(d(1, 3), d(2, 3), sc == k1 || sc == k3 || sc == k5 ? h : 0.0f);
    } else if (f2 == k4) {
      sgrmat(w, s, 0, 1, 0, 1, 0, 0, 0, 0, -1);
      set_translation(d(2, 1) + (sc == k1 ? h : 0.0f), -d(2, 1), d(3, 1));
    } else {
      sgrmat(w, s, 1, 0, 0, 1, -1, 0, 0, 0, -1);
      set_translation(0, 0, 0);
    }
    generated_ = true;
    return 0;
  }
  if (ch == k3) {
    // A threefold about z, (-y,x-y,z); 31 adds 1/3 and 32 adds 2/3 along z, and a bar also sets
    // ncent.
    if (f == 2 && laue >= 8) {
      if (bar) ncent_ = 1;
      sgrmat(w, s, 0, -1, 0, 1, -1, 0, 0, 0, 1);
      float z = 0.0f;
      if (sc == k1) z = 1.0f / 3.0f;
      if (sc == k2) z = 2.0f / 3.0f;
      set_translation(0, 0, z);
      generated_ = true;
      return 0;
    }
    // Here a 3 adds no slot and its bar only sets ncent; any other position returns 25.
    if (f == 3 || laue <= 7) {
      if (bar) ncent_ = 1;
      return 0;
    }
    return 25;
  }
  if (ch == k4) {
    // 4 is only accepted in field 2 (else 12); the bar form is (y,-x,-z) and the plain form is
    // (-y,x,z).
    if (f != 2) return 12;
    if (bar) {
      sgrmat(w, s, 0, 1, 0, -1, 0, 0, 0, 0, -1);
      set_translation(d(1, 3), d(2, 3), d(3, 3));
    } else {
      sgrmat(w, s, 0, -1, 0, 1, 0, 0, 0, 0, 1);
      float z = 0.0f;
      if (sc >= k1 && sc <= k3) z = static_cast<float>(sc - k1 + 1) / 4.0f;
      set_translation(d(1, 3), d(2, 3), z);
    }
    generated_ = true;
    return 0;
  }
  // ch == k6
  if (f != 2) return 13;
  if (bar) {
    sgrmat(w, s, -1, 1, 0, -1, 0, 0, 0, 0, -1);
    set_translation(0, 0, f3 == kC || f4 == kC ? h : 0.0f);
  } else {
    sgrmat(w, s, 1, -1, 0, 1, 0, 0, 0, 0, 1);
    float z = 0.0f;
    if (sc >= k1 && sc <= k5) z = static_cast<float>(sc - k1 + 1) / 6.0f;
    set_translation(0, 0, z);
  }
  generated_ = true;
  return 0;
}

// Reduces the generator in slot next_ into the cell and keeps it when it is new, then closes the set.
int Generator::accept(int f) {
  WorkMatrices& w = w_;
  const int g = next_;
  // Unlike sgmtml, the translation is only brought into [0,1) and not snapped to twelfths; the
  // code rounds it.
  for (int i = 1; i <= 3; ++i) w(i, 4, g) = amod(w(i, 4, g) + 7.0f, 1.0f);
  w(5, 2, g) = static_cast<float>(nint(1728.0f * w(1, 4, g) + 144.0f * w(2, 4, g) + 12.0f * w(3, 4, g)));
  for (int j = 1; j < g; ++j) {
    if (w(5, 1, g) == w(5, 1, j)) {
      if (w(5, 2, g) != w(5, 2, j)) sgtrcf(f, w, g, j, s_.lcent, s_.laue, conflict_, error_unit_);
      return 0;
    }
    // An opposite code means the generator is an existing operator times inversion, so the group
    // is centrosymmetric and no slot is used.
    if (w(5, 1, g) == -w(5, 1, j)) {
      ncent_ = 1;
      if (w(5, 2, g) != w(5, 2, j)) sgtrcf(f, w, g, j, s_.lcent, s_.laue, conflict_, error_unit_);
      return 0;
    }
  }
  // The limit is tested after slot g has been filled, and returns 14.
  if (g > kMaxOperators) return 14;
  next_ = g + 1;
  return close(f);
}

// Multiplies the operators found so far with the new ones, breadth first, until nothing new appears.
int Generator::close(int f) {
  WorkMatrices& w = w_;
  int first = next_ - 1;
  int last = first;
  while (first <= last) {
    for (int a = first; a <= last; ++a) {
      for (int b = 2; b <= a; ++b) {
        const int c = next_;
        sgmtml(w, a, b, c);
        bool is_new = true;
        for (int j = 1; j < c; ++j) {
          if (w(5, 1, c) == w(5, 1, j)) {
            if (w(5, 2, c) != w(5, 2, j)) sgtrcf(f, w, c, j, s_.lcent, s_.laue, conflict_, error_unit_);
            is_new = false;
            break;
          }
          // Unlike accept, an opposite code here sets ncent without a translation check.
          if (w(5, 1, c) == -w(5, 1, j)) {
            ncent_ = 1;
            is_new = false;
            break;
          }
        }
        if (!is_new) continue;
        // Returns 15 when a new product would pass kMaxOperators.
        if (c > kMaxOperators) return 15;
        next_ = c + 1;
      }
    }
    // The next generation is the slots added in this pass; the loop ends after a pass that adds
    // none.
    first = last + 1;
    last = next_ - 1;
  }
  return 0;
}

}  // namespace

// Returns 0 or the error of the first character that fails. nops and conflict are set only on 0,
// while ncent and w may already have changed; conflict 18 reports a translation conflict.
int sggen(const Classified& s, const CentringVectors& cen, int ncv, int& ncent, WorkMatrices& w, int& nops,
          int& conflict, int error_unit) {
  Generator gen(s, cen, ncv, ncent, w, error_unit);
  return gen.run(nops, conflict);
}

void sgconv(const WorkMatrices& w, int nops, OperatorTable& jrt) {
  for (int k = 1; k <= nops; ++k) {
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) jrt(i, j, k) = static_cast<int>(w(i, j, k));
      // Adding 144.1 keeps the value positive and lifts a float just below a twelfth past it: t =
      // 0.5 gives 150.1, 150 % 12 = 6.
      jrt(i, 4, k) = static_cast<int>(12.0f * w(i, 4, k) + 144.1f) % 12;
    }
    // Column 5 carries the rotation code, the translation code and the operator flag.
    jrt(1, 5, k) = static_cast<int>(w(5, 1, k));
    jrt(2, 5, k) = static_cast<int>(w(5, 2, k));
    const float flag = sgoprn(w(5, 1, k));
    jrt(3, 5, k) = static_cast<int>(flag);
    if (flag == -1.0f)
      runtime::write_unit(runtime::kUnitOut, "(A,I3)", {" ***** ERROR in defining operation flags", k});
  }
}

}  // namespace cryst
