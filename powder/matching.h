// The last step of a powder histogram: the reflection file NAME.Rnn written from the ordered reflection
// list, and the profile file completed with, per point, the first and last reflection whose profile
// covers it, the phases with a peak on it, and the points left out by sampling.
#pragma once

#include <span>
#include <string>

#include "cryst/matrix.h"
#include "cryst/reflection_files.h"
#include "powder/refgen.h"

namespace powder {

// Lowest reflection of a point that no reflection reaches.
inline constexpr int kNoReflection = 9999999;

// The three point arrays, one entry per profile point (point j is element j - 1).
struct PointArrays {
  std::span<int> lowest;
  std::span<int> highest;
  std::span<int> phase_bits;
};

// Matches the list of histogram ihst (nref from "HST  n NREF ") to the points of the profile file open on
// prf_unit, writes NAME.Rnn and "HST  n MAXRF", and completes the profile file. The type code's fourth
// character becomes blank unless it is 'D'. Counts that the arrays, the profile file or the file's
// reflection-range word cannot hold, and a reflection record that cannot be written, stop the run with a
// message (status 1).
void hstmach(int iuexp, int iulist, int ihst, std::string& htype, int prf_unit, PointArrays& points,
             ReflectionArrays& refs);

// Writes a powder reflection record through the shared record buffer: mask bit 0 the indices (truncated
// to integers) into words 1-3, bit b (1-15) words[b + 2] (word b + 3); other words keep the buffer's
// values. new_file = 1 creates the histogram's file anew when it is opened by this call. Returns the
// write status (0 success).
int wrtrefp(int iuexp, int iref, int mask, const cryst::Vec3& hkl, const cryst::RefWords& words,
            int new_file);

// A uniform real in [0, 1) from a shuffle table over the platform source; a negative seed (or the first
// call) restarts it and sets the seed to 1.
float ran0(int& seed);

// A hook for unlocking the experiment file; does nothing.
void isamulock(int iuexp);

}  // namespace powder
