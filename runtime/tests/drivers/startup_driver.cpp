// A small program that starts up like the suite's programs, for end-to-end runs of the start-up and
// of compaction. The environment chooses what it does:
//   ZELM_TEST_PROGRAM  program name given to strtrn (default DRIVER)
//   ZELM_TEST_MODE     open mode (default SHARED)
//   ZELM_TEST_LISTING  listing mode (default LIST)
//   ZELM_TEST_COPY     when set, copyexp with this status after the start-up
//   ZELM_TEST_LOSE_WRITE  when set, a new experiment's first record is overwritten with this text (80
//                      characters and CR LF) before it is read back, as a file system that loses writes
//                      leaves it
//   ZELM_TEST_STEPS    what it does after the start-up, step by step (default L): L writes one line on
//                      the listing unit, R copies the lines of DATA.TXT to the listing unit (a failed
//                      read ends the run), B ends the run on a field that cannot be read, S ends it
//                      unfinished (status 1), T writes one line on a table TEST.TBL (appended to, like
//                      the listing, and closed with the run's other units), C closes the listing unit,
//                      W writes TEST.OUT whole, beside its name, and puts it in place (a failure ends the
//                      run), X writes TEST.TWO so, E writes a record of the experiment, D makes a scratch
//                      file beside TEST.OUT and gives it up (as a copy kept while a run works goes), F makes
//                      the fixed scratch file TEST.TMP and closes it with DELETE
// It then reports the units on the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/replace.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace {
std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Copies the lines of DATA.TXT to the listing unit; a file that cannot be opened or read ends the run.
void copy_data(int list_unit) {
  int unit = 0;
  runtime::getunit(unit);
  runtime::OpenOptions o;
  o.file = "DATA.TXT";
  o.status = "OLD";
  o.action = runtime::Action::read;
  if (const int error = runtime::units().open(unit, o); error != 0) runtime::flgchk(error, unit);
  std::string line;
  int status = 0;
  while ((status = runtime::units().read_line(unit, line)) == 0) runtime::write_unit(list_unit, "(A)", {line});
  if (status != runtime::kIoEnd) runtime::flgchk(status, unit);
  runtime::units().close(unit);
}

// Writes a line on the table TEST.TBL, opened for appending on its first line.
void table_line(int& table_unit) {
  if (table_unit == 0) {
    runtime::getunit(table_unit);
    runtime::OpenOptions o;
    o.file = "TEST.TBL";
    o.append = true;
    if (const int error = runtime::units().open(table_unit, o); error != 0) runtime::flgchk(error, table_unit);
  }
  runtime::write_unit(table_unit, "(A)", {" Table line of the driver"});
}
// Writes file whole, as the programs write their outputs: a new file beside it, put in place when
// complete (a device or FIFO there is written where it stands).
void output_file(const char* file) {
  int output_unit = 0;
  const int status = runtime::write_beside(file, "", runtime::OpenOptions{}, [&](int unit) {
    output_unit = unit;
    for (int line = 1; line <= 3; ++line) runtime::write_unit(unit, "(A,I0)", {" Output line ", line});
    return runtime::kIoOk;
  });
  if (status != runtime::kIoOk) runtime::flgchk(status, output_unit);
}

// A scratch file beside TEST.OUT, written and given up; the fixed scratch file TEST.TMP, written and
// closed with DELETE. A failure to make either ends the run.
void scratch_given_up() {
  int unit = 0;
  runtime::getunit(unit);
  runtime::OpenOptions o;
  if (const int error = runtime::create_scratch(unit, "TEST.OUT", "", o); error != 0) runtime::flgchk(error, unit);
  runtime::write_unit(unit, "(A)", {" Scratch line"});
  if (const int error = runtime::units().close(unit); error != 0) runtime::flgchk(error, unit);
  runtime::discard_beside(o.file);
}
void fixed_scratch() {
  int unit = 0;
  runtime::getunit(unit);
  if (const int error = runtime::create_fixed_scratch(unit, "TEST.TMP", runtime::OpenOptions{}); error != 0)
    runtime::flgchk(error, unit);
  runtime::write_unit(unit, "(A)", {" Scratch line"});
  runtime::units().close(unit, "DELETE");
}

// Puts ZELM_TEST_LOSE_WRITE's record where the first record of the file was written, through a
// descriptor of its own (the run's reads see it as they would see a file system's loss).
void lose_first_write(const std::string& file) {
  std::string record = setting("ZELM_TEST_LOSE_WRITE", "");
  record.resize(80, ' ');
  record += "\r\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()) ||
      ::close(fd) != 0)
    std::abort();  // the test cannot be made: let it fail loudly
}
}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("ZELM_TEST_LOSE_WRITE")) runtime::set_read_back_test_hook(lose_first_write);
  return runtime::run_program(argc, argv, [] {
    int exp_unit = 0;
    int list_unit = 0;
    int term_unit = 0;
    runtime::strtrn(setting("ZELM_TEST_PROGRAM", "DRIVER"), setting("ZELM_TEST_MODE", "SHARED"),
                    setting("ZELM_TEST_LISTING", "LIST"), exp_unit, list_unit, term_unit);
    if (const char* copy = std::getenv("ZELM_TEST_COPY")) runtime::copyexp(exp_unit, copy);
    int table_unit = 0;
    for (const char step : setting("ZELM_TEST_STEPS", "L")) {
      if (step == 'L') runtime::write_unit(list_unit, "(A)", {" Listing line of the driver"});
      if (step == 'R') copy_data(list_unit);
      if (step == 'B') runtime::badfield("x", "(I5)");
      if (step == 'S') runtime::stop("DRIVER stopped", runtime::kStopFailed);
      if (step == 'T') table_line(table_unit);
      if (step == 'W') output_file("TEST.OUT");
      if (step == 'X') output_file("TEST.TWO");
      if (step == 'E') runtime::writexp(exp_unit, " TEST  LINE ", "A record the driver wrote");
      if (step == 'D') scratch_given_up();
      if (step == 'F') fixed_scratch();
      if (step == 'C') {
        if (const int error = runtime::units().close(list_unit); error != 0) runtime::flgchk(error, list_unit);
      }
    }
    runtime::write_unit(term_unit, "(A,I3,A,I3,A,I3)",
                        {" Units", exp_unit, " listing", list_unit, " terminal", term_unit});
    runtime::closeisam(exp_unit, "KEEP");
    if (!runtime::keep_new_experiment()) runtime::stop("", runtime::kStopFailed);
    runtime::stop("DRIVER terminated successfully", runtime::kStopNormal);
  });
}
