// NEMBRALT: crystal structures of an experiment as VRML scenes.
#include "runtime/stop.h"
#include "structure/nembralt/nembralt.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { structure::nembralt(); });
}
