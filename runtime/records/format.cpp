// The formatted-record engine: parsing of format texts, output of items into records, input of items
// from records. See format.h for the contract.
//
// Numbers are converted with std::to_chars at the precision the field needs, which rounds the exact
// binary value to nearest with ties to even, as gfortran's conversion does; input builds one decimal
// text (digits, exponent adjusted for implied decimals and scale factor) and converts it once with
// std::from_chars in the item's own type, so a float is rounded once, from the decimal value.
#include "runtime/records/format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include "runtime/text.h"

#include "runtime/files/units.h"

namespace runtime {

// One element of a parsed format. A group holds its elements in `children`; the outermost group also
// knows where format reversion restarts.
struct Format::Node {
  // The data edit descriptors are A to Z; the others are control and character edit descriptors.
  // clang-format off
  enum class Op : std::uint8_t {
    group,
    A, I, F, E, D, G, L, Z,
    X, T, TL, TR, P, SP, SS, S, BN, BZ, slash, dollar, colon, literal
  };
  // clang-format on
  Op op = Op::group;
  int repeat = 1;
  int w = -1;        // field width; -1 when absent (A without width)
  int d = -1;        // decimals; -1 when absent
  int e = -1;        // exponent digits of Ew.dEe / Gw.dEe, or the minimum digits m of Iw.m / Zw.m; -1 absent
  int n = 0;         // count of nX, position of Tn, TLn, TRn, scale of kP
  std::string text;  // literal text
  std::vector<Node> children;  // group members
  std::size_t reversion = 0;   // outermost group: index of the member where reversion restarts

