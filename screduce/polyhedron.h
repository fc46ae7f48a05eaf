// The crystal as a convex polyhedron: its vertices, edges and volume from the face table, and the
// error reporter, 3 x 3 solver and range routine shared by the plane-face absorption models.
#pragma once

namespace screduce {

// Polyhedron vertices into VERTEX, PVERT, IVPLAN of holmacom; lvert := NVERT + 1. Lists them.
void vert(int unit, int& lvert);
// Edges (pairs of vertices sharing two faces) into IEFACE, IEVERT, NEDGE. Lists them.
void edge(int unit);
// Crystal volume into VOL of abscofcom and VOLTOL of holmacom. Lists it.
void volume(int unit);

// Writes the message of the code; every code but 10 stops the run ("HOLMA terminated with ERRORS").
// Code 10 adds 1 to value and returns.
void nogood(int unit, int code, float& value);

// Solves A x = b by Cramer's rule; A is given column by column. |det A| <= 1.0E-12 gives x = 1.0E30.
void slvdet(float a11, float a21, float a31, float a12, float a22, float a32, float a13, float a23, float a33,
            float b1, float b2, float b3, float& x1, float& x2, float& x3);

// Smallest and largest of a(1), a(4), a(7), ... up to a(n).
void minmax(const float* a, int n, float& amin, float& amax);

}  // namespace screduce
