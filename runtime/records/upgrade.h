// The experiment-file version upgrade: an older file is brought forward one version at a time, 0 to 1,
// 1 to 2, ... up to the current version, each step rewriting the records whose layout changed in it.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// Upgrades the experiment file open on unit (with its store slot) from version (0-5) to the current
// version, which version receives. Prints "The EXP file was converted to version" and the version. The
// version record itself is left to the caller.
void update(int unit, int& version);

// Upgrades the experiment file named file (closed on entry) without ever leaving it half upgraded: a
// copy beside it (side_file(file, "UPG")) is upgraded, given the version record of the current version
// and made durable, then renamed over the file in one step. An interrupted or failed upgrade leaves the
// file as it was. version: the file's version on entry, the current one on return.
void upgrade_file(std::string_view file, int& version);

}  // namespace runtime
