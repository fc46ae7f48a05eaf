// Fourier-map files NAME.FOB, NAME.FCL, NAME.DEL, NAME.PTS, NAME.DPT, NAME.2FD ... NAME.9FD: choosing and
// opening one (opnfmp), its two header records and its sections, and the rotation between the file's
// storage axes and the crystal axes (permut).
//
// A map file is direct access with unformatted records of 4-byte words; the record length in words is
// the value of the experiment record " EXPR " + type + "RL". Record 1 holds the phase name (66), the data
// set name (66) and the map type (4); record 2 the grid triples ndiv, istart, npts in storage order, msect,
// nrho, rhomax, rhomin, sumrho; then each section in records of at most 8191 values, the last record of a
// section followed by the section's maximum and minimum.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "cryst/spacegroup_record.h"

namespace structure {

inline constexpr int kMapTypes = 13;
// Values per section record.
inline constexpr int kSectionRecordValues = 8191;

// The 13 map types in the order they are offered: FOBS, FCLC, DELF, PTSN, DPTS, 2FDF .. 9FDF.
const std::array<std::string, kMapTypes>& map_types();

// Patterson-type maps get Patterson symmetry from their readers.
inline bool is_patterson(std::string_view maptyp) {
  return maptyp == "PTSN" || maptyp == "DPTS";
}

// (a, b, c) -> (c, a, b) for idir >= 0, (a, b, c) -> (b, c, a) for idir < 0.
template <class T>
void permut(std::array<T, 3>& v, int idir) {
  if (idir >= 0)
    v = {v[2], v[0], v[1]};
  else
    v = {v[1], v[2], v[0]};
}

// The rotation applied n times: storage order to crystal order (forward, n = msect) and back.
template <class T>
std::array<T, 3> to_crystal(std::array<T, 3> v, int msect) {
  for (int i = 0; i < msect; ++i) permut(v, 1);
  return v;
}
template <class T>
std::array<T, 3> to_storage(std::array<T, 3> v, int msect) {
  for (int i = 0; i < msect; ++i) permut(v, -1);
  return v;
}

// Opens a map file. stat "OLD": offers the types whose files exist (no question when there is one),
// asks again after a failed open, stops with "Run terminated in OPNFMP" on QUIT; maptyp returns the
// type. When no map file of any type exists it says so and iunit returns 0. stat "NEW" (the writer's
// side): creates the file of type maptyp afresh for writing. Any other stat does nothing. iunit is the
// start value for getunit on entry and the unit on return. Map files opened "OLD" are read only.
void opnfmp(int iuexp, std::string_view stat, std::string& maptyp, int& iunit);

// Records 1 and 2 of a map file, checked.
struct MapHeader {
  std::string phasnam = std::string(66, ' ');
  std::string hstnam = std::string(66, ' ');
  std::string maptyp = std::string(4, ' ');
  std::array<int, 3> ndiv{};    // storage order
  std::array<int, 3> istart{};  // storage order
  std::array<int, 3> npts{};    // storage order
  int msect = 3;
  int nrho = 0;
  float rhomax = 0;
  float rhomin = 0;
  float sumrho = 0;
  // Records per section.
  int records_per_section() const { return (nrho + kSectionRecordValues - 1) / kSectionRecordValues; }
  // Points of the whole map, in 64 bits.
  long long points() const { return static_cast<long long>(nrho) * npts[2]; }
};

// Reads and checks records 1 and 2 of the map open on unit: ndiv and npts at least 1, msect 1 to 3,
// nrho = npts(1) x npts(2), finite extremes, a record length that holds the longest record and a file
// that holds every record the header promises. A map that fails says what is wrong, naming the file,
// and stops the run (status 1).
MapHeader read_map_header(int unit);

// Reads section `section` (1 .. npts(3)) into values (nrho values); a missing record or a value that
// is not finite stops the run as above.
void read_map_section(int unit, const MapHeader& header, int section, std::span<float> values);

// The space group a map of phase iphas is read through: the phase's group (symminp), with Patterson
// symmetry (centric, no translations) for a Patterson-type map. A symbol that cannot be interpreted is
// reported naming the phase and stops the run with stop_text (status 1).
void map_symmetry(int iuexp, int iphas, std::string_view maptyp, cryst::Spgcomi& sg, cryst::Spgchri& symbol,
                  std::string_view stop_text);

// Stops the run for a map file that cannot be used: the message names the file.
[[noreturn]] void bad_map(int unit, std::string_view what);

}  // namespace structure
