// The histogram and phase records that several programs share with the editor and the least-squares
// program beside the suite: one reader and one writer per record, so that every program reads the same
// layout. A missing record reads as a blank value (numbers 0). A field that cannot be read with its edit
// stops the run with a message naming the text and the edit.
//
// Each reader keeps its own edit: a field without a decimal point reads differently with F10.0 (12345
// is 12345.0) and with F10.5 (12345 is 0.12345).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

// "HST  n  HFIL": the histogram's data file, value columns 3-68.
std::string read_hfil(int unit, int histogram);
void write_hfil(int unit, int histogram, const std::string& file);
// "HST  n  MFIL": the incident-spectrum file of a powder histogram, value columns 3-68.
std::string read_mfil(int unit, int histogram);

// "HST  n BANK ": bank number in the raw data file, (I5).
int read_bank(int unit, int histogram);
void write_bank(int unit, int histogram, int bank);

// "HST  nBNKPAR": two-theta of the detector bank in degrees (time of flight), (10X,F10.0).
float read_bnkpar_twotheta(int unit, int histogram);

// "HST  n ICONS": the diffractometer constants, (3F10.0): DIFC, DIFA, ZERO (time of flight); the two
// wavelengths and the zero offset (constant wavelength); two-theta in the first field (energy
// dispersive).
std::array<float, 3> read_icons(int unit, int histogram);

// "HST  n NREF ": reflection count in value columns 1-5, minimum d-spacing in 6-15, a flag of the
// least-squares program in column 20, the structure-factor extraction flag in column 25.
struct NrefRecord {
  int count = 0;
  float dmin = 0;
  char flag = ' ';  // column 20, read only by read_nref_flag
};
NrefRecord read_nref(int unit, int histogram);       // (I5,F10.0)
float read_nref_dmin(int unit, int histogram);       // (5X,F10.0)
NrefRecord read_nref_flag(int unit, int histogram);  // (I5,F10.5,4X,A)
bool read_nref_extract(int unit, int histogram);     // column 25 is "Y"
// (I5,F10.4): count and minimum d-spacing; the rest of the value becomes blank.
void write_nref(int unit, int histogram, int count, float dmin);
// (I5,F10.5): count and minimum d-spacing to five decimals (the single-crystal reduction's form).
void write_nref_fine(int unit, int histogram, int count, float dmin);
// (I5): the count alone.
void write_nref_count(int unit, int histogram, int count);

// "HST  nMNREF ": magnetic reflection count estimate and minimum d-spacing.
NrefRecord read_mnref(int unit, int histogram);                            // (I5,F10.0)
float read_mnref_dmin(int unit, int histogram);                            // (5X,F10.0)
void write_mnref(int unit, int histogram, int count, float dmin);          // (I5,F10.4)
void write_mnref_default(int unit, int histogram, int count, float dmin);  // (I5,F10.5)

// "HST  n NREFM": present only when the merged reflection file NAME.Mnn exists; (I5,F10.0,4X,A1).
bool has_nrefm(int unit, int histogram);
NrefRecord read_nrefm(int unit, int histogram);
void delete_nrefm(int unit, int histogram);
// "HST  n NREFS": written beside the suite; only ever deleted here.
void delete_nrefs(int unit, int histogram);

// "HST  nCHI   ", "HST  nPHI   ", "HST  nOMEGA ": sample orientation in degrees, written (F10.4) (OMEGA
// of a constant-wavelength histogram followed by four blanks and the refinement flag "Y"), read (F10.0).
enum class Angle { chi, phi, omega };
float read_angle(int unit, int histogram, Angle angle);
void write_angle(int unit, int histogram, Angle angle, float value, bool refine_flag = false);

// "CRSp  SPNFLP": spin flips of a magnetic phase, (12F4.0).
std::array<float, 12> read_spnflp(int unit, int phase);

// "  MRDX  RUN ": least-squares cycles run so far, value columns 44-47, (43X,I4).
int read_mrdx_cycles(int unit);
// Whether "  MRDX  RUN " exists (the experiment has been refined).
bool has_mrdx_run(int unit);

// "HST  n TRNGE": the data range in use, read with the caller's edit ("(2F10.0)" or "(2F10.5)"); false,
// range untouched, when the record is missing.
bool read_trnge(int unit, int histogram, std::string_view edit, std::array<float, 2>& range);
// "HST  nI ITYP": the maximum time of flight (or largest position) in value columns 16-25, read with
// the caller's edit ("(15X,F10.4)" or "(15X,F10.5)"); 0 when missing.
float read_ityp_max(int unit, int histogram, std::string_view edit);
// "HST  n CHANS": the number of points in the profile file, value columns 21-30, (20X,I10).
int read_chans_points(int unit, int histogram);

// "HST  nBAKGD ": the refined background model, (2I5,15X,I5,12I1) for the numbers, with the refine flag
// (column 15) and the use-all-points flag (column 25) as characters.
struct BakgdRecord {
  bool present = false;
  int type = 0;
  int nterms = 0;
  int npow = 0;
  std::array<int, 12> kinds{};
  char refine = ' ';
  char use_all = ' ';
};
BakgdRecord read_bakgd(int unit, int histogram);
// The coefficients from "HST  nBAKGDk", k = 1, 2, ... in key column 12, four a record (4E15.6), as many
// records as coef.size() needs (at most 9); a missing record reads as zeros.
void read_bakgd_coefficients(int unit, int histogram, std::span<float> coef);

}  // namespace runtime
