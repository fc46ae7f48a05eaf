// The keyed record store against a small model of its own rules (linear scans over the key order, as
// the rules are stated), on generated operation sequences, plus the cases the rules single out.
#include "runtime/records/keyed_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using runtime::readexp;
using runtime::writexp;
using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::write_file;

constexpr int kUnit = 20;
const std::string kTildes(12, '~');

void open_keyed(int unit, const std::string& name) {
  runtime::OpenOptions o;
  o.file = name;
  o.status = "UNKNOWN";
  o.access = runtime::Access::direct;
  o.recl = 82;
  ASSERT_EQ(runtime::units().open(unit, o), 0);
}

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// ---- the model: the store's rules, followed literally --------------------------------------------
struct Model {
  std::string bytes;  // the file
  int records = 0;
  std::vector<std::string> keys;
  std::vector<int> order;  // entry numbers from 0, positions from 0
  int length = 0;
  int position = 0;  // 1-based position of the record last found
  bool ragged = false;

  static bool greater(const std::string& a, const std::string& b) {
    return std::memcmp(a.data(), b.data(), 12) > 0;
  }
  void load() {
    keys.clear();
    records = 0;
    ragged = false;
    for (std::size_t p = 0; p < bytes.size(); p += 82) {
      std::string rec = bytes.substr(p, 82);
      if (rec.size() < 82) {
        if (rec.find_first_not_of("\r\n ") == std::string::npos) break;
        ragged = true;
      }
      std::string k = pad(rec.substr(0, 12), 12);
      if (k == std::string(12, ' ')) k = kTildes;
      keys.push_back(k);
      ++records;
    }
    const int n = records;
    std::vector<int> idx(n);
    for (int i = 0; i < n; ++i) idx[i] = i;
    if (n > 0) {
      int m = n, d = 8;
      for (;;) {
        if (m == 15) d = 4;
        if (m == 1) break;
        m = (m / d) * 2 + 1;
        for (int l1 = 1; l1 <= n - m; ++l1) {
          for (int l = l1; l > 0 && greater(keys[idx[l - 1]], keys[idx[l + m - 1]]); l -= m)
            std::swap(idx[l - 1], idx[l + m - 1]);
        }
      }
    }
    order = idx;
    length = n;
    while (length > 0 && keys[order[length - 1]] == kTildes) --length;
    order.resize(length);
    position = 0;
  }
  std::string line(int entry) const {
    std::string r = bytes.substr(82 * entry, 80);
    return pad(r, 80);
  }
  void put(int entry, const std::string& line80) {
    if (ragged) {
      ragged = false;
      const int last = records - 1;
      std::string fixed = pad(bytes.substr(82 * last, 80), 80) + "\r\n";
      bytes.resize(82 * last);
      bytes += fixed;
    }
    std::string rec = pad(line80, 80) + "\r\n";
    if (bytes.size() < 82u * (entry + 1)) bytes.resize(82 * (entry + 1), '\0');
    bytes.replace(82 * entry, 82, rec);
  }
  int find(const std::string& key, std::string& found) {
    found = std::string(68, ' ');
    const bool next = key.size() == 12 && key == std::string(12, ' ');
    if (next && position < length) {
      ++position;
      while (keys[order[position - 1]] == kTildes && position < length) ++position;
      if (keys[order[position - 1]] == kTildes) return 1;
      return -1;  // the caller reads the whole record
    }
    const std::size_t L = std::min<std::size_t>(key.size(), 12);
    for (position = 1; position <= length; ++position) {
      if (keys[order[position - 1]].compare(0, L, key, 0, L) == 0) {
        found = pad(line(order[position - 1]).substr(L, 68), 68);
        return 0;
      }
    }
    position = length;
    return 1;
  }
  void remove(const std::string& key12) {
    for (int p = 0; p < length; ++p) {
      if (keys[order[p]] == key12) {
        keys[order[p]] = kTildes;
        put(order[p], kTildes);
        return;
      }
    }
  }
  int read(std::string& key, std::string& value) {
    const bool del = value.size() == 6 && value == "DELETE";
    if (key.size() > 12) key.resize(12);
    std::string found;
    int r = find(key, found);
    if (r == -1) {
      const std::string l = line(order[position - 1]);
      key = l.substr(0, 12);
      found = l.substr(12, 68);
      r = 0;
    }
    if (del) {
      if (r == 0) {
        std::string full = key.size() < 12 ? key + found.substr(0, 12 - key.size()) : key;
        remove(pad(full, 12));
      }
      return r;
    }
    const std::size_t declared = value.empty() ? 68 : value.size();
    value = pad(found, declared);
    value.resize(declared);
    return r;
  }
  void write(const std::string& key, std::string value) {
    std::size_t n = value.size();
    while (n > 1 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
    value.resize(n);
    const std::string k = pad(key.substr(0, 12), 12);
    for (int p = 0; p < length; ++p) {
      if (keys[order[p]] == k) {
        put(order[p], k + value);
        return;
      }
    }
    const int e = records;
    put(e, k + value);
    ++records;
    keys.push_back(k);
    int pos = length;
    while (pos > 0 && std::memcmp(k.data(), keys[order[pos - 1]].data(), 12) < 0) --pos;
    order.insert(order.begin() + pos, e);
    ++length;
  }
};

class KeyedStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    runtime::closeisam(kUnit, "KEEP");
    runtime::closeisam(kUnit + 1, "KEEP");
    // A unit opened but never read holds no slot, and closeisam leaves it open.
    for (int unit = kUnit; unit <= kUnit + 2; ++unit) runtime::units().close(unit);
  }
  testsupport::ScratchDir dir_;
};

