// The keyed record store behind the experiment file and every other file of 80-character records
// (a 12-character key, a 68-character value, stored as 82-byte records ending in CR LF).
//
// The caller opens the file (direct access, formatted, 82-byte records) and names it by its unit; the
// first readexp or writexp on the unit reads every key into an index, which later writes and deletes
// keep up to date. At most two keyed files are indexed at once; closeisam releases one.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace runtime {

inline constexpr int kMaxKeyedRecords = 30000;
inline constexpr int kKeyedRecordLength = 82;
inline constexpr char kDeletedKey[] = "~~~~~~~~~~~~";

// Reads a record. The request is decided by the key and the value:
//  - a 12-character key, not all blank: the record with that key; value := its columns 13-80;
//  - a key of 0-11 characters: the first record in key order whose key begins with it; value := the 68
//    characters that follow the prefix in the record;
//  - a key of exactly 12 blanks: the record after the one last found on this unit, in key order,
//    deleted records skipped; its key is stored into key (the first overload) and its value into value;
//  - any of these with value exactly "DELETE" (6 characters): the record found is deleted and value is
//    left as it is.
// The value's declared length is value.size() on entry (an empty value counts as 68): the 68 characters
// found are cut or blank-padded to it. Returns 0 when found, 1 when not; then the value is blank (not
// in a delete request).
int readexp(int unit, std::string& key, std::string& value);
int readexp(int unit, std::string_view key, std::string& value);

// Writes a record: replaces the record with this key (its first 12 characters, blank-padded) or appends
// a new one. Trailing blanks and NULs of the value are cut; a value longer than 68 characters after that
// stops the run.
void writexp(int unit, std::string_view key, std::string_view value);

// Releases the unit's index and closes the file with status "KEEP" or "DELETE". A unit without an
// index is left alone. A close that fails ends the run (flgchk), naming the file.
void closeisam(int unit, std::string_view status);

// Stops the run for a required record that is missing (unit and status are not used).
[[noreturn]] void isamerr(int unit, std::string_view key, int status);

// Index sort of n texts of equal length by unsigned bytes: index(1..n) := 1..n, then a diminishing-gap
// exchange sort of the index (equal texts keep the order this sort gives them, which decides which of
// two equal keys a lookup finds). Index values count from 1.
void sortstr(std::span<const std::string> keys, std::span<int> index, int n);

}  // namespace runtime
