/*
 * Keeps the program's arguments in a function-local static vector: set_command_line replaces them,
 * iargc counts those after argument 0, and getarg returns one, or an empty string outside the
 * range.
 */
#include "runtime/args.h"

namespace runtime {

namespace {
std::vector<std::string>& command_line() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_command_line(int argc, char** argv) {
  auto& args = command_line();
  args.clear();
  // A null argv entry is stored as an empty string.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

int iargc() {
  const auto& args = command_line();
  return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}

std::string getarg(int n) {
  const auto& args = command_line();
  if (n < 0 || n >= static_cast<int>(args.size())) return {};
  return args[n];
}

}  // namespace runtime
