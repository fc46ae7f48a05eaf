#include "scimport/ffedit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "plot/device.h"
#include "plot/xyplot.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/sort.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "scimport/fffit.h"
#include "scimport/solvent.h"

namespace scimport {
namespace {

using runtime::fmt;
using runtime::kUnitOut;
using runtime::readexp;
using runtime::write_unit;

bool g_graphics_started = false;

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

void illegal(char c) {
  write_unit(kUnitOut, "(3A)", {" *** Illegal option - ", std::string(1, c), " - try again ***"});
}

char ask_command(std::string_view prompt, int flag) {
  std::string answer(1, ' ');
  runtime::redtrmc(prompt, flag, answer);
  runtime::upcase(answer);
  return answer[0];
}

std::string pad(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, std::min(n, text.size())));
  s.resize(n, ' ');
  return s;
}

std::string trimmed(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Reads pairs of numbers, one pair a line, until a line that is not two numbers or the end of the file.
// A pair that is not two finite numbers (nan, inf) ends the reading too, with a message: such a point can
// neither be sorted nor fitted. failed := the error of a read that failed (0: none), which is no end of
// the file: the points before it are not all the file holds.
int read_points(int unit, std::span<float> s, std::span<float> f, bool& more, int& failed) {
  int n = 0;
  more = false;
  failed = 0;
  std::string line;
  int number = 0;
  for (;;) {
    const int status = runtime::units().read_line(unit, line);
    if (status == runtime::kIoEnd) break;
    if (status != 0) {
      failed = status;
      break;
    }
    ++number;
    for (char& c : line) {
      if (c == ',' || c == '\t') c = ' ';
    }
    const char* p = line.c_str();
    char* end = nullptr;
    const float x = std::strtof(p, &end);
    if (end == p) break;
    p = end;
    const float y = std::strtof(p, &end);
    if (end == p) break;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      write_unit(kUnitOut, "(A,I0,3A)",
                 {" *** Line ", number, " of ", trimmed(runtime::units().name(unit)),
                  " holds a value that is not a finite number - the points end before it ***"});
      break;
    }
    if (n == kMaxFormFactorPoints) {
      more = true;
      break;
    }
    s[static_cast<std::size_t>(n)] = x;
    f[static_cast<std::size_t>(n)] = y;
    ++n;
  }
  return n;
}

void sort_points(int n, std::span<float> s, std::span<float> f) {
  if (n < 2) return;
  std::vector<int> index(static_cast<std::size_t>(n));
  runtime::sortr(n, s.first(static_cast<std::size_t>(n)), index);
  std::vector<float> s2(static_cast<std::size_t>(n)), f2(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    s2[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(index[static_cast<std::size_t>(i)] - 1)];
    f2[static_cast<std::size_t>(i)] = f[static_cast<std::size_t>(index[static_cast<std::size_t>(i)] - 1)];
  }
  std::copy(s2.begin(), s2.end(), s.begin());
  std::copy(f2.begin(), f2.end(), f.begin());
}

// A typed point beyond the range of a real (an exponent above 38) is refused; the point stays as it was.
bool finite_point(float x, float y) {
  if (std::isfinite(x) && std::isfinite(y)) return true;
  say(" *** The point must be two numbers of at most 3.4E38 in size - it is left as it was ***");
  return false;
}

// An item number 1..n, asked until one in range is given.
int ask_item(std::string_view prompt, int n) {
  int k = 0;
  int flag = 1;
  for (;;) {
    runtime::redtrmi(prompt, flag, k);
    if (k >= 1 && k <= n) return k;
    write_unit(kUnitOut, "(A,I4)", {" *** Item number must be between 1 and", n});
    flag = 0;
  }
}

// What differs between the X-ray and the magnetic editor.
struct Variant {
  bool magnetic;
  const char* ylabel;
  const char* type_prompt;
  const char* menu_with_data;
  const char* menu_without;
  const char* file_prompt;
  const char* count_format;
  float step;
  const char* title;
};

const Variant kXray{false,
                    "X-ray scat. fac.",
                    " Enter atom type ",
                    " X-ray form factor editing options - (<?>,A,C,E,F,L,P,R,U,X)",
                    " X-ray form factor editing options - (<?>,A,C,E,L,P,R,U,X)",
                    " Enter form factor file name ($,QUIT)",
                    "(I3,A)",
                    0.02f,
                    "X-ray form factor for "};
