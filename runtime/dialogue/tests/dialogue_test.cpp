// The terminal readers on scripted input: values returned and text written, request by request.
#include "runtime/dialogue/dialogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <variant>
#include <vector>

#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using runtime::redtrmc;
using runtime::redtrmi;
using runtime::redtrmr;
using testsupport::Terminal;

// One request: its reader, flag and the value the caller holds before it.
struct Text {
  // Flags as the cases use them: 0 prompts for a new line, 1 takes the next value on the line or
  // asks again, 2 takes it only when one is left, 3 keeps the value on an empty or comment line,
  // and -1 passes over a pending slash.
  int flag;
  std::string before;
};
struct Int {
  int flag;
  int before;
};
struct Real {
  int flag;
  float before;
};
using Request = std::variant<Text, Int, Real>;

// The value a request returns, as text: a text answer without its trailing blanks, an integer in
// decimal, a real to six significant digits.
std::string run_request(const std::string& message, const Request& r) {
  char buffer[40];
  if (const auto* t = std::get_if<Text>(&r)) {
    // The answer buffer is 20 characters, the caller's value padded with blanks; the reader must
    // keep that length, as the check after the call requires.
    std::string answer = t->before;
    answer.resize(20, ' ');
    redtrmc(message, t->flag, answer);
    EXPECT_EQ(answer.size(), 20u);
    // Trailing blanks are cut. For an all-blank answer find_last_not_of gives npos, and npos + 1
    // wraps to 0, so the result is empty.
    return answer.substr(0, answer.find_last_not_of(' ') + 1);
  }
  if (const auto* i = std::get_if<Int>(&r)) {
    int v = i->before;
    redtrmi(message, i->flag, v);
    return std::to_string(v);
  }
  float v = std::get<Real>(r).before;
  redtrmr(message, std::get<Real>(r).flag, v);
  // %.6g prints 10 as "10", -2000 as "-2000" and 0.0015 as "0.0015", the forms the expected values
  // use.
  std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(v));
  return buffer;
}

// what labels the case in failure messages; input is the whole scripted terminal input; requests
// run in order on one terminal; values are their results in run_request's text form; written is
// everything the terminal shows.
struct Case {
  const char* what;
  std::string input;
  std::vector<Request> requests;
  std::vector<std::string> values;
  std::string written;
};

