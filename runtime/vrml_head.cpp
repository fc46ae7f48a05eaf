#include "runtime/vrml_head.h"

#include <string>

#include "runtime/fio.h"

namespace runtime {

namespace {

void write_common(int unit, std::string_view name, std::string_view program) {
  const std::string q = "\"";
  write_unit(unit, "(A)", {"#VRML V1.0 ascii"});
  write_unit(unit, "(A)",
             {" Info{string " + q + std::string(name) + ".WRL written by " + std::string(program) + q + "}"});
  write_unit(unit, "(A)", {" Info{string " + q + "Crystal-structure analysis suite" + q + "}"});
  write_unit(unit, "(A)", {" Info{string " + q + "Scene in VRML 1.0: open it in any VRML viewer" + q + "}"});
}

}  // namespace

void write_vrml_head(int unit, std::string_view name, std::string_view program,
                     const std::array<float, 3>& background) {
  write_common(unit, name, program);
  // The format runs out of items after the third colour: its reversion starts a new record for the
  // closing text, which is how the line has always been laid out.
  write_unit(unit, "(A,3F10.6)",
             {" DEF BackgroundColor Info { string \"", background[0], background[1], background[2],
              "\" }"});
}

void write_vrml_head(int unit, std::string_view name, std::string_view program,
                     std::string_view background_text) {
  write_common(unit, name, program);
  write_unit(unit, "(A)",
             {" DEF BackgroundColor Info { string \"" + std::string(background_text) + "\" }"});
}

}  // namespace runtime
