/*
 * Provides the program's single goniometer block, created on first use.
 */
#include "cryst/goniometer.h"

namespace cryst {

SetAngs& set_angs() {
  static SetAngs block;
  return block;
}

}  // namespace cryst
