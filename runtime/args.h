// The command line of the running program, kept by run_program() for the routines that need it
// (the experiment name is argument 1; argument 0 names the program file whose date is shown).
#pragma once

#include <string>
#include <vector>

namespace runtime {

void set_command_line(int argc, char** argv);
// Number of arguments after the program name.
int iargc();
// Argument n (0 = the program), or an empty text when there is none.
std::string getarg(int n);

}  // namespace runtime
