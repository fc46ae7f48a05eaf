// Stops as a program sees them: the stop line on the error stream and the exit status.
#include "runtime/stop.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/args.h"

namespace {

using runtime::run_program;

int run_body(const std::function<void()>& body) {
  char name[] = "prog";
  char arg[] = "test.exp";
  char* argv[] = {name, arg, nullptr};
  return run_program(2, argv, body);
}

TEST(Stop, LineAndStatus) {
  struct Case {
    std::function<void()> body;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {[] {}, 0, ""},
      {[] { runtime::stop("DARVILO terminated successfully", runtime::kStopNormal); }, 0,
       "STOP DARVILO terminated successfully statement executed\n"},
      {[] { runtime::stop(" Run terminated in STRTRN", runtime::kStopFailed); }, 1,
       "STOP  Run terminated in STRTRN statement executed\n"},
      {[] { runtime::stop("", runtime::kStopFailed); }, 1, ""},
      {[] { throw std::runtime_error("boom"); }, 1, " *** INTERNAL ERROR - boom ***\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const int status = run_body(c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

TEST(Stop, CommandLineIsKept) {
  run_body([] {
    EXPECT_EQ(runtime::iargc(), 1);
    EXPECT_EQ(runtime::getarg(0), "prog");
    EXPECT_EQ(runtime::getarg(1), "test.exp");
    EXPECT_EQ(runtime::getarg(2), "");
  });
}

// The steps given to at_run_end run last given first: the run's lock, given at its start, is given up
// after the steps of what it guards.
std::string steps_run;
TEST(Stop, RunEndStepsRunLastGivenFirst) {
  steps_run.clear();
  runtime::at_run_end([] { steps_run += "first "; });
  runtime::at_run_end([] { steps_run += "second "; });
  run_body([] {});
  EXPECT_EQ(steps_run, "second first ");
}

}  // namespace