const Variant kMagnetic{true,
                        "Mag. scat. fac.",
                        "Enter atom type ",
                        "Magnetic form factor editing options - (<?>,A,C,E,F,G,L,P,R,U,X)",
                        "Magnetic form factor editing options - (<?>,A,C,E,G,L,P,R,U,X)",
                        "Enter form factor file name ($,QUIT)",
                        "(I5,A)",
                        0.01f,
                        "Magnetic form factor for "};

// The working state of one editor, kept between its calls.
struct EditorState {
  std::string tttt = "    ";
  std::string key = std::string(12, ' ');
  FormFactor c{};   // X-ray coefficients or <j0>
  FormFactor c2{};  // <j2>
  float g = 0;
  int n = 0;
  std::array<float, kMaxFormFactorPoints> s{};
  std::array<float, kMaxFormFactorPoints> f{};
  std::string file = std::string(80, ' ');
};
EditorState g_xray;
EditorState g_magnetic;

void help(const Variant& v, bool data) {
  say("  <?> - Type this help listing");
  say(v.magnetic ? "  A a - Edit magnetic form factor data for atom type \"a\""
                 : "  A a - Edit X-ray form factor data for atom type \"a\"");
  say("  C   - Change values of coefficients ");
  say("  E   - Edit form factor data");
  if (data) say("  F   - Fit form factor coeffs. to data");
  if (v.magnetic) say("  G   - Modify Lande g factor");
  say("  L   - List the current values and information");
  say("  R   - Read form factor data from file ");
  say("  P   - Plot form factor curve");
  say(v.magnetic ? "  U   - Update experiment file with new coefficients"
                 : "  U   - Update experiment file with coefficients");
  say("  X   - Exit to least squares editing menu");
}

void read_nine(const std::string& value, FormFactor& c) {
  runtime::read_format("(9F7.0)", value, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
}

// Command A; false when the type must be asked again (magnetic editor, no X-ray record).
bool select_type(int unit, const Variant& v, EditorState& e, int flag) {
  std::string name(8, ' ');
  runtime::redtrmc(v.type_prompt, flag, name);
  runtime::upcase(name);
  std::string ncode;
  atfftyp(name, e.tttt, ncode);
  e.key = " AFAC " + e.tttt + "  ";
  std::string value(68, ' ');
  if (!v.magnetic) {
    if (readexp(unit, e.key, value) != 0) {
      write_unit(kUnitOut, "(3A)", {" Atom ", e.tttt, " not known - a new type will be defined"});
    }
    runtime::read_format("(9F7.4)", value,
                         {e.c[0], e.c[1], e.c[2], e.c[3], e.c[4], e.c[5], e.c[6], e.c[7], e.c[8]});
    return true;
  }
  if (readexp(unit, e.key, value) != 0) {
    say(" Atom " + e.tttt + " not found - try again");
    return false;
  }
  e.key[11] = 'M';
  if (readexp(unit, e.key, value) != 0) {
    write_unit(kUnitOut, "( ' No <j0> form factor information for ',A,' is present.')", {e.tttt});
  }
  read_nine(value, e.c);
  e.key[11] = 'N';
  if (readexp(unit, e.key, value) != 0) {
    write_unit(kUnitOut, "( ' No <j2> form factor information for ',A,' is present.')", {e.tttt});
  }
  auto& c2 = e.c2;
  runtime::read_format("(9F7.0,F5.0)", value,
                       {c2[0], c2[1], c2[2], c2[3], c2[4], c2[5], c2[6], c2[7], c2[8], e.g});
  e.key[11] = ' ';
  return true;
}

void list(const Variant& v, const EditorState& e) {
  const auto& c = e.c;
  const float f0 = c[0] + c[2] + c[4] + c[6] + c[8];
  if (!v.magnetic) {
    say(" F-factor is expressed in the form : ");
    say(" A(I)*EXP(-B(I)*SQ) + C , I=1 to 4");
    say(" where SQ is (Sin theta/lambda)**2 ");
    write_unit(kUnitOut,
               "( ' X-ray form-factor coeffs.  for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
               "' A3,B3,A4,B4,C=',5F10.5,/,' ff(0) = ',F10.5)",
               {e.tttt.substr(0, 2), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], f0});
    return;
  }
  say(" <j0> F-factor is expressed in the form : ");
  say(" A(I)*EXP(-B(I)*SQ) + C , I=1 to 4");
  say(" <j2> F-factor is expressed in the form : ");
  say(" [A(I)*EXP(-B(I)*SQ) + C]*SQ , I=1 to 4");
  say(" where SQ is (Sin theta/lambda)**2 ");
  write_unit(kUnitOut,
             "( ' <j0> Magnetic form-factor coeffs. for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
             "' A3,B3,A4,B4,C=',5F10.5,/,' mff(0) = ',F10.5)",
             {e.tttt, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], f0});
  const auto& d = e.c2;
  write_unit(kUnitOut,
             "( ' <j2> Magnetic form-factor coeffs. for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
             "' A3,B3,A4,B4,C=',5F10.5)",
             {e.tttt, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8]});
  write_unit(kUnitOut, "(A,F6.3)", {" Lande g factor = ", e.g});
}

