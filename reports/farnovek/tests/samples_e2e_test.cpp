// DARVILO's bundled samples: prepared by the real DARVILO, calculated intensities and structure factors
// filled into their profile and reflection files as the refinement would, then written by FARNOVEK; the
// CIF file must be read by gemmi and PyCifRW without a word, with every point and listed reflection.
#ifdef DARVILO_PROGRAM

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

float word_real(const std::string& b, std::size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set_real(std::string& b, std::size_t at, float v) {
  std::memcpy(b.data() + at, &v, 4);
}

std::string value(const fs::path& exp, const std::string& key) {
  for (const std::string& r : testsupport::records_of(read_file(exp))) {
    if (r.compare(0, 12, key) == 0) return r.substr(12);
  }
  return "";
}

// Adds records before the end marker.
void add_records(const fs::path& exp, const std::vector<std::string>& records) {
  std::vector<std::string> lines;
  for (const std::string& r : testsupport::records_of(read_file(exp))) {
    if (r.compare(0, 12, "ZZZZZZZZZZZZ") == 0) lines.insert(lines.end(), records.begin(), records.end());
    lines.push_back(r);
  }
  testsupport::write_file(exp, testsupport::keyed_file(lines));
}

std::string record(std::string key, const std::string& value) {
  key.resize(12, ' ');
  return key + value;
}

// The rows of the loop whose last column name is `last`: the lines after it up to an empty one.
int loop_rows(const std::string& text, const std::string& last) {
  std::size_t p = text.find("      " + last + "\n");
  if (p == std::string::npos) return 0;
  p = text.find('\n', p) + 1;
  int n = 0;
  while (p < text.size() && text[p] != '\n') {
    ++n;
    p = text.find('\n', p) + 1;
  }
  return n;
}

TEST(FarnovekSamples, DarviloSamplesWithCalculatedValues) {
  // The samples are not refined: no ICONR record, so the constants come from ICONS where it has them.
  struct Sample {
    const char* dir;
    const char* name;
    const char* constants;  // the terminal lines that say where the constants come from
  };
  const std::string cw = " Histogram  1 has no ICONR record: the wavelengths are taken from ICONS\n"
                         " The polarisation ratio is written as ?\n";
  for (const Sample& s :
       {Sample{"cw_xray", "SICOR", cw.c_str()},
        Sample{"tof_neutron", "MNF2", " Histogram  1 has no ICONR record: DIFC, DIFA and ZERO are taken from ICONS\n"},
        Sample{"ed", "NACL",
               " Histogram  1 has no ICONR record: there is no wavelength\n"
               " The wavelength and the polarisation ratio are written as ?\n"},
        Sample{"dummy", "DUMMY", cw.c_str()}}) {
    SCOPED_TRACE(s.dir);
    testsupport::ScratchDir scratch;
    const fs::path dir = scratch.path() / s.dir;
    fs::copy(fs::path(SAMPLES_DIR) / s.dir, dir, fs::copy_options::recursive);
    const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
    const auto prep = testsupport::run(DARVILO_PROGRAM, {s.name}, "", dir, env);
    ASSERT_EQ(prep.status, 0) << prep.out << prep.err;
    const fs::path exp = dir / (std::string(s.name) + ".EXP");

    // The refined model as the refinement program leaves it: atom types and one atom per phase.
    std::vector<std::string> model = {record(" EXPR  NATYP", "    2"), record(" EXPR ATYP 1", "  SI"),
                                      record(" EXPR ATYP 2", "  O")};
    const std::string nphas = value(exp, " EXPR NPHAS ");
    for (int ph = 1; ph <= 9; ++ph) {
      if (std::stoi(nphas.substr(static_cast<std::size_t>(5 * (ph - 1)), 5)) <= 0) continue;
      const std::string pre = "CRS" + std::to_string(ph) + "  ";
      model.push_back(record(pre + " NATOM", "    1"));
      model.push_back(record(pre + "AT  1A", "  SI           0.125     0.125     0.125       1.0SI1      8.0"));
      model.push_back(record(pre + "AT  1B", "    0.0100" + std::string(52, ' ') + "I"));
    }
    add_records(exp, model);

    // Calculated intensities: 97 per cent of the observed ones; reflections: F^2 and a profile
    // fraction above one half for every second one.
    const fs::path prf = dir / (std::string(s.name) + ".P01");
    std::string p = read_file(prf);
    const int npoints = std::stoi(value(exp, "HST  1 CHANS").substr(20, 10));
    for (int j = 0; j < npoints; ++j) {
      const std::size_t at = static_cast<std::size_t>(j / 14) * 512 + static_cast<std::size_t>(j % 14) * 36;
      set_real(p, at + 12, 0.97f * word_real(p, at + 8));
    }
    testsupport::write_file(prf, p);
    const fs::path rfile = dir / (std::string(s.name) + ".R01");
    std::string r = read_file(rfile);
    const int nref = std::stoi(value(exp, "HST  1 NREF ").substr(0, 5));
    for (int k = 0; k < nref; ++k) {
      const std::size_t at = static_cast<std::size_t>(k) * 72;
      set_real(r, at + 40, 10.0f + static_cast<float>(k));
      set_real(r, at + 48, 9.5f + static_cast<float>(k));
      set_real(r, at + 64, k % 2 == 0 ? 1.0f : 0.25f);
    }
    testsupport::write_file(rfile, r);

    const auto run = testsupport::run(FARNOVEK_PROGRAM, {s.name}, "Sample diffractometer\n", dir, env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "STOP FARNOVEK completed successfully statement executed\n");
    EXPECT_NE(run.out.find(" The CMT file for this cycle was not found."), std::string::npos);
    EXPECT_NE(run.out.find(s.constants), std::string::npos) << run.out;
    const fs::path cif = dir / (std::string(s.name) + ".cif");
    const auto check = testsupport::run("/usr/bin/python3", {CIF_CHECK, cif.string(), "--read"}, "", dir);
    EXPECT_EQ(check.out, "CIF OK\n") << check.err;
    const std::string text = read_file(cif);
    EXPECT_NE(text.find("_pd_meas_number_of_points              " + std::to_string(npoints) + "\n"),
              std::string::npos);
    EXPECT_EQ(loop_rows(text, "_pd_calc_intensity_total"), npoints);
    EXPECT_EQ(loop_rows(text, "_pd_refln_i100_meas"), (nref + 1) / 2);
  }
}

}  // namespace

#endif
