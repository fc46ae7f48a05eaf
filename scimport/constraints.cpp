/*
 * Loads, edits and saves the constraints between histograms, one code's set at a time, under keys
 * made of a 9-character stem and a 3-character tail. redcnst reads a count record holding each
 * constraint's card count, continuation records for constraints 10 and up, and cards of three
 * designator/value terms; wrtcnst writes the same layout and deletes every other key of the stem.
 * edtcnhst loads the set for a code, runs the menu on it through inscnst, delcnst, lstcnst and
 * cnstex, and writes it back only on X. g_first_prompt changes the flag of the first menu prompt
 * until reset_constraint_state is called.
 */
#include "scimport/constraints.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/numparse.h"
#include "runtime/files/units.h"

namespace scimport {
namespace {

using runtime::fmt;
using runtime::kUnitOut;
using runtime::write_unit;

// One card: up to three terms, each a 12-character designator, a blank and the value, such as "
// 2:3" with 1.0000.
constexpr char kCardFormat[] = "(1X,3(A,1X,F8.4))";
bool g_first_prompt = true;

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

bool blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

// Key of one record: the stem cut or padded to 9 characters plus a 3-character tail. The tail is "
// " for the count record and "  k" for continuation record k; a card uses c as I2 and card j as
// I1, so constraint 1 card 2 gives " 12" and constraint 12 card 3 gives "123".
std::string with_tail(std::string key, std::string_view tail) {
  key.resize(9, ' ');
  return key + std::string(tail);
}

// Terms end at the first blank designator; inscnst fills them from the front.
int term_count(const ConstraintSet& set, int c) {
  const auto& t = set.terms[static_cast<std::size_t>(c - 1)];
  int n = 0;
  while (n < kTermsPerConstraint && !blank(t[static_cast<std::size_t>(n)])) ++n;
  return n;
}

// Cards of three terms each: 4 terms need (4-1)/3+1 = 2 cards, and a constraint with no terms
// still counts 1, because -1/3 truncates to 0.
int card_count(const ConstraintSet& set, int c) {
  return (term_count(set, c) - 1) / 3 + 1;
}

// Every key the records of a code may have.
std::vector<std::string> all_keys(const std::string& key) {
  std::vector<std::string> keys{with_tail(key, "   ")};
  for (int k = 1; k <= 9; ++k) keys.push_back(with_tail(key, fmt("(I3)", {k})));
  for (int c = 1; c <= kMaxConstraints; ++c) {
    for (int j = 1; j <= 9; ++j) keys.push_back(with_tail(key, fmt("(I2,I1)", {c, j})));
  }
  return keys;
}

void help(std::string_view name) {
  write_unit(kUnitOut, "(3A)", {" Editing ", name, " constraint editing option"});
  for (const char* line :
       {"  <?> - Type this help listing", "  D s - Delete constraints",
        "  H   - List some examples of legal constraint lists", "  I   - Insert a new constraint",
        "  L   - List the current set of constraints", "  X   - Exit to main constraint menu",
        " The sequence no. \"s\" may be n, n:m or ALL"}) {
    say(line);
  }
}

// A histogram number of an answer: the text read with the dialogue's number parser, truncated; 0 when
// it is not a number in 1..99.
int histogram_number(std::string_view text) {
  if (text.empty()) return 0;
  int error = 0;
  const float v = runtime::sgflotx(text, static_cast<int>(text.size()), error);
  if (error != 0 || !(v >= 1.0f && v < 100.0f)) return 0;
  return static_cast<int>(v);
}

}  // namespace

// Each constraint starts with 12-blank designators and zero values, the state term_count reads as
// empty.
ConstraintSet::ConstraintSet() : terms(kMaxConstraints), values(kMaxConstraints) {
  for (int c = 1; c <= kMaxConstraints; ++c) clear(c);
}

void ConstraintSet::clear(int c) {
  terms[static_cast<std::size_t>(c - 1)].fill(std::string(12, ' '));
  values[static_cast<std::size_t>(c - 1)].fill(0.0f);
}

void reset_constraint_state() {
  g_first_prompt = true;
}

// Starts from an empty set, which stays empty without a count record. The count record holds n
// (I5) and then the card counts of constraints 1-9. Constraints 10 and up take ten per
// continuation record, so n 25 reads record 1 (10-19) and record 2 (20-25). n is clamped to
// 0..kMaxConstraints and each card count to 0..9; missing cards are skipped and their terms stay
// blank.
void redcnst(int unit, std::string key, ConstraintSet& set) {
  set = ConstraintSet{};
  std::string value(68, ' ');
  if (runtime::readexp(unit, with_tail(key, "   "), value) != 0) return;
  int n = 0;
  runtime::read_format("(I5)", value, {n});
  n = std::clamp(n, 0, kMaxConstraints);
  std::array<int, kMaxConstraints> cards{};
  {
    std::vector<runtime::InItem> items;
    for (int c = 0; c < std::min(n, 9); ++c) items.emplace_back(cards[static_cast<std::size_t>(c)]);
    const std::string records[] = {value};
    runtime::read_format(runtime::Format::cached("(5X,9I5)"), records, items);
  }
  if (n > 9) {
    for (int k = 1; k <= (n - 10) / 10 + 1; ++k) {
      runtime::readexp(unit, with_tail(key, fmt("(I3)", {k})), value);
      std::vector<runtime::InItem> items;
      for (int c = 10 * k; c <= std::min(10 * k + 9, n); ++c)
        items.emplace_back(cards[static_cast<std::size_t>(c - 1)]);
      const std::string records[] = {value};
      runtime::read_format(runtime::Format::cached("(10I5)"), records, items);
    }
  }
  set.n = n;
  for (int c = 1; c <= n; ++c) {
    const int ncards = std::clamp(cards[static_cast<std::size_t>(c - 1)], 0, 9);
    auto& t = set.terms[static_cast<std::size_t>(c - 1)];
    auto& v = set.values[static_cast<std::size_t>(c - 1)];
    for (int j = 1; j <= ncards; ++j) {
      if (runtime::readexp(unit, with_tail(key, fmt("(I2,I1)", {c, j})), value) != 0) continue;
      const std::size_t b = static_cast<std::size_t>(3 * (j - 1));
      runtime::read_format(kCardFormat, value, {t[b], v[b], t[b + 1], v[b + 1], t[b + 2], v[b + 2]});
      for (std::size_t i = b; i < b + 3; ++i) {
        // The first dash in each designator becomes a colon, so a stored " 2-3" is handled as the
        // range " 2:3".
        const std::size_t dash = t[i].find('-');
        if (dash != std::string::npos) t[i][dash] = ':';
      }
    }
  }
}

// Writes each constraint's cards, then the count record (n and the first nine card counts) and the
// continuation records, noting each key in written; every other key the stem can have is then
// deleted. With n 0 no count record is written, so it is deleted as well and redcnst later finds
// the set empty.
void wrtcnst(int unit, std::string key, const ConstraintSet& set) {
  std::set<std::string> written;
  auto put = [&](const std::string& k, const std::string& v) {
    runtime::writexp(unit, k, v);
    written.insert(k);
  };
  const int n = set.n;
  for (int c = 1; c <= n; ++c) {
    const int t = term_count(set, c);
    const auto& d = set.terms[static_cast<std::size_t>(c - 1)];
    const auto& v = set.values[static_cast<std::size_t>(c - 1)];
    for (int j = 1; j <= (t - 1) / 3 + 1; ++j) {
      std::vector<runtime::OutItem> items;
      for (int i = 3 * (j - 1); i < std::min(3 * j, t); ++i) {
        items.emplace_back(d[static_cast<std::size_t>(i)]);
        items.emplace_back(v[static_cast<std::size_t>(i)]);
      }
      put(with_tail(key, fmt("(I2,I1)", {c, j})), fmt(runtime::Format::cached(kCardFormat), items));
    }
  }
  if (n > 0) {
    // The list starts with n, the first I5 of the (10I5) record, which redcnst reads as (I5) and
    // then (5X,9I5).
    std::vector<runtime::OutItem> items{n};
    for (int c = 1; c <= std::min(n, 9); ++c) items.emplace_back(card_count(set, c));
    put(with_tail(key, "   "), fmt(runtime::Format::cached("(10I5)"), items));
  }
  if (n > 9) {
    for (int k = 1; k <= (n - 10) / 10 + 1; ++k) {
      std::vector<runtime::OutItem> items;
      for (int c = 10 * k; c <= std::min(10 * k + 9, n); ++c) items.emplace_back(card_count(set, c));
      // (2X,I1) gives the same 3-character tail as redcnst's (I3) for k 1..9.
      put(with_tail(key, fmt("(2X,I1)", {k})), fmt(runtime::Format::cached("(10I5)"), items));
    }
  }
  // Records of deleted constraints, surplus cards and continuation records, and the count record when
  // none are left: a deleted constraint must not come back on the next load.
  for (const std::string& k : all_keys(key)) {
    if (written.count(k) != 0) continue;
    std::string del = "DELETE";
    runtime::readexp(unit, k, del);
  }
}

// Prints each constraint labelled with the key stem and its number, three terms per line. The
// colon in the format stops output once the terms run out, and further terms go on lines indented
// 13 columns.
void lstcnst(std::string_view key, const ConstraintSet& set) {
  std::string label(key.substr(0, std::min<std::size_t>(9, key.size())));
  label.resize(9, ' ');
  label += ' ';
  for (int c = 1; c <= set.n; ++c) {
    const int t = term_count(set, c);
    std::vector<runtime::OutItem> items{label, c};
    for (int i = 0; i < t; ++i) {
      items.emplace_back(set.terms[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(i)]);
      items.emplace_back(set.values[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(i)]);
    }
    write_unit(kUnitOut, runtime::Format::cached("(1X,A,I2,3(A,1X,F8.4),:,/,(13X,3(A,1X,F8.4),:))"), items);
  }
}

// Appends a constraint after the last; mode and other_name are not used. Each term takes a
// histogram designator and a value, until a blank answer, the term limit, or ALL, which ends the
// constraint after its value. A blank answer to the first term leaves the new constraint with no
// terms.
void inscnst(int /*mode*/, ConstraintSet& set, std::string_view /*other_name*/) {
  if (set.n >= kMaxConstraints) return;
  ++set.n;
  const int c = set.n;
  set.clear(c);
  auto& d = set.terms[static_cast<std::size_t>(c - 1)];
  auto& v = set.values[static_cast<std::size_t>(c - 1)];
  for (int j = 0; j < kTermsPerConstraint; ++j) {
    int flag = 1;
    std::string answer;
    int length = 0;
    for (;;) {
      answer.assign(6, ' ');
      runtime::redtrmc("Enter histogram and constraint value(<CR> to terminate)", flag, answer);
      runtime::upcase(answer);
      const std::size_t b = answer.find(' ');
      // The answer runs up to its first blank, within 6 characters.
      length = b == std::string::npos ? 6 : static_cast<int>(b);
      if (length == 0) return;
      const std::string_view text(answer.data(), static_cast<std::size_t>(length));
      bool ok = false;
      // Accepted answers are ALL, a range n:m of at most 5 characters with both numbers in 1..99,
      // or a single number of at most 2 characters; 12:3 passes and 123 fails the length check. A
      // rejected answer is asked again with flag 0.
      if (text == "ALL") {
        ok = true;
      } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        ok = length < 6 && histogram_number(text.substr(0, colon)) > 0 &&
             histogram_number(text.substr(colon + 1)) > 0;
      } else {
        ok = length <= 2 && histogram_number(text) > 0;
      }
      if (ok) break;
      flag = 0;
    }
    // Stored with a leading blank in a 12-character field, such as " 2:3", the width that
    // kCardFormat writes.
    std::string designator = " " + answer.substr(0, static_cast<std::size_t>(length));
    designator.resize(12, ' ');
    d[static_cast<std::size_t>(j)] = designator;
    runtime::redtrmr("Enter constraint value", 1, v[static_cast<std::size_t>(j)]);
    if (answer.compare(0, 3, "ALL") == 0 && length == 3) return;
  }
}

