// A small experiment file in a scratch directory, opened as a keyed file on a unit for the life of the
// object.
#pragma once

#include <string>
#include <vector>

#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace testsupport {

// An 80-character record from its key (padded to 12) and value.
inline std::string record(std::string key, const std::string& value) {
  key.resize(12, ' ');
  return key + value;
}

class ExperimentFile {
 public:
  explicit ExperimentFile(const std::vector<std::string>& lines, int unit = 20) : unit_(unit) {
    write_file(dir_.path() / "TEST.EXP", keyed_file(lines));
    runtime::OpenOptions o;
    o.file = "TEST.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    opened_ = runtime::units().open(unit_, o) == 0;
  }
  ~ExperimentFile() {
    runtime::closeisam(unit_, "KEEP");
    runtime::units().close(unit_);
  }
  ExperimentFile(const ExperimentFile&) = delete;
  ExperimentFile& operator=(const ExperimentFile&) = delete;

  int unit() const { return unit_; }
  bool opened() const { return opened_; }
  // The value (68 characters, trailing blanks cut) of the live record with this key, as on disk;
  // "<missing>" when there is none.
  std::string value_on_disk(std::string key) const {
    runtime::units().flush_all();
    key.resize(12, ' ');
    std::string found = "<missing>";
    for (const std::string& r : records_of(read_file(dir_.path() / "TEST.EXP"))) {
      if (r.substr(0, 12) != key) continue;
      std::string v = r.substr(12);
      found = v.substr(0, v.find_last_not_of(' ') + 1);
    }
    return found;
  }

 private:
  ScratchDir dir_;
  int unit_;
  bool opened_ = false;
};

}  // namespace testsupport
