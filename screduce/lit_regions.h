// The regions of one reflection for the analytical absorption model: the crystal cut into parts inside
// which each ray reaches every point through one fixed face. Faces, edges and vertices are classified
// per ray (lit, shadowed, edge-on) and vertices are added where region boundaries meet the crystal
// surface or each other; every vertex ends with, per ray, up to four faces through which that ray
// reaches it. The rays are those of rayscom, followed backwards from a point of the crystal.
#pragma once

namespace screduce {

// Classifies faces, edges and polyhedron vertices for both rays; the faces through which each ray reaches
// each polyhedron vertex.
void light();
// lvert := NVERT; appends the projections of lit vertices onto the far surface and onto the shadow
// surfaces of the other ray.
void spo(int& lvert);
// Appends the crossings of projected lit edges with shadowed edges.
void sop(int& lvert);
// Appends the crossings of the two rays' shadow boundaries on faces shadowed for both; merges
// coincident vertices. flag = 0 lists the vertex tables.
void soo(int unit, int& lvert, int flag);
// Merges generated vertices lying within 10 VTOL of an earlier vertex.
void coince(int& lvert);

}  // namespace screduce
