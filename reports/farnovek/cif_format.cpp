#include "reports/farnovek/cif_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>

#include "runtime/fio.h"
#include "runtime/format.h"
#include "runtime/keyed_store.h"
#include "runtime/system.h"

namespace reports {

namespace {

bool starts_with_word(std::string_view v, std::string_view word) {
  if (v.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  if (v.find_first_of(" \t") != std::string_view::npos) return true;
  if (std::string_view("_#$'\";[]").find(v[0]) != std::string_view::npos) return true;
  if (starts_with_word(v, "data_") || starts_with_word(v, "save_")) return true;
  for (std::string_view word : {"loop_", "global_", "stop_"}) {
    if (v.size() == word.size() && starts_with_word(v, word)) return true;
  }
  return false;
}

// Whether the quote character stands before a blank inside the value (it would end the string there).
bool closes_inside(std::string_view v, char quote) {
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == quote && (v[i + 1] == ' ' || v[i + 1] == '\t')) return true;
  }
  return false;
}

constexpr int kWideField = 60;
// nint: half away from zero.
float nint_real(float x) {
  return std::round(x);
}

}  // namespace

void put(int unit, std::string_view line) {
  static const runtime::Format& a = runtime::Format::cached("(A)");
  const runtime::OutItem item(line);
  runtime::write_unit(unit, a, std::span<const runtime::OutItem>(&item, 1));
}

bool value_of(int unit, const std::string& key, std::string& value) {
  value.assign(68, ' ');
  return runtime::readexp(unit, key, value) == 0;
}

void decode(const std::string& value, std::string_view format, std::initializer_list<runtime::InItem> items) {
  if (runtime::read_format(format, value, items) != runtime::kIoOk) runtime::badfield(value, format);
}

void Columns::add(std::vector<std::string> row) {
  if (widths.size() < row.size()) widths.resize(row.size(), 0);
  for (std::size_t c = 0; c < row.size(); ++c) {
    std::string& t = row[c];  // trimmed in place: no new string per value
    t.resize(static_cast<std::size_t>(lench(t)));
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    widths[c] = std::max(widths[c], row[c].size());
  }
  rows.push_back(std::move(row));
}

void Columns::write(int unit) const {
  std::string line;
  for (const auto& row : rows) {
    line.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += "  ";
      line.append(widths[c] - row[c].size(), ' ');
      line += row[c];
    }
    put(unit, line);
  }
}

int lench(std::string_view text) {
  if (text.empty() || text[0] == '\0') return 0;
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return static_cast<int>(n);
}

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, static_cast<std::size_t>(lench(text)) - first));
}

bool addquote(std::string_view value, std::string& out, int& len) {
  const std::string v = trim(value.substr(0, static_cast<std::size_t>(lench(value))));
  bool text_field = false;
  if (!needs_quotes(v)) {
    out = v;
  } else if (!closes_inside(v, '"')) {
    out = "\"" + v + "\"";
  } else if (!closes_inside(v, '\'')) {
    out = "'" + v + "'";
  } else {
    out = v;
    text_field = true;
  }
  len = static_cast<int>(out.size());
  return text_field;
}

void wrval(int unit, std::string_view name, std::string_view value) {
  std::string n(name.substr(0, static_cast<std::size_t>(std::max(lench(name), 1))));
  std::string v;
  int len = 0;
  if (addquote(value, v, len)) {
    runtime::write_unit(unit, "(A)", {n});
    runtime::write_unit(unit, "(2A)", {";", v});
    runtime::write_unit(unit, "(A)", {";"});
    return;
  }
  if (len <= 40) {
    n.resize(std::max<std::size_t>(39, n.size() + 1), ' ');
    runtime::write_unit(unit, "(2A)", {n, v});
    return;
  }
  runtime::write_unit(unit, "(A)", {n});
  const int column = len <= 60 ? 20 : len <= 75 ? 5 : 2;
  runtime::write_unit(unit, "(2A)", {std::string(static_cast<std::size_t>(column - 1), ' '), v});
}

std::string fesd(float x, float s, bool keep_zeros) {
  if (!std::isfinite(x) || !std::isfinite(s)) return "?";
  constexpr int kMaxDecimals = 9;  // beyond this an su has no meaning for a 32-bit value
  const float ax = std::fabs(x);
  const float as = std::fabs(s);
  int idec = 0;
  int w = 0;
  if (x == 0.0f && s == 0.0f) {
    idec = 1;
    w = 5;
  } else if (s != 0.0f) {
    const float t = x == 0.0f ? as : std::max(as, 1.0e-6f * ax);
    idec = static_cast<int>(std::max(1.545f - std::log10(t), 0.0f));
    idec = std::min(idec, kMaxDecimals);
    w = x == 0.0f ? idec + 4 : static_cast<int>(std::max(std::log10(std::max(ax, as)), 1.0f) + 3.0f + static_cast<float>(idec));
  } else {
    idec = 5;
    w = static_cast<int>(std::max(std::log10(ax), 1.0f) + 8.0f);
  }
  // Fixed point with idec decimals, right-justified in w (wider when the value needs more): Fw+2.d, or
  // F60.d when that overflows; both leave room for the zero before the point.
  auto fixed = [&](float v, int decimals) {
    if (decimals == 0) v = nint_real(v);
    static thread_local std::string field;  // the padded field, kept to spare an allocation per value
    field.clear();
    runtime::append_f(field, v, std::clamp(w + 2, decimals + 2, kWideField), decimals);
    if (field[0] == '*') {
      field.clear();
      runtime::append_f(field, v, kWideField, decimals);
    }
    std::string t(std::string_view(field).substr(field.find_first_not_of(' ')));
    if (decimals == 0) {
      if (!t.empty() && t.back() == '.') t.pop_back();
      if (t == "-0") t = "0";
    }
    return t;
  };
  std::string text;
  float xs = x;
  long long isig = 0;
  if (s > 0.0f) isig = std::llround(static_cast<double>(s * std::pow(10.0f, static_cast<float>(idec))));
  if (s > 0.0f && isig > 0) {
    const int d = static_cast<int>(std::log10(static_cast<double>(isig)) + 1.0);
    if (d > 2) {
      const float m = std::pow(10.0f, static_cast<float>(d - 2));
      xs = m * nint_real(x / m);
      isig = static_cast<long long>(m) * std::llround(static_cast<double>(isig) / static_cast<double>(m));
    }
    text = fixed(xs, idec);
    if (static_cast<int>(text.size()) < w) text.insert(0, static_cast<std::size_t>(w) - text.size(), ' ');
    text += "(" + std::to_string(static_cast<int>(isig)) + ")";  // I20, trimmed
  } else {
    text = fixed(x, idec);
    if (!keep_zeros) {
      while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    }
  }
  if (static_cast<int>(text.size()) < w) text.insert(0, static_cast<std::size_t>(w) - text.size(), ' ');
  return text;
}

}  // namespace reports