// ---- generated sequences against the model ----------------------------------------------------------

enum class Keys { common, odd, high };

std::string random_key(std::mt19937& rng, Keys kind) {
  if (kind == Keys::high) {
    // Few keys, most of them above the deleted key, so that deletions and new keys meet among them
    // and leave them out of order.
    static const std::string first = "\xE9\xE9\x80~H";
    static const std::string second = "AB0~\xE9";
    std::string k{first[rng() % first.size()], second[rng() % second.size()], " A"[rng() % 2]};
    if (rng() % 40 == 0) k = kTildes;
    return pad(k, 12);
  }
  // A small alphabet, so that prefixes and duplicate keys are common.
  static const std::string common = " AB1H";
  static const std::string odd = " AB~z\x80\x01";
  const std::string& alphabet = kind == Keys::odd ? odd : common;
  std::string k;
  for (int i = 0; i < 12; ++i) {
    // Mostly a shared stem, so keys cluster by prefix.
    if (i < 6 && rng() % 4 != 0)
      k += "HST  1"[i];
    else
      k += alphabet[rng() % alphabet.size()];
  }
  if (rng() % 40 == 0) k = kTildes;
  if (rng() % 40 == 0) k = std::string(12, ' ');
  return k;
}

std::string random_value(std::mt19937& rng) {
  const int n = static_cast<int>(rng() % 75);
  std::string v;
  for (int i = 0; i < n; ++i) v += "ab c.0 "[rng() % 7];
  if (rng() % 5 == 0) v += std::string(rng() % 4, '\0');
  if (static_cast<int>(v.size()) > 68) {
    v.resize(68);
    v += "   ";  // trailing blanks beyond 68 are cut, not an error
  }
  return v;
}

std::string random_file(std::mt19937& rng, Keys kind) {
  std::vector<std::string> lines;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    std::string k = random_key(rng, kind);
    if (rng() % 8 == 0) k = kTildes;
    if (rng() % 10 == 0 && !lines.empty()) k = lines[rng() % lines.size()].substr(0, 12);  // duplicates
    lines.push_back(k + random_value(rng).substr(0, 68));
  }
  std::string bytes = keyed_file(lines);
  switch (rng() % 6) {
    case 0:
      bytes += "HST  9 TAIL  cut short";
      break;  // last record without its line end
    case 1:
      bytes += "\r\n";
      break;  // only a line end: not a record
    default:
      break;
  }
  return bytes;
}

