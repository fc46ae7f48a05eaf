// A scripted terminal for dialogue tests: units 5 and 6 connected to temporary files for the life of
// the object, the dialogue state reset, and what was written on unit 6 available as text.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "runtime/dialogue/dialogue.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"

namespace testsupport {

class Terminal {
 public:
  explicit Terminal(const std::string& input) {
    in_ = std::tmpfile();
    out_ = std::tmpfile();
    if (!input.empty()) std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    runtime::rtermdat = runtime::Rtermdat{};
    runtime::redtrml_state() = runtime::MacroState{};
    runtime::units().set_terminal(in_, out_);
  }
  ~Terminal() {
    runtime::MacroState& m = runtime::redtrml_state();
    if (m.record_unit != 0) runtime::units().close(m.record_unit);
    if (m.input_unit != runtime::kUnitIn) runtime::units().close(m.input_unit);
    m = runtime::MacroState{};
    runtime::rtermdat = runtime::Rtermdat{};
    runtime::units().set_terminal(nullptr, nullptr);
    std::fclose(in_);
    std::fclose(out_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Everything written on unit 6 so far.
  std::string output() {
    runtime::units().flush(runtime::kUnitOut);
    const long end = std::ftell(out_);
    std::string text(static_cast<std::size_t>(end > 0 ? end : 0), '\0');
    std::rewind(out_);
    if (!text.empty() && std::fread(text.data(), 1, text.size(), out_) != text.size()) text.clear();
    std::fseek(out_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

// What body writes on unit 6 (with no terminal input). A stop it throws is kept in stopped when that is
// given, and passed on otherwise.
inline std::string capture(const std::function<void()>& body,
                           std::optional<runtime::Stop>* stopped = nullptr) {
  Terminal terminal("");
  try {
    body();
  } catch (const runtime::Stop& s) {
    if (!stopped) throw;
    *stopped = s;
  }
  return terminal.output();
}

}  // namespace testsupport
