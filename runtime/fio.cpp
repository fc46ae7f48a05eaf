// Formatted input and output on units: the records the format engine makes or wants, moved through the
// unit table. A format that cannot be parsed or does not fit its items (a programming error) comes back
// as kIoBadFormat here, so that the caller's error path reports it and stops cleanly.
#include "runtime/fio.h"

namespace runtime {

namespace {

template <class F>
int guarded(F&& body) {
  try {
    return body();
  } catch (const FormatError&) {
    return kIoBadFormat;
  }
}

template <class T>
std::span<const T> as_span(std::initializer_list<T> items) {
  return std::span<const T>(items.begin(), items.size());
}

}  // namespace

int write_unit(int unit, const Format& format, std::span<const OutItem> items) {
  return guarded([&] {
    Output out = write_format(format, items);
    for (std::size_t i = 0; i < out.records.size(); ++i) {
      bool last = i + 1 == out.records.size();
      int st = units().write_line(unit, out.records[i], !last || out.advance);
      if (st != kIoOk) return st;
    }
    return kIoOk;
  });
}

int write_unit(int unit, std::string_view format, std::initializer_list<OutItem> items) {
  return guarded([&] { return write_unit(unit, Format::cached(format), as_span(items)); });
}

int read_unit(int unit, const Format& format, std::span<const InItem> items) {
  if (unit == kUnitIn) units().flush(kUnitOut);  // a prompt left open by '$' shows before the wait
  return guarded([&] {
    return read_format(
        format, [unit](std::string& line) { return units().read_line(unit, line); }, items);
  });
}

int read_unit(int unit, std::string_view format, std::initializer_list<InItem> items) {
  return guarded([&] { return read_unit(unit, Format::cached(format), as_span(items)); });
}

int write_rec(int unit, int rec, const Format& format, std::span<const OutItem> items) {
  return guarded([&] {
    Output out = write_format(format, items);
    for (std::size_t i = 0; i < out.records.size(); ++i) {
      int st = units().write_direct(unit, rec + static_cast<int>(i), out.records[i]);
      if (st != kIoOk) return st;
    }
    return kIoOk;
  });
}

int write_rec(int unit, int rec, std::string_view format, std::initializer_list<OutItem> items) {
  return guarded([&] { return write_rec(unit, rec, Format::cached(format), as_span(items)); });
}

int read_rec(int unit, int rec, const Format& format, std::span<const InItem> items) {
  return guarded([&] {
    int next = rec;
    return read_format(
        format, [unit, &next](std::string& bytes) { return units().read_direct(unit, next++, bytes); },
        items);
  });
}

int read_rec(int unit, int rec, std::string_view format, std::initializer_list<InItem> items) {
  return guarded([&] { return read_rec(unit, rec, Format::cached(format), as_span(items)); });
}

}  // namespace runtime