TEST(Dialogue, RequestsOnScriptedInput) {
  // One prompt is written for each line read, so a case's written text repeats p once for each
  // line its requests take.
  const std::string p = " Q >";  // the prompt of the message "Q"
  // In the flag-3 case the first two requests keep 10 and 4 on the empty and comment lines, the
  // third takes 2.5 and leaves 7 for the integer, and the last meets "x", reports it and keeps 6
  // on the final empty line: five lines, five prompts. In the range case 0E50 is refused too, and
  // only the first bad token of a line is shown, since -1e40 is dropped with its line.
  const std::vector<Case> cases = {
      {"three answers on one line, one prompt",
       "1 2 3\n",
       {Int{0, 0}, Int{1, 0}, Int{1, 0}},
       {"1", "2", "3"},
       p},
      {"TABs and commas separate", "4\t5,6\n", {Int{0, 0}, Int{1, 0}, Int{1, 0}}, {"4", "5", "6"}, p},
      {"a slash keeps this and every later value; flag -1 passes over it",
       "5/\n4\n",
       {Int{0, 0}, Int{1, 7}, Int{2, 8}, Real{1, 2.5f}, Int{-1, 9}},
       {"5", "7", "8", "2.5", "4"},
       p + p},
      {"a lone comma keeps the value", ",\n", {Int{0, 3}}, {"3"}, p},
      {"flag 3: an empty or comment line keeps the value, a number replaces it, a bad one asks again",
       "\n! none\n2.5 7\nx\n\n",
       {Real{3, 10.0f}, Real{3, 4.0f}, Real{3, 1.0f}, Int{1, 0}, Real{3, 6.0f}},
       {"10", "4", "2.5", "7", "6"},
       p + p + p + p + " Error in the string: \a\n x\n" + p},
      {"an empty field keeps the value anywhere on the line",
       "1,,3\n",
       {Int{0, 0}, Int{1, 9}, Int{1, 0}},
       {"1", "9", "3"},
       p},
      {"a blank line at a numeric prompt asks again", "\n7\n", {Int{0, 3}}, {"7"}, p + p},
      {"a comment line counts as empty",
       "! only a comment\n8 ! eight\n",
       {Int{0, 3}, Int{2, 4}},
       {"8", "4"},
       p + p},
      {"a line used up asks again with flag 1", "1\n2\n", {Int{0, 0}, Int{1, 0}}, {"1", "2"}, p + p},
      {"flag 2 with nothing left neither asks nor changes",
       "1\n",
       {Int{0, 0}, Int{2, 5}, Real{2, 1.5f}, Text{2, "x"}},
       {"1", "5", "1.5", ""},
       p},
      {"a bad integer prints the token and asks again",
       "12x 3\n4\n",
       {Int{0, 6}},
       {"4"},
       p + " Error in the string: \a\n 12x\n" + p},
      {"a bad real likewise",
       "1.5/2\n0.5\n",
       {Real{0, 1.0f}},
       {"0.5"},
       p + " Error in the string: \a\n 1.5/2\n" + p},
      {"a real beyond the range of a real is refused like a bad one",
       "1E39\n0E50 -1e40\n2\n",
       {Real{0, 1.0f}},
       {"2"},
       p + " Error in the string: \a\n 1E39\n" + p + " Error in the string: \a\n 0E50\n" + p},
      {"reals in every form",
       "1.5 S30 1/4 -2E3 1.5-3\n",
       {Real{0, 0}, Real{1, 0}, Real{1, 0}, Real{1, 0}, Real{1, 0}},
       {"1.5", "0.5", "0.25", "-2000", "0.0015"},
       p},
      {"an empty line gives a blank text", "\n", {Text{0, "abc"}}, {""}, p},
      {"a lone comma keeps the text", ",\n", {Text{0, "abc"}}, {"abc"}, p},
      {"text is not upper-cased", "Hello World\n", {Text{0, ""}, Text{1, ""}}, {"Hello", "World"}, p},
      {"an empty field later on a line asks for a new line",
       "A,,B\nC\n",
       {Text{1, ""}, Text{1, "z"}},
       {"A", "C"},
       p + p},
      {"a text ending in a slash leaves the slash pending",
       "ab/\n",
       {Text{0, ""}, Int{1, 4}, Int{2, 5}},
       {"ab", "4", "5"},
       p},
      {"the slash given back is the next text", "ab/\n", {Text{0, ""}, Text{1, ""}}, {"ab", "/"}, p},
      {"text then numbers on one line",
       "abc 3 2.5\n",
       {Text{0, ""}, Int{1, 0}, Real{1, 0}},
       {"abc", "3", "2.5"},
       p},
      {"an unknown macro command prints the help and asks again",
       "@x\n3\n",
       {Int{0, 0}},
       {"3"},
       p + "\n" + std::string(80, '-') +
           "\n The commands for creating and reading a macro file are:\n  @M - Create a macro file\n"
           "       The name of a file to hold the macro will be requested\n  @Q - Terminate the macro file\n"
           "  @R - Open and read a Macro file\n"
           "       The name of the file containing the macro will be requested\n" +
           std::string(80, '-') + "\n\n" + p},
      {"@Q without a recording",
       "@Q\n1\n",
       {Int{0, 0}},
       {"1"},
       p + " You are NOT writing to a macro file!\a\n" + p},
  };
  for (const Case& c : cases) {
    Terminal term(c.input);
    std::vector<std::string> got;
    try {
      for (const Request& r : c.requests) got.push_back(run_request("Q", r));
    } catch (const runtime::Stop& s) {
      ADD_FAILURE() << c.what << ": stopped after " << got.size() << " answers";
    }
    EXPECT_EQ(got, c.values) << c.what;
    EXPECT_EQ(term.output(), c.written) << c.what;
  }
}

