/*
 * Parses the two ways the menus name atoms. atmdef reads the first blank-delimited token as a
 * serial, an n:m range or an upper-cased 8-character type name, printing the token with an error
 * line when it is invalid, and Designator::matches applies the result. redtrma reads atom
 * descriptors through the shared runtime::rtermdat line and position, using extracta to split
 * tokens and asking for a new line whenever the current one is used up or rejected. token_pending
 * and ask_real_default decide whether an answer comes from the current line or a fresh one.
 */
#include "structure/nembralt/designators.h"

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/numparse.h"

namespace structure {

namespace {

constexpr int kDescriptorLine = 132;
constexpr int kMaxDesignator = 12;
constexpr int kMaxSerial = 65535;
constexpr std::string_view kBell = "\a";

void say(std::string_view line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

// Because serial rejects text starting with these letters, atmdef takes such a token as a type
// name.
bool trig_letter(char c) {
  return c == 'C' || c == 'S' || c == 'T' || c == 'c' || c == 's' || c == 't';
}

// A serial number: sgflotx of the text; false for a text that is no number or begins with C, S or T.
bool serial(std::string_view text, int& n) {
  if (text.empty() || trig_letter(text[0])) return false;
  int error = 0;
  const float v = runtime::sgflotx(text, static_cast<int>(text.size()), error);
  if (error != 0) return false;
  // Huge values are moved just outside the valid range before the int cast: 1e12 becomes 65536,
  // giving "too large", and -1e12 becomes -1, giving "too small" or "invalid".
  if (v > 1.0e9f || v < -1.0e9f) {
    n = v > 0 ? kMaxSerial + 1 : -1;
    return true;
  }
  n = static_cast<int>(v);
  return true;
}

// The integer of a token read (In) with n its length.
bool integer(std::string_view text, int& value) {
  if (text.empty() || text.size() > 99) return false;
  // Builds an "(In)" format with the token's own width, so "12" is read with (I2); the I2.1 edit
  // allows at most two digits, which is why tokens over 99 characters are refused.
  const std::string format = runtime::fmt("(A,I2.1,A)", {"(I", static_cast<int>(text.size()), ")"});
  int v = 0;
  if (runtime::read_format(format, text, {v}) != runtime::kIoOk) return false;
  value = v;
  return true;
}

}  // namespace

// A serial and a range are both tested against i1..i2; an error designator matches no atom.
bool Designator::matches(int s, const std::string& atype) const {
  if (code == kDesSerial || code == kDesRange) return s >= i1 && s <= i2;
  if (code == kDesType) return atype == type;
  return false;
}

// Only the first token after any leading blanks is read, and anything after it is ignored. An
// empty token returns kDesError without a message.
int atmdef(std::string_view str, int& i1, int& i2, std::string& atype) {
  std::size_t b = 0;
  while (b < str.size() && str[b] == ' ') ++b;
  std::string_view token = str.substr(b);
  if (const std::size_t e = token.find(' '); e != std::string_view::npos) token = token.substr(0, e);
  if (token.empty()) return kDesError;
  auto error = [&](std::string_view message) {
    runtime::write_unit(runtime::kUnitOut, "(' Input atom definition: ',A)", {token});
    say(message);
    return kDesError;
  };
  if (token.size() > kMaxDesignator) return error(" *** Atom definition too long - ERROR ***");
  // "3:7" gives i1 3 and i2 7; "7:3" is out of order; "0:5" and "C1:5" are invalid serials.
  if (const std::size_t colon = token.find(':'); colon != std::string_view::npos) {
    int n = 0, m = 0;
    if (!serial(token.substr(0, colon), n) || !serial(token.substr(colon + 1), m) || n <= 0 || m <= 0)
      return error(" *** Invalid atom serial nos. - ERROR ***");
    if (m < n) return error(" *** Atom serial nos. in wrong order - ERROR ***");
    if (n > kMaxSerial || m > kMaxSerial) return error(" *** Atom serial nos. too large - ERROR ***");
    i1 = n;
    i2 = m;
    return kDesRange;
  }
  int n = 0;
  // Any token that is not a number becomes a type with no error: "fe" becomes "FE" padded with
  // blanks to 8 characters, and a longer name is cut to 8.
  if (!serial(token, n)) {
    std::string name(token.substr(0, 8));
    runtime::upcase(name);
    name.resize(8, ' ');
    atype = name;
    return kDesType;
  }
  if (n <= 0) return error(" *** Atom serial no. too small - ERROR ***");
  if (n > kMaxSerial) return error(" *** Atom serial no. too large - ERROR ***");
  i1 = i2 = n;
  return kDesSerial;
}

Designator atmdef(std::string_view str) {
  Designator d;
  d.code = atmdef(str, d.i1, d.i2, d.type);
  return d;
}

void extracta(std::string_view line, int& ipos, std::string& token, int& ltoken, int& ifdescr) {
  // Columns past the 132nd are never scanned.
  const int end = static_cast<int>(std::min<std::size_t>(line.size(), kDescriptorLine));
  token.clear();
  ltoken = 0;
  ifdescr = 0;
  if (ipos < 1) ipos = 1;
  int p = ipos;
  while (p <= end && (line[p - 1] == ' ' || line[p - 1] == '\t')) ++p;
  int q = p;
  while (q <= end && line[q - 1] != ' ' && line[q - 1] != '\t' && line[q - 1] != ',' && line[q - 1] != '(') ++q;
  // A position past the end of the line (after a token that ended it) gives an empty token.
  if (p <= end)
    token = std::string(line.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(q - p)));
  // With line "12(3 0 0 1)" the token is "12 3 0 0 1 " and ipos moves past the ")". When there is
  // no ")", the rest of the line is taken.
  if (q <= end && line[q - 1] == '(') {
    ifdescr = 1;
    int r = q + 1;
    while (r <= end && line[r - 1] != ')') ++r;
    token += " ";
    token += line.substr(static_cast<std::size_t>(q), static_cast<std::size_t>(std::max(r - q - 1, 0)));
    token += " ";
    ipos = r + 1;
  } else {
    // ipos skips the delimiter that ended the token.
    ipos = q + 1;
  }
  ltoken = static_cast<int>(token.size());
}

// A copy of the position is used, so the check does not consume the token; position 0 means there
// is no line.
bool token_pending() {
  const runtime::Rtermdat& r = runtime::rtermdat;
  if (r.position == 0) return false;
  int pos = r.position;
  std::string token;
  int length = 0;
  runtime::extract(r.line, pos, token, length);
  return length > 0;
}

void ask_real_default(std::string_view message, float lower, float upper, float& value) {
  if (token_pending()) {
    runtime::redtrmrl(message, 1, lower, upper, 0, value);
    return;
  }
  runtime::Rtermdat& r = runtime::rtermdat;
  r.line.assign(runtime::kTermLineLength, ' ');
  runtime::redtrml(message, r.line);
  r.position = 1;
  runtime::redtrmrl(message, 2, lower, upper, 0, value);
}

// flag 0 forces a new line, and the loop sets it after an error, a "!" token or an exhausted line,
// so every retry reads fresh input.
void redtrma(std::string_view message, int irflag, int& iatm, int& isym, std::array<int, 3>& icell) {
  runtime::Rtermdat& r = runtime::rtermdat;
  // A token that ended in "/" leaves the "/" pending: the next request keeps its values too.
  static bool slash_pending = false;
  int flag = irflag;
  for (;;) {
    if (r.position == 0 || flag == 0) {
      r.line.assign(runtime::kTermLineLength, ' ');
      runtime::redtrml(message, r.line);
      r.position = 1;
      slash_pending = false;
    }
    // irflag -1 ignores a pending "/" and goes on reading the line.
    if (slash_pending && irflag != -1) {
      slash_pending = false;
      return;
    }
    const bool blank_line = r.line.find_first_not_of(' ') == std::string::npos;
    std::string token;
    int length = 0, descr = 0;
    extracta(r.line, r.position, token, length, descr);
    // A blank line, or an exhausted line when flag is 2, returns with iatm, isym and icell
    // unchanged.
    if (length == 0) {
      if (blank_line || flag == 2) return;
      flag = 0;
      continue;
    }
    // A token starting with "!" discards the rest of the line.
    if (token[0] == '!') {
      flag = 0;
      continue;
    }
    if (token == "?") {
      runtime::write_unit(runtime::kUnitOut, "(A,/,A)",
                          {" Atom descriptor nnn(ssss aa bb cc); where nnn is atom seq. no.,",
                           " ssss aa bb cc is the symmetry and unit cell identifier listed by WENTOR"});
      flag = 1;
      continue;
    }
    // A lone "/" returns and leaves the outputs unchanged.
    if (token == "/") return;
    // "12/" reads atom 12 and leaves the slash pending, so the next call returns at once without
    // reading.
    if (token.size() > 1 && token.back() == '/') {
      token.pop_back();
      slash_pending = true;
    }
    int atom = 0, code = 1;
    std::array<int, 3> cell{};
    bool ok = true;
    // "12(3,0,0,1)" turns its commas into blanks and gives atom 12, code 3 and cell {0,0,1}. Fewer
    // or more than five integers, or any non-integer field, is an error.
    if (descr == 1) {
      // Five integers: the atom before the parenthesis, then code and three translations inside it.
      std::string fields = token;
      for (char& c : fields)
        if (c == ',') c = ' ';
      std::array<int, 5> v{};
      std::size_t at = 0;
      int got = 0;
      while (got < 5) {
        const std::size_t b = fields.find_first_not_of(' ', at);
        if (b == std::string::npos) break;
        std::size_t e = fields.find(' ', b);
        if (e == std::string::npos) e = fields.size();
        if (!integer(std::string_view(fields).substr(b, e - b), v[static_cast<std::size_t>(got)])) {
          ok = false;
          break;
        }
        ++got;
        at = e;
      }
      if (got < 5 || fields.find_first_not_of(' ', at) != std::string::npos) ok = false;
      atom = v[0];
      code = v[1];
      cell = {v[2], v[3], v[4]};
    } else {
      // A plain "nnn" keeps code 1 and a zero cell.
      ok = integer(token, atom);
    }
    if (!ok) {
      // An error clears any pending slash and makes the next pass read a new line.
      slash_pending = false;
      runtime::write_unit(runtime::kUnitOut, "(A/1X,A)", {std::string(" Error in the string: ") + std::string(kBell), token});
      flag = 0;
      continue;
    }
    iatm = atom;
    isym = code;
    icell = cell;
    return;
  }
}

}  // namespace structure
