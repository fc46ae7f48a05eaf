/*
 * Holds the program's one settings block, created on first use with its colour table filled from
 * the named list below, and the shared colour dialogue. Colour numbers are 1-based positions in
 * that list; the nineteen Gray entries get generated shades instead of their listed zeros. colnam
 * gives the padded name of a number, list_colours prints all of them in two halves with a pause
 * between, and ask_colour repeats its question until a valid number is given, listing the colours
 * when the answer is 0.
 */
#include "structure/nembralt/vrmlcom.h"

#include <vector>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"

namespace structure {

namespace {

// One row of the colour list: the name shown to the user and its red, green and blue parts in
// 0..1.
struct Named {
  const char* name;
  float r, g, b;
};

// The grays 38..56 are generated (0.05 steps); every other colour is listed here.
const Named kTable[kColours] = {
    {"Aquamarine", 0.439216f, 0.858824f, 0.576471f},
    {"BakersChoc", 0.36f, 0.20f, 0.09f},
    {"Black", 0, 0, 0},
    {"Blue", 0, 0, 1},
    {"BlueViolet", 0.623529f, 0.372549f, 0.623529f},
    {"Brass", 0.71f, 0.65f, 0.26f},
    {"BrightGold", 0.85f, 0.85f, 0.10f},
    {"Bronze", 0.55f, 0.47f, 0.14f},
    {"Bronze2", 0.65f, 0.49f, 0.24f},
    {"Brown", 0.647059f, 0.164706f, 0.164706f},
    {"CadetBlue", 0.372549f, 0.623529f, 0.623529f},
    {"Clear", 1, 1, 1},
    {"CoolCopper", 0.85f, 0.53f, 0.10f},
    {"Copper", 0.72f, 0.45f, 0.20f},
    {"Coral", 1.0f, 0.498039f, 0.0f},
    {"CornflowerBlue", 0.258824f, 0.258824f, 0.435294f},
    {"Cyan", 0, 1, 1},
    {"DarkBrown", 0.36f, 0.25f, 0.20f},
    {"DarkGreen", 0.184314f, 0.309804f, 0.184314f},
    {"DarkOliveGreen", 0.309804f, 0.309804f, 0.184314f},
    {"DarkOrchid", 0.6f, 0.196078f, 0.8f},
    {"DarkPurple", 0.53f, 0.12f, 0.47f},
    {"DarkSlateBlue", 0.419608f, 0.137255f, 0.556863f},
    {"DarkSlateGray", 0.184314f, 0.309804f, 0.309804f},
    {"DarkTan", 0.59f, 0.41f, 0.31f},
    {"DarkTurquoise", 0.439216f, 0.576471f, 0.858824f},
    {"DarkWood", 0.52f, 0.37f, 0.26f},
    {"DimGray", 0.329412f, 0.329412f, 0.329412f},
    {"DkGreenCopper", 0.29f, 0.46f, 0.43f},
    {"DustyRose", 0.52f, 0.39f, 0.39f},
    {"Feldspar", 0.82f, 0.57f, 0.46f},
    {"Firebrick", 0.556863f, 0.137255f, 0.137255f},
    {"Flesh", 0.96f, 0.80f, 0.69f},
    {"ForestGreen", 0.137255f, 0.556863f, 0.137255f},
    {"Gold", 0.8f, 0.498039f, 0.196078f},
    {"Goldenrod", 0.858824f, 0.858824f, 0.439216f},
    {"Gray", 0.752941f, 0.752941f, 0.752941f},
    {"Gray05", 0, 0, 0}, {"Gray10", 0, 0, 0}, {"Gray15", 0, 0, 0}, {"Gray20", 0, 0, 0},
    {"Gray25", 0, 0, 0}, {"Gray30", 0, 0, 0}, {"Gray35", 0, 0, 0}, {"Gray40", 0, 0, 0},
    {"Gray45", 0, 0, 0}, {"Gray50", 0, 0, 0}, {"Gray55", 0, 0, 0}, {"Gray60", 0, 0, 0},
    {"Gray65", 0, 0, 0}, {"Gray70", 0, 0, 0}, {"Gray75", 0, 0, 0}, {"Gray80", 0, 0, 0},
    {"Gray85", 0, 0, 0}, {"Gray90", 0, 0, 0}, {"Gray95", 0, 0, 0},
    {"Green", 0, 1, 0},
    {"GreenCopper", 0.32f, 0.49f, 0.46f},
    {"GreenYellow", 0.576471f, 0.858824f, 0.439216f},
    {"HuntersGreen", 0.13f, 0.37f, 0.31f},
    {"IndianRed", 0.309804f, 0.184314f, 0.184314f},
    {"Khaki", 0.623529f, 0.623529f, 0.372549f},
    {"LightBlue", 0.74902f, 0.847059f, 0.847059f},
    {"LightGray", 0.658824f, 0.658824f, 0.658824f},
    {"LightSteelBlue", 0.560784f, 0.560784f, 0.737255f},
    {"LightWood", 0.91f, 0.76f, 0.65f},
    {"LimeGreen", 0.196078f, 0.8f, 0.196078f},
    {"Magenta", 1, 0, 1},
    {"MandarinOrange", 0.89f, 0.47f, 0.20f},
    {"Maroon", 0.556863f, 0.137255f, 0.419608f},
    {"MediumAquamarine", 0.196078f, 0.8f, 0.6f},
    {"MediumBlue", 0.196078f, 0.196078f, 0.8f},
    {"MediumForestGreen", 0.419608f, 0.556863f, 0.137255f},
    {"MediumGoldenrod", 0.917647f, 0.917647f, 0.678431f},
    {"MediumOrchid", 0.576471f, 0.439216f, 0.858824f},
    {"MediumSeaGreen", 0.258824f, 0.435294f, 0.258824f},
    {"MediumSlateBlue", 0.498039f, 0, 1},
    {"MediumSpringGreen", 0.498039f, 1, 0},
    {"MediumTurquoise", 0.439216f, 0.858824f, 0.858824f},
    {"MediumVioletRed", 0.858824f, 0.439216f, 0.576471f},
    {"MediumWood", 0.65f, 0.50f, 0.39f},
    {"MidnightBlue", 0.184314f, 0.184314f, 0.309804f},
    {"NavyBlue", 0.137255f, 0.137255f, 0.556863f},
    {"NeonBlue", 0.30f, 0.30f, 1.00f},
    {"NeonPink", 1.00f, 0.43f, 0.78f},
    {"NewMidnightBlue", 0, 0, 0.61f},
    {"NewTan", 0.92f, 0.78f, 0.62f},
    {"OldGold", 0.81f, 0.71f, 0.23f},
    {"Orange", 1, 0.5f, 0},
    {"OrangeRed", 1, 0.25f, 0},
    {"Orchid", 0.858824f, 0.439216f, 0.858824f},
    {"PaleGreen", 0.560784f, 0.737255f, 0.560784f},
    {"Pink", 0.737255f, 0.560784f, 0.560784f},
    {"Plum", 0.917647f, 0.678431f, 0.917647f},
    {"Quartz", 0.85f, 0.85f, 0.95f},
    {"Red", 1, 0, 0},
    {"RichBlue", 0.35f, 0.35f, 0.67f},
    {"Salmon", 0.435294f, 0.258824f, 0.258824f},
    {"Scarlet", 0.55f, 0.09f, 0.09f},
    {"SeaGreen", 0.137255f, 0.556863f, 0.419608f},
    {"SemiSweetChoc", 0.42f, 0.26f, 0.15f},
    {"Sienna", 0.556863f, 0.419608f, 0.137255f},
    {"Silver", 0.90f, 0.91f, 0.98f},
    {"SkyBlue", 0.196078f, 0.6f, 0.8f},
    {"SlateBlue", 0, 0.498039f, 1},
    {"SpicyPink", 1.00f, 0.11f, 0.68f},
    {"SpringGreen", 0, 1, 0.498039f},
    {"SteelBlue", 0.137255f, 0.419608f, 0.556863f},
    {"SummerSky", 0.22f, 0.69f, 0.87f},
    {"Tan", 0.858824f, 0.576471f, 0.439216f},
    {"Thistle", 0.847059f, 0.74902f, 0.847059f},
    {"Turquoise", 0.678431f, 0.917647f, 0.917647f},
    {"VeryDarkBrown", 0.35f, 0.16f, 0.14f},
    {"Violet", 0.309804f, 0.184314f, 0.309804f},
    {"VioletRed", 0.8f, 0.196078f, 0.6f},
    {"VeryLightGray", 0.80f, 0.80f, 0.80f},
    {"Wheat", 0.847059f, 0.847059f, 0.74902f},
    {"White", 1, 1, 1},
    {"Yellow", 1, 1, 0},
    {"YellowGreen", 0.6f, 0.8f, 0.196078f},
};

// Gray05 is the 38th entry and Gray95 the 56th; if entries are added before them, both bounds must
// move with them.
constexpr int kFirstGray = 38;
constexpr int kLastGray = 56;

}  // namespace

Vrmlcom& vrmlcom() {
  // A function-local static is built once, on the first call, so the colour table is ready before
  // any caller reads colrgb; the other settings keep the defaults of the struct.
  static Vrmlcom block = [] {
    Vrmlcom v;
    for (int n = 1; n <= kColours; ++n) {
      const Named& c = kTable[n - 1];
      v.colrgb[n - 1] = {c.r, c.g, c.b};
      if (n >= kFirstGray && n <= kLastGray) {
        // Entry n gets the shade 0.05 times its place among the grays: n = 38 gives 0.05 and n =
        // 56 gives 19 x 0.05 = 0.95, matching the names Gray05 to Gray95.
        const float g = 0.05f * static_cast<float>(n - kFirstGray + 1);
        v.colrgb[n - 1] = {g, g, g};
      }
    }
    return v;
  }();
  return block;
}

const std::string& colnam(int n) {
  // Each name is padded with blanks to exactly 18 characters, or cut to 18, so that the A edit of
  // the listing prints even columns.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Named& c : kTable) {
      std::string s = c.name;
      s.resize(18, ' ');
      v.push_back(s);
    }
    return v;
  }();
  // Numbers outside 1..120 make at() throw std::out_of_range rather than reading past the table.
  return names.at(static_cast<std::size_t>(n - 1));
}

void list_colours() {
  for (int half = 0; half < 2; ++half) {
    std::vector<runtime::OutItem> items;
    // Each half adds 60 number-name pairs; the format prints three pairs per record, so each half
    // takes 20 lines.
    for (int n = 60 * half + 1; n <= 60 * half + 60; ++n) {
      items.emplace_back(n);
      items.emplace_back(colnam(n));
    }
    runtime::write_unit(runtime::kUnitOut, runtime::Format::cached("(3(I4,1X,A))"), items);
    if (half == 0) {
      std::string answer(1, ' ');
      // The reply only pauses the listing between the halves; it is never read.
      runtime::redtrmc("Enter <CR> to continue", 0, answer);
    }
  }
}

int ask_colour(std::string_view question, int current) {
  for (;;) {
    // Each round starts again from `current`, so a rejected answer does not carry over into the
    // next question.
    int n = current;
    runtime::redtrmi(question, 0, n);
    // Any answer other than 1..120 or 0, a negative number for example, just repeats the question
    // with no message.
    if (n >= 1 && n <= kColours) return n;
    if (n == 0) list_colours();
  }
}

}  // namespace structure