void run_sequence(unsigned seed, Keys kind) {
  std::mt19937 rng(seed);
  Model model;
  model.bytes = random_file(rng, kind);
  write_file("T.EXP", model.bytes);
  open_keyed(kUnit, "T.EXP");
  model.load();
  for (int step = 0; step < 150; ++step) {
    const int op = static_cast<int>(rng() % 10);
    std::string what;
    if (op <= 2) {
      const std::string k = random_key(rng, kind);
      const std::string v = random_value(rng);
      what = "write '" + k + "'";
      writexp(kUnit, k, v);
      model.write(k, v);
    } else if (op == 9) {
      what = "reload";
      runtime::closeisam(kUnit, "KEEP");
      open_keyed(kUnit, "T.EXP");
      model.load();
    } else {
      std::string key;
      switch (op) {
        case 3:
        case 4:
          key = random_key(rng, kind);
          break;
        case 5:
          key = random_key(rng, kind).substr(0, rng() % 12);
          break;
        default:
          key = std::string(12, ' ');
          break;
      }
      const std::size_t lens[] = {0, 6, 10, 68, 80};
      std::string value(lens[rng() % 5], 'x');
      if (rng() % 6 == 0) value = "DELETE";
      std::string mkey = key, mvalue = value;
      what = "read '" + key + "' into " + std::to_string(value.size());
      const int got = readexp(kUnit, key, value);
      const int want = model.read(mkey, mvalue);
      ASSERT_EQ(got, want) << "seed " << seed << " step " << step << ": " << what;
      ASSERT_EQ(key, mkey) << "seed " << seed << " step " << step << ": " << what;
      ASSERT_EQ(value, mvalue) << "seed " << seed << " step " << step << ": " << what;
    }
    ASSERT_EQ(read_file("T.EXP"), model.bytes) << "seed " << seed << " step " << step << ": " << what;
  }
  runtime::closeisam(kUnit, "KEEP");
  runtime::units().close(kUnit);  // (still open without a slot after a reload that nothing read)
}

TEST_F(KeyedStoreTest, GeneratedSequencesMatchTheModel) {
  for (unsigned seed = 1; seed <= 120; ++seed) {
    ASSERT_NO_FATAL_FAILURE(run_sequence(seed, Keys::common));
  }
}

TEST_F(KeyedStoreTest, GeneratedSequencesWithOddKeysMatchTheModel) {
  // Keys with tildes, lower case, control and high bytes: deleted entries stay inside the key order.
  for (unsigned seed = 1000; seed < 1120; ++seed) {
    ASSERT_NO_FATAL_FAILURE(run_sequence(seed, Keys::odd));
  }
}

TEST_F(KeyedStoreTest, GeneratedSequencesWithKeysAboveTheDeletedKeyMatchTheModel) {
  // Deleted entries among keys above the deleted key: new keys go after them, out of key order, and
  // prefixes and walks follow the order as it is.
  for (unsigned seed = 2000; seed < 2200; ++seed) {
    ASSERT_NO_FATAL_FAILURE(run_sequence(seed, Keys::high));
  }
}