  bool is_data() const { return op >= Op::A && op <= Op::Z; }
};

using Node = Format::Node;
using Op = Format::Node::Op;

namespace {

// ---------------------------------------------------------------------------------------------------
// Parsing

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Node parse() {
    skip_blanks();
    if (at_end() || s_[p_] != '(') fail("a format must begin with '('");
    ++p_;
    Node root;
    root.op = Op::group;
    parse_list(root);
    skip_blanks();
    if (!at_end()) fail("text after the closing ')'");
    // Reversion restarts at the last group of the outermost level (with its repeat count), or at the
    // beginning when there is none.
    for (std::size_t i = 0; i < root.children.size(); ++i)
      if (root.children[i].op == Op::group) root.reversion = i;
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw FormatError("format " + std::string(s_) + ": " + why + " (at character " + std::to_string(p_ + 1) +
                      ")");
  }
  bool at_end() const { return p_ >= s_.size(); }
  void skip_blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  // The next significant character, upper-cased; 0 at the end.
  char peek() {
    skip_blanks();
    if (at_end()) return 0;
    char c = s_[p_];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  char next() {
    char c = peek();
    if (c != 0) ++p_;
    return c;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // An unsigned number (blanks between its digits are ignored, as everywhere in a format).
  int number() {
    if (!digit(peek())) fail("a number is missing");
    long long v = 0;
    while (digit(peek())) {
      v = v * 10 + (next() - '0');
      if (v > 100000) fail("number too large");
    }
    return static_cast<int>(v);
  }
  bool has_number() { return digit(peek()); }

  // Members of a group up to its ')', which is consumed. Commas between members may be left out (as
  // in 1PE11.4 or 3HabcI3), as compilers commonly accept.
  void parse_list(Node& group) {
    for (;;) {
      char c = peek();
      if (c == 0) fail("missing ')'");
      if (c == ')') {
        ++p_;
        return;
      }
      if (c == ',') {
        ++p_;
        continue;
      }
      parse_member(group);
    }
  }

  void add(Node& group, Node node) { group.children.push_back(std::move(node)); }

  void parse_member(Node& group) {
    char c = peek();
    Node node;
    if (c == '\'' || c == '"') {
      ++p_;
      node.op = Op::literal;
      for (;;) {
        if (at_end()) fail("unterminated text");
        char q = s_[p_++];
        if (q == c) {
          if (p_ < s_.size() && s_[p_] == c) {
            node.text += c;
            ++p_;
            continue;
          }
          break;
        }
        node.text += q;
      }
      add(group, std::move(node));
      return;
    }
    if (c == '/' || c == ':' || c == '$') {
      ++p_;
      node.op = c == '/' ? Op::slash : c == ':' ? Op::colon : Op::dollar;
      add(group, std::move(node));
      return;
    }
    if (c == '(') {
      ++p_;
      node.op = Op::group;
      parse_list(node);
      add(group, std::move(node));
      return;
    }
    // A count: repeat, scale factor, nX or nH.
    bool negative = false;
    bool signed_count = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      signed_count = true;
      ++p_;
      if (!has_number()) fail("a sign must be followed by a scale factor");
    }
    if (has_number()) {
      int count = number();
      char k = peek();
      if (k == 'P') {
        ++p_;
        node.op = Op::P;
        node.n = negative ? -count : count;
        add(group, std::move(node));
        return;
      }
      if (signed_count) fail("a signed number must be a scale factor (kP)");
      if (k == 'H') {
        ++p_;  // the next count characters, blanks included, are the text
        if (count == 0 || p_ + count > s_.size()) fail("Hollerith text runs past the end");
        node.op = Op::literal;
        node.text = std::string(s_.substr(p_, count));
        p_ += count;
        add(group, std::move(node));
        return;
      }
      if (k == 'X') {
        ++p_;
        node.op = Op::X;
        node.n = count;
        add(group, std::move(node));
        return;
      }
      if (count == 0) fail("a repeat count must be positive");
      if (k == '(') {
        ++p_;
        node.op = Op::group;
        node.repeat = count;
        parse_list(node);
        add(group, std::move(node));
        return;
      }
      if (k == '/') {
        ++p_;
        node.op = Op::slash;
        node.repeat = count;
        add(group, std::move(node));
        return;
      }
      node.repeat = count;
      if (!parse_data(node)) fail("a repeat count must be followed by a data edit descriptor or a group");
      add(group, std::move(node));
      return;
    }
    if (parse_data(node)) {
      add(group, std::move(node));
      return;
    }
    // Control descriptors written with letters.
    char l = next();
    switch (l) {
      case 'X':
        node.op = Op::X;
        node.n = 1;
        break;
      case 'T': {
        char m = peek();
        if (m == 'L' || m == 'R') {
          ++p_;
          node.op = m == 'L' ? Op::TL : Op::TR;
        } else {
          node.op = Op::T;
        }
        node.n = number();
        if (node.op == Op::T && node.n < 1) fail("T needs a position of 1 or more");
        break;
      }
      case 'S': {
        char m = peek();
        if (m == 'P') {
          ++p_;
          node.op = Op::SP;
        } else if (m == 'S') {
          ++p_;
          node.op = Op::SS;
        } else {
          node.op = Op::S;
        }
        break;
      }
      case 'B': {
        char m = next();
        if (m == 'N') {
          node.op = Op::BN;
        } else if (m == 'Z') {
          node.op = Op::BZ;
        } else {
          fail("unknown edit descriptor B");
        }
        break;
      }
      case 'P':
        fail("a scale factor needs its number (kP)");
      default:
        if (l == 0) fail("missing ')'");
        --p_;
        fail(std::string("unknown edit descriptor '") + s_[p_] + "'");
    }
    add(group, std::move(node));
  }

  // A data edit descriptor at the current position, if there is one.
  bool parse_data(Node& node) {
    char c = peek();
    switch (c) {
      case 'A':
        ++p_;
        node.op = Op::A;
        if (has_number()) {
          node.w = number();
          if (node.w == 0) fail("A needs a width of 1 or more");
        }
        return true;
      case 'I':
      case 'Z':
        ++p_;
        node.op = c == 'I' ? Op::I : Op::Z;
        node.w = number();
        if (peek() == '.') {
          ++p_;
          node.e = number();
          if (node.w > 0 && node.e > node.w) fail("minimum digits wider than the field");
        }
        return true;
      case 'L':
        ++p_;
        node.op = Op::L;
        node.w = number();
        if (node.w == 0) fail("L needs a width of 1 or more");
        return true;
      case 'F':
      case 'E':
      case 'D':
      case 'G':
        ++p_;
        node.op = c == 'F' ? Op::F : c == 'E' ? Op::E : c == 'D' ? Op::D : Op::G;
        node.w = number();
        if (peek() == '.') {
          ++p_;
          node.d = number();
        } else if (c != 'G') {
          fail(std::string(1, c) + " needs decimals (" + c + "w.d)");
        }
        if (node.w == 0 && c != 'F') fail(std::string(1, c) + " needs a width of 1 or more");
        if ((c == 'E' || c == 'G') && peek() == 'E') {
          ++p_;
          node.e = number();
          if (node.e == 0) fail("exponent digits must be 1 or more");
        }
        return true;
      default:
        return false;
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

const char* kind_name(OutItem::Kind k) {
  switch (k) {
    case OutItem::Kind::integer:
      return "integer";
    case OutItem::Kind::real4:
      return "real";
    case OutItem::Kind::real8:
      return "double precision";
    case OutItem::Kind::logical:
      return "logical";
    case OutItem::Kind::text:
      return "text";
  }
  return "?";
}

char descriptor_letter(Op op) {
  switch (op) {
    case Op::A:
      return 'A';
    case Op::I:
      return 'I';
    case Op::F:
      return 'F';
    case Op::E:
      return 'E';
    case Op::D:
      return 'D';
    case Op::G:
      return 'G';
    case Op::L:
      return 'L';
    case Op::Z:
      return 'Z';
    default:
      return '?';
  }
}

[[noreturn]] void mismatch(const Format& f, const Node& n, std::size_t item, OutItem::Kind k) {
  throw FormatError("format " + f.text() + ": item " + std::to_string(item + 1) + " is " + kind_name(k) +
                    ", which cannot be transferred with " + descriptor_letter(n.op) + " editing");
}

// ---------------------------------------------------------------------------------------------------
// Number to text

constexpr int kMaxDecimals = 800;

// |a| rounded to `frac` decimals (frac may be negative: rounding to tens, hundreds ...), as a string of
// digits without the point; the last `frac` digits (when frac > 0) are the fraction. The value is
// exactly digits x 10^-frac.
template <class T>
void fixed_digits(T a, int frac, std::string& digits) {
  static thread_local std::array<char, 1200> buf;
  digits.clear();
  if (frac >= 0) {
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, frac);
    for (char* q = buf.data(); q != r.ptr; ++q)
      if (*q != '.') digits += *q;
    return;
  }
  // Rounding left of the units digit: take the exact expansion (every binary value has a finite one)
  // and round it here, to nearest with ties to even.
  std::string exact(1600, '\0');  // up to 309 integer digits and 1074 decimals for a double
  auto r = std::to_chars(exact.data(), exact.data() + exact.size(), a, std::chars_format::fixed, 1100);
  exact.resize(r.ptr - exact.data());  // exact, "int.fraction"
  std::size_t dot = exact.find('.');
  std::string ip = exact.substr(0, dot);
  std::string fp = exact.substr(dot + 1);
  int cut = -frac;  // digits of ip to drop
  if (cut > static_cast<int>(ip.size())) ip.insert(0, cut - ip.size(), '0');
  std::string keep = ip.substr(0, ip.size() - cut);
  std::string rest = ip.substr(ip.size() - cut) + fp;
  bool up = false;
  if (rest[0] > '5') {
    up = true;
  } else if (rest[0] == '5') {
    bool more = rest.find_first_not_of('0', 1) != std::string::npos;
    int last = keep.empty() ? 0 : keep.back() - '0';
    up = more || (last % 2 == 1);
  }
  if (keep.empty()) keep = "0";
  if (up) {
    int i = static_cast<int>(keep.size()) - 1;
    while (i >= 0 && keep[i] == '9') keep[i--] = '0';
    if (i < 0) {
      keep.insert(0, 1, '1');
    } else {
      ++keep[i];
    }
  }
  digits = keep;
}

// |a| rounded to nsig significant digits: the digits and the decimal exponent x of the first one
// (value = d.ddd x 10^x). Zero gives zeros and x = 0.
template <class T>
void sci_digits(T a, int nsig, std::string& digits, int& x) {
  static thread_local std::array<char, 1200> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, nsig - 1);
  digits.clear();
  char* q = buf.data();
  for (; q != r.ptr && *q != 'e'; ++q)
    if (*q != '.') digits += *q;
  ++q;  // 'e'
  bool neg = *q == '-';
  ++q;
  int v = 0;
  for (; q != r.ptr; ++q) v = v * 10 + (*q - '0');
  x = neg ? -v : v;
}

// ---------------------------------------------------------------------------------------------------
// Output

class Writer {
 public:
  Writer(const Format& f, std::span<const OutItem> items) : f_(f), items_(items) {}

  // The statement's records: out_.records holds those ended by '/' or reversion, rec_ the last one.
  void run_all() {
    const Node& root = f_.root();
    bool go = run_list(root.children, 0);
    while (go && next_ < items_.size()) {
      // Format reversion: a new record, then the format again from the reversion point.
      if (consumed_ == 0)
        throw FormatError("format " + f_.text() + ": no data edit descriptor for the items");
      std::size_t before = next_;
      new_record();
      go = run_list(root.children, root.reversion);
      if (go && next_ == before)
        throw FormatError("format " + f_.text() + ": no data edit descriptor after the reversion point");
    }
    if (!out_.advance && pos_ > rec_.size()) rec_.resize(pos_, ' ');  // '$' keeps pending blanks
  }

  Output run() {
    run_all();
    out_.records.push_back(std::move(rec_));
    return std::move(out_);
  }

  // The records joined by "\n"; a statement of one record builds no list of records.
  std::string run_joined() {
    run_all();
    if (out_.records.empty()) return std::move(rec_);
    std::string joined;
    for (const std::string& r : out_.records) {
      joined += r;
      joined += '\n';
    }
    joined += rec_;
    return joined;
  }

 private:
  // False when the statement ends here (no items left for a data descriptor, or ':').
  bool run_list(const std::vector<Node>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i) {
      const Node& n = list[i];
      switch (n.op) {
        case Op::group:
          for (int r = 0; r < n.repeat; ++r)
            if (!run_list(n.children, 0)) return false;
          break;
        case Op::A:
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::D:
        case Op::G:
        case Op::L:
        case Op::Z:
          for (int r = 0; r < n.repeat; ++r) {
            if (next_ == items_.size()) return false;
            edit(n, items_[next_]);
            ++next_;
            ++consumed_;
          }
          break;
        case Op::X:
        case Op::TR:
          pos_ += n.n;
          break;
        case Op::T:
          pos_ = n.n - 1;
          break;
        case Op::TL:
          pos_ = pos_ > static_cast<std::size_t>(n.n) ? pos_ - n.n : 0;
          break;
        case Op::P:
          scale_ = n.n;
          break;
        case Op::SP:
          plus_ = true;
          break;
        case Op::SS:
        case Op::S:
          plus_ = false;
          break;
        case Op::BN:
        case Op::BZ:
          break;
        case Op::slash:
          for (int r = 0; r < n.repeat; ++r) new_record();
          break;
        case Op::dollar:
          out_.advance = false;
          break;
        case Op::colon:
          if (next_ == items_.size()) return false;
          break;
        case Op::literal:
          put(n.text);
          break;
      }
    }
    return true;
  }

  void new_record() {
    out_.records.push_back(std::move(rec_));
    rec_.clear();
    pos_ = 0;
  }

  // Places text at the current position (blank-filling a gap, overwriting what is there).
  void put(std::string_view t) {
    if (pos_ > rec_.size()) rec_.resize(pos_, ' ');
    std::size_t over = std::min(t.size(), rec_.size() - pos_);
    rec_.replace(pos_, over, t);
    pos_ += t.size();
  }
  void put_field(int w, std::string_view t) {
    // right-justified in w (w == 0: as long as it needs)
    if (w == 0 || static_cast<int>(t.size()) == w) {
      put(t);
      return;
    }
    if (static_cast<int>(t.size()) > w) {
      stars(w);
      return;
    }
    field_.assign(w - t.size(), ' ');
    field_ += t;
    put(field_);
  }
  void stars(int w) {
    field_.assign(w, '*');
    put(field_);
  }

  void edit(const Node& n, const OutItem& it) {
    using K = OutItem::Kind;
    switch (n.op) {
      case Op::A:
        if (it.kind() != K::text) mismatch(f_, n, next_, it.kind());
        edit_a(n.w, it.text());
        return;
      case Op::I:
        if (it.kind() != K::integer) mismatch(f_, n, next_, it.kind());
        edit_i(n.w, n.e, it.integer());
        return;
      case Op::Z: {
        std::uint64_t bits;
        int nbits = 32;
        if (it.kind() == K::integer) {
          bits = static_cast<std::uint32_t>(it.integer());
        } else if (it.kind() == K::real4) {
          bits = std::bit_cast<std::uint32_t>(it.real4());
        } else if (it.kind() == K::real8) {
          bits = std::bit_cast<std::uint64_t>(it.real8());
          nbits = 64;
        } else {
          mismatch(f_, n, next_, it.kind());
        }
        edit_z(n.w, n.e, bits, nbits);
        return;
      }
      case Op::L:
        if (it.kind() != K::logical) mismatch(f_, n, next_, it.kind());
        edit_l(n.w, it.logical());
        return;
      case Op::F:
      case Op::E:
      case Op::D:
        if (it.kind() == K::real4) {
          edit_real(n, it.real4());
        } else if (it.kind() == K::real8) {
          edit_real(n, it.real8());
        } else {
          mismatch(f_, n, next_, it.kind());
        }
        return;
      case Op::G:
        switch (it.kind()) {
          case K::integer:
            edit_i(n.w, -1, it.integer());
            return;
          case K::logical:
            edit_l(n.w, it.logical());
            return;
          case K::text:
            edit_a(n.w, it.text());
            return;
          case K::real4:
            edit_real(n, it.real4());
            return;
          case K::real8:
            edit_real(n, it.real8());
            return;
        }
        return;
      default:
        return;
    }
  }

  void edit_a(int w, std::string_view t) {
    if (w < 0 || static_cast<int>(t.size()) == w) {
      put(t);
    } else if (static_cast<int>(t.size()) > w) {
      put(t.substr(0, w));
    } else {
      field_.assign(w - t.size(), ' ');
      field_ += t;
      put(field_);
    }
  }

  void edit_l(int w, bool v) {
    field_.assign(w - 1, ' ');
    field_ += v ? 'T' : 'F';
    put(field_);
  }

  void edit_i(int w, int m, int v) {
    std::array<char, 16> digits;
    unsigned long long mag = v < 0 ? 0ULL - static_cast<long long>(v) : static_cast<unsigned long long>(v);
    auto r = std::to_chars(digits.data(), digits.data() + digits.size(), mag);
    int nd = static_cast<int>(r.ptr - digits.data());
    num_.clear();
    if (m == 0 && v == 0) {
      put_field(w == 0 ? 1 : w, "");  // Iw.0 writes a zero as blanks
      return;
    }
    if (v < 0) {
      num_ += '-';
    } else if (plus_) {
      num_ += '+';
    }
    if (m > nd) num_.append(m - nd, '0');
    num_.append(digits.data(), nd);
    put_field(w, num_);
  }

  void edit_z(int w, int m, std::uint64_t bits, int nbits) {
    static const char hex[] = "0123456789ABCDEF";
    std::array<char, 16> t;
    int nd = 0;
    for (int shift = nbits - 4; shift >= 0; shift -= 4) {
      int h = static_cast<int>((bits >> shift) & 15);
      if (nd == 0 && h == 0) continue;
      t[nd++] = hex[h];
    }
    num_.clear();
    if (m > nd) num_.append(m - nd, '0');
    if (nd == 0 && m < 0) num_ += '0';
    if (m == 0 && nd == 0) {
      put_field(w == 0 ? 1 : w, "");
      return;
    }
    num_.append(t.data(), nd);
    put_field(w, num_);
  }

  // Inf and NaN as gfortran writes them.
  void edit_special(int w, bool negative, bool nan) {
    if (nan) {
      if (w > 0 && w < 3) {
        stars(w);
      } else {
        put_field(w, "NaN");
      }
      return;
    }
    bool sign = negative || plus_;
    int room = w - (sign ? 1 : 0);
    if (w == 0) room = 3;
    if (room < 3) {
      stars(w);
      return;
    }
    num_.clear();
    if (sign) num_ += negative ? '-' : '+';
    num_ += room >= 8 ? "Infinity" : "Inf";
    put_field(w, num_);
  }

  template <class T>
  void edit_real(const Node& n, T v) {
    bool negative = std::signbit(v);
    if (!std::isfinite(v)) {
      edit_special(n.w, negative, std::isnan(v));
      return;
    }
    T a = std::fabs(v);
    if (n.op == Op::F) {
      edit_f(n.w, n.d, scale_, negative, a);
      return;
    }
    if (n.op == Op::G) {
      if (n.d < 0) throw FormatError("format " + f_.text() + ": G editing of a real needs decimals (Gw.d)");
      // The choice between the fixed and the exponent form follows gfortran, which compares the
      // value with the bounds 10^k (1 - 0.5 10^-d) computed in the item's own type: a value just below
      // a bound in binary (0.95 with G8.1) can take the form of the rounded value above it.
      int blanks = n.e < 0 ? 4 : n.e + 2;
      if (blanks >= n.w) blanks = n.w - 1;
      int decimals = 0;
      if (g_fixed(a, n.d, decimals)) {
        // F(w-blanks).decimals and the blanks; when the number does not fit, the whole field is stars
        int fw = n.w - blanks;
        if (!format_f(fw, decimals, 0, negative, a)) {
          stars(n.w);
          return;
        }
        field_.assign(fw - num_.size(), ' ');
        field_ += num_;
        field_.append(blanks, ' ');
        put(field_);
        return;
      }
      edit_e(n.w, n.d, n.e, 'E', negative, a);
      return;
    }
    edit_e(n.w, n.d, n.e, n.op == Op::D ? 'D' : 'E', negative, a);
  }

  static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

  // 10^k by repeated multiplication in T, as the comparison bounds are made.
  template <class T>
  static T power10(int k) {
    T r = 1;
    for (int i = 0; i < (k >= 0 ? k : -k); ++i) r *= 10;
    return k >= 0 ? r : T(1) / r;
  }

  // Whether Gw.d writes a (with T its type) in the fixed form, and with how many decimals.
  template <class T>
  static bool g_fixed(T a, int d, int& decimals) {
    if (d == 0) return false;
    if (a == 0) {
      decimals = d - 1;
      return true;
    }
    const T exp_d = power10<T>(d);
    const T r_sc = T(1) - T(0.5) / exp_d;
    volatile T temp = static_cast<T>(0.1 * r_sc);
    if (a < temp || T(0.5) >= exp_d - a) return false;
    // the number of integer digits, by bisection over the bounds 10^(mid-1) r_sc
    int low = 0, high = d + 1, lbound = 0, ubound = d + 1, mid = 0;
    while (low <= high) {
      mid = (low + high) / 2;
      temp = power10<T>(mid - 1) * r_sc;
      if (a < temp) {
        ubound = mid;
        if (ubound == lbound + 1) break;
        high = mid - 1;
      } else if (a > temp) {
        lbound = mid;
        if (ubound == lbound + 1) {
          ++mid;
          break;
        }
        low = mid + 1;
      } else {
        ++mid;
        break;
      }
    }
    decimals = d + 1 - mid;
    return true;
  }

  template <class T>
  void edit_f(int w, int d, int k, bool negative, T a) {
    if (format_f(w, d, k, negative, a)) {
      put_field(w, num_);
    } else {
      stars(w);
    }
  }

  // The text of Fw.d (scale k) in num_, without the leading blanks; false when it does not fit in w.
  template <class T>
  bool format_f(int w, int d, int k, bool negative, T a) {
    if (d + k > kMaxDecimals) throw FormatError("format " + f_.text() + ": too many decimals");
    fixed_digits(a, d + k, digits_);
    // digits_ is the value x 10^k with the last d digits after the point.
    int nd = static_cast<int>(digits_.size());
    if (nd < d) {
      digits_.insert(0, d - nd, '0');
      nd = d;
    }
    std::string_view ip(digits_.data(), nd - d);
    std::string_view fp(digits_.data() + (nd - d), d);
    std::size_t z = ip.find_first_not_of('0');
    ip = z == std::string_view::npos ? std::string_view() : ip.substr(z);
    num_.clear();
    if (negative) {
      num_ += '-';
    } else if (plus_) {
      num_ += '+';
    }
    // A zero before the point is written when there is room for it, and always when there are no
    // decimals ("0." rather than ".").
    bool zero = ip.empty();
    int len = static_cast<int>(num_.size() + ip.size() + 1 + d);
    if (zero && ((w > 0 && len + 1 <= w) || d == 0)) {
      num_ += '0';
      ++len;
    }
    if (w > 0 && len > w) return false;
    num_ += ip;
    num_ += '.';
    num_ += fp;
    return true;
  }

  template <class T>
  void edit_e(int w, int d, int e, char letter, bool negative, T a) {
    int k = scale_;
    int nsig;
    if (k <= 0) {
      if (k <= -d) throw FormatError("format " + f_.text() + ": scale factor out of range for E editing");
      nsig = d + k;
    } else {
      if (k >= d + 2) throw FormatError("format " + f_.text() + ": scale factor out of range for E editing");
      nsig = d + 1;
    }
    if (nsig > kMaxDecimals) throw FormatError("format " + f_.text() + ": too many decimals");
    int x;
    sci_digits(a, nsig, digits_, x);
    int expo = a == 0 ? 0 : x + 1 - k;
    num_.clear();
    if (negative) {
      num_ += '-';
    } else if (plus_) {
      num_ += '+';
    }
    std::size_t zero_at = std::string::npos;
    if (k <= 0) {
      zero_at = num_.size();
      num_ += "0.";
      num_.append(-k, '0');
      num_ += digits_;
    } else {
      num_.append(digits_, 0, k);
      num_ += '.';
      num_.append(digits_, k, std::string::npos);
    }
    // exponent
    int ax = expo < 0 ? -expo : expo;
    std::array<char, 8> ed;
    auto r = std::to_chars(ed.data(), ed.data() + ed.size(), ax);
    int ne = static_cast<int>(r.ptr - ed.data());
    char sign = expo < 0 ? '-' : '+';
    if (e > 0) {
      if (ne > e) {
        stars(w);
        return;
      }
      num_ += letter;
      num_ += sign;
      num_.append(e - ne, '0');
      num_.append(ed.data(), ne);
    } else if (ax <= 99) {
      num_ += letter;
      num_ += sign;
      if (ne < 2) num_ += '0';
      num_.append(ed.data(), ne);
    } else if (ax <= 999) {
      num_ += sign;
      num_.append(ed.data(), ne);
    } else {
      stars(w);
      return;
    }
    if (static_cast<int>(num_.size()) > w && zero_at != std::string::npos) num_.erase(zero_at, 1);
    put_field(w, num_);
  }

  const Format& f_;
  std::span<const OutItem> items_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  Output out_;
  std::string rec_;
  std::size_t pos_ = 0;
  int scale_ = 0;
  bool plus_ = false;
  std::string field_, num_, digits_;
};

// ---------------------------------------------------------------------------------------------------
// Input

const char* in_kind_name(InItem::Kind k) {
  switch (k) {
    case InItem::Kind::integer:
      return "integer";
    case InItem::Kind::real4:
      return "real";
    case InItem::Kind::real8:
      return "double precision";
    case InItem::Kind::logical:
      return "logical";
    case InItem::Kind::text:
      return "text";
  }
  return "?";
}

class Reader {
 public:
  Reader(const Format& f, const std::function<int(std::string&)>& next_record, std::span<const InItem> items)
      : f_(f), next_record_(next_record), items_(items) {}

