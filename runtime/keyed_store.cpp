#include "keyed_store.h"

#include <array>
#include <compare>
#include <cstring>
#include <map>
#include <set>

#include "fio.h"
#include "order_index.h"
#include "stop.h"
#include "system.h"
#include "text.h"
#include "units.h"

namespace runtime {

namespace {

constexpr int kKeyLength = 12;
constexpr int kValueLength = 68;
constexpr int kSlots = 2;

struct Key {
  std::array<char, kKeyLength> c;

  static Key of(std::string_view text, char fill = ' ') {
    Key k;
    k.c.fill(fill);
    std::memcpy(k.c.data(), text.data(), std::min<std::size_t>(text.size(), kKeyLength));
    return k;
  }
  std::string_view view() const { return {c.data(), c.size()}; }
  // Unsigned byte order over all twelve characters (memcmp compares unsigned).
  friend bool operator<(const Key& a, const Key& b) {
    return std::memcmp(a.c.data(), b.c.data(), kKeyLength) < 0;
  }
  friend bool operator==(const Key& a, const Key& b) { return a.c == b.c; }
};

const Key kDeleted = Key::of(kDeletedKey);

// Orders entries by their position in the key order. Positions shift as entries are inserted, but the
// relative order of two entries never changes, so the set stays ordered.
struct ByPosition {
  const OrderIndex* order;
  bool operator()(int a, int b) const { return order->position(a) < order->position(b); }
};

// One indexed file. The key order is a sequence of entries (entry e is record e + 1): sorted when the
// file is loaded, then kept by the store's own rules: a deleted entry keeps its place (its key becomes
// the deleted key) and a new key goes after the last position whose key is not above it. Live keys
// therefore stay in ascending order along the sequence, which lets `live` answer "first position
// whose key begins with ..." by a tree search; deleted entries still in the sequence are in `deleted`.
struct Slot {
  int unit = 0;
  int records = 0;        // records in the file, deleted ones included
  std::vector<Key> keys;  // per entry
  OrderIndex order;
  std::multimap<Key, int> live;
  std::set<int, ByPosition> deleted{ByPosition{&order}};
  bool ragged_tail = false;  // the last record lacks its line end; mended by the first write
  int position = 0;          // position of the record last found, for next-record requests

