/*
 * Builds the CIF file for an experiment and is driven by farnovek. farnovek writes through
 * write_beside so the file replaces the old one only on success. Blocks are written in a fixed
 * order: publ (headblock with wraudit), overall, one block per phase, then for each active
 * histogram a powder block (wrpowdhist, then wrreflist) or a single-crystal block (wrreflist
 * only), then a closing eof line. A histogram without an instrument name makes the user type one,
 * and the name is written back to the experiment file before the overall block.
 */
#include "reports/farnovek/cif_writer.h"

#include <cmath>
#include <string>
#include <vector>

#include "reports/farnovek/cif_format.h"
#include "reports/farnovek/cif_phase.h"
#include "reports/farnovek/cif_powder.h"
#include "reports/farnovek/cif_reflections.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/records/compact.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

// Each name is padded to column 38, gets '?' as its value and is followed by a blank line.
void comments(int iucif, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string line(n);
    line.resize(37, ' ');
    put(iucif, line + "?");
    put(iucif, "");
  }
}

}  // namespace

void wraudit(int iucif, const CifDates& date) {
  wrval(iucif, "_audit_creation_date", date.date);
  put(iucif, "_audit_creation_method  \"from EXP file using FARNOVEK\"");
  put(iucif, "_audit_update_record");
  put(iucif, "; " + date.date + "  Initial CIF as created by FARNOVEK");
  put(iucif, ";");
  put(iucif, "");
}

// The publ block title is the DESCR record, with its first two characters dropped.
void headblock(int iucif, int iuexp, const std::string& name, const CifDates& date) {
  put(iucif, "data_" + name + "_publ");
  put(iucif, "");
  put(iucif, "_pd_block_id");
  put(iucif, "; " + date.block + "|" + name + "_overall|||");
  put(iucif, ";");
  wraudit(iucif, date);
  comments(iucif, {"#_publ_contact_author", "#_publ_contact_author_email", "#_publ_contact_author_fax",
                   "#_publ_contact_author_phone", "#_publ_contact_letter", "#_publ_requested_journal"});
  std::string title;
  value_of(iuexp, "      DESCR ", title);
  put(iucif, "_publ_section_title");
  put(iucif, ";" + title.substr(2) + "  ");
  put(iucif, ";");
  put(iucif, "");
  put(iucif, "loop_");
  put(iucif, "_publ_author_name");
  put(iucif, "_publ_author_address");
  put(iucif, "  ?  ?");
  put(iucif, "");
  comments(iucif, {"#_publ_section_abstract", "#_publ_section_comment", "#_publ_section_acknowledgements",
                   "#_publ_section_references", "#_publ_section_figure_captions", "#_publ_section_exptl_prep",
                   "#_publ_section_exptl_refinement"});
}

// Writes the overall block: shifts, program, parameter count, goodness of fit, restraints and the
// global R factors.
void overall(int iuexp, int iucif, const std::string& name, bool powder, std::span<const std::string> htype, int nhst) {
  put(iucif, "data_" + name + "_overall");
  put(iucif, "");
  std::string value;
  // MRDX SHFTS has the maximum shift/esd in columns 1–10 and the mean in 11–20.
  if (value_of(iuexp, "  MRDX SHFTS", value)) {
    wrval(iucif, "_refine_ls_shift/esd_max", value.substr(0, 10));
    wrval(iucif, "_refine_ls_shift/esd_mean", value.substr(10, 10));
  } else {
    wrval(iucif, "_refine_ls_shift/esd_max", "?");
    wrval(iucif, "_refine_ls_shift/esd_mean", "?");
  }
  wrval(iucif, "_computing_structure_refinement", "ZELM");
  if (value_of(iuexp, " REFN GDNFT ", value)) {
    // GDNFT has the parameter count in columns 33–37 and χ² in columns 18–28. The goodness of fit
    // is √χ², so 2.25 gives 1.50, and a negative χ² gives '?'.
    wrval(iucif, "_refine_ls_number_parameters", value.substr(32, 5));
    float chi2 = 0;
    if (runtime::read_format("(17X,F11.0)", value, {chi2}) != runtime::kIoOk) runtime::badfield(value, "(17X,F11.0)");
    wrval(iucif, "_refine_ls_goodness_of_fit_all", chi2 >= 0 ? runtime::fmt("(F7.2)", {std::sqrt(chi2)}) : "?");
  }
  // Each histogram of type "RSN " with an NBNDS record writes its own restraint-count item.
  for (int h = 1; h <= nhst; ++h) {
    if (htype[static_cast<std::size_t>(h - 1)] != "RSN ") continue;
    if (value_of(iuexp, runtime::hstkey(h) + " NBNDS", value)) {
      wrval(iucif, "_refine_ls_number_restraints", value.substr(0, 5));
    }
  }
  // The global R factors are written only when a powder histogram exists: R from columns 60–67 and
  // wR from columns 49–55.
  if (powder && value_of(iuexp, " REFN  R_FAC", value)) {
    wrval(iucif, "_pd_proc_ls_prof_R_factor", value.substr(59, 8));
    wrval(iucif, "_pd_proc_ls_prof_wR_factor", value.substr(48, 7));
  }
}

