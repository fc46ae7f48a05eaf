// The end-to-end experiment of MIRDANEL's tests: the bundled MnF2 time-of-flight sample with the texture
// model and the eight histograms of fixtures/e2e_model.tsv (written by scripts/gen_mirdanel_fixtures.py,
// which also holds the expected values), written as NAME.EXP in the current directory.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/records/format.h"
#include "testsupport/testsupport.h"

namespace mirdanel_test {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Splits at '\n' with getline. A trailing newline adds no empty last line, and empty text gives no
// lines.
inline Lines split_lines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Tokens separated by any whitespace; a blank line gives an empty vector.
inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

// The fixture of the end-to-end experiment.
struct Hist {
  // The fields keep the order of the brace initializer in e2e(), which reads them from consecutive
  // words of a "hist" line.
  int number;
  std::string type;
  double omega, phi, chi;
  int bank;
  // A difc of 0 means write_experiment writes no ICONS record for the histogram.
  double twotheta, difc;
  // The first field of the PRCF record. e2 and e4 fill positions 2 and 4 of PRCF 2, w1..w4 fill
  // PRCF 3, x1..x3 fill PRCF 4, and u is the second value of PRCF12.
  int ptype;
  double e2, e4, w1, w2, w3, w4, x1, x2, x3, u;
};
// One expected row of the histogram table. The five strain values are compared with the table's
// last five columns.
struct Listed {
  int number;
  double psi, gamma;
  std::array<double, 5> strain;
};
// Extremes of the MRD and of its standard deviation, kept per projection letter ('S' and 'E' are
// looked up).
struct Grid {
  double mrd_min, mrd_max, sd_min, sd_max;
};
struct PoleData {
  std::array<int, 3> hkl;
  double phi, beta;
  std::map<char, Grid> grid;
  // 37 rows of 72 values.
  std::vector<std::vector<double>> rows;  // psi 0, 5, ..., 180; gamma 0, 5, ..., 355
  // Keyed by gamma in degrees as a double, so lookups must use the same exact value, such as 10.0.
  std::map<double, std::vector<double>> axial;
};
// cell holds three edges then three angles; sample holds three angles; each term is l, m, n,
// coefficient, uncertainty.
struct E2E {
  std::vector<double> cell;
  std::vector<double> sample;
  std::vector<std::array<double, 5>> terms;
  std::vector<Hist> hists;
  std::vector<Listed> listed;
  std::vector<PoleData> poles;
};

// Parsed once, on the first call, into a function-local static. Blank and '#' lines are skipped,
// and unknown first words are ignored. "grid", "row" and "axial" lines attach to the most recent
// "pole" line, so one must come before them.
inline const E2E& e2e() {
  static const E2E data = [] {
    E2E d;
    std::ifstream in(std::string(FIXTURE_DIR) + "/e2e_model.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      auto w = words(line);
      // std::stod throws on a word that is not a number.
      auto num = [&](std::size_t i) { return std::stod(w[i]); };
      if (w[0] == "cell") {
        for (std::size_t i = 1; i < 7; ++i) d.cell.push_back(num(i));
      } else if (w[0] == "sample") {
        for (std::size_t i = 1; i < 4; ++i) d.sample.push_back(num(i));
      } else if (w[0] == "term") {
        d.terms.push_back({num(1), num(2), num(3), num(4), num(5)});
      } else if (w[0] == "hist") {
        // A type code with a blank status flag ("PNT ") reads as a three-letter word.
        std::string type = w[2];
        // Pads to four characters (and cuts longer codes), so "PNT" becomes "PNT ".
        type.resize(4, ' ');
        // The angles start at word 3. bank (k+3) and ptype (k+6) are read as integers, the rest as
        // doubles.
        const std::size_t k = 3;
        Hist h{std::stoi(w[1]), type, num(k), num(k + 1), num(k + 2), std::stoi(w[k + 3]), num(k + 4), num(k + 5),
               std::stoi(w[k + 6]), num(k + 7), num(k + 8), num(k + 9), num(k + 10), num(k + 11), num(k + 12),
               num(k + 13), num(k + 14), num(k + 15), num(k + 16)};
        d.hists.push_back(h);
      } else if (w[0] == "listed") {
        d.listed.push_back({std::stoi(w[1]), num(2), num(3), {num(4), num(5), num(6), num(7), num(8)}});
      } else if (w[0] == "pole") {
        PoleData p;
        p.hkl = {std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3])};
        p.phi = num(4);
        p.beta = num(5);
        d.poles.push_back(p);
      } else if (w[0] == "grid") {
        // The grid's key is the first character of word 1.
        d.poles.back().grid[w[1][0]] = {num(2), num(3), num(4), num(5)};
      } else if (w[0] == "row") {
        std::vector<double> v;
        for (std::size_t i = 2; i < w.size(); ++i) v.push_back(num(i));
        d.poles.back().rows.push_back(v);
      } else if (w[0] == "axial") {
        std::vector<double> v;
        for (std::size_t i = 2; i < w.size(); ++i) v.push_back(num(i));
        d.poles.back().axial[num(1)] = v;
      }
    }
    return d;
  }();
  return data;
}

// Key plus value, padded with blanks or cut to exactly 80 characters.
inline std::string rec(const std::string& key, const std::string& value) {
  std::string r = key + value;
  r.resize(80, ' ');
  return r;
}

// Each value takes 15 characters, so four values make a 60-character field.
inline std::string e15(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out += runtime::fmt("(1P,E15.6)", {v});
  return out;
}

