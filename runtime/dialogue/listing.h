// The listing: the boxed banner every program starts with, page headers and line counting per unit,
// and the date and version texts they show.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace runtime {

// Listing header texts.
struct Heads {
  std::string title = std::string(66, ' ');        // experiment title (value columns 3-68 of "      DESCR ")
  std::string program_name = std::string(8, ' ');  // set by prognam
  std::string version = std::string(6, ' ');       // set by prognam
};
extern Heads heads;

inline constexpr int kListingUnits = 99;
inline constexpr int kCurrentFileVersion = 6;

// Listing counters, by unit number 1-99 (page[unit - 1], lines[unit - 1]).
struct Headi {
  std::array<int, kListingUnits> page{};   // pages started on the unit
  std::array<int, kListingUnits> lines{};  // lines counted on the current page of the unit
  int page_length = 60;                    // lines per page; set by prognam
  int file_version = kCurrentFileVersion;  // the current experiment-file version
};
extern Headi headi;

// Names the program and its version in the page headers of every listing unit. The start-up calls it,
// so that a page header written before the banner (the first page of a listing) names the program too.
void name_listing(std::string_view program);

// Sets the page length (LENPAGE, else 60), the program name and the version, and prints the banner on
// the unit: a box naming the program, its version, the description (parts separated by '|') and the
// date of the program file, then the credit block. Adds (number of parts + 14) lines to the unit.
void prognam(int unit, std::string_view program, std::string_view description);

// Starts a new page on the unit: the header line (title, program, version, date, page number) and a
// blank line.
void prthed(int unit);

// Counts n lines on the unit, starting a new page first when they would pass the page length;
// new_page := 1 when a page was started, else 0.
void lncount(int unit, int n, int& new_page);

// The version of the programs: "Linux6".
std::string prgvrsn();

// The current date and time, 20 characters: month, day, time and year.
std::string zldate();

// The modification time of the running program file (command argument 0) as the 24 characters of
// ctime; blank when the file cannot be examined.
std::string loadate();

}  // namespace runtime