TEST_F(KeyedStoreTest, LongFilesWithRepeatedKeysMatchTheModel) {
  // Files as long as experiment files, each key of a few written twice or three times (records added
  // to the end of the file by hand or by a script), the repeats at the front, the end, side by side and
  // far apart. The gap sort runs its long gap sequences here (the change of divisor at gap 15 among
  // them), and which of the equal keys a lookup finds and a rewrite replaces depends on every other
  // key of the file.
  const int sizes[] = {60, 61, 100, 127, 250, 503, 1200, 4000};
  for (int size : sizes) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed * 7919u + static_cast<unsigned>(size));
      std::vector<std::string> lines;
      for (int i = 0; i < size; ++i) {
        // Few stems, so that the keys of one stem are many and share long prefixes.
        static const char* const stems[] = {"CRS1  ", "HST  1", "ATOM  "};
        const std::string number = std::to_string(10000 + rng() % 5000).substr(1);
        lines.push_back(pad(stems[rng() % 3] + number, 12) + "value " + std::to_string(i));
        if (rng() % 12 == 0) lines.back() = kTildes;
      }
      const int repeats = 1 + static_cast<int>(rng() % 8);
      for (int r = 0; r < repeats; ++r) {
        const int from = static_cast<int>(rng() % lines.size());
        if (lines[static_cast<std::size_t>(from)] == kTildes) continue;
        const std::string key = lines[static_cast<std::size_t>(from)].substr(0, 12);
        const int copies = 1 + static_cast<int>(rng() % 2);
        for (int c = 0; c < copies; ++c) {
          std::size_t at = lines.size();  // at the end, as an appended record
          switch (rng() % 4) {
            case 0: at = static_cast<std::size_t>(from) + 1; break;  // side by side
            case 1: at = 0; break;                                    // at the front
            case 2: at = rng() % lines.size(); break;                 // anywhere
            default: break;
          }
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "repeat " + std::to_string(r) + "." + std::to_string(c));
        }
      }
      const std::string where = "size " + std::to_string(size) + " seed " + std::to_string(seed);
      Model model;
      model.bytes = keyed_file(lines);
      model.load();
      write_file("T.EXP", model.bytes);
      open_keyed(kUnit, "T.EXP");
      // Every key looked up, the repeated ones rewritten, then one walk from the first key.
      for (const std::string& line : lines) {
        std::string key = line.substr(0, 12), mkey = key;
        std::string value(68, ' '), mvalue = value;
        ASSERT_EQ(readexp(kUnit, key, value), model.read(mkey, mvalue)) << where << " key '" << mkey << "'";
        ASSERT_EQ(value, mvalue) << where << " key '" << mkey << "'";
        if (key != kTildes && std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
              return l.compare(0, 12, key) == 0;
            }) > 1) {
          writexp(kUnit, key, "rewritten");
          model.write(key, "rewritten");
        }
      }
      ASSERT_EQ(read_file("T.EXP"), model.bytes) << where;
      std::string key = model.keys[static_cast<std::size_t>(model.order[0])], mkey = key;
      std::string value, mvalue;
      for (int step = 0; step <= size + 20; ++step) {
        const int got = readexp(kUnit, key, value);
        ASSERT_EQ(got, model.read(mkey, mvalue)) << where << " step " << step;
        ASSERT_EQ(key, mkey) << where << " step " << step;
        ASSERT_EQ(value, mvalue) << where << " step " << step;
        if (got != 0) break;
        key = mkey = std::string(12, ' ');
      }
      runtime::closeisam(kUnit, "KEEP");
    }
  }
}

// ---- the cases the rules single out ---------------------------------------------------------------

TEST_F(KeyedStoreTest, DeletedRecordKeepsItsPlaceAndNewKeysAppend) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 100; ++i) {
    char key[13];
    std::snprintf(key, sizeof key, "REC%04d     ", i);
    lines.push_back(std::string(key) + "value of " + std::to_string(i));
  }
  lines[49] = kTildes;
  write_file("T.EXP", keyed_file(lines));
  const std::string before = read_file("T.EXP");
  open_keyed(kUnit, "T.EXP");
  std::string value(68, ' ');
  EXPECT_EQ(readexp(kUnit, "REC0050     ", value), 1);
  EXPECT_EQ(value, std::string(68, ' '));
  writexp(kUnit, "NEW   KEY   ", "fresh");
  const std::string after = read_file("T.EXP");
  ASSERT_EQ(after.size(), 101u * 82);
  EXPECT_EQ(after.substr(0, 100 * 82), before);
  EXPECT_EQ(after.substr(100 * 82), pad("NEW   KEY   fresh", 80) + "\r\n");
  // The order has 99 live positions plus the new one: a walk from the first key meets 100 records.
  std::string key = "NEW   KEY   ";
  ASSERT_EQ(readexp(kUnit, key, value), 0);
  int walked = 0;
  for (key = std::string(12, ' '); readexp(kUnit, key, value) == 0; key = std::string(12, ' ')) ++walked;
  EXPECT_EQ(walked, 99);  // REC0001..REC0100 less REC0050 all sort after "NEW"
}

TEST_F(KeyedStoreTest, ValuesAreTrimmedAndLimitedTo68Characters) {
  write_file("T.EXP", "");
  open_keyed(kUnit, "T.EXP");
  writexp(kUnit, "A           ", std::string(68, 'v') + "      ");
  writexp(kUnit, "B           ", std::string("nul") + std::string(5, '\0'));
  writexp(kUnit, "C           ", "        ");
  const auto recs = testsupport::records_of(read_file("T.EXP"));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0], "A           " + std::string(68, 'v'));
  EXPECT_EQ(recs[1], pad("B           nul", 80));
  EXPECT_EQ(recs[2], pad("C", 80));

  const std::string before = read_file("T.EXP");
  testing::internal::CaptureStdout();
  try {
    writexp(kUnit, "D           ", std::string(69, 'w'));
    FAIL() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.text(), "***** PROGRAMMER error detected in WRITEXP *****");
    EXPECT_EQ(s.status(), 1);
  }
  runtime::units().flush_all();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            " *****  PROGRAMMER ERROR ****  String length greater than 68 characters\n"
            "\n The string length is  69\n"
            " KEYVAL : D           \n"
            " String : " +
                std::string(69, 'w') + "\n\n");
  EXPECT_EQ(read_file("T.EXP"), before);
}