TEST(Dialogue, MessageLinesAndPrompt) {
  Terminal term("x\n");
  std::string answer(10, ' ');
  // '|' splits the message into lines, the empty part between the two bars shows as a line of one
  // blank, the text after the backquote is not shown, and only the last line carries the prompt.
  // The 10-character answer comes back padded with blanks.
  runtime::redtrml("First line||Last part`not shown", answer);
  EXPECT_EQ(answer, std::string("x").append(9, ' '));
  EXPECT_EQ(term.output(), " First line\n \n Last part >");
}

TEST(Dialogue, ChoiceWithADefault) {
  // A blank answer to a choice leaves the answer blank: the caller takes the default in angle brackets.
  Terminal term("\ny\n");
  std::string answer(1, 'N');
  redtrmc("Do you wish to create it (Y/<N>)?", 0, answer);
  // The one-character answer becomes a single blank rather than keeping the 'N' it held.
  EXPECT_EQ(answer, " ");
  redtrmc("Do you wish to create it (Y/<N>)?", 0, answer);
  EXPECT_EQ(answer, "y");
  EXPECT_EQ(term.output(), " Do you wish to create it (Y/<N>)? > Do you wish to create it (Y/<N>)? >");
}

TEST(Dialogue, LongLineIsCutToTheAnswerLength) {
  // The answer is cut to the buffer's 255 characters; the rest of the word and the " 1" after it
  // do not widen it.
  Terminal term(std::string(300, 'a') + " 1\n");
  std::string answer(255, ' ');
  runtime::redtrml("Q", answer);
  EXPECT_EQ(answer, std::string(255, 'a'));
}

TEST(Dialogue, RangeCheckedReal) {
  struct RangeCase {
    std::string input;
    // Chooses which bounds refuse themselves, as the cases show: with 0 the value 0 is accepted, 1
    // refuses the lower bound 0, and 2 refuses the upper bound 1.
    int limits;
    float start;
    float want;
    std::string written;
  };
  const std::string p = " Q >";
  // A refused value is shown in six columns with three decimals, so "-1.000" joins "Value" with no
  // blank. After a refusal the rest of the line, the 0.5 after -1, is dropped and a new line is
  // read.
  const std::vector<RangeCase> cases = {
      {"5\n0.5\n", 0, 0.0f, 0.5f, p + " Value 5.000 too large\n" + p},
      {"0\n1\n", 0, 9.0f, 0.0f, p},
      {"0\n1\n", 1, 9.0f, 1.0f, p + " Value 0.000 too small\n" + p},
      {"1\n0.25\n", 2, 9.0f, 0.25f, p + " Value 1.000 too large\n" + p},
      {"-1 0.5\n0.75\n", 0, 9.0f, 0.75f, p + " Value-1.000 too small\n" + p},
  };
  for (const RangeCase& c : cases) {
    Terminal term(c.input);
    float v = c.start;
    runtime::redtrmrl("Q", 0, 0.0f, 1.0f, c.limits, v);
    EXPECT_FLOAT_EQ(v, c.want) << c.input;
    EXPECT_EQ(term.output(), c.written) << c.input;
  }
}

TEST(Dialogue, SecondEndOfFileInOneRequestEndsTheRun) {
  struct EofCase {
    std::string input;
    int requests;  // integer requests with flag 1 before the one that meets the end
    std::string written;
  };
  const std::string p = " Q >";
  const std::string flg =
      " Input/output error #  -1 on unit  5\n The answers ended before the run was complete\n";
  // The first end of input in a request asks again and the second stops the run. With "1 2" the
  // two requests take both values, and the third prompts, meets the end, prompts again and stops:
  // three prompts. The two blank lines each prompt again before the two ends: four prompts.
  for (const EofCase& c : {EofCase{"", 0, p + p + flg}, EofCase{"1 2\n", 2, p + p + p + flg},
                           EofCase{"\n\n", 0, p + p + p + p + flg}}) {
    Terminal term(c.input);
    int v = 0;
    for (int i = 0; i < c.requests; ++i) redtrmi("Q", 1, v);
    try {
      redtrmi("Q", 1, v);
      ADD_FAILURE() << "no stop for input " << c.input;
    } catch (const runtime::Stop& s) {
      // The run ends with status 1 and no stop text; the two message lines appear only on the
      // terminal.
      EXPECT_EQ(s.status(), 1);
      EXPECT_EQ(s.text(), "");
    }
    EXPECT_EQ(term.output(), c.written);
  }
}

