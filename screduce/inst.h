// The instrument of the current histogram as the instrument input loads it: detector geometry, offsets,
// dead time, the time-of-flight channel table, the detector matrices and the crystal positions per
// phase and crystal. Lengths are in the units of the instrument records, angles in degrees.
#pragma once

#include <array>
#include <string>

#include "cryst/matrix.h"

namespace screduce {

inline constexpr int kMaxTimeChannels = 500;
inline constexpr int kMaxCrystals = 9;
inline constexpr int kMaxPhases = 9;

// Per phase and crystal: xtal[phase - 1][crystal - 1].
using CrystalVectors = std::array<std::array<cryst::Vec3, kMaxCrystals>, kMaxPhases>;

struct Inst {
  float l1 = 0;  // primary flight path
  float xwdth = 0;
  float yhgt = 0;
  float xbias = 0;
  float ybias = 0;
  float cuberx = 0;
  float cubery = 0;
  float chid = 0;
  float phid = 0;
  float tzero = 0;
  float timdly = 1000.0f;
  float tbin = 0;
  int wlbox = 0;                                  // table type of the channel times
  std::array<float, kMaxTimeChannels> timtbl{};  // channel times
  cryst::Mat3 detmat{};
  cryst::Mat3 detinv{};
  CrystalVectors xtlgon{};  // crystal offsets in the goniometer frame
  CrystalVectors xtldet{};  // and in the detector frame
  float bchi = 0;
  float bomga = 0;
  float bdeta = 0;
  float bdetd = 0;
  int instno = 0;  // instrument number
  float detd = 0;  // detector distance, bdetd added
  float deta = 0;  // detector angle
  float detd2 = 0;
  CrystalVectors xd0{};  // crystal offsets as read
  int iphas = 0;         // current phase
  int ixtl = 0;          // current crystal
  std::array<int, kMaxPhases> nmxtls{};  // crystals per phase
  float xcent = 0;  // detector centre and pixel size
  float xpix = 0;
  float ycent = 0;
  float ypix = 0;
  float dedtim = 1.2e-05f;  // dead time, seconds
  std::string instpfx = std::string(6, ' ');  // prefix of the instrument records
};

inline Inst& inst() {
  static Inst block;
  return block;
}

}  // namespace screduce
