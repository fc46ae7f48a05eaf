// The Fourier-map part of the structure-scene program: the F sub-menu (vrfmap) and the contours the
// scene appends (wrvrfor). Until the map readers are in place the sub-menu says maps are not available
// and the scene gets no contours.
#pragma once

namespace structure {

// Command F: the Fourier-map sub-menu for phase iphas of the experiment on unit iuexp.
void vrfmap(int iuexp, int iphas);

// Appends the Fourier-map contours to the scene file open on unit (called while iffmap is 1).
void wrvrfor(int unit);

}  // namespace structure
