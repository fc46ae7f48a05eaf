// Thermal tensors: anisotropic displacement parameters U11, U22, U33, U12, U13, U23 (each relative to
// the product of the reciprocal lengths of its two axes) turned into a Cartesian tensor (uij2u) and
// diagonalised (diaguij) by a cyclic threshold Jacobi method on a packed symmetric matrix (deigen).
//
// A symmetric n x n matrix is packed as its upper triangle column by column: element (i, j), i <= j,
// at position i + j (j - 1) / 2 (from 1). Eigenvectors come as an n x n matrix by columns, column k
// belonging to the k-th diagonal element. Eigenvalues are not sorted.
#pragma once

#include <span>

#include "cryst/matrix.h"

namespace cryst {

// t = aT y a, y the symmetric tensor of u scaled by the reciprocal lengths (from a^-1).
void uij2u(const Six& u, const Mat3& a, Mat3& t);

// values = the principal mean-square displacements on the diagonal (zero elsewhere), in the order the
// method leaves them; vectors = the principal axes by columns. The first argument is not used.
void diaguij(int unused, const Six& u, const Mat3& a, Mat3& values, Mat3& vectors);

// Diagonalises the packed matrix p (n (n + 1) / 2 elements) in place: the eigenvalues are left on its
// diagonal. With mode 0 r (n x n, by columns) receives the eigenvectors; another mode leaves r alone.
void deigen(std::span<float> p, std::span<float> r, int n, int mode);

}  // namespace cryst