  void reset() {
    unit = 0;
    records = 0;
    keys.clear();
    order.clear();
    live.clear();
    deleted.clear();
    ragged_tail = false;
    position = 0;
  }
};

std::array<Slot, kSlots>& slots() {
  static std::array<Slot, kSlots> s;
  return s;
}

Slot* find_slot(int unit) {
  for (auto& s : slots()) {
    if (s.unit != 0 && s.unit == unit) return &s;
  }
  return nullptr;
}

void message(std::string_view format, std::initializer_list<OutItem> items) {
  write_unit(kUnitOut, format, items);
}

template <class Greater>
void gap_sort(std::span<int> index, int n, Greater greater) {
  for (int i = 1; i <= n; ++i) index[i - 1] = i;
  if (n <= 0) return;
  int m = n;
  int d = 8;
  for (;;) {
    if (m == 15) d = 4;
    if (m == 1) break;
    m = (m / d) * 2 + 1;
    for (int l1 = 1; l1 <= n - m; ++l1) {
      for (int l = l1; l > 0 && greater(index[l - 1], index[l + m - 1]); l -= m) {
        std::swap(index[l - 1], index[l + m - 1]);
      }
    }
  }
}

bool is_line_end_junk(std::string_view bytes) {
  for (char c : bytes) {
    if (c != '\r' && c != '\n' && c != ' ') return false;
  }
  return true;
}

Slot& startisam(int unit) {
  Slot* s = nullptr;
  for (auto& candidate : slots()) {
    if (candidate.unit == 0) {
      s = &candidate;
      break;
    }
  }
  if (!s) {
    message("(A)", {" *** ERROR *** No more ISAM style files can be opened"});
    stop("Halt in STARTISAM", kStopFailed);
  }
  s->reset();
  std::string bytes;
  for (int rec = 1;; ++rec) {
    if (units().read_direct(unit, rec, bytes, true) != kIoOk) break;
    if (static_cast<int>(bytes.size()) < kKeyedRecordLength) {
      // A last record cut short (an editor that dropped the final line end, a copy cut off): keep it
      // as a record unless it is nothing but line ends and blanks.
      if (is_line_end_junk(bytes)) break;
      s->ragged_tail = true;
    }
    if (s->records == kMaxKeyedRecords) {
      s->reset();
      message("(A,I6,A)", {" *** ERROR *** The keyed file on unit", unit, " holds more than 30000 records"});
      message("(2A)", {" File: ", units().name(unit)});
      stop("Halt in STARTISAM", kStopFailed);
    }
    Key k = Key::of(bytes);
    if (k == Key::of("")) k = kDeleted;
    s->keys.push_back(k);
    ++s->records;
    if (s->ragged_tail) break;
  }
  const int n = s->records;
  std::vector<int> index(static_cast<std::size_t>(n));
  gap_sort(index, n, [&](int a, int b) { return s->keys[b - 1] < s->keys[a - 1]; });
  int length = n;
  while (length > 0 && s->keys[index[length - 1] - 1] == kDeleted) --length;
  for (int pos = 1; pos <= length; ++pos) {
    const int e = index[pos - 1] - 1;
    s->order.insert(pos, e);
    if (s->keys[e] == kDeleted) {
      s->deleted.insert(s->deleted.end(), e);
    } else {
      s->live.emplace_hint(s->live.end(), s->keys[e], e);
    }
  }
  s->unit = unit;
  return *s;
}

Slot& slot_for(int unit) {
  if (Slot* s = find_slot(unit)) return *s;
  return startisam(unit);
}

bool all_tildes(std::string_view prefix) {
  for (char c : prefix) {
    if (c != '~') return false;
  }
  return true;
}

// First position whose key begins with prefix (0 when none).
int first_with_prefix(const Slot& s, std::string_view prefix) {
  int best = 0;
  auto it = s.live.lower_bound(Key::of(prefix, '\0'));
  if (it != s.live.end() && it->first.view().substr(0, prefix.size()) == prefix)
    best = s.order.position(it->second);
  if (all_tildes(prefix) && !s.deleted.empty()) {
    const int p = s.order.position(*s.deleted.begin());
    if (best == 0 || p < best) best = p;
  }
  return best;
}

// The entry whose record has exactly this key and comes first in the key order (-1 when none).
int first_exact(const Slot& s, const Key& key) {
  if (key == kDeleted) return s.deleted.empty() ? -1 : *s.deleted.begin();
  auto it = s.live.lower_bound(key);
  if (it != s.live.end() && it->first == key) return it->second;
  return -1;
}

std::string read_record(const Slot& s, int entry) {
  std::string bytes;
  const int status = units().read_direct(s.unit, entry + 1, bytes, true);
  if (status != kIoOk) flgchk(status, s.unit);
  bytes.resize(kKeyedRecordLength - 2, ' ');
  return bytes;
}

// Writes the 80-character line as record entry + 1 with its line end.
void write_line(Slot& s, int entry, std::string_view line80) {
  if (s.ragged_tail) {
    // Give the cut-short last record its full length and line end before anything else is written,
    // so that a record appended after it starts on a record boundary.
    s.ragged_tail = false;
    write_line(s, s.records - 1, read_record(s, s.records - 1));
  }
  std::string line(line80);
  line.resize(kKeyedRecordLength - 2, ' ');
  const int status = units().write_direct(s.unit, entry + 1, fmt("(3A)", {line, "\r", "\n"}));
  if (status != kIoOk) flgchk(status, s.unit);
}

void write_record(Slot& s, int entry, const Key& key, std::string_view value) {
  write_line(s, entry, fmt("(2A)", {key.view(), value}));
}

// The request of readisam; found receives the 68 characters after the key's length.
int readisam(Slot& s, std::string& key, std::string& found) {
  found.assign(kValueLength, ' ');
  const int length = s.order.size();
  const bool next = key.size() == kKeyLength && key.find_first_not_of(' ') == std::string::npos;
  if (next && s.position < length) {
    ++s.position;
    int e = s.order.at(s.position);
    while (s.keys[e] == kDeleted && s.position < length) e = s.order.at(++s.position);
    if (s.keys[e] == kDeleted) return 1;
    const std::string record = read_record(s, e);
    key = record.substr(0, kKeyLength);
    found = record.substr(kKeyLength, kValueLength);
    return 0;
  }
  const std::string_view prefix = std::string_view(key).substr(0, kKeyLength);
  const int pos = first_with_prefix(s, prefix);
  if (pos == 0) {
    s.position = length;
    return 1;
  }
  s.position = pos;
  const std::string record = read_record(s, s.order.at(pos));
  found = record.substr(prefix.size(), kValueLength);
  found.resize(kValueLength, ' ');
  return 0;
}

void deleisam(Slot& s, const Key& key) {
  const int e = first_exact(s, key);
  if (e < 0) return;
  if (s.keys[e] != kDeleted) {
    auto range = s.live.equal_range(s.keys[e]);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == e) {
        s.live.erase(it);
        break;
      }
    }
    s.keys[e] = kDeleted;
    s.deleted.insert(e);
  }
  write_record(s, e, kDeleted, "");
}