void change_set(FormFactor& c, const std::string& lead) {
  for (int j = 1; j <= 4; ++j) {
    const std::string num = fmt("(I1)", {j});
    runtime::redtrmr(lead + "A(" + num + ") & B(" + num + ")", -1, c[static_cast<std::size_t>(2 * j - 2)]);
    runtime::redtrmr(lead + "B(" + num + ")", 1, c[static_cast<std::size_t>(2 * j - 1)]);
  }
  runtime::redtrmr(lead + "C", -1, c[8]);
}

void read_file(const Variant& v, EditorState& e) {
  int unit = 0;
  for (;;) {
    std::string name(80, ' ');
    runtime::redtrmc(v.file_prompt, 0, name);
    if (name[0] == '$') {
      runtime::vmsdcl();
      continue;
    }
    std::string upper = name;
    runtime::upcase(upper);
    if (trimmed(upper) == "QUIT") runtime::stop("Run terminated in EDTMFF", runtime::kStopFailed);
    runtime::getunit(unit);
    runtime::OpenOptions o;
    o.file = trimmed(name);
    o.status = "OLD";
    o.action = runtime::Action::read;
    const int code = runtime::units().open(unit, o);
    if (code != 0) {
      // A file that is there but cannot be read is not called missing: the line says why. So is a link
      // that leads nowhere, whose open finds no file (ENOENT) but whose name is there.
      if ((code != ENOENT || runtime::name_exists(o.file)) && runtime::name_io_failure(code)) continue;
      if (v.magnetic)
        say(" File " + trimmed(name) + " does not exist");
      else
        say(" File does not exist");
      continue;
    }
    e.file = name;
    break;
  }
  write_unit(kUnitOut, "(2A)", {" Reading from data file: ", e.file});
  bool more = false;
  int failed = 0;
  const int n = read_points(unit, e.s, e.f, more, failed);
  runtime::units().close(unit);
  if (failed != 0) {
    // Points cut short by a read error would be fitted and plotted as if they were the file's: the run
    // stops, and a hardcopy under way is given up.
    runtime::flgchk(failed, unit);
  }
  e.n = n;
  write_unit(kUnitOut, v.count_format, {e.n, " points in file."});
  if (more) write_unit(kUnitOut, "(A,I4,A)", {" Only the first", kMaxFormFactorPoints, " points were read."});
}

void plot_curve(const Variant& v, const EditorState& e) {
  std::vector<float> x(100), y(100);
  for (int i = 0; i < 100; ++i) {
    const float s = static_cast<float>(i) * v.step;
    x[static_cast<std::size_t>(i)] = s;
    float m = form_factor(e.c, s);
    if (v.magnetic) {
      // The exponential terms of <j2> are scaled by (1 - g/2), its constant is not.
      const float q = s * s;
      FormFactor terms = e.c2;
      terms[8] = 0;
      m += (1.0f - e.g / 2.0f) * q * form_factor(terms, s) + e.c2[8] * q;
    }
    y[static_cast<std::size_t>(i)] = m;
  }
  if (!g_graphics_started) {
    plot::strtgr("Form Factor");
    g_graphics_started = true;
  }
  const std::array<std::string, 2> title{
      pad(std::string(v.title) + e.tttt, 66),
      pad(e.n > 0 ? "Observed values and calculated curve" : "Calculated curve", 66)};
  plot::plothst(100, x, y, 0.0f, x[99], e.n, e.s, e.f, 5, title, "Sin theta/lambda", v.ylabel, 0, {});
}