// Every reader that asks again after a refusal reads a new line for it: a pending "/" or "," (which
// return at once, keeping the value) never makes it spin, and the end of the input ends the run.
TEST(Dialogue, AskAgainLoopsConsumeInputToTheEnd) {
  struct LoopCase {
    const char* what;
    std::string input;
    std::function<void()> ask;
  };
  const std::vector<LoopCase> cases = {
      {"range-checked real, pending slash", "7/\n/\n,\n", [] {
         float v = 5.0f;
         runtime::redtrmr("Q", 0, v);
         runtime::redtrmrl("Q", 1, 0.0f, 1.0f, 0, v);
       }},
      {"range-checked real, lone comma", ",\n,\n", [] {
         float v = 5.0f;
         runtime::redtrmrl("Q", 0, 0.0f, 1.0f, 0, v);
       }},
      {"histogram number, pending slash", "9/\n/\n", [] {
         int v = 0;
         runtime::redtrmi("Q", 0, v);
         // The slash keeps 9, set here as the last answer, and newhst refuses it on every line.
         runtime::newhst_last_answer() = 9;
         int h = 0;
         runtime::newhst(3, {}, h);
       }},
      {"phase number, pending slash", "9/\n/\n,\n", [] {
         int v = 0;
         runtime::redtrmi("Q", 0, v);
         // Only the first two phase flags are set; the slash keeps phase 9, which is refused on
         // every line.
         runtime::PhaseFlags flags{};
         flags[0] = 1;
         flags[1] = 1;
         int phase = 9;
         runtime::newphas(flags, phase);
       }},
  };
  for (const LoopCase& c : cases) {
    Terminal term(c.input);
    try {
      c.ask();
      ADD_FAILURE() << c.what << ": an answer was taken";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1) << c.what;
    }
  }
  // newhst_last_answer outlives the test, so it is set back to 0 before later tests run.
  runtime::newhst_last_answer() = 0;
}

TEST(Dialogue, Extract) {
  struct ExtractCase {
    std::string line;
    int position;
    std::string token;  // with its delimiter, trailing blanks cut
    int length;
    int after;
  };
  // Positions are 1-based and after points past the delimiter: in "  ab cd" the token spans 3-4
  // and the blank at 5 ends it, so after is 6. A token reaching the end behaves as if a blank
  // followed ("abc" gives 5), a start past the end leaves the position as it is, and a comma or
  // TAB delimiter stays in the token but not in its length.
  const std::vector<ExtractCase> cases = {
      {"  ab cd", 1, "ab", 2, 6}, {"ab,cd", 1, "ab,", 2, 4}, {"ab,cd", 3, ",", 0, 4},
      {"\tx\ty", 1, "x\t", 1, 4}, {"abc", 1, "abc", 3, 5},   {"abc", 4, "", 0, 4},
      {"a   ", 2, "", 0, 5},
  };
  for (const ExtractCase& c : cases) {
    // Filled with '?' so the checks show that extract overwrites all 255 characters, padding with
    // blanks, without changing the length.
    std::string token(255, '?');
    int position = c.position;
    int length = -1;
    runtime::extract(c.line, position, token, length);
    ASSERT_EQ(token.size(), 255u);
    EXPECT_EQ(token.substr(0, token.find_last_not_of(' ') + 1), c.token) << c.line;
    EXPECT_EQ(length, c.length) << c.line;
    EXPECT_EQ(position, c.after) << c.line;
  }
}

