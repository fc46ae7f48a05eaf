// The Fourier-map part of the structure-scene program: the F sub-menu (vrfmap) that loads a map and
// sets the contour level, grid interval and box, and the contours the scene appends (wrvrfor): one
// level of the map traced on three families of plane slices through the box.
#pragma once

namespace structure {

// Command F: the Fourier-map sub-menu for phase iphas of the experiment on unit iuexp.
void vrfmap(int iuexp, int iphas);

// Appends the Fourier-map contours to the scene file open on unit (called while iffmap is 1), as
// fractional coordinates inside the scene's fractional frame.
void wrvrfor(int unit);

// Forgets the loaded map (tests start from a program that has loaded none).
void reset_fourier_menu();

}  // namespace structure
