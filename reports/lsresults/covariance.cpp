#include "reports/lsresults/covariance.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/memory.h"
#include "runtime/stop_message.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

// Names of the last file read, by their first 7 and first 8 characters: the lowest parameter number of
// each, so that a lookup finds the first match as a scan from the front would.
struct ParameterIndex {
  std::unordered_map<std::string, int> first7;
  std::unordered_map<std::string, int> first8;
  void build(const std::vector<std::string>& names, int npar) {
    first7.clear();
    first8.clear();
    first7.reserve(static_cast<std::size_t>(npar));
    first8.reserve(static_cast<std::size_t>(npar));
    for (int m = 1; m <= npar; ++m) {
      const std::string& n = names[static_cast<std::size_t>(m - 1)];
      first7.emplace(n.substr(0, 7), m);
      first8.emplace(n.substr(0, 8), m);
    }
  }
};

ParameterIndex& parameter_index() {
  static ParameterIndex index;
  return index;
}

// What a file holds once read, before it is accepted.
struct CmtFile {
  int ncycle = 0;
  int npar = 0;
  int nvar = 0;
  float sumdsq = 0;
  std::vector<std::string> names;
  std::vector<std::string> varid;
  int matsiz = 0;
  int mbw = 0;
  std::vector<int> code;
  std::vector<float> coef;
};

enum class Read { ok, unreadable, unusable };

// Why record `n` could not be read, from the status of the read.
Read unreadable(int status, int n, std::string& why) {
  // A read that failed says nothing about the file: the run stops, naming it (the unit table noted it).
  if (status != runtime::kIoEnd && status != runtime::kIoRecordLength) runtime::flgchk(status, 0);
  const std::string record = "record " + std::to_string(n);
  why = status == runtime::kIoEnd ? "the file ends before " + record + " is complete"
                                  : "the lengths before and after " + record + " differ";
  return Read::unreadable;
}

// A record whose length does not fit the counts it holds.
Read misfit(int n, std::string& why) {
  why = "the length of record " + std::to_string(n) + " does not fit its counts";
  return Read::unreadable;
}

// The matrix's record: MATSIZ and MBW, then the MATSIZ elements read straight into the work array (no
// copy of the record in between: the matrix is most of the file). The record's length is checked
// against the rest of the file (begin_record) and against MATSIZ before the memory is obtained.
Read read_matrix(int unit, CmtFile& f, runtime::WorkArray& matrx, std::string& why) {
  runtime::Units& u = runtime::units();
  std::size_t length = 0;
  char head[8];
  if (const int status = u.begin_record(unit, length); status != runtime::kIoOk)
    return unreadable(status, 2, why);
  if (length < sizeof head) return misfit(2, why);
  if (const int status = u.read_part(unit, head); status != runtime::kIoOk) return unreadable(status, 2, why);
  f.matsiz = runtime::get_int_word(std::string_view(head, sizeof head), 0);
  f.mbw = runtime::get_int_word(std::string_view(head, sizeof head), 1);
  if (f.matsiz < 0 || length != 8 + 4 * static_cast<std::size_t>(f.matsiz)) return misfit(2, why);
  const long long n = f.nvar;
  const long long expected = f.mbw == 0 ? n * (n + 1) / 2 : (static_cast<long long>(f.mbw) + 1) * n;
  if (f.mbw < 0 || f.matsiz != expected) {
    why = "MATSIZ " + std::to_string(f.matsiz) + " does not fit NVAR " + std::to_string(f.nvar) + " and MBW " +
          std::to_string(f.mbw);
    return Read::unusable;
  }
  runtime::getvm_for_overwrite(matrx, f.matsiz * 4);
  const std::span<float> m = matrx.as<float>();
  const std::span<char> bytes(reinterpret_cast<char*>(m.data()), 4 * m.size());
  int status = u.read_part(unit, bytes);
  if (status == runtime::kIoOk) status = u.end_record(unit);
  if (status != runtime::kIoOk) return unreadable(status, 2, why);
  // The file is little-endian, as the word readers take it.
  if constexpr (std::endian::native != std::endian::little) {
    for (float& v : m) v = runtime::get_float_word(std::string_view(reinterpret_cast<const char*>(&v), 4), 0);
  }
  return Read::ok;
}