TEST(Dialogue, UpcaseAndTranslate) {
  std::string s = "p 21/c 1.5 Abz";
  runtime::upcase(s);
  EXPECT_EQ(s, "P 21/C 1.5 ABZ");
  struct TrCase {
    std::string text, keys, want;
  };
  // The keys name letters to force into their case: the lower-case keys lower C, M and D, and the
  // upper-case R raises r. Letters not among the keys keep their case, and a key of "!" changes
  // nothing.
  for (const TrCase& c : {TrCase{"P 21/C", "abcdmnR", "P 21/c"}, TrCase{"r -3 M", "abcdmnR", "R -3 m"},
                          TrCase{"F D D D", "abcdmnR", "F d d d"}, TrCase{"A!a", "!", "A!a"}}) {
    std::string t = c.text;
    runtime::translate(t, c.keys);
    EXPECT_EQ(t, c.want) << c.text;
  }
}

TEST(Macro, RecordKeepsCommentsAndTrailingBlanksAreCut) {
  testsupport::ScratchDir dir;
  // @m in lower case starts recording and the next line names the file; every later line read is
  // written to it until @Q, which is not written, and the 7 after it comes from the terminal
  // alone.
  Terminal term("@m\nmac.txt\n1 2   \n5 ! five\n@Q\n7\n");
  int a = 0, b = 0, c = 0, d = 0;
  redtrmi("Q", 0, a);
  redtrmi("Q", 1, b);
  redtrmi("Q", 0, c);
  redtrmi("Q", 0, d);
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({1, 2, 5, 7}));
  // The trailing blanks of "1 2   " are cut in the file, while the comment on "5 ! five" is kept.
  EXPECT_EQ(testsupport::read_file(dir.path() / "mac.txt"), "1 2\n5 ! five\n");
  // Four prompts follow the name question: for "1 2" (b takes 2 from the same line), for "5", for
  // "@Q" and for "7".
  EXPECT_EQ(term.output(), " Q > Enter the name of your macro file:  Q > Q > Q > Q >");
}

TEST(Macro, AlreadyRecordingAndExistingFile) {
  testsupport::ScratchDir dir;
  {
    Terminal term("@M\nm1\n@M\n3\n@Q\n");
    int v = 0;
    redtrmi("Q", 0, v);
    EXPECT_EQ(v, 3);
    // The second @M asks no name: it shows the file being recorded, padded to 80 characters, and
    // the request goes on to read 3.
    EXPECT_EQ(term.output(),
              " Q > Enter the name of your macro file:  Q > You are already writing a macro tom1" +
                  std::string(78, ' ') + "\n Q >");
  }
  testsupport::write_file(dir.path() / "old", "x\n");
  Terminal term("@M\nold\n");
  int v = 0;
  try {
    // An existing file is not taken for recording; the run stops with status 1 and the file keeps
    // its content.
    redtrmi("Q", 0, v);
    ADD_FAILURE() << "an existing macro file was accepted";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  EXPECT_EQ(testsupport::read_file(dir.path() / "old"), "x\n");
}

TEST(Macro, ReplayEchoesAndReturnsToTheTerminal) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir.path() / "mac.txt", "3 4\nabc\n");
  // A missing macro file is reported and the name asked again. Lines read from the macro are
  // echoed after their prompt, and at its end reading returns to the terminal for the 9.
  Terminal term("@r\nnope.txt\nmac.txt\n9\n");
  int a = 0, b = 0, c = 0;
  std::string t(8, ' ');
  redtrmi("Q", 0, a);
  redtrmi("Q", 1, b);
  redtrmc("Q", 0, t);
  redtrmi("Q", 0, c);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({3, 4, 9}));
  EXPECT_EQ(t, "abc     ");
  EXPECT_EQ(
      term.output(),
      " Q > Enter the name of your macro file:  File NOT found!!\a Enter \"QUIT\" to resume terminal input\n"
      " Enter the name of your macro file:  The commands will be read from mac.txt\n"
      " Q > 3 4\n Q > abc\n Q > The macro file is empty, reading from the terminal is resumed.\n Q >");
  // Once the macro is used up, the input unit is the terminal again.
  EXPECT_EQ(runtime::redtrml_state().input_unit, runtime::kUnitIn);
}

