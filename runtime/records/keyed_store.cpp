#include "runtime/records/keyed_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <compare>
#include <cstring>
#include <vector>

#include "runtime/fio.h"
#include "runtime/records/order_index.h"
#include "runtime/stop.h"
#include "runtime/stop_message.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {

constexpr int kKeyLength = 12;
constexpr int kValueLength = 68;
constexpr int kSlots = 2;

using Key = OrderKey;

std::string text_of(const Key& k) {
  const auto c = k.chars();
  return std::string(c.data(), c.size());
}

// Entries by key in one flat table (open addressing, linear probing, kept at most half full): a full-key
// lookup touches one or two cache lines.
class KeyTable {
 public:
  void clear() {
    slots_.clear();
    used_ = 0;
  }
  // The entry of the key, or -1.
  int find(const Key& k) const {
    if (slots_.empty()) return -1;
    for (std::size_t i = home(k);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.entry < 0) return -1;
      if (s.key == k) return s.entry;
    }
  }
  // Sets the key's entry (adds the key when it is not there).
  void set(const Key& k, int entry) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    std::size_t i = home(k);
    while (slots_[i].entry >= 0 && !(slots_[i].key == k)) i = (i + 1) & mask();
    if (slots_[i].entry < 0) ++used_;
    slots_[i] = {k, entry};
  }
  // Room for n more keys without growing.
  void reserve(std::size_t n) {
    std::size_t size = std::max<std::size_t>(64, slots_.size());
    while (2 * (used_ + n) > size) size *= 2;
    if (size > slots_.size()) rehash(size);
  }
  // Sets the key's entry only when the key is not there.
  void add(const Key& k, int entry) {
    if (find(k) < 0) set(k, entry);
  }
  void erase(const Key& k) {
    if (slots_.empty()) return;
    std::size_t i = home(k);
    for (;; i = (i + 1) & mask()) {
      if (slots_[i].entry < 0) return;
      if (slots_[i].key == k) break;
    }
    // Backward shift: later members of the probe run move into the gap when their home allows it.
    std::size_t gap = i;
    for (std::size_t j = (i + 1) & mask(); slots_[j].entry >= 0; j = (j + 1) & mask()) {
      const std::size_t h = home(slots_[j].key);
      // j may fill the gap when its home does not lie cyclically in (gap, j].
      if (((j - h) & mask()) >= ((j - gap) & mask())) {
        slots_[gap] = slots_[j];
        gap = j;
      }
    }
    slots_[gap].entry = -1;
    --used_;
  }

 private:
  struct Slot {
    Key key;
    int entry = -1;
  };
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t home(const Key& k) const {
    std::uint64_t h = (k.high() ^ (std::uint64_t{k.low()} * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h) & mask();
  }
  void grow() { rehash(std::max<std::size_t>(64, 2 * slots_.size())); }
  void rehash(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    used_ = 0;
    for (const Slot& s : old) {
      if (s.entry >= 0) set(s.key, s.entry);
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

const Key kDeleted = Key::of(kDeletedKey);

// One indexed file. The key order is a sequence of entries (entry e is record e + 1): sorted when the
// file is loaded, then kept by the store's own rules: a deleted entry keeps its place (its key becomes
// the deleted key) and a new key goes after the last position whose key is not above it. `order`
// answers "where does a new key go" and "first position whose key begins with ..." by binary searches
// (see order_index.h). `first_live` answers a full key directly: the live entry that comes first among
// its equals. Keys appended since the last full-key lookup are put into it only at the next lookup
// (`hashed`): a run of appends touches the table not at all, and an append learns from the search for
// its place whether the key is there.
struct Slot {
  int unit = 0;
  int records = 0;        // records in the file, deleted ones included
  std::vector<Key> keys;  // per entry
  OrderIndex order{kDeleted};
  KeyTable first_live;
  int hashed = 0;            // entries below this are in first_live (when live)
  bool ragged_tail = false;  // the last record lacks its line end; mended by the first write
  int position = 0;          // position of the record last found, for next-record requests
  int pending = -1;          // an entry whose position is still to be put into `position`
  std::string record;        // the record last read
  std::string found;         // the value last found

  void reset() {
    unit = 0;
    records = 0;
    keys.clear();
    order.clear();
    first_live.clear();
    hashed = 0;
    ragged_tail = false;
    position = 0;
    pending = -1;
  }
};

// The position of the record last found is taken from its entry only when it is needed: before the key
// order changes and for a next-record request.
void settle(Slot& s) {
  if (s.pending < 0) return;
  s.position = s.order.position(s.pending);
  s.pending = -1;
}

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
    const int status = units().read_direct(unit, rec, bytes, true);
    if (status == kIoEnd) break;
    if (status != kIoOk) {
      // A read that fails is no end of the file: a file loaded in part would lose its later records
      // at the next write, so the run ends before anything is written.
      s->reset();
      flgchk(status, unit);
    }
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
    const bool deleted = s->keys[e] == kDeleted;
    s->order.push_back(s->keys[e], e, deleted);
    if (!deleted) s->first_live.add(s->keys[e], e);
  }
  s->hashed = n;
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
  auto begins = [&](int e) { return std::string_view(s.keys[e].chars().data(), prefix.size()) == prefix; };
  int e = -1;
  int best = s.order.first_live_in(Key::of(prefix, '\0'), Key::of(prefix, '\xFF'), begins, e);
  if (all_tildes(prefix)) {
    const int p = s.order.first_deleted(e);
    if (p > 0 && (best == 0 || p < best)) best = p;
  }
  return best;
}

// Puts the keys appended since the last full-key lookup into first_live. Each was new when it was
// appended, and a key is only deleted or appended again after a lookup of it, so each is the only live
// entry of its key.
void hash_appended(Slot& s) {
  if (s.hashed == s.records) return;
  s.first_live.reserve(static_cast<std::size_t>(s.records - s.hashed));
  for (int e = s.hashed; e < s.records; ++e) {
    if (!(s.keys[e] == kDeleted)) s.first_live.set(s.keys[e], e);
  }
  s.hashed = s.records;
}

// The entry whose record has exactly this key and comes first in the key order (-1 when none).
int first_exact(Slot& s, const Key& key) {
  if (key == kDeleted) {
    int e = -1;
    return s.order.first_deleted(e) > 0 ? e : -1;
  }
  hash_appended(s);
  return s.first_live.find(key);
}

// Reads record entry + 1 into s.record, blank-padded or cut to its 80 characters.
const std::string& read_record(Slot& s, int entry) {
  const int status = units().read_direct(s.unit, entry + 1, s.record, true);
  if (status != kIoOk) flgchk(status, s.unit);
  s.record.resize(kKeyedRecordLength - 2, ' ');
  return s.record;
}

// Writes record entry + 1: the parts one after the other, blanks to 80 characters and the line end.
// (A direct copy: the record is the same as an "(A)" edit of each part would give.)
void write_parts(Slot& s, int entry, std::string_view first, std::string_view second = {}) {
  if (s.ragged_tail) {
    // Give the cut-short last record its full length and line end before anything else is written,
    // so that a record appended after it starts on a record boundary.
    s.ragged_tail = false;
    const std::string last = read_record(s, s.records - 1);
    write_parts(s, s.records - 1, last);
  }
  std::array<char, kKeyedRecordLength> line;
  line.fill(' ');
  const std::size_t n1 = std::min<std::size_t>(first.size(), kKeyedRecordLength - 2);
  const std::size_t n2 = std::min<std::size_t>(second.size(), kKeyedRecordLength - 2 - n1);
  std::copy_n(first.data(), n1, line.data());  // (an empty part may have no data pointer at all)
  std::copy_n(second.data(), n2, line.data() + n1);
  line[kKeyedRecordLength - 2] = '\r';
  line[kKeyedRecordLength - 1] = '\n';
  const int status = units().write_direct(s.unit, entry + 1, std::string_view(line.data(), line.size()));
  if (status != kIoOk) flgchk(status, s.unit);
}

void write_record(Slot& s, int entry, const Key& key, std::string_view value) {
  const auto c = key.chars();
  write_parts(s, entry, std::string_view(c.data(), c.size()), value);
}

// The request of readisam; found receives the 68 characters after the key's length.
int readisam(Slot& s, std::string& key, std::string& found) {
  found.assign(kValueLength, ' ');
  const int length = s.order.size();
  const bool next = key.size() == kKeyLength && key.find_first_not_of(' ') == std::string::npos;
  if (next) settle(s);
  s.pending = -1;
  if (next && s.position < length) {
    ++s.position;
    int e = s.order.at(s.position);
    while (s.keys[e] == kDeleted && s.position < length) e = s.order.at(++s.position);
    if (s.keys[e] == kDeleted) return 1;
    const std::string& record = read_record(s, e);
    key.assign(record, 0, kKeyLength);
    found.assign(record, kKeyLength, kValueLength);
    return 0;
  }
  const std::string_view prefix = std::string_view(key).substr(0, kKeyLength);
  if (prefix.size() == kKeyLength && !all_tildes(prefix)) {
    // A full key: its entry straight from the hash, its position only when it is needed.
    const int e = first_exact(s, Key::of(prefix));
    if (e < 0) {
      s.position = length;
      return 1;
    }
    s.pending = e;
    found.assign(read_record(s, e), kKeyLength, kValueLength);
    return 0;
  }
  const int pos = first_with_prefix(s, prefix);
  if (pos == 0) {
    s.position = length;
    return 1;
  }
  s.position = pos;
  const std::string& record = read_record(s, s.order.at(pos));
  found.assign(record, prefix.size(), kValueLength);
  found.resize(kValueLength, ' ');
  return 0;
}

void deleisam(Slot& s, const Key& key) {
  const int e = first_exact(s, key);
  if (e < 0) return;
  if (s.keys[e] != kDeleted) {
    s.order.mark_deleted(e);
    // The next of its equals becomes the one a full key finds. Live equals stay side by side (a new key
    // is never put between two equal ones, and only the first of them is deleted).
    const int next = s.order.entry_after(e);
    if (next >= 0 && s.keys[next] == s.keys[e]) {
      s.first_live.set(s.keys[e], next);
    } else {
      s.first_live.erase(s.keys[e]);
    }
    s.keys[e] = kDeleted;
  }
  write_record(s, e, kDeleted, "");
}

void writisam(Slot& s, const Key& key, std::string_view value) {
  // While appended keys wait to be hashed, the search for a low key's place also tells whether the key
  // is there: the last live key not above it. (A high key may be there out of order, before its place.)
  OrderIndex::Place prev;
  const bool searched = s.hashed < s.records && key < kDeleted;
  int found = -1;
  if (searched) {
    prev = s.order.place_for(key);
    if (!prev.front() && s.order.key(prev) == key) found = first_exact(s, key);
  } else {
    found = first_exact(s, key);
  }
  if (found >= 0) {
    write_record(s, found, key, value);
    return;
  }
  if (s.records >= kMaxKeyedRecords) {
    message("(A,I6,A)", {" *** ERROR *** The keyed file on unit", s.unit, " already holds 30000 records"});
    message("(2A)", {" File: ", units().name(s.unit)});
    message("(3A)", {" The record ", text_of(key), " cannot be added; the file is unchanged"});
    stop("Halt in WRITEXP", kStopFailed);
  }
  const int e = s.records;
  write_record(s, e, key, value);
  ++s.records;
  s.keys.push_back(key);
  settle(s);
  if (!searched) prev = s.order.place_for(key);
  s.order.insert_after(prev, key, e, key == kDeleted);
}

}  // namespace

int readexp(int unit, std::string& key, std::string& value) {
  Slot& s = slot_for(unit);
  const bool remove = value.size() == 6 && value == "DELETE";
  if (key.size() > kKeyLength) key.resize(kKeyLength);
  std::string& found = s.found;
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
    message("(2A)", {" KEYVAL : ", text_of(k)});
    message("(2A,/)", {" String : ", value});
    stop("***** PROGRAMMER error detected in WRITEXP *****", kStopFailed);
  }
  writisam(s, k, value);
}

void closeisam(int unit, std::string_view status) {
  Slot* s = find_slot(unit);
  if (!s) return;
  s->reset();
  // A close that fails is the run's failure, as any failed write: it ends the run, named.
  if (const int result = units().close(unit, status); result != kIoOk) flgchk(result, unit);
}

void isamerr(int /*unit*/, std::string_view key, int /*status*/) {
  tell("(5A)", {" ISAM record with KEY = ", "\"", rtrim(key), "\"", " has problems."});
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
