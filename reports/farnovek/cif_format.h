// Shaping the data values of the CIF file: a number with its standard uncertainty (fesd), a value
// made safe for CIF (addquote), and a data item on its line (wrval).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/records/format.h"

namespace reports {

// The length of text without trailing blanks and NULs; 0 when its first character is NUL.
int lench(std::string_view text);

// The value trimmed of leading and trailing blanks, made a valid CIF value: a value holding a blank,
// an empty one, one that begins with _ # $ ' " ; [ ] or is a reserved word (data_..., save_...,
// loop_, global_, stop_) is put in the quote character that never stands before a blank inside it
// (double quotes first); when both do, the function returns true and out is to be written as a text
// field (out holds the value only). len := length of out.
bool addquote(std::string_view value, std::string& out, int& len);

// Writes one data item on the unit: the name, then the value (through addquote) in column 40 when
// it is at most 40 characters long, else on the next line from column 20 (41-60), column 5 (61-75)
// or column 2; a text field goes on the lines after the name between ";" lines.
void wrval(int unit, std::string_view name, std::string_view value);

// The value x with its su s as CIF text, right-justified in the width the rule gives (wider when the
// value needs it): s > 0 gives value(su) with the decimals of the 1.545 rule (two su digits up to 35,
// one above); s < 0 gives the value at the precision of |s| without su; s = 0 the value alone. Unless
// keep_zeros, a text without su loses the trailing zeros of its decimals (one digit stays after the
// point). An su that rounds to 0 gives the value without su; a value or su that is not finite gives
// "?".
std::string fesd(float x, float s, bool keep_zeros = false);
// The same text appended to out: for code that shapes many values into one buffer.
void append_fesd(std::string& out, float x, float s, bool keep_zeros = false);

// The text without its leading and trailing blanks.
std::string trim(std::string_view text);

// The rows of a loop whose columns line up: each text trimmed, right-justified in the width of the
// widest text of its column, two blanks before each column.
struct Columns {
  std::vector<std::size_t> widths;
  std::vector<std::vector<std::string>> rows;
  void add(std::vector<std::string> row);
  void write(int unit) const;
};

// The same lines as Columns writes, for long tables of a fixed number of columns (the profile points):
// the cells are kept one after another, each after its length, in one buffer that the next table of
// the thread takes over (fresh memory costs more than formatting), so that a value costs its
// formatting and no string of its own. Cells fill the rows in order.
class PackedColumns {
 public:
  explicit PackedColumns(int columns);
  ~PackedColumns();
  PackedColumns(const PackedColumns&) = delete;
  PackedColumns& operator=(const PackedColumns&) = delete;
  void reserve(std::size_t rows);
  // The next cell: fesd's text, or a text; trimmed as Columns trims.
  void fesd(float x, float s, bool keep_zeros = false);
  void text(std::string_view t);
  std::size_t rows() const { return cells_ / widths_.size(); }
  void write(int unit) const;

 private:
  char* room(std::size_t n);       // where the next n bytes go
  void close_cell(std::size_t n);  // the next cell is the n bytes after the length byte at room()
  std::vector<std::size_t> widths_;
  std::unique_ptr<char[]> buffer_;  // used_ bytes of capacity_: per cell a length byte (255: four
  std::size_t used_ = 0, capacity_ = 0;  // more bytes of length follow) and the text
  std::size_t cells_ = 0;
  std::size_t column_ = 0;  // the column of the next cell
};

// Lines (each ending in a line end) on a unit in one transfer.
void put_lines(int unit, std::string_view lines);

// One line on a unit.
void put(int unit, std::string_view line);
// The 68-character value of the experiment record, and whether it exists (blank when not).
bool value_of(int unit, const std::string& key, std::string& value);
// Reads the items from a record value with the edit; an unreadable field stops the run.
void decode(const std::string& value, std::string_view format, std::initializer_list<runtime::InItem> items);

}  // namespace reports