// A macro file that is there but cannot be read (a folder) is named with the reason, not called missing;
// the name is asked again.
TEST(Macro, ReplayOfAFileThatCannotBeReadNamesItAndAsksAgain) {
  testsupport::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "macros");
  testsupport::write_file(dir.path() / "mac.txt", "3\n");
  Terminal term("@R\nmacros\nmac.txt\n");
  int v = 0;
  redtrmi("Q", 0, v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(term.output(),
            " Q > Enter the name of your macro file:  Cannot read macros: Is a directory\n"
            " macros is a folder, not a file; it stays as it is\n"
            "\a Enter \"QUIT\" to resume terminal input\n"
            " Enter the name of your macro file:  The commands will be read from mac.txt\n"
            " Q > 3\n");
}

TEST(Macro, QuitResumesTheTerminalAndReplayInsideReplayIsRefused) {
  testsupport::ScratchDir dir;
  // The inner macro's first line asks for a replay inside a replay; it is refused with the help
  // text, and reading goes on to its 6.
  testsupport::write_file(dir.path() / "inner.txt", "@R\n6\n");
  {
    // "Quit" in mixed case at the name question resumes the terminal, which then gives 5.
    Terminal term("@R\nQuit\n5\n");
    int v = 0;
    redtrmi("Q", 0, v);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(term.output(),
              " Q > Enter the name of your macro file:  Commands will be read from the terminal\n Q >");
  }
  Terminal term("@R\ninner.txt\n");
  int v = 0;
  redtrmi("Q", 0, v);
  EXPECT_EQ(v, 6);
  const std::string out = term.output();
  EXPECT_NE(out.find(" The commands for creating and reading a macro file are:"), std::string::npos) << out;
}

TEST(Vmsdcl, RunsWhatWasTyped) {
  testsupport::ScratchDir dir;
  // The typed line runs as a shell command in the scratch folder, so the file it writes lands
  // there.
  Terminal term("echo typed > shell.txt\n");
  runtime::vmsdcl();
  EXPECT_EQ(term.output(), " Enter system command >");
  EXPECT_EQ(testsupport::read_file(dir.path() / "shell.txt"), "typed\n");
}

}  // namespace