TEST_F(KeyedStoreTest, RequestsByKindOfKey) {
  write_file("T.EXP",
             keyed_file({"     VERSION    6", "HST  1 HNAM  first histogram name", "HST  1  TYPE PNCX",
                         "HST  2 HNAM  second", "      DESCR   title", "CRS1  ABC   cell"}));
  open_keyed(kUnit, "T.EXP");
  struct Case {
    std::string key;
    std::size_t declared;
    int result;
    std::string value;
  };
  const std::vector<Case> cases = {
      // A prefix returns what follows it: the rest of the key, then the value.
      {"HST  1", 68, 0, pad("  TYPE PNCX", 68)},  // " TYPE" sorts before "HNAM" (blank first)
      {"HST  1 H", 20, 0, pad("NAM  first histogram", 20)},
      {"HST  2 HNAM  ", 10, 0, " second   "},  // a longer key counts by its first 12
      {"      DESCR ", 5, 0, "  tit"},
      {" ", 12, 0, "     DESCR  "},  // a single blank is a prefix, not a next request
      {"CRS2", 68, 1, std::string(68, ' ')},
      {"ZZZZZZZZZZZZ", 68, 1, std::string(68, ' ')},
  };
  for (const auto& c : cases) {
    std::string value(c.declared, '?');
    EXPECT_EQ(readexp(kUnit, c.key, value), c.result) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
  // "DELETE  " is eight characters: an ordinary read that overwrites it.
  std::string value = "DELETE  ";
  EXPECT_EQ(readexp(kUnit, "CRS1  ABC   ", value), 0);
  EXPECT_EQ(value, "cell    ");
}

TEST_F(KeyedStoreTest, DeleteByPrefixRemovesOnlyTheFirstMatch) {
  write_file("T.EXP", keyed_file({"HST  1 B     two", "HST  1 A     one", "HST  1 C     three"}));
  open_keyed(kUnit, "T.EXP");
  std::string value = "DELETE";
  EXPECT_EQ(readexp(kUnit, "HST  1", value), 0);
  EXPECT_EQ(value, "DELETE");
  const auto recs = testsupport::records_of(read_file("T.EXP"));
  EXPECT_EQ(recs[1], pad(kTildes, 80));
  EXPECT_EQ(recs[0], pad("HST  1 B     two", 80));
  value.assign(68, ' ');
  EXPECT_EQ(readexp(kUnit, "HST  1 A     ", value), 1);  // not found again
  writexp(kUnit, "HST  1 A     ", "again");              // and written anew: appended
  EXPECT_EQ(testsupport::records_of(read_file("T.EXP")).size(), 4u);
  EXPECT_EQ(readexp(kUnit, "HST  1", value), 0);
  EXPECT_EQ(value, pad(" A    again", 68));
}

TEST_F(KeyedStoreTest, NextRecordWalkEndsAndStaysEndedUntilAKeyedLookup) {
  write_file("T.EXP", keyed_file({"A           1", "B           2", "C           3"}));
  open_keyed(kUnit, "T.EXP");
  auto walk = [&] {
    std::vector<std::string> seen;
    std::string key(12, ' '), value(68, ' ');
    while (readexp(kUnit, key, value) == 0) {
      seen.push_back(key.substr(0, 1) + value.substr(0, 1));
      key.assign(12, ' ');
    }
    EXPECT_EQ(key, std::string(12, ' '));
    return seen;
  };
  // A freshly loaded file walks from its first record.
  EXPECT_EQ(walk(), (std::vector<std::string>{"A1", "B2", "C3"}));
  std::string value = "DELETE";
  ASSERT_EQ(readexp(kUnit, "C           ", value), 0);  // C stays in the order as a deleted entry
  value.assign(68, ' ');
  ASSERT_EQ(readexp(kUnit, "A           ", value), 0);
  EXPECT_EQ(walk(), (std::vector<std::string>{"B2"}));  // the deleted entry after B ends the walk
  EXPECT_EQ(walk(), (std::vector<std::string>{}));      // and it stays ended
  ASSERT_EQ(readexp(kUnit, "A           ", value), 0);
  EXPECT_EQ(walk(), (std::vector<std::string>{"B2"}));
  // Released and loaded again, the walk starts from the beginning.
  runtime::closeisam(kUnit, "KEEP");
  open_keyed(kUnit, "T.EXP");
  EXPECT_EQ(walk(), (std::vector<std::string>{"A1", "B2"}));
}

TEST_F(KeyedStoreTest, NextRecordPositionIsAPlaceInTheOrder) {
  write_file("T.EXP", keyed_file({"A           1", "C           3", "D           4"}));
  open_keyed(kUnit, "T.EXP");
  std::string value(68, ' ');
  ASSERT_EQ(readexp(kUnit, "C           ", value), 0);  // position 2
  writexp(kUnit, "B           ", "2");                  // inserted before it: C moves to position 3
  std::string key(12, ' ');
  ASSERT_EQ(readexp(kUnit, key, value), 0);
  EXPECT_EQ(key, "C           ");  // position 3 again, not D
}

TEST_F(KeyedStoreTest, DuplicateKeysAreFoundInTheGapSortsOrder) {
  // Records 1 and 2 share a key, as do 3 and 4. The gap-3 pass moves record 1 past record 2, so a
  // lookup finds record 2 (a stable sort would give record 1) and record 4 for the other pair.
  write_file("T.EXP",
             keyed_file({"B           one", "B           two", "A           three", "A           four",
                         "C           5", "C           6", "C           7", "C           8"}));
  open_keyed(kUnit, "T.EXP");
  std::string value(5, ' ');
  EXPECT_EQ(readexp(kUnit, "B           ", value), 0);
  EXPECT_EQ(value, "two  ");
  EXPECT_EQ(readexp(kUnit, "A           ", value), 0);
  EXPECT_EQ(value, "four ");
  writexp(kUnit, "B           ", "new");  // rewrites the one a lookup finds
  EXPECT_EQ(testsupport::records_of(read_file("T.EXP"))[1], pad("B           new", 80));

  std::vector<std::string> keys = {"B", "B", "A", "A", "C", "C", "C", "C"};
  std::vector<int> index(8);
  runtime::sortstr(keys, index, 8);
  EXPECT_EQ(index, (std::vector<int>{4, 3, 2, 1, 5, 6, 7, 8}));
}

TEST_F(KeyedStoreTest, KeysCompareAsUnsignedBytes) {
  write_file("T.EXP", keyed_file({"abc         lower", "ZZZZZZZZZZZZ  end", "CRS1  ABC   x",
                                  "      DESCR   t", std::string("\xE9") + "           high"}));
  open_keyed(kUnit, "T.EXP");
  std::string value(68, ' ');
  ASSERT_EQ(readexp(kUnit, "", value), 0);  // the empty prefix finds the smallest key
  std::vector<std::string> order;
  std::string key = "      DESCR ";
  ASSERT_EQ(readexp(kUnit, key, value), 0);
  order.push_back(key);
  for (key.assign(12, ' '); readexp(kUnit, key, value) == 0; key.assign(12, ' ')) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"      DESCR ", "CRS1  ABC   ", "ZZZZZZZZZZZZ", "abc         ",
                                             "\xE9           "}));
}