// Reads the three records, the matrix into matrx; `why` names the fault of a damaged file, or the broken
// limit or contradiction of an unusable one.
Read read_file(int unit, CmtFile& f, runtime::WorkArray& matrx, std::string& why) {
  using runtime::get_float_word;
  using runtime::get_int_word;
  std::string r;
  if (runtime::units().size(unit) == 0) {
    why = "the file is empty";
    return Read::unreadable;
  }
  if (const int status = runtime::units().read_record(unit, r); status != runtime::kIoOk)
    return unreadable(status, 1, why);
  if (r.size() < 8) return misfit(1, why);
  f.ncycle = get_int_word(r, 0);
  f.npar = get_int_word(r, 1);
  if (f.npar < 0 || f.npar > kMaxParameters) {
    why = "NPAR is " + std::to_string(f.npar) + ", the limit is 15000";
    return Read::unusable;
  }
  const std::size_t after_names = 8 + 8 * static_cast<std::size_t>(f.npar);
  if (r.size() < after_names + 4) return misfit(1, why);
  f.nvar = static_cast<int>(get_int_word(r, after_names / 4));
  if (f.nvar < 0 || f.nvar > kMaxParameters) {
    why = "NVAR is " + std::to_string(f.nvar) + ", the limit is 15000";
    return Read::unusable;
  }
  const std::size_t after_ids = after_names + 4 + 8 * static_cast<std::size_t>(f.nvar);
  if (r.size() == after_ids + 4) {
    f.sumdsq = get_float_word(r, after_ids / 4);
  } else if (r.size() == after_ids) {
    f.sumdsq = 0;  // the older form has no sum of squares
  } else {
    return misfit(1, why);
  }
  f.names.resize(static_cast<std::size_t>(f.npar));
  for (int m = 0; m < f.npar; ++m) f.names[static_cast<std::size_t>(m)] = r.substr(8 + 8 * static_cast<std::size_t>(m), 8);
  f.varid.resize(static_cast<std::size_t>(f.nvar));
  for (int v = 0; v < f.nvar; ++v) {
    f.varid[static_cast<std::size_t>(v)] = r.substr(after_names + 4 + 8 * static_cast<std::size_t>(v), 8);
  }

  if (const Read matrix = read_matrix(unit, f, matrx, why); matrix != Read::ok) return matrix;

  if (const int status = runtime::units().read_record(unit, r); status != runtime::kIoOk)
    return unreadable(status, 3, why);
  if (r.size() < 4) return misfit(3, why);
  const int ncon = get_int_word(r, 0);
  if (ncon < 0 || ncon > kMaxConstraints) {
    why = "NCON is " + std::to_string(ncon) + ", the limit is 25000";
    return Read::unusable;
  }
  if (r.size() != 4 + 8 * static_cast<std::size_t>(ncon)) return misfit(3, why);
  f.code.resize(static_cast<std::size_t>(ncon));
  f.coef.resize(static_cast<std::size_t>(ncon));
  for (int k = 0; k < ncon; ++k) {
    const int code = get_int_word(r, 1 + 2 * static_cast<std::size_t>(k));
    const int par = code / kCodeBase;
    const int var = code % kCodeBase;
    if (code <= 0 || par < 1 || par > f.npar || var < 1 || var > f.nvar) {
      why = "CODE " + std::to_string(code) + " names no parameter and variable of the file";
      return Read::unusable;
    }
    f.code[static_cast<std::size_t>(k)] = code;
    f.coef[static_cast<std::size_t>(k)] = get_float_word(r, 2 + 2 * static_cast<std::size_t>(k));
  }
  return Read::ok;
}

// The entries of parameter p: [first, last) of the table grouped by parameter.
std::pair<std::size_t, std::size_t> entries_of(int p) {
  const std::vector<int>& code = cstrnt().code;
  auto lo = std::lower_bound(code.begin(), code.end(), p, [](int c, int par) { return c / kCodeBase < par; });
  auto hi = std::lower_bound(lo, code.end(), p + 1, [](int c, int par) { return c / kCodeBase < par; });
  return {static_cast<std::size_t>(lo - code.begin()), static_cast<std::size_t>(hi - code.begin())};
}

void clear_blocks() {
  lsmtrx() = Lsmtrx{};
  cstrnt() = Cstrnt{};
  parameter_index().build({}, 0);
}

}  // namespace

Lsmtrx& lsmtrx() {
  static Lsmtrx block;
  return block;
}

Cstrnt& cstrnt() {
  static Cstrnt block;
  return block;
}

