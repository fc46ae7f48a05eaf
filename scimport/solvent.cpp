/*
 * Runs a one-letter command loop that edits the solvent scattering record of one selected
 * histogram at a time, and hands constraint editing to edtcnhst. The current record lives in a
 * Solvent value: H loads it, C, D and V change it, and store writes it straight back, so each
 * change reaches the file before the next command. Commands chain without a prompt by setting
 * command and clearing ask, so selecting a histogram runs straight into its listing.
 */
#include "scimport/solvent.h"

#include <array>
#include <string>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/files/units.h"
#include "scimport/constraints.h"

namespace scimport {
namespace {

using runtime::kUnitOut;
using runtime::write_unit;

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

void help() {
  for (const char* line :
       {" Solvent scattering correction editing options", "  <?> - Type this help listing",
        "  C   - Change solvent scat. facs.", "  D   - Change damping factors",
        "  H m - Select new histogram \"m\"", "  K t - Set constraints on solvent scat. facs.",
        "  L   - List the current values and refinement flags", "  N   - Select next histogram",
        "  V   - Set refinement flags", "  X   - Exit to overall parameter editing menu"}) {
    say(line);
  }
}

// One FSOLV record as read or about to be written; a missing record means zeros, flags "NN" and
// damping 0.
struct Solvent {
  float asolv = 0, usolv = 0;
  std::string flags = "NN";
  int damping = 0;
};

std::string solvent_key(int histogram) {
  return runtime::hstkey(histogram) + "FSOLV ";
}

void store(int unit, int histogram, const Solvent& s) {
  runtime::writexp(unit, solvent_key(histogram),
                   runtime::fmt("(2F10.3,3X,A,I5)", {s.asolv, s.usolv, s.flags, s.damping}));
}

}  // namespace

void setdamp(std::string_view name, int& damping) {
  const std::string prompt = "Enter new " + std::string(name) + " damping factor (0 to 9)";
  int flag = 1;
  for (;;) {
    // value is reset to the current damping before each ask, and flag is 1 only on the first ask,
    // 0 on every repeat after an out-of-range answer such as 12 or -1.
    int value = damping;
    runtime::redtrmi(prompt, flag, value);
    if (value >= 0 && value <= 9) {
      damping = value;
      return;
    }
    flag = 0;
  }
}

void edtsolv(int unit) {
  say(" Editing solvent scattering factors");
  int count = 0;
  std::array<std::string, runtime::kTypeTableSize> types;
  types.fill(std::string(4, ' '));
  runtime::rdhtyp(unit, count, types);
  int histogram = 0;
  // nexthst picks the starting histogram; 0 means there is none to edit.
  runtime::nexthst(count, types, histogram);
  if (histogram == 0) {
    // Nothing to edit: every histogram is left out of the refinement, or there is none.
    say(" *** No histogram available for solvent scattering ***");
    return;
  }
  // Starting with command 'H' and ask false makes the first pass load that histogram without a
  // prompt, and just_selected keeps H from asking for another one through newhst.
  bool just_selected = true;
  int flag = 0;
  char command = 'H';
  bool ask = false;
  Solvent s;
  for (;;) {
    if (ask) {
      std::string answer(1, ' ');
      runtime::redtrmc(" Solvent scattering correction editing options - (<?>,C,D,H,K,L,N,V,X)", flag,
                       answer);
      runtime::upcase(answer);
      command = answer[0];
      // flag is 0 for the first prompt and after a help listing, and 1 otherwise.
      flag = 1;
    }
    ask = true;
    switch (command) {
      case 'H': {
        if (just_selected) {
          just_selected = false;
        } else {
          runtime::newhst(count, types, histogram);
        }
        s = Solvent{};
        std::string value(68, ' ');
        if (runtime::readexp(unit, solvent_key(histogram), value) == 0) {
          runtime::read_format("(2F10.0,3X,A,I5)", value, {s.asolv, s.usolv, s.flags, s.damping});
          // A record with blank flag columns is treated as unflagged.
          if (s.flags == "  ") s.flags = "NN";
        }
        command = 'L';
        ask = false;
        break;
      }
      case 'N': {
        int next = histogram;
        // nextphst searches from the current histogram; when it finds none the current one stays
        // selected, and H then reloads it without calling newhst.
        runtime::nextphst(count, types, next);
        if (next != 0)
          histogram = next;
        else
          say(" *** No powder histogram available ***");
        just_selected = true;
        command = 'H';
        ask = false;
        break;
      }
      case 'L':
        // histogram is at least 1 here, because a 0 returned before the loop.
        runtime::wrhnam(unit, histogram, types[static_cast<std::size_t>(histogram - 1)]);
        say("   Asolv     Usolv    ref.flag damp");
        write_unit(kUnitOut, "(1X,2F10.3,7X,A,I5)", {s.asolv, s.usolv, s.flags, s.damping});
        break;
      case 'C':
        // Both values are asked for, stored, then relisted; D and V store without relisting.
        runtime::redtrmr("Enter Asolv & Usolv", 0, s.asolv);
        runtime::redtrmr("Enter Usolv", 1, s.usolv);
        store(unit, histogram, s);
        command = 'L';
        ask = false;
        break;
      case 'D':
        setdamp("Fsolv", s.damping);
        store(unit, histogram, s);
        break;
      case 'V': {
        std::string answer(1, ' ');
        runtime::redtrmc("Enter refinement flag for Asolv and Usolv (Y/<N>)", 1, answer);
        runtime::upcase(answer);
        // "/" at the first question keeps both flags; at the second it keeps only Usolv's flag.
        if (answer != "/") {
          s.flags[0] = answer[0];
          runtime::redtrmc("Enter refinement flag for Usolv (Y/<N>)", 1, answer);
          runtime::upcase(answer);
          if (answer != "/") s.flags[1] = answer[0];
        }
        store(unit, histogram, s);
        break;
      }
      case 'K':
        // Constraints span all histograms, so both codes are edited regardless of which histogram
        // is selected.
        edtcnhst(unit, count, types, "FS1 ", "Asolv");
        edtcnhst(unit, count, types, "FS2 ", "Usolv");
        break;
      case 'X':
        return;
      case '?':
      case ' ':
        help();
        // The next prompt is then given with flag 0, as at the start.
        flag = 0;
        break;
      default:
        write_unit(kUnitOut, "(3A)", {" *** Illegal option - ", std::string(1, command), " - try again ***"});
        help();
        break;
    }
  }
}

}  // namespace scimport