  int run() {
    int st = advance();
    if (st != 0) return st;
    const Node& root = f_.root();
    st = run_list(root.children, 0);
    while (st == kGo && next_ < items_.size()) {
      if (consumed_ == 0)
        throw FormatError("format " + f_.text() + ": no data edit descriptor for the items");
      std::size_t before = next_;
      int a = advance();
      if (a != 0) return a;
      st = run_list(root.children, root.reversion);
      if (st == kGo && next_ == before)
        throw FormatError("format " + f_.text() + ": no data edit descriptor after the reversion point");
    }
    return st == kGo || st == kDone ? 0 : st;
  }

  int records() const { return records_; }

 private:
  static constexpr int kGo = -1000;    // continue with the format
  static constexpr int kDone = -1001;  // the items are all read

  int advance() {
    int st = next_record_(rec_);
    if (st != 0) return st;
    ++records_;
    pos_ = 0;
    return 0;
  }

  int run_list(const std::vector<Node>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i) {
      const Node& n = list[i];
      switch (n.op) {
        case Op::group:
          for (int r = 0; r < n.repeat; ++r) {
            int st = run_list(n.children, 0);
            if (st != kGo) return st;
          }
          break;
        case Op::A:
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::D:
        case Op::G:
        case Op::L:
        case Op::Z:
          for (int r = 0; r < n.repeat; ++r) {
            if (next_ == items_.size()) return kDone;
            int st = edit(n, items_[next_]);
            if (st != 0) return st;
            ++next_;
            ++consumed_;
          }
          break;
        case Op::X:
        case Op::TR:
          pos_ += n.n;
          break;
        case Op::T:
          pos_ = n.n - 1;
          break;
        case Op::TL:
          pos_ = pos_ > static_cast<std::size_t>(n.n) ? pos_ - n.n : 0;
          break;
        case Op::P:
          scale_ = n.n;
          break;
        case Op::BN:
          blank_zero_ = false;
          break;
        case Op::BZ:
          blank_zero_ = true;
          break;
        case Op::SP:
        case Op::SS:
        case Op::S:
        case Op::dollar:
          break;
        case Op::literal:
          pos_ += n.text.size();
          break;  // skipped over on input
        case Op::slash:
          for (int r = 0; r < n.repeat; ++r) {
            int st = advance();
            if (st != 0) return st;
          }
          break;
        case Op::colon:
          if (next_ == items_.size()) return kDone;
          break;
      }
    }
    return kGo;
  }