// Keys above the deleted key can leave the live keys out of order: a key put after a deleted entry
// that follows a greater live key. Writing that key again must still rewrite its record, not add one.
TEST_F(KeyedStoreTest, KeysAboveTheDeletedKeyOutOfOrderAreStillFoundForRewriting) {
  const std::string high_a = "\xE9" "A          ", high_b = "\xE9" "B          ", high_c = "\xE9" "C          ",
                    high_0 = "\xE9" "0          ";
  write_file("T.EXP", keyed_file({high_a + "a", high_b + "b", high_c + "c"}));
  open_keyed(kUnit, "T.EXP");
  std::string key = high_b, value = "DELETE";
  ASSERT_EQ(readexp(kUnit, key, value), 0);
  writexp(kUnit, "FIRST       ", "appended");  // waits to be hashed: the next writes search the order
  writexp(kUnit, high_0, "one");             // after the deleted entry, which follows the greater key
  writexp(kUnit, high_0, "two");             // rewritten in place
  EXPECT_EQ(read_file("T.EXP"),
            keyed_file({high_a + "a", kTildes, high_c + "c", "FIRST       appended", high_0 + "two"}));
  value.assign(68, ' ');
  ASSERT_EQ(readexp(kUnit, high_0, value), 0);
  EXPECT_EQ(value, pad("two", 68));
}

