// The scratch-name pattern, made and recognised here only: a scratch file of a run beside (or for) the
// file named TARGET is TARGET.new<pid>_<n>, the run's process id and a serial number of its own; where
// TARGET is too long for the folder to take the ending whole, its beginning is cut short and marked with
// a tilde (TARGE~.new<pid>_<n>), a stem that every long name of that beginning shares. A name of the
// pattern proves nothing of whose it is: what a clean-up does with one is decided by its lock, its owner
// and the folder it is in (replace.h, move_aside.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runtime {

// The marker between a target's name and the ending of its scratch names.
inline constexpr std::string_view kScratchMark = ".new";

// The longest ending of a scratch name: the marker, a process id and a serial number of at most 9 digits
// each, and the bar between them.
inline constexpr std::size_t kLongestScratchEnding = kScratchMark.size() + 9 + 1 + 9;

// The scratch name of this process for stem with the serial number serial: STEM.new<pid>_<serial>.
std::string scratch_name(std::string_view stem, int serial);

// What stands before the ending of the scratch names of the file named base in a folder that takes
// names of at most longest bytes, when base itself leaves no room for it: base cut short and marked with
// a tilde, so that every ending fits.
std::string cut_stem(const std::string& base, std::size_t longest);

// Whether the target a scratch name stands for is a stem cut short (cut_stem): several long names share
// it, so it stands for no one target.
bool cut_scratch_stem(std::string_view target);

// The name that the scratch name entry (TARGET.new<pid>_<n>) stands for, TARGET; "" when entry is no
// scratch name.
std::string_view scratch_target_of(std::string_view entry);

// A run of decimal digits as a run writes a process id or a serial number into the names it makes: not
// empty, no leading zero, at most 9 digits.
bool run_name_digits(std::string_view text);

}  // namespace runtime
