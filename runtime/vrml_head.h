// The first lines of every VRML scene the suite writes (structure scenes and pole-density surfaces):
// the version line, the line naming the file and the program that wrote it, two credit lines and the
// background colour. One routine so that the programs' files begin alike.
#pragma once

#include <array>
#include <string_view>

namespace runtime {

// Writes on `unit` (an open sequential text file):
//   #VRML V1.0 ascii
//    Info{string "NAME.WRL written by PROGRAM"}
//   two credit Info lines
// and the background Info line. With an RGB colour the line is written (A,3F10.6), so its closing
// quote and brace stand alone on the next line; with a text the whole line is written at once:
//    DEF BackgroundColor Info { string "TEXT" }
void write_vrml_head(int unit, std::string_view name, std::string_view program,
                     const std::array<float, 3>& background);
void write_vrml_head(int unit, std::string_view name, std::string_view program,
                     std::string_view background_text);

}  // namespace runtime