// Clears the chosen range, shifts the remaining constraints down over the gaps and clears the
// vacated tail; with n 5, deleting 2:3 turns 1, 4, 5 into 1, 2, 3. Compaction drops every
// constraint whose first term is blank, while the message counts only the chosen range.
void delcnst(ConstraintSet& set) {
  std::string answer(8, ' ');
  runtime::redtrmc("Enter parameter constraints to be deleted", 1, answer);
  runtime::upcase(answer);
  int first = 0, last = 0;
  if (readseq(answer, set.n, first, last) != 0) {
    say(" Constraints not found - none deleted");
    return;
  }
  for (int c = first; c <= last; ++c) set.clear(c);
  int kept = 0;
  for (int c = 1; c <= set.n; ++c) {
    if (blank(set.terms[static_cast<std::size_t>(c - 1)][0])) continue;
    ++kept;
    if (kept != c) {
      set.terms[static_cast<std::size_t>(kept - 1)] = set.terms[static_cast<std::size_t>(c - 1)];
      set.values[static_cast<std::size_t>(kept - 1)] = set.values[static_cast<std::size_t>(c - 1)];
    }
  }
  for (int c = kept + 1; c <= set.n; ++c) set.clear(c);
  set.n = kept;
  write_unit(kUnitOut, "(I3,A)",
             {last - first + 1, " constraints deleted - remaining constraints renumbered"});
}

