// The terminal dialogue: every question the suite asks goes through these readers.
//
// redtrml prints a message and reads one line (and records or replays macro files); redtrmc, redtrmi
// and redtrmr take one answer at a time from the current line, so that several answers can be typed on
// one line. The terminal is read on unit 5 and written on unit 6.
//
// Request flags of the token readers:
//   0  always read a new line (with its prompt) and take its first token;
//   1  take the next token of the current line, reading a new line when none is left;
//   2  take the next token of the current line; when none is left, give no answer and do not prompt
//      (redtrmc returns a blank answer, the numeric readers leave the value unchanged);
//  -1  (numeric readers) as 1, but a pending "/" is passed over.
//   3  (numeric readers) as 0, but a line without an answer (empty, or only a comment) keeps the value
//      and asks nothing more: the "<CR> for the default" prompts.
// With no line read yet every flag reads a new line.
//
// Answers: several on a line, separated by blanks, TABs or commas; a lone "," keeps a value; "/" keeps
// this and every later numeric value of the line; "!" starts a comment. A blank line at a numeric
// prompt asks again. Two ends of the terminal's input in one request, or one read of it that fails (" Cannot
// read the standard input: ..."), end the run through flgchk.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

inline constexpr int kTermLineLength = 255;

// The terminal input state shared by the token readers (and read directly by programs that scan the
// current line themselves).
struct Rtermdat {
  int position = 0;      // column where the next token search starts; 0 = no line read yet
  int token_length = 0;  // length of the last token, without its delimiter
  std::string line = std::string(kTermLineLength, ' ');   // the current input line
  std::string token = std::string(kTermLineLength, ' ');  // the last token and the character ending it
};
extern Rtermdat rtermdat;

// The state redtrml keeps between calls: where lines come from and where they are recorded.
struct MacroState {
  int input_unit = 5;                       // 5 = the terminal, another unit while a macro file is replayed
  int record_unit = 0;                      // 0 = not recording
  std::string file = std::string(80, ' ');  // the macro file name
};
MacroState& redtrml_state();

// Prints the message and reads one line into answer, cut or blank-padded to answer.size() (an empty
// answer is taken as 255 characters). The message is cut into lines at '|' (a '`' ends it); every part
// but the last is printed as a line, the last is the prompt: a blank, the part and " >", with no line
// end. Lines beginning with "@" are macro commands (@M record, @Q stop recording, @R replay); from the
// first "!" on a line is a comment and becomes blanks.
void redtrml(std::string_view message, std::string& answer);

// The next token as text, cut or blank-padded to answer.size(). A lone "," at the start of a newly
// typed line leaves the answer unchanged.
void redtrmc(std::string_view message, int flag, std::string& answer);
// The next token as an integer; asks again after text that is not one.
void redtrmi(std::string_view message, int flag, int& value);
// The next token as a real (sgflot); asks again after text that is not one, or that is beyond the range
// of a real (its value would be infinite or NaN).
void redtrmr(std::string_view message, int flag, float& value);
// redtrmr until lower <= value <= upper; bit 1 of limit_flags makes the lower test strict, bit 2 the
// upper one.
void redtrmrl(std::string_view message, int flag, float lower, float upper, int limit_flags, float& value);

// The next token of line from position (counted from 1): blanks and TABs are passed over; the token
// runs up to the next blank, TAB or ','. token := the token and its delimiter, blank-padded to
// token.size() (255 when empty on entry); length := the token's length without the delimiter;
// position := the delimiter's column + 1. Past the end of the line the token is empty (length 0).
void extract(std::string_view line, int& position, std::string& token, int& length);

// Letters a-z become A-Z.
void upcase(std::string& text);
// Each letter that is the other case of one of the key characters takes that key character
// (with "abcdmnR" glide letters come out in lower case and R in upper case).
void translate(std::string& text, std::string_view keys);

// Asks "Enter system command" and runs the answer through the system shell. Called when the person at
// the terminal answers "$" to a file prompt or a menu; nothing read from a file ever reaches it.
void vmsdcl();

}  // namespace runtime