  // The next w characters of the record (fewer where the record ends).
  std::string_view take(int w) {
    std::size_t start = std::min(pos_, rec_.size());
    std::size_t len = std::min(static_cast<std::size_t>(w), rec_.size() - start);
    pos_ += w;
    return std::string_view(rec_).substr(start, len);
  }

  [[noreturn]] void mismatch_in(const Node& n, InItem::Kind k) const {
    throw FormatError("format " + f_.text() + ": item " + std::to_string(next_ + 1) + " is " +
                      in_kind_name(k) + ", which cannot be read with " + descriptor_letter(n.op) +
                      " editing");
  }

  int edit(const Node& n, const InItem& it) {
    using K = InItem::Kind;
    Op op = n.op;
    if (op == Op::G) {
      switch (it.kind()) {
        case K::integer:
          op = Op::I;
          break;
        case K::logical:
          op = Op::L;
          break;
        case K::text:
          op = Op::A;
          break;
        default:
          op = Op::F;
          break;
      }
    }
    switch (op) {
      case Op::A: {
        if (it.kind() != K::text) mismatch_in(n, it.kind());
        std::string& s = it.text();
        std::size_t len = s.size();
        int w = n.w < 0 ? static_cast<int>(len) : n.w;
        // As gfortran does, a field that runs past the end of the record is cut there (not padded):
        // a field at least as long as the text gives its rightmost characters, a shorter one is
        // blank-padded on the right. (A80 on a 17-character record into 12 characters gives the last
        // 12 characters of the record.)
        std::string_view fld = take(w);
        if (fld.size() >= len) {
          s.assign(fld.substr(fld.size() - len));
        } else {
          s.assign(fld);
          s.resize(len, ' ');
        }
        return 0;
      }
      case Op::I: {
        if (it.kind() != K::integer) mismatch_in(n, it.kind());
        return read_int(take(n.w), it.integer());
      }
      case Op::Z: {
        if (it.kind() != K::integer) mismatch_in(n, it.kind());
        return read_hex(take(n.w), it.integer());
      }
      case Op::L: {
        if (it.kind() != K::logical) mismatch_in(n, it.kind());
        return read_logical(take(n.w), it.logical());
      }
      case Op::F:
      case Op::E:
      case Op::D: {
        int d = n.d < 0 ? 0 : n.d;
        if (it.kind() == K::real4) return read_real(take(n.w), d, it.real4());
        if (it.kind() == K::real8) return read_real(take(n.w), d, it.real8());
        mismatch_in(n, it.kind());
      }
      default:
        return 0;
    }
  }