namespace {

TEST(DialogueProgram, ScriptedRunToItsEnd) {
  testsupport::ScratchDir dir;
  // The driver runs in the scratch folder with LENPAGE=72; "$" asks for a system command, and END
  // ends the run with status 0.
  const testsupport::RunResult r = testsupport::run(
      DIALOGUE_DRIVER, {}, "alpha 3\n$\necho hi > shell.txt\nEND\n", dir.path(), {"LENPAGE=72"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Page length  72\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Got alpha                and   3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Enter system command >"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_file(dir.path() / "shell.txt"), "hi\n");
  EXPECT_EQ(r.err, "STOP DRIVER terminated successfully statement executed\n");
  // The banner shows the date of the program file itself.
  const std::size_t at = r.out.find("Distributed on ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // "Distributed on " is 15 characters, so the next 24 are the loadate field; blanks there would
  // mean the stat of the program file failed.
  EXPECT_NE(r.out.substr(at + 15, 24), std::string(24, ' '));
}

TEST(DialogueProgram, EndOfInputEndsTheRunWithStatusOne) {
  testsupport::ScratchDir dir;
  const testsupport::RunResult r = testsupport::run(DIALOGUE_DRIVER, {}, "alpha\n", dir.path(), {}, 20);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Only "alpha" is given where a word and a number are wanted: the number is asked twice, the end
  // of input is met twice, and the run stops with status 1 and nothing on standard error.
  const std::string tail =
      " Number > Number > Input/output error #  -1 on unit  5\n The answers ended before the run was "
      "complete\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// A write to standard output that fails (the disk under a redirected output full for a moment) ends
// the run with status 1, naming the error of that write, whichever write it was, not one left over
// from another call.
TEST(DialogueProgram, FailedWriteToStandardOutputNamesItsError) {
  // Without strace the writes can be neither counted nor made to fail, so the test is skipped.
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  const std::string input = "alpha 3\nbeta 4\ngamma 5\nEND\n";
  // traced_calls gives the ordinal numbers of the write calls whose trace begins with "write(1<",
  // the writes to standard output; each one is then made to fail in turn.
  const std::vector<int> writes =
      testsupport::traced_calls("write", "write(1<", DIALOGUE_DRIVER, {}, input, dir.path());
  ASSERT_GE(writes.size(), 3u);
  for (const int nth : writes) {
    SCOPED_TRACE(nth);
    for (const char* error : {"ENOSPC", "EDQUOT"}) {
      const testsupport::RunResult r = testsupport::run_injected("write", nth, std::string("error=") + error,
                                                                 DIALOGUE_DRIVER, {}, input, dir.path());
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string reason =
          std::string(error) == "ENOSPC" ? "No space left on device" : "Disk quota exceeded";
      // The single line on standard error names the error of the injected write in its strerror
      // wording.
      EXPECT_EQ(r.err, " Cannot write the standard output: " + reason + "\n") << r.out;
    }
  }
}

}  // namespace

namespace {

// A write to standard output that a signal interrupts is made again, as every file's: the run ends as
// the clean run, whichever write it was.
TEST(DialogueProgram, InterruptedWriteToStandardOutputIsMadeAgain) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  const std::string input = "alpha 3\nbeta 4\ngamma 5\nEND\n";
  // A clean run is the reference: with EINTR injected at any one write, status, output and
  // standard error must match it.
  const testsupport::RunResult clean = testsupport::run(DIALOGUE_DRIVER, {}, input, dir.path());
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const std::vector<int> writes =
      testsupport::traced_calls("write", "write(1<", DIALOGUE_DRIVER, {}, input, dir.path());
  ASSERT_GE(writes.size(), 3u);
  for (const int nth : writes) {
    SCOPED_TRACE(nth);
    const testsupport::RunResult r =
        testsupport::run_injected("write", nth, "error=EINTR", DIALOGUE_DRIVER, {}, input, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.find(" Page length")), clean.out.substr(clean.out.find(" Page length")));
    EXPECT_EQ(r.err, clean.err);
  }
}

// A read of the standard input that fails is a failed read of a file: the run ends at once, naming the
// standard input and the error, and nothing is read again (the answer it lost is not replaced by the
// next one). The end of the answers is no such failure.
TEST(DialogueProgram, FailedReadOfStandardInputEndsTheRun) {
  testsupport::ScratchDir dir;
  const std::string input = "alpha 3\nbeta 4\nEND\n";
  // A folder given as the standard input.
  std::filesystem::create_directory(dir.path() / "answers");
  // sh redirects standard input from the folder and execs the driver, which it receives as $0 from
  // the argument after the script.
  testsupport::RunResult r =
      testsupport::run("/bin/sh", {"-c", "exec \"$0\" < answers", DIALOGUE_DRIVER}, "", dir.path(), {}, 20);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Reading a folder fails with error 21, EISDIR on Linux, reported as the unit 5 error followed
  // by the strerror text.
  EXPECT_TRUE(r.out.ends_with(" Command > Input/output error #  21 on unit  5\n"
                              " Cannot read the standard input: Is a directory\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
  // The folder part runs without strace; only the injected read below needs it.
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<int> reads = testsupport::traced_calls("read", "read(0<", DIALOGUE_DRIVER, {}, input, dir.path());
  ASSERT_FALSE(reads.empty());
  // EIO, error 5, is injected into the first read of descriptor 0, so the answer that read would
  // have returned is lost.
  r = testsupport::run_injected("read", reads.front(), "error=EIO", DIALOGUE_DRIVER, {}, input, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(" Command > Input/output error #   5 on unit  5\n"
                              " Cannot read the standard input: Input/output error\n"))
      << r.out;
  // No " Got " line means nothing was read again after the failure to supply the lost answer.
  EXPECT_EQ(r.out.find(" Got "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
