// The default records of new phase-histogram pairs and new powder histograms: profile coefficients
// copied from the histogram, phase fraction, extinction, radiation damage, preferred orientation,
// background and sample records, and the magnetic reflection limit of neutron histograms. Called after
// phases or histograms were added; records that exist are left as they are.
#pragma once

namespace scimport {

// Profile coefficients a histogram's profile may hold: nine cards of four, the card digit being one
// character of the key.
inline constexpr int kMaxProfileCoefficients = 36;

void profset(int unit);

}  // namespace scimport