void cnstex(int /*mode*/) {
  for (const char* line :
       {" Examples of legal constraints", "  ALL 1.0 - to constrain all histograms to have the same values",
        "           of this coefficient", "  2:3 1.0 - to constrain histograms 2 and 3 to have",
        "           the same values of this coefficient", "  1 1.0 2 1.0 - is equivalent to 1:2 1.0",
        " Deletion of constraints is either one at a time", "   or all at once if ALL - is given as answer",
        "   Warning --- Constraint nos. change on deletions", "",
        "  Currently no checks are made to ensure that you got it right"}) {
    say(line);
  }
}

// Parses the first word of text as ALL (1..max), n:m or n, returning 0 when the range lies within
// 1..max and 1 otherwise. first and last are left untouched when text is empty or starts with a
// blank. ALL with max 0 still returns 0, with first 1 and last 0, a range that selects nothing.
int readseq(std::string_view text, int max, int& first, int& last) {
  if (text.empty()) return 1;
  const std::size_t b = text.find(' ');
  const std::size_t length = b == std::string_view::npos ? text.size() : b;
  if (length == 0) return 1;
  first = last = 0;
  const std::string_view t = text.substr(0, length);
  if (t == "ALL") {
    first = 1;
    last = max;
    return 0;
  }
  auto read_int = [](std::string_view s, int& v) {
    if (s.empty()) return false;
    return runtime::read_format("(I" + std::to_string(s.size()) + ")", s, {v}) == 0;
  };
  if (const std::size_t p = t.find(':'); p != std::string_view::npos) {
    if (!read_int(t.substr(0, p), first) || first < 1 || first > max) return 1;
    if (!read_int(t.substr(p + 1), last)) return 1;
    // The upper bound must also lie in first..max, so 3:2, or 2:9 with max 5, returns 1.
    return first <= last && last <= max && last >= 1 ? 0 : 1;
  }
  if (!read_int(t, first) || first < 1 || first > max) return 1;
  last = first;
  return 0;
}