// What a test changes in the experiment: records replaced or added (value), or removed (empty value
// with remove set).
struct Change {
  std::string key;
  std::string value;
  bool remove = false;
};

// The bundled MnF2 experiment with the texture model and the histograms of the fixture, changed as
// asked, written as NAME.EXP in the current directory. Returns its bytes.
inline std::string write_experiment(const std::vector<Change>& changes = {}, const std::string& name = "MNF2") {
  const E2E& d = e2e();
  // Keyed by the 12-character record key. A later put of the same key replaces the record, and the
  // records come out sorted by key.
  std::map<std::string, std::string> records;
  std::vector<std::string> order;
  for (const std::string& r : testsupport::records_of(
           testsupport::read_file(fs::path(SAMPLES_DIR) / "tof_neutron" / "MNF2.EXP"))) {
    const std::string key = r.substr(0, 12);
    // Only the histogram and phase-histogram records of the sample are dropped; the rest are kept.
    if (key.rfind("HST ", 0) == 0 || key.rfind("HAP", 0) == 0) continue;  // histograms come from the fixture
    records[key] = r;
  }
  auto put = [&](const std::string& key, const std::string& value) { records[key] = rec(key, value); };
  put("CRS1    PNAM", "  Manganese fluoride, textured");
  put("CRS1  ABC   ", runtime::fmt("(3F10.4)", {d.cell[0], d.cell[1], d.cell[2]}));
  put("CRS1  ANGLES", runtime::fmt("(3F10.4)", {d.cell[3], d.cell[4], d.cell[5]}));
  const int n = static_cast<int>(d.terms.size());
  // Order 6, the term count, then a third field that the model tests set to 7 for an unknown
  // sample symmetry, then the three sample angles.
  put("CRS1  ODF   ", runtime::fmt("(2I5,I5,15X,3F10.3)", {6, n, 3, d.sample[0], d.sample[1], d.sample[2]}));
  // Groups of six terms: for n = 7, g runs 1..2, and group 2 holds term 7 only.
  for (int g = 1; g <= (n - 1) / 6 + 1; ++g) {
    std::string a, b, c;
    bool errors = false;
    for (int t = 6 * g - 5; t <= std::min(6 * g, n); ++t) {
      const auto& term = d.terms[static_cast<std::size_t>(t - 1)];
      // Ten characters per term, so six terms fill 60.
      a += runtime::fmt("(I4,2I3)", {static_cast<int>(term[0]), static_cast<int>(term[1]), static_cast<int>(term[2])});
      b += runtime::fmt("(F10.4)", {term[3]});
      c += runtime::fmt("(1P,E10.3)", {term[4]});
      errors = errors || term[4] != 0.0;
    }
    // The I2 number plus one letter completes a 12-character key, e.g. "CRS1  ODF 1A".
    const std::string key = "CRS1  ODF" + runtime::fmt("(I2)", {g});
    put(key + "A", a);
    put(key + "B", b);
    if (errors) put(key + "C", c);  // the group of terms without uncertainties has no C record
  }
  std::string types;
  for (const Hist& h : d.hists) types += h.type + " ";
  put(" EXPR  NHST ", runtime::fmt("(I5)", {static_cast<int>(d.hists.size())}));
  put(" EXPR  HTYP1", "  " + types);
  for (const Hist& h : d.hists) {
    // "HST " plus I2 gives six characters; each suffix below adds six more, making the
    // 12-character key.
    const std::string hst = "HST " + runtime::fmt("(I2)", {h.number});
    const std::string hap = "HAP1" + runtime::fmt("(I2)", {h.number});
    put(hst + "OMEGA ", runtime::fmt("(F10.4)", {h.omega}));
    put(hst + "PHI   ", runtime::fmt("(F10.4)", {h.phi}));
    put(hst + "CHI   ", runtime::fmt("(F10.4)", {h.chi}));
    put(hst + " BANK ", runtime::fmt("(I5)", {h.bank}));
    put(hst + "BNKPAR", runtime::fmt("(2F10.3)", {1.5, h.twotheta}));
    if (h.difc != 0) put(hst + " ICONS", runtime::fmt("(3F10.3)", {h.difc, -1.0, 5.0}));
    put(hap + "PRCF  ", runtime::fmt("(2I5,F10.5)", {h.ptype, 9, 0.005}));
    put(hap + "PRCF 2", e15({0.0, h.e2, 0.0, h.e4}));
    put(hap + "PRCF 3", e15({h.w1, h.w2, h.w3, h.w4}));
    put(hap + "PRCF 4", e15({h.x1, h.x2, h.x3}));
    put(hst + "PRCF12", e15({0.0, h.u}));
  }
  // Changes are applied after every generated record, so a test can override or drop any of them.
  // Erasing a key that is absent does nothing.
  for (const Change& c : changes) {
    if (c.remove) {
      records.erase(c.key);
    } else {
      put(c.key, c.value);
    }
  }
  std::vector<std::string> lines;
  // The ZZZZZZZZZZZZ record is held back and appended last. records.at throws if the sample has
  // none.
  for (const auto& [key, r] : records) {
    if (key != "ZZZZZZZZZZZZ") lines.push_back(r);
  }
  lines.push_back(records.at("ZZZZZZZZZZZZ"));
  const std::string bytes = testsupport::keyed_file(lines);
  // The bytes are returned so tests can check the file is unchanged after a run.
  testsupport::write_file(name + ".EXP", bytes);
  return bytes;
}

}  // namespace mirdanel_test
