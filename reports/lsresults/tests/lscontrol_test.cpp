// The control listing: sets of control cards against the decoded words and every printed line.
#include "reports/lsresults/lscontrol.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/dialogue/listing.h"
#include "runtime/tests/experiment_fixture.h"
#include "testsupport/terminal.h"

namespace {

using reports::Expctls;

// A control card from up to eight 8-character items (value columns 3-66).
std::string card(const std::vector<std::string>& items) {
  // The value starts with two blanks so the first item begins at column 3. Each item is cut or
  // padded to exactly 8 characters, so eight items end at column 66 and an empty string becomes a
  // blank item.
  std::string v = "  ";
  for (std::string i : items) {
    i.resize(8, ' ');
    v += i;
  }
  return v;
}

// The experiment holds a VERSION record, then one CDATn card for each entry of cards, numbered
// from 1, then the ZZZZZZZZZZZZ record that closes the file.
std::vector<std::string> experiment(const std::vector<std::vector<std::string>>& cards) {
  std::vector<std::string> lines = {testsupport::record("     VERSION", "    6")};
  for (std::size_t n = 0; n < cards.size(); ++n) {
    lines.push_back(testsupport::record("  MRDX CDAT" + std::to_string(n + 1), card(cards[n])));
  }
  lines.push_back(testsupport::record("ZZZZZZZZZZZZ", "  Last EXP file record"));
  return lines;
}

// The decoded result holds three things: the text rdlscntl printed, the control words read back
// from expctls(), and the flag it set. The flag starts at -1, so the check for 0 shows that
// rdlscntl actually wrote it.
struct Decoded {
  std::string text;
  Expctls words;
  int flag = -1;
};

Decoded decode(const std::vector<std::vector<std::string>>& cards) {
  testsupport::ExperimentFile exp(experiment(cards));
  // The global header is reset before every decode, so each case starts from the same header state
  // whatever an earlier case left there.
  runtime::headi = runtime::Headi{};
  Decoded d;
  // Only what rdlscntl writes during the call is captured. The words are copied from expctls()
  // after it returns, so they reflect the cards of this case.
  d.text = testsupport::capture([&] { reports::rdlscntl(exp.unit(), runtime::kUnitOut, d.flag); });
  d.words = reports::expctls();
  return d;
}

// These two lines close every weight-function block, whichever function was chosen. The WGHT and
// WGT cases append them after the function-specific line.
const char* kWeightTail =
    "  Wght = 1.0/(SigmaFoSq)**2 for FoSq refinements\n"
    "  Wght = (2*Fo/SigmaFoSq)**2 for Fo refinements\n";

// Each case gives a set of cards, the exact listing they must produce, and a check of the decoded
// words. The cut-off line ends almost every listing, because only Fsq refinement drops it.
TEST(ControlListing, CardSetsGiveTheirWordsAndLines) {
  struct Case {
    std::vector<std::vector<std::string>> cards;
    std::string text;
    std::function<void(const Expctls&)> check;
  };
  const std::vector<Case> cases = {
      // Defaults: nothing but the cut-off line.
      {{{}},
       " I/SigI cut-off is  1.00\n",
       [](const Expctls& c) {
         // These are the values left when the only card is blank: 2500 is 0.25/0.01², the same
         // value a blank DSMN item stores.
         EXPECT_EQ(c.cvrg, -200);
         EXPECT_EQ(c.mxcy, 1);
         EXPECT_FLOAT_EQ(c.dsmn, 2500.0f);
         EXPECT_EQ(c.negi, 1);
         EXPECT_FLOAT_EQ(c.marq, 1.0f);
         EXPECT_FLOAT_EQ(c.xryx, 100.0f);
         EXPECT_FLOAT_EQ(c.sglu, 1.0e20f);
         EXPECT_FLOAT_EQ(c.sglm, 1.0f);
       }},
      // Blank DSMN stores 0.25/0.01^2 and prints 0.010; blank DSMX stores 0.25/100^2 and overflows F5.2.
      {{{"DSMN", "DSMX"}},
       " Minimum D-spacing is  0.010\n Maximum D-spacing is *****\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) {
         EXPECT_FLOAT_EQ(c.dsmn, 2500.0f);
         // 0.25/100² = 2.5e-5. Printed as a d-spacing of 100 it needs more than F5.2 allows, hence
         // the asterisks.
         EXPECT_FLOAT_EQ(c.dsmx, 0.25f / (100.0f * 100.0f));
       }},
      {{{"DSMN 800", "DSMX 250"}},
       " Minimum D-spacing is  0.800\n Maximum D-spacing is  2.50\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) {
         // The arguments carry implied decimals: 800 is 0.800 and 250 is 2.50. What is stored is
         // 0.25/d², so 0.25/0.64 = 0.390625 and 0.25/6.25 = 0.04.
         EXPECT_FLOAT_EQ(c.dsmn, 0.25f / (0.8f * 0.8f));
         EXPECT_FLOAT_EQ(c.dsmx, 0.25f / (2.5f * 2.5f));
       }},
      // CVRG -200 is 10^-2, -150 is 10^-1.5.
      {{{"CVRG-200"}},
       " Convergence for Sum(shift/esd)**2 less than   0.01\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.cvrg, -200); }},
      {{{"CVRG-150"}},
       " Convergence for Sum(shift/esd)**2 less than   0.03\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.cvrg, -150); }},
      {{{"PRNT 513"}},
       " List changes, etc. in the Reciprocal Metric Tensor\n Print zero/unit pole figure constraint terms\n"
       " I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.prnt, 513); }},
      // F squared suppresses the cut-off line; F (three blanks) keeps it.
      {{{"RFN-Fsq ", "SGLM  30"}},
       " Refine on Fsq \n",
       [](const Expctls& c) {
         EXPECT_EQ(c.fsq, 1);
         // SGLM 30 stores 3.0, one implied decimal.
         EXPECT_FLOAT_EQ(c.sglm, 3.0f);
       }},
      {{{"RFN-F   "}},
       " Refine on F   \n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.fsq, 0); }},
      // NEGI: Z and O set their codes; anything else prints nothing.
      {{{"NEGI Z  ", "NEGI O  ", "NEGI X  "}},
       " If I<0.0, set I=0.0\n Omit negative reflections with I<0.0\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.negi, 2); }},
      {{{"WGHT   1"}},
       std::string(" The Single crystal Least Squares weight function is\n") + std::string(12, ' ') +
           " W = 1.0                    \n" + kWeightTail + " I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.wght, 1); }},
      {{{"WGT 2050"}},
       std::string(" The Single crystal Least Squares weight function is\n") +
           "    SigmaFoSq = SigmaFoSq + (  0.050*FoSq)^2\n" + kWeightTail + " I/SigI cut-off is  1.00\n",
       [](const Expctls& c) {
         // The WGT keyword with 2050 gives weight function 2 and factor 0.05, which the listing
         // shows as 0.050*FoSq.
         EXPECT_EQ(c.wght, 2);
         EXPECT_FLOAT_EQ(c.wght_factor, 0.05f);
       }},
      {{{"MODWGT", "MARQ 1.5", "CONJ   Y", "CONJ   N", "XRYX  50", "MBW   40", "MAXX0.25", "MXCY  12"}},
       std::string(30, ' ') + "*****  Note  *****\n" + std::string(8, ' ') +
           " All single crystal weights are scaled by Min(Fo/Fc,Fc/Fo)**4\n" + std::string(30, ' ') +
           "*****  Note  *****\n Marquardt factor for matrix inversion =  1.50\n"
           " Conjugate gradient method will be used\n Gauss elimination with pivots will be used\n"
           " Use data with Lambda <  0.5000\n LS Matrix bandwidth is    40\n Maximum atom shift is  0.25\n"
           " Maximum number of cycles is   12\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) {
         // MODWGT alone stores -1. CONJ N after CONJ Y leaves conj at 0, matching the Gauss line
         // printed last. XRYX 50 stores 0.5, printed as Lambda < 0.5000.
         EXPECT_EQ(c.modwgt, -1);
         EXPECT_FLOAT_EQ(c.marq, 1.5f);
         EXPECT_EQ(c.conj, 0);
         EXPECT_FLOAT_EQ(c.xryx, 0.5f);
         EXPECT_EQ(c.mbw, 40);
         EXPECT_FLOAT_EQ(c.maxx, 0.25f);
         EXPECT_EQ(c.mxcy, 12);
       }},
      // Items of a second card follow the first; the first blank item ends the list, even on later cards;
      // unknown keywords pass without a word; a keyword twice prints twice and the last one holds.
      {{{"MXCY   3", "ABCD   1", "MXCY   4", "", "MXCY   9"}, {"MXCY   7"}},
       " Maximum number of cycles is    3\n Maximum number of cycles is    4\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.mxcy, 4); }},
      {{{"MXCY   1", "MXCY   2", "MXCY   3", "MXCY   4", "MXCY   5", "MXCY   6", "MXCY   7", "MXCY   8"},
        {"MXCY  11", "MXCY  12"}},
       " Maximum number of cycles is    1\n Maximum number of cycles is    2\n Maximum number of cycles is   "
       " 3\n"
       " Maximum number of cycles is    4\n Maximum number of cycles is    5\n Maximum number of cycles is   "
       " 6\n"
       " Maximum number of cycles is    7\n Maximum number of cycles is    8\n Maximum number of cycles is   "
       "11\n"
       " Maximum number of cycles is   12\n I/SigI cut-off is  1.00\n",
       [](const Expctls& c) { EXPECT_EQ(c.mxcy, 12); }},
      // A whole-number argument beyond what four columns hold as one is damaged and reads as 0.
      {{{"MXCY1E30", "CVRG-1E9", "MBW 9E99", "PRNT1E10", "WGHT-1E5"}},
       std::string(" Maximum number of cycles is    0\n Convergence for Sum(shift/esd)**2 less than   1.00\n"
                   " LS Matrix bandwidth is     0\n The Single crystal Least Squares weight function is\n") +
           std::string(12, ' ') + " W = Wght                   \n" + kWeightTail + " I/SigI cut-off is  1.00\n",
       [](const Expctls& c) {
         // An overflowing argument reads as 0, and the listing follows from that: CVRG 0 prints
         // 10^0 = 1.00, PRNT 0 prints no line, and WGHT 0 prints the W = Wght form.
         EXPECT_EQ(c.mxcy, 0);
         EXPECT_EQ(c.cvrg, 0);
         EXPECT_EQ(c.mbw, 0);
         EXPECT_EQ(c.prnt, 0);
         EXPECT_EQ(c.wght, 0);
       }},
  };
  // On a failure the streamed value is the item count of the first card, which is enough to tell
  // the cases apart.
  for (const Case& c : cases) {
    const Decoded d = decode(c.cards);
    EXPECT_EQ(d.text, c.text) << c.cards[0].size();
    // Every card set here, including the damaged arguments, is accepted with flag 0.
    EXPECT_EQ(d.flag, 0);
    c.check(d.words);
  }
}

// Every item is MXCY except the last item of the ninth card, which is 72. So mxcy equals 72 only
// if all 72 items were read and none was dropped.
TEST(ControlListing, NineFullCardsAreAllHeld) {
  std::vector<std::vector<std::string>> cards(9, std::vector<std::string>(8, "MXCY   1"));
  cards[8][7] = "MXCY  72";
  const Decoded d = decode(cards);
  EXPECT_EQ(d.words.mxcy, 72);
}

// There is a CDAT2 card but no CDAT1. Decoding stops with status 1 instead of reading the later
// card.
TEST(ControlListing, NoFirstCardStops) {
  testsupport::ExperimentFile exp({testsupport::record("     VERSION", "    6"),
                                   testsupport::record("  MRDX CDAT2", card({"MXCY   3"})),
                                   testsupport::record("ZZZZZZZZZZZZ", "  Last EXP file record")});
  std::optional<runtime::Stop> stopped;
  int flag = 0;
  const std::string text =
      testsupport::capture([&] { reports::rdlscntl(exp.unit(), runtime::kUnitOut, flag); }, &stopped);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->status(), 1);
  const std::string block =
      "***** ERROR *****\n No MORDAX control data was found.\n  You need to run the 'L' option in the\n"
      "  the main menu of TARVEK\n ***** ERROR *****\n";
  // The error block is printed twice in a row, and the output begins with both copies.
  EXPECT_EQ(text.substr(0, 2 * block.size()), block + block);
}

}  // namespace