void writisam(Slot& s, const Key& key, std::string_view value) {
  const int found = first_exact(s, key);
  if (found >= 0) {
    write_record(s, found, key, value);
    return;
  }
  if (s.records >= kMaxKeyedRecords) {
    message("(A,I6,A)", {" *** ERROR *** The keyed file on unit", s.unit, " already holds 30000 records"});
    message("(3A)", {" The record ", key.view(), " cannot be added; the file is unchanged"});
    stop("Halt in WRITEXP", kStopFailed);
  }
  const int e = s.records;
  write_record(s, e, key, value);
  ++s.records;
  s.keys.push_back(key);
  // The new key goes after the last position whose key does not compare above it.
  int after = 0;
  auto it = s.live.upper_bound(key);
  if (it != s.live.begin()) after = s.order.position(std::prev(it)->second);
  if (!(key < kDeleted) && !s.deleted.empty()) after = std::max(after, s.order.position(*s.deleted.rbegin()));
  s.order.insert(after + 1, e);
  if (key == kDeleted) {
    s.deleted.insert(e);
  } else {
    s.live.emplace(key, e);  // no live entry has this key, so its place among equals cannot matter
  }
}

}  // namespace

int readexp(int unit, std::string& key, std::string& value) {
  Slot& s = slot_for(unit);
  const bool remove = value.size() == 6 && value == "DELETE";
  if (key.size() > kKeyLength) key.resize(kKeyLength);
  std::string found;
  const int result = readisam(s, key, found);
  if (remove) {
    if (result == 0) {
      std::string full = key;
      if (full.size() < kKeyLength) full += found.substr(0, kKeyLength - full.size());
      deleisam(s, Key::of(full));
    }
    return result;
  }
  const std::size_t declared = value.empty() ? kValueLength : value.size();
  value = found;
  value.resize(declared, ' ');
  return result;
}

int readexp(int unit, std::string_view key, std::string& value) {
  std::string k(key);
  return readexp(unit, k, value);
}

void writexp(int unit, std::string_view key, std::string_view value) {
  Slot& s = slot_for(unit);
  std::size_t n = value.size();
  while (n > 1 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
  value = value.substr(0, n);
  const Key k = Key::of(key);
  if (n > kValueLength) {
    message("(A)", {" *****  PROGRAMMER ERROR ****  String length greater than 68 characters"});
    message("(/A,I3)", {" The string length is ", static_cast<int>(n)});
    message("(2A)", {" KEYVAL : ", k.view()});
    message("(2A,/)", {" String : ", value});
    stop("***** PROGRAMMER error detected in WRITEXP *****", kStopFailed);
  }
  writisam(s, k, value);
}

void closeisam(int unit, std::string_view status) {
  Slot* s = find_slot(unit);
  if (!s) return;
  s->reset();
  units().close(unit, status);
}

void isamerr(int /*unit*/, std::string_view key, int /*status*/) {
  message("(5A)", {" ISAM record with KEY = ", "\"", rtrim(key), "\"", " has problems."});
  stop("", kStopFailed);
}

void sortstr(std::span<const std::string> keys, std::span<int> index, int n) {
  gap_sort(index, n, [&](int a, int b) {
    const std::string& x = keys[a - 1];
    const std::string& y = keys[b - 1];
    return std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())) > 0 ||
           (x.size() > y.size() && std::memcmp(x.data(), y.data(), y.size()) == 0);
  });
}

}  // namespace runtime