// The key stem is LEQV followed by the first four characters of code; the histogram count and
// types are not used. The menu starts with a listing and no prompt. The first prompt after
// reset_constraint_state, and the prompt after help, use flag 0. Edits stay in memory until X
// writes the set back, and X is the only way out.
void edtcnhst(int unit, int /*histogram_count*/, std::span<const std::string> /*types*/,
              std::string_view code, std::string_view name) {
  std::string key = "LEQV " + std::string(code.substr(0, std::min<std::size_t>(4, code.size())));
  key.resize(12, ' ');
  ConstraintSet set;
  redcnst(unit, key, set);
  char command = 'L';
  bool ask = false;
  int flag = 1;
  for (;;) {
    if (ask) {
      std::string answer(1, ' ');
      if (g_first_prompt) flag = 0;
      g_first_prompt = false;
      runtime::redtrmc("Enter " + std::string(name) + " constraint option desired (<?>,D,H,I,L,X)", flag,
                       answer);
      runtime::upcase(answer);
      command = answer[0];
      flag = 1;
    }
    ask = true;
    switch (command) {
      case 'L':
        if (set.n > 0)
          lstcnst(key, set);
        else
          say(" There are no constraints for " + std::string(name) + " coefficients");
        break;
      case 'I':
        if (set.n >= kMaxConstraints)
          say(" No more constraints of this type can be used");
        else
          inscnst(0, set, "");
        break;
      case 'D':
        delcnst(set);
        break;
      case 'H':
        cnstex(0);
        break;
      case 'X':
        wrtcnst(unit, key, set);
        return;
      case '?':
      case ' ':
        help(name);
        flag = 0;
        break;
      default:
        write_unit(kUnitOut, "(3A)", {" *** Illegal option - ", std::string(1, command), " - try again ***"});
        help(name);
        break;
    }
  }
}

}  // namespace scimport