  static bool blank(char c) { return c == ' '; }

  int read_int(std::string_view fld, int& out) {
    std::size_t i = 0;
    while (i < fld.size() && blank(fld[i])) ++i;
    bool negative = false;
    bool sign = false;
    if (i < fld.size() && (fld[i] == '+' || fld[i] == '-')) {
      negative = fld[i] == '-';
      sign = true;
      ++i;
    }
    long long v = 0;
    bool any = false;
    for (; i < fld.size(); ++i) {
      char c = fld[i];
      if (blank(c)) {
        if (!blank_zero_) continue;
        c = '0';
      }
      if (c < '0' || c > '9') return kIoBadValue;
      any = true;
      v = v * 10 + (c - '0');
      if (v > 2147483648LL) return kIoBadValue;
    }
    if (!any && sign) return kIoBadValue;
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return kIoBadValue;
    out = static_cast<int>(v);
    return 0;
  }

  int read_hex(std::string_view fld, int& out) {
    std::uint64_t v = 0;
    for (char c : fld) {
      if (blank(c)) {
        if (!blank_zero_) continue;
        c = '0';
      }
      int h;
      if (c >= '0' && c <= '9') {
        h = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        h = c - 'A' + 10;
      } else if (c >= 'a' && c <= 'f') {
        h = c - 'a' + 10;
      } else {
        return kIoBadValue;
      }
      v = v * 16 + h;
      if (v > 0xFFFFFFFFULL) return kIoBadValue;
    }
    out = static_cast<int>(static_cast<std::uint32_t>(v));
    return 0;
  }

