#include "runtime/files/stop_lines.h"

#include <algorithm>
#include <cstdio>

#include "runtime/fio.h"
#include "runtime/files/units.h"
#include "runtime/text.h"

namespace runtime {

namespace {

struct Line {
  int handle = 0;
  StopLine kind = StopLine::note;
  std::string text;
  dev_t dev = 0;
  ino_t ino = 0;
  bool said = false;   // written on a stream, withdrawn, or taken by unsaid_stop_lines
  bool to_out = false;  // written on the standard output, not yet known to have reached it
};

// Never destroyed: the run's very last steps (the lock's release, the last removals) still add to it.
std::vector<Line>& record() {
  static auto* lines = new std::vector<Line>;
  return *lines;
}

std::vector<std::string>& files_said() {
  static auto* files = new std::vector<std::string>;
  return *files;
}

int next_handle = 0;

Line* find(int handle) {
  for (Line& k : record())
    if (k.handle == handle) return &k;
  return nullptr;
}

// The line as the user reads it.
std::string in_full(const Line& k) {
  switch (k.kind) {
    case StopLine::note:
      return " " + k.text;
    case StopLine::kept:
      return " **** ERROR - " + k.text + " ****";
    case StopLine::after_failure:
    case StopLine::own:
      return k.text;
  }
  return k.text;
}

bool output_failed_now() {
  return units().terminal_error(kUnitOut) != 0;
}

}  // namespace

int keep_stop_line(StopLine kind, std::string line, dev_t dev, ino_t ino) {
  record().push_back(Line{++next_handle, kind, std::move(line), dev, ino});
  return next_handle;
}

int keep_stop_line_once(StopLine kind, std::string line, dev_t dev, ino_t ino) {
  for (Line& k : record()) {
    if (k.said || k.kind != kind || k.text != line) continue;
    if (k.ino == 0) {
      k.dev = dev;
      k.ino = ino;
    }
    return k.handle;
  }
  return keep_stop_line(kind, std::move(line), dev, ino);
}

void reword_stop_line(int handle, std::string line) {
  if (Line* k = find(handle)) k->text = std::move(line);
}

void withdraw_stop_line(int handle) {
  if (Line* k = find(handle)) k->said = true;
}

bool stop_line_about(dev_t dev, ino_t ino) {
  return std::any_of(record().begin(), record().end(),
                     [&](const Line& k) { return k.ino != 0 && k.dev == dev && k.ino == ino; });
}

void file_said(std::string_view file) {
  const std::string_view name = rtrim(file);
  if (!name.empty() && !file_said_already(name)) files_said().emplace_back(name);
}

void say_file_line(const std::string& line, std::string_view file) {
  file_said(file);
  // Line before it is written: a write that fails ends the run, and the stop says it then.
  Line& k = record().emplace_back(Line{++next_handle, StopLine::own, line});
  k.said = k.to_out = true;
  (void)write_unit(kUnitOut, "(A)", {line});
}

bool file_said_already(std::string_view file) {
  return std::find(files_said().begin(), files_said().end(), file) != files_said().end();
}

void forget_files_said() {
  files_said().clear();
}

std::vector<std::string> unsaid_stop_lines(StopLine kind) {
  std::vector<std::string> lines;
  for (Line& k : record()) {
    if (k.said || k.kind != kind) continue;
    k.said = true;
    lines.push_back(k.text);
  }
  return lines;
}

bool write_stop_lines(const std::function<void()>& failed) {
  bool kept_said = false;
  const bool out_failed = output_failed_now();
  for (const StopLine kind : {StopLine::note, StopLine::kept, StopLine::after_failure}) {
    for (Line& k : record()) {
      if (k.said || k.kind != kind) continue;
      k.said = true;
      k.to_out = true;  // (on the standard error below where the standard output failed before)
      if (kind == StopLine::kept) kept_said = true;
      if (!out_failed) (void)write_unit(kUnitOut, "(A)", {in_full(k)});
    }
  }
  // Only a flush that succeeds says the standard output took what was written into it.
  units().flush_all();
  const bool fell_back = output_failed_now();
  if (fell_back) {
    failed();
    for (const Line& k : record())
      if (k.to_out) std::fprintf(stderr, "%s\n", in_full(k).c_str());
  }
  // What is said is done with; a file a line is about stays known for the rest of the run's end.
  std::erase_if(record(), [](const Line& k) { return k.said && k.ino == 0; });
  for (Line& k : record()) k.to_out = false;
  return kept_said;
}

}  // namespace runtime