CmtOutcome rdcovar(int iulist, int iuexp, int& npar, std::vector<std::string>& names, int& mbw,
                   runtime::WorkArray& matrx) {
  using State = CmtOutcome::State;
  npar = 0;
  mbw = 0;
  clear_blocks();
  int unit = iuexp + 1;
  runtime::getunit(unit);
  runtime::OpenOptions o;
  o.file = runtime::side_file(runtime::units().name(iuexp), "CMT");
  o.status = "OLD";
  o.form = runtime::Form::unformatted;
  o.action = runtime::Action::read;
  const int code = runtime::units().open(unit, o);
  if (code == ENOENT) {
    runtime::freevm(matrx);
    return {State::missing, ""};
  }
  if (code != runtime::kIoOk) {
    // A file that is there but cannot be opened would give a report without su that looks like one of
    // a refinement without the file: the run stops, naming the file and the error.
    runtime::tell("(3A)", {" The CMT file ", o.file, " cannot be opened."});
    runtime::flgchk(code, unit);
  }
  CmtFile f;
  std::string why;
  const Read outcome = read_file(unit, f, matrx, why);
  runtime::units().close(unit);
  if (outcome != Read::ok) runtime::freevm(matrx);
  if (outcome == Read::unreadable) return {State::damaged, why};
  if (outcome == Read::unusable) {
    runtime::write_unit(iulist, "(2A)", {" The .CMT file cannot be used: ", why});
    return {State::unusable, ""};
  }

  // The cycle that wrote the file against the last cycle of the refinement.
  std::string run(68, ' ');
  int mcycle = -1;
  const bool have_run = runtime::readexp(iuexp, "  MRDX  RUN ", run) == 0;
  if (have_run && runtime::read_format("(43X,I4)", run, {mcycle}) != runtime::kIoOk) {
    runtime::badfield(run, "(43X,I4)");
  }
  if (mcycle != f.ncycle) {
    runtime::write_unit(iulist, "(A,I4)", {" NCYCLE on the .CMT file is", f.ncycle});
    runtime::write_unit(iulist, "(A,I4)", {" NCYCLE for last MORDAX is ", mcycle});
    float last_sum = 0;
    if (have_run && runtime::read_format("(49X,F15.0)", run, {last_sum}) != runtime::kIoOk) {
      runtime::badfield(run, "(49X,F15.0)");
    }
    if (f.sumdsq / std::max(last_sum, 1.0f) > 1.5f) {
      runtime::write_unit(iulist, "(A)", {" The number of variables was set to ZERO"});
      runtime::freevm(matrx);
      return {State::stale, ""};
    }
  }

  // Group the table by parameter, keeping the file's order within each (the file gives ascending
  // codes, so this changes nothing for a well-formed file).
  std::vector<std::size_t> order(f.code.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return f.code[x] / kCodeBase < f.code[y] / kCodeBase;
  });
  Cstrnt& c = cstrnt();
  c.ncon = static_cast<int>(f.code.size());
  c.code.resize(order.size());
  c.coef.resize(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    c.code[k] = f.code[order[k]];
    c.coef[k] = f.coef[order[k]];
  }
  Lsmtrx& l = lsmtrx();
  l.nvar = f.nvar;
  l.matsiz = f.matsiz;
  l.ncycle = f.ncycle;
  l.sumdsq = f.sumdsq;
  l.varid = std::move(f.varid);
  names = std::move(f.names);
  parameter_index().build(names, f.npar);
  mbw = f.mbw;
  npar = f.npar;
  return {State::used, ""};
}

std::string cmt_trouble(const CmtOutcome& outcome, std::string_view file) {
  using State = CmtOutcome::State;
  const std::string name(file);
  if (outcome.state == State::damaged || outcome.state == State::unusable) {
    return " The CMT file " + name + " is damaged" +
           (outcome.why.empty() ? std::string(".") : ": " + outcome.why + ".");
  }
  return "";
}

float vpacked(std::span<const float> matrx, int mbw, int a, int b) {
  const long long lo = std::min(a, b);
  const long long hi = std::max(a, b);
  long long pos;
  if (mbw > 0) {
    if (hi - lo > mbw) return 0.0f;
    pos = (static_cast<long long>(mbw) + 1) * hi - (hi - lo);
  } else {
    const long long n = lsmtrx().nvar;
    pos = (lo - 1) * n - (lo - 1) * (lo - 2) / 2 + (hi - lo + 1);
  }
  if (lo < 1 || pos < 1 || pos > static_cast<long long>(matrx.size())) return 0.0f;
  return matrx[static_cast<std::size_t>(pos - 1)];
}

float covar(std::span<const float> matrx, int mbw, int i, int j) {
  if (i == 0 || j == 0 || (i < 0) != (j < 0)) return 0.0f;
  const int p = std::min(std::abs(i), std::abs(j));
  const int q = std::max(std::abs(i), std::abs(j));
  const Cstrnt& c = cstrnt();
  const auto [p0, p1] = entries_of(p);
  if (p0 == p1) return 0.0f;
  const auto [q0, q1] = entries_of(q);
  float sum = 0.0f;
  for (std::size_t e = p0; e < p1; ++e) {
    const int a = c.code[e] % kCodeBase;
    float w = 0.0f;
    for (std::size_t g = q0; g < q1; ++g) w += c.coef[g] * vpacked(matrx, mbw, a, c.code[g] % kCodeBase);
    sum += c.coef[e] * w;
  }
  return sum;
}

int find_parameter(std::string_view name, int match, int npar) {
  if (npar <= 0) return 0;
  std::string key(name.substr(0, std::min<std::size_t>(name.size(), 8)));
  key.resize(8, ' ');
  const ParameterIndex& index = parameter_index();
  const auto& table = match == 8 ? index.first8 : index.first7;
  const auto it = table.find(key.substr(0, match == 8 ? 8 : 7));
  if (it == table.end() || it->second > npar) return 0;
  return it->second;
}

}  // namespace reports