  static int read_logical(std::string_view fld, bool& out) {
    std::size_t i = 0;
    while (i < fld.size() && blank(fld[i])) ++i;
    if (i < fld.size() && fld[i] == '.') ++i;
    if (i >= fld.size()) return kIoBadValue;
    char c = fld[i];
    if (c == 'T' || c == 't') {
      out = true;
    } else if (c == 'F' || c == 'f') {
      out = false;
    } else {
      return kIoBadValue;
    }
    return 0;
  }


  // A real field: [sign] digits [. digits] [exponent], exponent = (E|D|Q)[sign]digits or sign digits.
  template <class T>
  int read_real(std::string_view fld, int d, T& out) {
    std::size_t i = 0;
    while (i < fld.size() && blank(fld[i])) ++i;
    bool negative = false;
    if (i < fld.size() && (fld[i] == '+' || fld[i] == '-')) {
      negative = fld[i] == '-';
      ++i;
    }
    {
      // Infinity and NaN, as gfortran accepts them
      std::size_t j = fld.size();
      while (j > i && blank(fld[j - 1])) --j;
      std::string_view word = fld.substr(i, j - i);
      if (equals_upper(word, "INF") || equals_upper(word, "INFINITY")) {
        out = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return 0;
      }
      if (equals_upper(word, "NAN")) {
        out = std::numeric_limits<T>::quiet_NaN();
        return 0;
      }
    }
    std::array<char, 128> buf;
    std::size_t nb = 0;
    long long shift = 0;  // decimal exponent adjustment from digits dropped or after the point
    bool point = false;
    bool any = false;
    int ndig = 0;  // significant digits kept
    for (; i < fld.size(); ++i) {
      char c = fld[i];
      if (blank(c)) {
        if (!blank_zero_) continue;
        c = '0';
      }
      if (c == '.') {
        if (point) return kIoBadValue;
        point = true;
        continue;
      }
      if (c < '0' || c > '9') break;
      any = true;
      if (ndig == 0 && c == '0') {
        if (point) --shift;
        continue;
      }
      if (ndig < 100) {
        buf[nb++] = c;
        ++ndig;
        if (point) --shift;
      } else if (!point) {
        ++shift;  // digits beyond what a real can hold only scale the value
      }
    }
    bool has_exp = false;
    long long expo = 0;
    if (i < fld.size()) {
      char c = fld[i];
      if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
        ++i;
        while (i < fld.size() && blank(fld[i])) ++i;
      } else if (c != '+' && c != '-') {
        return kIoBadValue;
      }
      bool eneg = false;
      if (i < fld.size() && (fld[i] == '+' || fld[i] == '-')) {
        eneg = fld[i] == '-';
        ++i;
      }
      bool edig = false;
      for (; i < fld.size(); ++i) {
        char e = fld[i];
        if (blank(e)) {
          if (!blank_zero_) continue;
          e = '0';
        }
        if (e < '0' || e > '9') return kIoBadValue;
        edig = true;
        if (expo < 100000) expo = expo * 10 + (e - '0');
      }
      if (!edig) return kIoBadValue;
      if (eneg) expo = -expo;
      has_exp = true;
    }
    if (!any || ndig == 0) {
      out = (any && negative) ? -T(0) : T(0);
      return 0;
    }
    if (!point) shift -= d;
    if (!has_exp) shift -= scale_;
    long long total = expo + shift;
    buf[nb++] = 'e';
    auto r = std::to_chars(buf.data() + nb, buf.data() + buf.size(), total);
    nb = r.ptr - buf.data();
    T v{};
    auto res = std::from_chars(buf.data(), buf.data() + nb, v);
    if (res.ec == std::errc::result_out_of_range) {
      // beyond the range of the type: infinity, or zero for an underflow
      v = total > 0 ? std::numeric_limits<T>::infinity() : T(0);
    } else if (res.ec != std::errc()) {
      return kIoBadValue;
    }
    out = negative ? -v : v;
    return 0;
  }

