/*
 * Gives the program one shared goniometer block, made on first use.
 */
#include "scimport/goniometer.h"

namespace scimport {

SetAngs& set_angs() {
  static SetAngs block;
  return block;
}

}  // namespace scimport
