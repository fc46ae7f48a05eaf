// A small program holding a dialogue, for end-to-end runs of the terminal readers: prints the banner
// and the page length, then answers commands until END. "$" runs a shell command; any other command
// is followed by a number.
#include <string>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] {
    runtime::prognam(runtime::kUnitOut, "DRIVER", "Dialogue test driver");
    runtime::write_unit(runtime::kUnitOut, "(A,I4)", {" Page length", runtime::headi.page_length});
    for (;;) {
      std::string command(20, ' ');
      runtime::redtrmc("Command", 0, command);
      if (command[0] == '$') {
        runtime::vmsdcl();
      } else if (command.substr(0, 4) == "END ") {
        runtime::stop("DRIVER terminated successfully", runtime::kStopNormal);
      } else {
        int n = 0;
        runtime::redtrmi("Number", 1, n);
        runtime::write_unit(runtime::kUnitOut, "(3A,I4)", {" Got ", command, " and", n});
      }
    }
  });
}
