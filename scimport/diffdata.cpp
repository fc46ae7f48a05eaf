#include "scimport/diffdata.h"

#include <cmath>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace scimport {

namespace {

struct Opncad4State {
  std::string confirmed = std::string(kDataFileNameLength, ' ');     // last name the user confirmed
  std::string first_record = std::string(kDataFileNameLength, ' ');  // first record of the last file
};
Opncad4State& opncad4_state() {
  static Opncad4State state;
  return state;
}

bool blank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

void say(const std::string& line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

// Asks for a name until one is given (step by step: shell escape, help, default, quit).
void ask_name(std::string& name) {
  Opncad4State& st = opncad4_state();
  const bool have_default = !blank(st.confirmed);
  if (have_default) {
    runtime::write_unit(runtime::kUnitOut, "(A,/,1X,A)", {" Default filename:", st.confirmed});
    say(" Enter single crystal data file name (<?>,$,/,QUIT)");
  } else {
    say(" Enter single crystal data file name (<?>,$,QUIT)");
  }
  name.assign(kDataFileNameLength, ' ');
  runtime::redtrmc(" ", 0, name);
  if (name[0] == '$') {
    runtime::vmsdcl();
    name.assign(kDataFileNameLength, ' ');
  } else if (blank(name) || name[0] == '?') {
    say(" This file must be in the proper data format");
    say("  $    - to enter DCL command");
    say("  /    - for default (if any)");
    say("  QUIT - to quit program");
    name.assign(kDataFileNameLength, ' ');
  } else if (name[0] == '/' && have_default) {
    name = st.confirmed;
  } else if (runtime::rtrim(name) == "QUIT") {
    runtime::stop("Program stopped in OPNCAD4", runtime::kStopFailed);
  }
  if (blank(name)) say(" *** No file name given ***");
}

// A file that cannot be opened or read: its error, and another name is asked for.
void problems_with(const std::string& file, int code) {
  say(" There are problems with " + file);
  runtime::name_io_failure(code);
  say(" ***** A new file name is needed *****");
}

}  // namespace

void reset_opncad4_state() {
  opncad4_state() = Opncad4State{};
}

void opncad4(int& unit, std::string& name, int& asked) {
  Opncad4State& st = opncad4_state();
  name.resize(kDataFileNameLength, ' ');
  asked = 0;
  for (;;) {
    bool asked_now = false;
    while (blank(name)) {
      ask_name(name);
      asked = 1;
      asked_now = true;
    }
    // The name ends before its first blank.
    std::string file = name.substr(0, name.find(' '));
    if (file.size() > kDataFileNameLength - 1) file.resize(kDataFileNameLength - 1);
    // A link that leads nowhere (a dangling link, a loop of links) is no missing file: its open below
    // names it and why.
    if (!runtime::name_exists(file)) {
      say(" ***** File " + file + " does not exist *****");
      name.assign(kDataFileNameLength, ' ');
      continue;
    }
    unit = 0;
    // A device or FIFO is read once into a copy, which the import reads again from its start.
    const int code = runtime::opntext(unit, file);
    if (code != runtime::kIoOk) {
      problems_with(file, code);
      name.assign(kDataFileNameLength, ' ');
      continue;
    }
    std::string first(kDataFileNameLength, ' ');
    if (const int status = runtime::read_unit(unit, "(A66)", {first}); status != runtime::kIoOk) {
      // A file without a first record holds no reflections: another file is needed. So is one that
      // cannot be read, said as a file that cannot be opened is.
      if (status == runtime::kIoEnd) {
        say(" ***** File " + file + " is empty *****");
      } else {
        problems_with(file, status);
      }
      runtime::units().close(unit);
      name.assign(kDataFileNameLength, ' ');
      continue;
    }
    st.first_record = first;
    say(" First record: " + first);
    // A seek that fails ends the run, naming the file.
    if (const int status = runtime::units().rewind(unit); status != runtime::kIoOk) runtime::flgchk(status, unit);
    if (!asked_now) return;
    std::string answer(1, ' ');
    runtime::redtrmc("Is this the correct file (<Y>/N/Q)?", 0, answer);
    runtime::upcase(answer);
    if (answer[0] == 'N') {
      runtime::units().close(unit);
      name.assign(kDataFileNameLength, ' ');
      continue;
    }
    if (answer[0] == 'Q') runtime::stop("PIVRAM aborted", runtime::kStopFailed);
    st.confirmed = name;
    return;
  }
}

void abcpco(const cryst::Mat3& ub, cryst::Vec3& cell, cryst::Vec3& angles, cryst::Vec3& orient) {
  const cryst::SetAngs& g = cryst::set_angs();
  cryst::Mat3 m;
  cryst::invrt(ub, m);
  cryst::Mat3 metric;
  cryst::prodmmt(m, m, metric);
  const float a = std::sqrt(metric(1, 1));
  const float b = std::sqrt(metric(2, 2));
  const float c = std::sqrt(metric(3, 3));
  cell = {a, b, c};
  angles = {runtime::acosd(metric(2, 3) / (b * c)), runtime::acosd(metric(1, 3) / (a * c)),
            runtime::acosd(metric(1, 2) / (a * b))};
  cryst::Mat3 amat;
  cryst::Mat3 bmat;
  cryst::amatrx(cell, angles, amat, bmat);
  cryst::inv(amat);
  cryst::Mat3 r;
  cryst::prodmm(amat, m, r);

  float omega = 0.0f;
  if (!(std::fabs(r(1, 3)) < 1e-5f && std::fabs(r(2, 3)) < 1e-5f))
    omega = g.omgr * runtime::atan2d(r(1, 3), r(2, 3));
  float phi = 0.0f;
  if (!(std::fabs(r(3, 1)) < 1e-5f && std::fabs(r(3, 2)) < 1e-5f))
    phi = g.phir * runtime::atan2d(r(3, 1), -r(3, 2));
  float chi = g.chir * runtime::atan2d(std::sqrt(r(1, 3) * r(1, 3) + r(2, 3) * r(2, 3)), r(3, 3));
  if (std::fabs(omega) > 90.0f) {
    omega -= 180.0f;
    phi += 180.0f;
    if (phi > 360.0f) phi -= 360.0f;
    chi = -chi;
  }
  if (phi > 360.0f) phi -= 360.0f;
  if (phi < 0.0f) phi += 360.0f;
  if (omega > 360.0f) omega -= 360.0f;
  if (omega < 0.0f) omega += 360.0f;
  orient = {phi, chi, omega};
}

bool ub_singular(const cryst::Mat3& ub) {
  double u[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) u[i][j] = ub(i + 1, j + 1);
  const double det = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                     u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                     u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
  if (det == 0.0 || !std::isfinite(det)) return true;
  double norm = 0.0;
  double inv_norm = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      norm += u[i][j] * u[i][j];
      // Cofactor of element (j, i) over the determinant is element (i, j) of the inverse.
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      const double cof = u[r1][c1] * u[r2][c2] - u[r1][c2] * u[r2][c1];
      inv_norm += (cof / det) * (cof / det);
    }
  }
  // Single-precision elements carry about 7 digits; a condition number near 1e6 leaves none of them
  // for the cell.
  constexpr double kMaxCondition = 1.0e6;
  return !(std::sqrt(norm) * std::sqrt(inv_norm) < kMaxCondition);
}

}  // namespace scimport
