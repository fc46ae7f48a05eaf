#include "structure/nembralt/fourier_menu.h"

#include "runtime/fio.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

void vrfmap(int iuexp, int iphas) {
  (void)iuexp;
  (void)iphas;
  runtime::write_unit(runtime::kUnitOut, "(A)", {" Fourier maps are not available yet"});
  vrmlcom().iffmap = 0;
}

void wrvrfor(int unit) {
  (void)unit;
}

}  // namespace structure
