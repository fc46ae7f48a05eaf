// The pieces of the HKL table program that stand on their own: the Shell sort of the reflection keys,
// the index packing and the page buffer with its printer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace reports {

// Sorts index (set to 0..n-1 here) so that key[index[i]] ascends as signed integers, by Shell's method
// with the gap sequence m := (m / d) * 2 + 1 (d = 8, then 4 from the first gap of 15 or less), each gap a
// gapped insertion; equal non-negative keys are exchanged, equal negative ones kept. With ncomp >= 0 key
// is put into the sorted order, with ncomp >= 1.. also a1, a2, a3.
void sort1(int n, int ncomp, std::span<std::int64_t> key, std::span<int> index, std::span<float> a1,
           std::span<float> a2, std::span<float> a3);

// Packed index code: slow * 262144 + medium * 512 + fast, medium and fast in -255..255.
std::int64_t pack_indices(int slow, int medium, int fast);
// The packed code back into (slow, medium, fast).
void unpack(std::int64_t code, std::array<int, 3>& ind);

// A reflection key: the packed code times kKeyScale plus the histogram number + 50 (crystal - 1).
// The scale leaves room for nine crystals of histogram 99, so the second part never carries.
inline constexpr std::int64_t kKeyScale = 1000;
std::int64_t make_key(std::int64_t packed, int histogram, int crystal);
void split_key(std::int64_t key, std::int64_t& packed, int& rest);

// The page buffer: 40 cells a line, up to 1388 lines; 100 marks an empty cell, 200 a heading.
inline constexpr int kCellsPerLine = 40;
inline constexpr int kMaxPageLines = 1388;
inline constexpr int kEmptyCell = 100;
inline constexpr int kHeadingCell = 200;
using PageBuffer = std::vector<std::array<int, kCellsPerLine>>;
void clrpge(PageBuffer& page, int ncols, int ncells, int nlines);

// The layout of a table column.
struct TableLayout {
  int order = 1;   // index order code P, 1-6
  int w = 0;       // width of the Fo and Fc fields
  int ws = 0;      // width of the uncertainty field (0 without)
  int ncols = 1;   // columns a page
  int margin = 1;  // lead spaces
  bool hist_column = false;
  int cells = 3;  // cells a reflection
};

// The encoded uncertainty of a cell: mantissa and exponent in one integer (see the program). A mantissa
// too long for an integer code keeps the longest one that fits (its field prints as asterisks).
int encode_sigma(float value);

// The number a cell holds for value (already scaled): rounded to the nearest integer, and held to the
// largest magnitude an int keeps (a field too narrow for it prints as asterisks); NaN holds 0.
int cell_number(double value);

// Prints page lines 2..nlines on the unit, after a page header.
void pagprt(int unit, const TableLayout& layout, int nlines, const PageBuffer& page);

void trismel();

}  // namespace reports