// The same keys out of order: a prefix finds the first record in the order that begins with it, a walk
// follows the order, and a new key goes after the last entry (a deleted one counting as the deleted
// key) that is not above it.
TEST_F(KeyedStoreTest, KeysAboveTheDeletedKeyOutOfOrderAreFoundByPrefixAndPlacedAfterTheLastNotAbove) {
  const std::string high_a = "\xE9" "A          ", high_b = "\xE9" "B          ", high_c = "\xE9" "C          ",
                    high_0 = "\xE9" "0          ", high_1 = "\xE9" "1          ";
  write_file("T.EXP", keyed_file({high_a + "a", high_b + "b", high_c + "c"}));
  open_keyed(kUnit, "T.EXP");
  std::string key = high_b, value = "DELETE";
  ASSERT_EQ(readexp(kUnit, key, value), 0);
  writexp(kUnit, "FIRST       ", "appended");
  writexp(kUnit, high_0, "zero");  // the order: FIRST, high A, deleted, high 0, high C
  value.assign(68, ' ');
  EXPECT_EQ(readexp(kUnit, "\xE9" "0", value), 0);
  EXPECT_EQ(value, pad("          zero", 68));
  ASSERT_EQ(readexp(kUnit, "\xE9", value), 0);  // the first in the order, not the smallest
  EXPECT_EQ(value, pad("A          a", 68));
  writexp(kUnit, high_1, "one");  // after high 0, before high C
  std::vector<std::string> walked;
  key = "FIRST       ";
  ASSERT_EQ(readexp(kUnit, key, value), 0);
  for (key.assign(12, ' '); readexp(kUnit, key, value) == 0; key.assign(12, ' ')) walked.push_back(key);
  EXPECT_EQ(walked, (std::vector<std::string>{high_a, high_0, high_1, high_c}));
}

TEST_F(KeyedStoreTest, EmptyFileStartsAtRecordOne) {
  write_file("T.EXP", "");
  open_keyed(kUnit, "T.EXP");
  std::string key(12, ' '), value(68, ' ');
  EXPECT_EQ(readexp(kUnit, key, value), 1);
  writexp(kUnit, "     VERSION", "    6");
  writexp(kUnit, "     VERSION", "    7");  // rewritten in place
  EXPECT_EQ(read_file("T.EXP"), keyed_file({"     VERSION    7"}));
}

// ---- files that are not what they should be -------------------------------------------------------

TEST_F(KeyedStoreTest, LastRecordWithoutLineEndIsKept) {
  struct Case {
    std::string tail;
    bool is_record;
  };
  const std::vector<Case> cases = {
      {pad("TAIL  KEY   full line", 80), true},
      {pad("TAIL  KEY   full line", 80) + "\r", true},
      {"TAIL", true},
      {"\r\n", false},
      {"   \n", false},
  };
  for (const auto& c : cases) {
    const std::string body = keyed_file({"A           1", "B           2"});
    write_file("T.EXP", body + c.tail);
    open_keyed(kUnit, "T.EXP");
    std::string value(68, ' ');
    EXPECT_EQ(readexp(kUnit, "TAIL", value), c.is_record ? 0 : 1) << c.tail;
    EXPECT_EQ(read_file("T.EXP"), body + c.tail) << "a read changed the file";
    writexp(kUnit, "C           ", "3");
    const std::string tail_record =
        c.is_record ? pad(c.tail.substr(0, std::min<std::size_t>(80, c.tail.size())), 80) + "\r\n" : "";
    EXPECT_EQ(read_file("T.EXP"), body + tail_record + pad("C           3", 80) + "\r\n") << c.tail;
    runtime::closeisam(kUnit, "KEEP");
  }
}

