// The profile-function family behind one entry point: prcalc chooses the profile function from the
// histogram type and the phase's profile type; prowdt finds the offset of a reflection's profile maximum
// and the offsets below and above it where the profile falls to the cut-off fraction of its maximum;
// adjpcof replaces coefficients by values interpolated from a lookup table (time of flight, negative
// profile types).
#pragma once

#include <string_view>

#include "cryst/matrix.h"
#include "powder/profile_types.h"

namespace powder {

// The reflection and phase data every profile evaluation takes.
//  htype: 4-character histogram type ('P', 'N'/'X', 'T'/'C'/'E', status);
//  tth: constant wavelength the reflection's 2-theta in centidegrees without the zero offset; otherwise
//       the bank's 2-theta in degrees;
//  sinth: sine of half the bank's 2-theta (time of flight, energy dispersive).
// Offsets dt are point minus reflection position in the histogram's position unit.
void prcalc(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
            const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float dsp, float tth,
            float sinth, float dt, float& func, float& dfdt);

// Extents of a reflection's profile: tmin (low extent), tmax (high extent) and ttop (offset of the
// maximum), searched with strides of 5 step and resolved to step/2. The search always ends: a side with
// no crossing (a cut-off of 1 or more, a profile that never falls that far) and a histogram type that
// has no profile functions give the extents at the maximum's brackets.
void prowdt(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
            const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float step, float cutoff,
            float dsp, float tth, float sinth, float& tmin, float& tmax, float& ttop);

// The same search with every point evaluated in full through prcalc, where prowdt settles the cut-off
// test from bounds when they decide it and works out once what does not depend on the offset: the
// extents are the same (the oracle of the tests).
void prowdt_literal(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
                    const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float step,
                    float cutoff, float dsp, float tth, float sinth, float& tmin, float& tmax, float& ttop);

// Lookup-table coefficients for a negative time-of-flight profile type: dtof (microseconds) and the
// coefficients of the table's columns replace those of pcof, interpolated at dsp (table -iptyp, npab
// points). Any other iptyp leaves dtof and pcof alone.
void adjpcof(int iptyp, int npab, const LookupTable& table, float& dtof, Pcof& pcof, float dsp);

// The number of profile evaluations the last prowdt call made.
int prowdt_evaluations();

}  // namespace powder
