// The installation's scattering-factor data file, data/atmdata.dat under the directory named by the
// environment variable zelm: X-ray, neutron, magnetic, anomalous-dispersion, absorption and size data
// of the elements, in 80-character records keyed like the experiment file. When an atom type enters an
// experiment, redsctf copies its records into the experiment file as " AFAC " records; the programs
// then read those, never the data file.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

// The element table: two-character symbols, right-aligned, upper case: H, D, T, then He (atomic
// number 2) to Cf (98) in order of atomic number. From He on, element number = position - 2.
inline constexpr int kElementSymbols = 100;
extern const std::array<std::string_view, kElementSymbols> element_symbols;

// Position (1-100) of a two-character symbol in the element table, 0 when it is not there.
int element_position(std::string_view symbol);

// Copies the scattering records of an atom type (its 8-character name: element symbol, then
// optionally "V" for the valence form of C and Si, a charge such as "+2", or "_" and a mass number)
// from the data file into the experiment file open on unit. error := 0 when done, 1 when the type is
// badly formed, unknown, or lacks X-ray or neutron data (a message says which). On success summary
// receives the first 53 characters of the size record's value. Stops the run when zelm is not set or
// the data file cannot be read.
void redsctf(int unit, std::string_view atom_type, int& error, std::string& summary);

// Looks up key (its first 12 characters, blank-padded) among the first count records: 0 and value :=
// columns 13-80 of the first record whose columns 1-12 equal the key, or 1 and a blank value.
int readatdat(std::span<const std::string> records, int count, std::string_view key, std::string& value);

}  // namespace runtime