TEST_F(KeyedStoreTest, FilesThatAreNotKeyedFilesLoadWithoutChange) {
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  std::string unix_lines;
  for (int i = 0; i < 30; ++i) unix_lines.append("LINE ").append(std::to_string(i)).append(" of a plain text file\n");
  for (const std::string& bytes : {binary, unix_lines, std::string()}) {
    write_file("T.EXP", bytes);
    open_keyed(kUnit, "T.EXP");
    std::string key(12, ' '), value(68, ' ');
    int n = 0;
    while (readexp(kUnit, key, value) == 0 && n < 100) {
      ++n;
      key.assign(12, ' ');
    }
    EXPECT_EQ(readexp(kUnit, "ZZZZZZZZZZZZ", value), 1);
    EXPECT_EQ(read_file("T.EXP"), bytes);
    runtime::closeisam(kUnit, "KEEP");
  }
}

TEST_F(KeyedStoreTest, MoreThan30000RecordsStopBeforeTheIndexOverflows) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30000; ++i) lines.push_back(std::string("K").append(std::to_string(100000 + i)));
  write_file("FULL.EXP", keyed_file(lines));
  write_file("OVER.EXP", keyed_file(lines) + keyed_file({"EXTRA"}));
  const std::string full = read_file("FULL.EXP"), over = read_file("OVER.EXP");

  open_keyed(kUnit, "OVER.EXP");
  std::string value(68, ' ');
  testing::internal::CaptureStdout();
  try {
    readexp(kUnit, "K100000", value);
    FAIL() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_EQ(s.text(), "Halt in STARTISAM");
  }
  runtime::units().flush_all();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("more than 30000 records\n File: OVER.EXP\n"),
            std::string::npos);
  EXPECT_EQ(read_file("OVER.EXP"), over);
  runtime::units().close(kUnit);

  open_keyed(kUnit, "FULL.EXP");
  writexp(kUnit, "K100005", "rewriting is fine");
  testing::internal::CaptureStdout();
  try {
    writexp(kUnit, "NEWKEY", "x");
    FAIL() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_EQ(s.text(), "Halt in WRITEXP");
  }
  runtime::units().flush_all();
  // Each message names the file, not only its unit.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("already holds 30000 records\n File: FULL.EXP\n"),
            std::string::npos);
  EXPECT_EQ(read_file("FULL.EXP").size(), full.size());
}

TEST_F(KeyedStoreTest, AThirdKeyedFileStops) {
  for (const char* name : {"A.EXP", "B.EXP", "C.EXP"}) write_file(name, keyed_file({"X           1"}));
  open_keyed(kUnit, "A.EXP");
  open_keyed(kUnit + 1, "B.EXP");
  open_keyed(kUnit + 2, "C.EXP");
  std::string value(68, ' ');
  readexp(kUnit, "X", value);
  readexp(kUnit + 1, "X", value);
  testing::internal::CaptureStdout();
  try {
    readexp(kUnit + 2, "X", value);
    FAIL() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.text(), "Halt in STARTISAM");
    EXPECT_EQ(s.status(), 1);
  }
  runtime::units().flush_all();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " *** ERROR *** No more ISAM style files can be opened\n");
  // Releasing one makes room.
  runtime::closeisam(kUnit + 1, "KEEP");
  EXPECT_EQ(readexp(kUnit + 2, "X", value), 0);
  runtime::closeisam(kUnit + 2, "KEEP");
}

TEST_F(KeyedStoreTest, CloseWithDeleteRemovesTheFile) {
  write_file("T.EXP", keyed_file({"X           1"}));
  open_keyed(kUnit, "T.EXP");
  std::string value(68, ' ');
  readexp(kUnit, "X", value);
  runtime::closeisam(kUnit, "DELETE");
  EXPECT_FALSE(runtime::file_exists("T.EXP"));
  EXPECT_FALSE(runtime::units().is_open(kUnit));
}

TEST_F(KeyedStoreTest, IsamerrNamesTheKeyAndStopsWithoutText) {
  testing::internal::CaptureStdout();
  try {
    runtime::isamerr(kUnit, std::string("CRS1  ABC") + std::string(3, ' '), 0);
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.text(), "");
    EXPECT_EQ(s.status(), 1);
  }
  runtime::units().flush_all();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " ISAM record with KEY = \"CRS1  ABC\" has problems.\n");
}

}  // namespace