void update(int unit, const Variant& v, EditorState& e) {
  const auto& c = e.c;
  if (!v.magnetic) {
    runtime::writexp(unit, e.key, fmt("(9F7.4)", {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]}));
    return;
  }
  std::string key = e.key;
  key[11] = 'M';
  runtime::writexp(unit, key,
                   fmt("(4(F7.4,F7.3),F7.4)", {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]}));
  const auto& d = e.c2;
  key[11] = 'N';
  runtime::writexp(
      unit, key,
      fmt("(4(F7.4,F7.3),F7.4,F5.3)", {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], e.g}));
}

void coefficient_editor(int unit, const Variant& v, EditorState& e) {
  e.n = 0;
  char command = 'A';
  bool ask = false;
  int type_flag = 1;
  for (;;) {
    if (ask) command = ask_command(e.n > 0 ? v.menu_with_data : v.menu_without, 1);
    ask = true;
    switch (command) {
      case 'A':
        while (!select_type(unit, v, e, type_flag)) type_flag = 0;
        type_flag = 1;
        command = 'L';
        ask = false;
        break;
      case 'L':
        list(v, e);
        break;
      case 'C':
        change_set(e.c, v.magnetic ? "Enter " : " Enter ");
        if (v.magnetic) {
          std::string answer(1, ' ');
          runtime::redtrmc("Do you want to modify the <j2> values (Y/<N>)?", 1, answer);
          runtime::upcase(answer);
          if (answer == "Y") change_set(e.c2, "Enter <j2> ");
        }
        command = 'L';
        ask = false;
        break;
      case 'R':
        read_file(v, e);
        break;
      case 'F':
        if (e.n > 0) {
          fitff(e.n, e.s, e.f, e.c);
          if (v.magnetic) {
            e.g = 2.0f;
            e.c2.fill(0.0f);
          }
        } else {
          illegal(command);
          help(v, false);
        }
        command = 'L';
        ask = false;
        break;
      case 'E':
        edtffdat(e.n, e.s, e.f);
        break;
      case 'P':
        plot_curve(v, e);
        break;
      case 'U':
        update(unit, v, e);
        break;
      case 'G':
        if (!v.magnetic) {
          illegal(command);
          help(v, e.n > 0);
          break;
        }
        write_unit(kUnitOut, "(A,F6.3)", {" Current Lande g factor = ", e.g});
        runtime::redtrmrl("Enter new Lande g factor (0-2)", 1, 0.0f, 2.0f, 0, e.g);
        write_unit(kUnitOut, "(A,F6.3)", {" New Lande g factor = ", e.g});
        command = 'U';
        ask = false;
        break;
      case 'X':
        return;
      case '?':
      case ' ':
        help(v, e.n > 0);
        break;
      default:
        illegal(command);
        help(v, e.n > 0);
        break;
    }
  }
}

void neutron(int unit) {
  std::string name(8, ' ');
  runtime::redtrmc(" Enter atom type ", 0, name);
  runtime::upcase(name);
  std::string tttt, ncode;
  atfftyp(name, tttt, ncode);
  const std::string key = " AFAC " + ncode;
  std::string value(68, ' ');
  if (readexp(unit, key, value) != 0) {
    say(" Atom " + ncode + " is not known");
    return;
  }
  float weight = 0, length = 0;
  runtime::read_format("(F7.0,F6.0)", value, {weight, length});
  write_unit(kUnitOut, "(A,F6.3)", {" The current neutron scattering length is", length});
  runtime::redtrmr("Enter new neutron scattering length", 1, length);
  value.replace(0, 13, fmt("(F7.2,F6.3)", {weight, length}));
  runtime::writexp(unit, key, value);
}

}  // namespace

void reset_ffedit_state() {
  g_graphics_started = false;
  g_xray = EditorState{};
  g_magnetic = EditorState{};
}

void atfftyp(std::string_view name_in, std::string& tttt, std::string& neutron_code) {
  const std::string name = pad(name_in, 8);
  auto pos = [&](char ch) {
    const std::size_t p = name.find(ch);
    return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
  };
  const int s = pos(' '), u = pos('_'), c = std::max(pos('+'), pos('-'));
  if (s == 2 || u == 2)
    tttt = " " + name.substr(0, 1) + "  ";
  else if (s == 3 || u == 3)
    tttt = name.substr(0, 2) + "  ";
  else if (c == 2)
    tttt = " " + name.substr(0, 3);
  else
    tttt = name.substr(0, 4);
  neutron_code = tttt.substr(0, 2) + "_   ";
  if (u > 0) {
    const std::size_t end = name.find(' ', static_cast<std::size_t>(u));
    const std::string iso =
        name.substr(static_cast<std::size_t>(u), (end == std::string::npos ? 8 : end) - u);
    neutron_code.replace(3, 3, pad(iso, 3));
  }
}