void farnovek() {
  int iuexp = 0, iulist = 0, iterm = 0;
  runtime::strtrn("FARNOVEK", "SHARED", "LIST", iuexp, iulist, iterm);
  runtime::prognam(iterm, "FARNOVEK", "Generate CIF files|Results of the experiment for publication");

  const std::string file = runtime::units().name(iuexp);
  const std::string name = runtime::experiment_base(file);
  runtime::OpenOptions o;
  o.action = runtime::Action::write;
  // The file appears under its name only when it is complete; a stop on the way leaves the old one.
  const int status = runtime::write_beside(runtime::side_file(file, "cif"), "", o, [&](int iucif) {
    // The dates are taken once so that every block carries the same date and block prefix.
    const CifDates date = cif_dates(runtime::zldate());

    put(iterm, " Preparing publ block");
    headblock(iucif, iuexp, name, date);
    put(iterm, " Publ block completed");

    runtime::PhaseFlags nphas{};
    runtime::getnphas(iuexp, nphas);
    int nhst = 0;
    std::vector<std::string> htype(runtime::kTypeTableSize, std::string(4, ' '));
    runtime::rdhtyp(iuexp, nhst, htype);

    bool powder = false;
    // Only 'P' and 'S' histograms not flagged '*' are checked, and the check also sets whether any
    // powder data exists.
    for (int h = 1; h <= nhst; ++h) {
      const std::string& t = htype[static_cast<std::size_t>(h - 1)];
      const char kind = runtime::type_char(t, 1);
      if ((kind != 'P' && kind != 'S') || runtime::status_flag(t) == '*') continue;
      if (kind == 'P') powder = true;
      const std::string key = runtime::hstkey(h) + " INAME";
      std::string value;
      if (value_of(iuexp, key, value)) continue;
      runtime::wrhnam(iuexp, h, t);
      // The name typed in is 40 characters and is stored behind two blanks, which the substr(2,
      // 40) of the histogram loop removes again.
      std::string answer(40, ' ');
      runtime::redtrml("This histogram has no diffractometer name|| Enter a name for this diffractometer:", answer);
      runtime::writexp(iuexp, key, "  " + answer);
    }

    overall(iuexp, iucif, name, powder, htype, nhst);

    // Each phase with a positive flag gets its own block, in phase order.
    for (int p = 1; p <= runtime::kMaxPhases; ++p) {
      if (nphas[static_cast<std::size_t>(p - 1)] <= 0) continue;
      runtime::write_unit(iterm, "(A,I1,A)", {" Begin processing phase ", p, " data"});
      writephase(iucif, iuexp, iterm, p, nphas, name, date);
    }

    // One profile unit is taken once and reused, because each wrpowdhist closes it when done.
    int iuprf = 0;
    runtime::getunit(iuprf);
    // The background models must be read before any wrpowdhist, whose background column calls
    // backcal.
    if (powder) backinp(iuexp, iterm, nhst, htype);

    for (int h = 1; h <= nhst; ++h) {
      runtime::write_unit(iterm, "(A,I2,A)", {" Begin processing histogram ", h, " data"});
      const std::string& t = htype[static_cast<std::size_t>(h - 1)];
      // The start message is printed before this check, so a histogram flagged '*' is announced
      // but writes nothing.
      if (runtime::status_flag(t) == '*') continue;
      // The histogram number is zero-padded to two digits, so 3 becomes "03" in the block names.
      const std::string nn = runtime::fmt("(I2.2)", {h});
      if (runtime::type_char(t, 1) == 'P') {
        std::string value;
        value_of(iuexp, runtime::hstkey(h) + " INAME", value);
        const std::string instrument = value.substr(2, 40);
        put(iucif, "data_" + name + "_p_" + nn);
        put(iucif, "");
        put(iucif, "_pd_block_id");
        put(iucif, "     " + cif_token(date.block + "|POWSET_" + nn + "||" + trim(instrument)));
        float lam2 = 0;
        // wrpowdhist returns the second wavelength in lam2, which tells wrreflist whether to add
        // the wavelength-id column.
        wrpowdhist(iucif, iuexp, iterm, h, t, iuprf, lam2, date);
        runtime::write_unit(iterm, "(A,I2,A)", {" Begin processing histogram ", h, " reflection data"});
        wrreflist(iuexp, iucif, h, t, lam2);
      } else if (runtime::type_char(t, 1) == 'S') {
        put(iucif, "data_" + name + "_s_" + nn);
        put(iucif, "");
        wrreflist(iuexp, iucif, h, t, 0.0f);
      }
    }

    // The closing comment is "#--", then "eof--" fifteen times, then "#".
    std::string last = "#--";
    for (int i = 0; i < 15; ++i) last += "eof--";
    put(iucif, last + "#");
    // The callback's result becomes the status of write_beside.
    return runtime::kIoOk;
  });
  // A failed write goes to flgchk; otherwise the run ends with the normal stop message.
  if (status != runtime::kIoOk) runtime::flgchk(status, 0);
  runtime::stop("FARNOVEK completed successfully", runtime::kStopNormal);
}

}  // namespace reports