  const Format& f_;
  const std::function<int(std::string&)>& next_record_;
  std::span<const InItem> items_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  std::string rec_;
  std::size_t pos_ = 0;
  int records_ = 0;
  int scale_ = 0;
  bool blank_zero_ = false;
};

}  // namespace

// -----------------------------------------------------------------------------------------------------

Format::Format(std::string_view text) : text_(text) {
  root_ = std::make_shared<const Node>(Parser(text).parse());
}

namespace {

// Formats already found by this thread, by a hash of their text: a repeated statement finds its parsed
// format without a lock or a tree search (the text is still compared, so a text built at run time in
// reused memory cannot find another's format).
struct RecentFormats {
  static constexpr std::size_t kSize = 256;
  struct Entry {
    std::uint64_t hash = 0;
    const Format* format = nullptr;
  };
  std::array<Entry, kSize> entries{};

  static std::uint64_t hash_of(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }
};

RecentFormats& recent_formats() {
  static thread_local RecentFormats recent;
  return recent;
}

const Format& cached_slow(std::string_view text) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Format>, std::less<>> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(text);
  if (it != cache.end()) return *it->second;
  auto f = std::make_unique<Format>(text);  // throws before anything is stored
  const Format& ref = *f;
  cache.emplace(std::string(text), std::move(f));
  return ref;
}

}  // namespace