void edtffdat(int& n, std::span<float> s, std::span<float> f) {
  const int n0 = n;
  const std::vector<float> s0(s.begin(), s.begin() + n0), f0(f.begin(), f.begin() + n0);
  if (n == kMaxFormFactorPoints) say(" No more points can be added.");
  auto help = [] {
    for (const char* line :
         {"  <?> - Type this help listing", "  D   - Delete data point", "  I   - Insert data point",
          "  L   - List data points", "  M   - Modify data point", "  R   - Reset to original values",
          "  X   - Exit to least squares menu"}) {
      say(line);
    }
  };
  for (;;) {
    const char command = ask_command(" Form factor data editing options - (<?>,D,I,L,M,R,X)", 1);
    if (command == 'X') return;
    if (command == 'D' && n > 0) {
      const int k = ask_item(" Item number to delete ?", n);
      for (int i = k; i < n; ++i) {
        s[static_cast<std::size_t>(i - 1)] = s[static_cast<std::size_t>(i)];
        f[static_cast<std::size_t>(i - 1)] = f[static_cast<std::size_t>(i)];
      }
      --n;
    } else if (command == 'I' && n < kMaxFormFactorPoints) {
      float x = 0, y = 0;
      runtime::redtrmr(" Enter Sin-t/Lam & FF", 1, x);
      runtime::redtrmr(" Enter FF", 1, y);
      if (!finite_point(x, y)) continue;
      s[static_cast<std::size_t>(n)] = x;
      f[static_cast<std::size_t>(n)] = y;
      ++n;
      sort_points(n, s, f);
    } else if (command == 'L') {
      if (n == 0) {
        say(" No form factor data present");
      } else {
        say(" #  Sin-theta/lambda   Form factor");
        for (int i = 0; i < n; ++i) {
          write_unit(kUnitOut, "(I3,2(5X,F12.4))",
                     {i + 1, s[static_cast<std::size_t>(i)], f[static_cast<std::size_t>(i)]});
        }
      }
    } else if (command == 'M' && n > 0) {
      const int k = ask_item(" Item number to modify ?", n);
      float x = s[static_cast<std::size_t>(k - 1)];
      float y = f[static_cast<std::size_t>(k - 1)];
      runtime::redtrmr(" New Sin-t/Lam & FF", 1, x);
      runtime::redtrmr(" New FF", 1, y);
      if (!finite_point(x, y)) continue;
      s[static_cast<std::size_t>(k - 1)] = x;
      f[static_cast<std::size_t>(k - 1)] = y;
      sort_points(n, s, f);
    } else if (command == 'R' && n0 > 0) {
      std::copy(s0.begin(), s0.end(), s.begin());
      std::copy(f0.begin(), f0.end(), f.begin());
      n = n0;
    } else if (command == '?' || command == ' ') {
      help();
    } else {
      illegal(command);
      help();
    }
  }
}

void edtxff(int unit) {
  coefficient_editor(unit, kXray, g_xray);
}

void edtmff(int unit) {
  coefficient_editor(unit, kMagnetic, g_magnetic);
}

void edtff(int unit, const runtime::PhaseFlags& /*phase_table*/) {
  auto help = [] {
    for (const char* line : {"  <?> - Type this help listing", "  M   - Edit magnetic form factor info",
                             "  N a _ Edit the neutron scattering length of atom type \"a\"",
                             "  R   - Edit X-ray form factor info", "  S   - Edit solvent scattering info",
                             "  X   - Exit to least squares menu"}) {
      say(line);
    }
  };
  for (;;) {
    const char command = ask_command(" Form factor editing options - (<?>,M,N,R,S,X)", 1);
    switch (command) {
      case 'M':
        edtmff(unit);
        break;
      case 'N':
        neutron(unit);
        break;
      case 'R':
        edtxff(unit);
        break;
      case 'S':
        edtsolv(unit);
        break;
      case 'X':
        return;
      case '?':
      case ' ':
        help();
        break;
      default:
        illegal(command);
        help();
        break;
    }
  }
}

}  // namespace scimport
