/*
 * Implements the terminal dialogue: redtrml prints a message and reads one line from the terminal
 * or from a replayed macro file, handles "@" macro commands, records the line and blanks out
 * comments. redtrmc, redtrmi and redtrmr cut that line into tokens with extract and keep their
 * place in the shared rtermdat, so a later request goes on along the same line. The numeric
 * readers share read_number and differ only in how they convert a token. Macro state lives in
 * g_macro, so a replay or a recording begun in one call goes on through every later call until the
 * file ends or @Q is typed. redtrmrl repeats redtrmr until the value lies within its bounds.
 */
#include "runtime/dialogue/dialogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/fio.h"
#include "runtime/numparse.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace runtime {

Rtermdat rtermdat;

namespace {

// Shared by every redtrml call: input_unit decides where the next line comes from, and a nonzero
// record_unit makes each answer line get copied into the macro file.
MacroState g_macro;

constexpr std::string_view kBell = "\a";
constexpr std::size_t kPromptLength = 132;
// Starting unit numbers handed to getunit for a file being recorded and a file being replayed.
constexpr int kFirstRecordUnit = 40;
constexpr int kFirstReplayUnit = 30;

// Trailing blanks cut, at least one character kept.
std::string_view trimmed_keep_one(std::string_view s) {
  std::size_t n = s.size();
  while (n > 1 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view trimmed(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Blank-pads or cuts text to exactly length characters, so an answer keeps the size its caller
// gave it.
void fit(std::string& text, std::size_t length) {
  text.resize(length, ' ');
}

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

void show_prompt(std::string_view prompt) {
  // The "$" edit leaves the cursor after " >", so the answer is typed on the prompt's own line.
  write_unit(kUnitOut, "(3A,$)", {" ", prompt, " >"});
}

// Reads one line with (A) into a text of the given length.
int read_text(int unit, std::string& text, std::size_t length) {
  // The buffer is reset to blanks first, so a short line leaves no characters from the previous
  // read.
  text.assign(length, ' ');
  return read_unit(unit, "(A)", {text});
}

// A replayed macro file has run out: back to the terminal.
void end_replay() {
  units().close(g_macro.input_unit);
  g_macro.input_unit = kUnitIn;
  say(" The macro file is empty, reading from the terminal is resumed.");
}

void ask_macro_name(std::string& name) {
  write_unit(kUnitOut, "(A,$)", {" Enter the name of your macro file: "});
  const int unit = g_macro.input_unit;
  const int st = read_text(unit, name, 80);
  // On a failed read from a replayed file, the replay ends and the name is emptied, so that
  // callers see that no name was given.
  if (st != kIoOk) {
    if (unit == kUnitIn) flgchk(st, kUnitIn);
    end_replay();
    name.clear();
  }
}

void macro_help() {
  const std::string dashes(80, '-');
  write_unit(kUnitOut, "(/,8(A,/))",
             {dashes, " The commands for creating and reading a macro file are:",
              "  @M - Create a macro file", "       The name of a file to hold the macro will be requested",
              "  @Q - Terminate the macro file", "  @R - Open and read a Macro file",
              "       The name of the file containing the macro will be requested", dashes});
}

void start_recording() {
  if (g_macro.record_unit != 0) {
    write_unit(kUnitOut, "(2A)", {" You are already writing a macro to", g_macro.file});
    return;
  }
  std::string name;
  ask_macro_name(name);
  // Recording starts only after the unit has opened with status NEW, so an existing file of that
  // name is not reused.
  if (name.empty()) return;  // the replayed file that held the name ran out
  int unit = kFirstRecordUnit;
  getunit(unit);
  OpenOptions o;
  o.file = name;
  o.status = "NEW";
  o.action = Action::write;
  const int st = units().open(unit, o);
  if (st != kIoOk) flgchk(st, unit);
  g_macro.record_unit = unit;
  g_macro.file = name;
}

void stop_recording() {
  if (g_macro.record_unit == 0) {
    write_unit(kUnitOut, "(2A)", {" You are NOT writing to a macro file!", kBell});
    return;
  }
  units().close(g_macro.record_unit);
  g_macro.record_unit = 0;
}

void start_replay() {
  for (;;) {
    std::string name;
    ask_macro_name(name);
    // Only the first four characters are compared, case-blind, so "quit" and "Quitting" both
    // return to the terminal.
    std::string word = name.substr(0, 4);
    upcase(word);
    if (word == "QUIT") {
      say(" Commands will be read from the terminal");
      return;
    }
    int unit = kFirstReplayUnit;
    getunit(unit);
    OpenOptions o;
    o.file = name;
    o.status = "OLD";
    o.action = Action::read;
    const int error = units().open(unit, o);
    if (error == kIoOk) {
      g_macro.input_unit = unit;
      write_unit(kUnitOut, "(2A)", {" The commands will be read from ", trimmed(name)});
      return;
    }
    // A file that is there but cannot be read (a folder, no permission) is named with the reason, not
    // called missing.
    if (error == ENOENT || !name_io_failure(error)) {
      write_unit(kUnitOut, "(5A)",
                 {" File NOT found!!", kBell, " Enter ", "\"QUIT\"", " to resume terminal input"});
    } else {
      write_unit(kUnitOut, "(4A)", {kBell, " Enter ", "\"QUIT\"", " to resume terminal input"});
    }
  }
}

void macro_command(std::string_view line) {
  std::string command(line.substr(0, 2));
  upcase(command);
  if (command == "@M") {
    start_recording();
  } else if (command == "@Q") {
    stop_recording();
  } else if (command == "@R" && g_macro.input_unit == kUnitIn) {
    start_replay();
  } else {
    macro_help();
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

// A token ending in "/" gives the "/" back to the line, so that the next request sees it.
void put_back_slash() {
  Rtermdat& r = rtermdat;
  // Example: on a line "5/", the token "5/" starts at column 1 with length 2 and position 4; this
  // step sets position to 2 and length to 1, so the next extract returns "/".
  if (r.token_length > 1 && r.token[r.token_length - 1] == '/') {
    r.position -= 2;
    r.token_length -= 1;
  }
}

void read_new_line(std::string_view message) {
  // The line is sized to 255 before the read because redtrml takes the answer's size as the read
  // length.
  rtermdat.line.resize(kTermLineLength, ' ');
  redtrml(message, rtermdat.line);
  rtermdat.position = 1;
}

std::string_view token_text() {
  return std::string_view(rtermdat.token).substr(0, static_cast<std::size_t>(rtermdat.token_length));
}

// The numeric readers: convert returns false when the token is not a number.
template <class T, class Convert>
void read_number(std::string_view message, int flag, T& value, Convert convert) {
  Rtermdat& r = rtermdat;
  const bool blank_keeps = flag == 3;  // a fresh line without an answer keeps the value
  int f = blank_keeps ? 0 : flag;
  for (;;) {
    const T old = value;
    // Resetting token to blanks clears any pending "/", so a freshly read line is scanned from its
    // start.
    if (f == 0 || r.position == 0) {
      read_new_line(message);
      r.token.assign(kTermLineLength, ' ');
      r.token_length = 0;
    }
    // A pending "/" is seen again by every later request of the line, except one with flag -1.
    if (!(r.token[0] == '/' && f != -1)) extract(r.line, r.position, r.token, r.token_length);
    if (r.token_length > 0 && r.token[0] != '!') {
      // A "/" ends the request and leaves value as it was.
      if (r.token[0] == '/') return;
      put_back_slash();
      if (convert(token_text(), old, value)) return;
      // A bad token restores the old value and forces a new line, so the rest of the faulty line
      // is dropped.
      value = old;
      f = 0;
      write_unit(kUnitOut, "(2A,/,1X,A)", {" Error in the string: ", kBell, token_text()});
      continue;
    }
    // An empty token whose first character is "," is a lone comma, and the value is kept. A "!"
    // comment also reaches this point; it ends the request only for flag 2 or 3.
    if (r.token[0] == ',' || f == 2 || blank_keeps) return;
    f = 0;  // nothing left on the line (or a blank line): ask again
  }
}

}  // namespace

MacroState& redtrml_state() {
  return g_macro;
}

void redtrml(std::string_view message, std::string& answer) {
  // The read length follows the caller's answer size, so answer comes back the same size, or 255
  // when it was empty.
  const std::size_t length = answer.empty() ? kTermLineLength : answer.size();
  std::string_view text = message;
  if (const std::size_t end = text.find('`'); end != std::string_view::npos) text = text.substr(0, end);
  std::size_t bar;
  // Example: "Title|Enter value" prints " Title" as a line and then the prompt " Enter value >".
  while ((bar = text.find('|')) != std::string_view::npos) {
    write_unit(kUnitOut, "(1X,A)", {text.substr(0, bar)});
    text.remove_prefix(bar + 1);
  }
  const std::string_view prompt = text.substr(0, kPromptLength);

  // The count is local to this call, so one end of terminal input is forgiven per request, not per
  // run.
  int failures = 0;
  std::string line;
  for (;;) {
    show_prompt(prompt);
    const int unit = g_macro.input_unit;
    const int st = read_text(unit, line, length);
    if (st != kIoOk) {
      // A terminal may be read again after an end of its input (once); a read that failed ends the run.
      if (unit != kUnitIn) {
        end_replay();
      } else if (st != kIoEnd || ++failures >= 2) {
        flgchk(st, kUnitIn);
      }
      continue;
    }
    // Macro commands are neither recorded nor returned; the prompt is shown again after them.
    if (line[0] == '@') {
      macro_command(line);
      continue;
    }
    if (g_macro.record_unit != 0) {
      // The line is recorded before its comment is blanked, so a replay sees the comments as
      // typed.
      const int w = write_unit(g_macro.record_unit, "(A)", {trimmed_keep_one(line)});
      if (w != kIoOk) flgchk(w, g_macro.record_unit);
    }
    // Lines taken from a macro file are echoed so the terminal shows each answer used.
    if (unit != kUnitIn) write_unit(kUnitOut, "(1X,A)", {trimmed_keep_one(line)});
    if (const std::size_t bang = line.find('!'); bang != std::string::npos) {
      std::fill(line.begin() + static_cast<std::ptrdiff_t>(bang), line.end(), ' ');
    }
    answer = line;
    return;
  }
}

void extract(std::string_view line, int& position, std::string& token, int& length) {
  const std::size_t size = token.empty() ? kTermLineLength : token.size();
  token.assign(size, ' ');
  length = 0;
  const int end = static_cast<int>(line.size());
  if (position < 1) position = 1;
  if (position > end) return;
  int p = position;
  while (p < end && is_space(line[p - 1])) ++p;
  const int start = p;
  int delimiter = start;
  while (delimiter <= end && !is_space(line[delimiter - 1]) && line[delimiter - 1] != ',') ++delimiter;
  // Without a delimiter the token runs to the end of the line, as if a blank followed it.
  const int last = std::min(delimiter, end);
  const std::string_view text = line.substr(start - 1, static_cast<std::size_t>(last - start + 1));
  token.replace(0, std::min(text.size(), size), text.substr(0, std::min(text.size(), size)));
  length = delimiter - start;
  position = delimiter + 1;
}

void redtrmc(std::string_view message, int flag, std::string& answer) {
  Rtermdat& r = rtermdat;
  int f = flag;
  for (;;) {
    if (f == 0 || r.position == 0) read_new_line(message);
    const int from = r.position;
    extract(r.line, r.position, r.token, r.token_length);
    if (r.token_length == 0) {
      // An empty token at the first column means a new line with no answer, which gives a blank
      // answer at once (a lone "," keeps it). Numeric readers instead ask again.
      if (from == 1 || f == 2) {
        if (r.token[0] != ',') answer.assign(answer.size(), ' ');
        return;
      }
      f = 0;  // the line is used up
      continue;
    }
    if (r.token[0] == '!') {
      if (f == 2) {
        answer.assign(answer.size(), ' ');
        return;
      }
      f = 0;
      continue;
    }
    // Unlike the numeric readers, a token "/" is returned as text here.
    put_back_slash();
    const std::size_t size = answer.size();
    answer = token_text();
    fit(answer, size);
    return;
  }
}

void redtrmi(std::string_view message, int flag, int& value) {
  read_number(message, flag, value, [](std::string_view token, int, int& v) {
    // The limit keeps the width within the two digits of I2.1. Example: "123" is read with the
    // format "(I3)".
    if (token.size() > 99) return false;
    const std::string format = fmt("(A,I2.1,A)", {"(I", static_cast<int>(token.size()), ")"});
    int got = 0;
    try {
      if (read_format(format, token, {got}) != kIoOk) return false;
    } catch (const FormatError&) {
      return false;
    }
    v = got;
    return true;
  });
}

void redtrmr(std::string_view message, int flag, float& value) {
  read_number(message, flag, value, [](std::string_view token, float old, float& v) {
    int start = 1;
    int error = 0;
    const float got = sgflot(token, start, static_cast<int>(token.size()), 0, old, error);
    // A number beyond the range of a real (1E39, 0E50) is no answer: callers use it as a length, a
    // count or a bound, and infinity or NaN would pass every range test they make.
    if (error != 0 || !std::isfinite(got)) return false;
    v = got;
    return true;
  });
}

void redtrmrl(std::string_view message, int flag, float lower, float upper, int limit_flags, float& value) {
  int f = flag;
  for (;;) {
    redtrmr(message, f, value);
    const bool low_ok = (limit_flags & 1) != 0 ? value > lower : value >= lower;
    const bool high_ok = (limit_flags & 2) != 0 ? value < upper : value <= upper;
    if (!low_ok) write_unit(kUnitOut, "(A,F6.3,A)", {" Value", value, " too small"});
    if (!high_ok) write_unit(kUnitOut, "(A,F6.3,A)", {" Value", value, " too large"});
    if (low_ok && high_ok) return;
    // A value out of range forces a new line, so later tokens on the rejected line are not used.
    f = 0;
  }
}

void upcase(std::string& text) {
  for (char& c : text) {
    // Only ASCII a to z are changed; other characters are left as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

void translate(std::string& text, std::string_view keys) {
  for (char& c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
    for (const char k : keys) {
      const bool letter = (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z');
      // A difference of 32 between two letters is only possible between the two cases of the same
      // letter. When keys hold both cases, the one later in keys wins: with "aA" every a or A ends
      // as A.
      if (letter && std::abs(static_cast<int>(c) - static_cast<int>(k)) == 32) c = k;
    }
  }
}

void vmsdcl() {
  std::string command(80, ' ');
  redtrml("Enter system command", command);
  const std::string line(trimmed(command));
  if (line.empty()) return;
  // Pending output is flushed so that it appears before anything the command prints; the command's
  // exit status is not used.
  units().flush_all();
  [[maybe_unused]] const int status = std::system(line.c_str());
}

}  // namespace runtime
