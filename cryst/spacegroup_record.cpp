/*
 * Provides one program-wide instance of each space-group block, built on first use as a
 * function-local static, and reads a phase's space-group record into them. The general symminp
 * takes the symbol from offset 2 of the record value, after its two blanks, and passes it to
 * sgroup. The two block overloads only route one phase's fields into that call.
 */
#include "cryst/spacegroup_record.h"

#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"

namespace cryst {

Spgcomi& spgcomi() {
  static Spgcomi block;
  return block;
}
Spgchri& spgchri() {
  static Spgchri block;
  return block;
}
Spgcom& spgcom() {
  static Spgcom block;
  return block;
}
Spgchr& spgchr() {
  static Spgchr block;
  return block;
}

void symminp(int unit, int phase, int& ncent, int& nsym, int& lcent, int& ncv, int& laue, int& npol,
             int& naxis, OperatorTable& jrt, CentringVectors& cen, std::string& symbol) {
  // Decoding is silent and keeps its work matrices between calls.
  static WorkMatrices work;
  const std::string key = runtime::crskey(phase) + "SG SYM";
  std::string value(68, ' ');
  if (runtime::readexp(unit, key, value) != 0) runtime::isamerr(unit, key, 1);
  symbol = value.substr(2, kSymbolLength);
  sgroup(symbol, laue, naxis, ncent, lcent, nsym, npol, jrt, cen, ncv, 0, 0, work);
}

void symminp(int unit, int phase, Spgcomi& b, Spgchri& s) {
  symminp(unit, phase, b.ncent, b.nsym, b.lcent, b.ncv, b.laue, b.npol, b.naxis, b.jrt, b.cen, s.symbol);
}

void symminp(int unit, int phase, Spgcom& b, Spgchr& s) {
  // Phase numbers start at 1 and the arrays at 0, so phase 1 fills index 0.
  const int p = phase - 1;
  symminp(unit, phase, b.ncent[p], b.nsym[p], b.lcent[p], b.ncv[p], b.laue[p], b.npol[p], b.naxis[p],
          b.jrt[p], b.cen[p], s.symbol[p]);
}

}  // namespace cryst