const Format& Format::cached(std::string_view text) {
  const std::uint64_t h = RecentFormats::hash_of(text);
  RecentFormats::Entry& e = recent_formats().entries[h % RecentFormats::kSize];
  if (e.format != nullptr && e.hash == h && e.format->text() == text) return *e.format;
  const Format& f = cached_slow(text);
  e = {h, &f};
  return f;
}

Output write_format(const Format& format, std::span<const OutItem> items) {
  return Writer(format, items).run();
}

Output write_format(std::string_view format, std::initializer_list<OutItem> items) {
  return write_format(Format::cached(format), std::span<const OutItem>(items.begin(), items.size()));
}

std::string fmt(const Format& format, std::span<const OutItem> items) { return Writer(format, items).run_joined(); }

std::string fmt(std::string_view format, std::initializer_list<OutItem> items) {
  return fmt(Format::cached(format), std::span<const OutItem>(items.begin(), items.size()));
}

int read_format(const Format& format, const std::function<int(std::string&)>& next_record,
                std::span<const InItem> items) {
  return Reader(format, next_record, items).run();
}

int read_format(const Format& format, std::span<const std::string> records, std::span<const InItem> items,
                int* records_used) {
  std::size_t next = 0;
  std::function<int(std::string&)> source = [&](std::string& rec) {
    if (next >= records.size()) return kIoEnd;
    rec = records[next++];
    return 0;
  };
  Reader reader(format, source, items);
  int st = reader.run();
  if (records_used != nullptr) *records_used = reader.records();
  return st;
}

void append_f(std::string& out, float v, int w, int d) {
  if (!std::isfinite(v) || w < 1 || d < 0 || d > 40) {
    // Rare or out of the fast path's range: the general engine.
    const Format& f = Format::cached("(F" + std::to_string(w) + "." + std::to_string(d) + ")");
    const OutItem item(v);
    out += fmt(f, std::span<const OutItem>(&item, 1));
    return;
  }
  const bool negative = std::signbit(v);
  std::array<char, 96> buf;  // 39 integer digits, the point and 40 decimals at most
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::fixed, d);
  std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  std::string_view ip = text.substr(0, std::min(text.find('.'), text.size()));
  const std::string_view fp = d > 0 ? text.substr(ip.size() + 1) : std::string_view();
  if (ip == "0") ip = {};
  // As the general path: the zero before the point only when there is room for it, or no decimals.
  int len = (negative ? 1 : 0) + static_cast<int>(ip.size()) + 1 + d;
  const bool zero = ip.empty() && (len + 1 <= w || d == 0);
  if (zero) ++len;
  if (len > w) {
    out.append(static_cast<std::size_t>(w), '*');
    return;
  }
  out.append(static_cast<std::size_t>(w - len), ' ');
  if (negative) out += '-';
  if (zero) out += '0';
  out += ip;
  out += '.';
  out += fp;
}

int read_format(std::string_view format, std::string_view record, std::initializer_list<InItem> items) {
  bool given = false;
  std::function<int(std::string&)> source = [&](std::string& rec) {
    if (given) return kIoEnd;
    given = true;
    rec.assign(record);
    return 0;
  };
  return read_format(Format::cached(format), source, std::span<const InItem>(items.begin(), items.size()));
}

}  // namespace runtime
