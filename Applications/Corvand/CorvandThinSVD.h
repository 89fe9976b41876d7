#ifndef corvand_CorvandThinSVD_h
#define corvand_CorvandThinSVD_h

// The singular value decomposition A = U diag(W) V^T of an m-by-n matrix, without truncation: U is
// m by n with orthonormal columns, W holds the n singular values in decreasing order, V is n by n
// and orthogonal.
//
// A model matrix has many more rows than columns (three per landmark, one column per shape). For
// such a matrix the decomposition is that of the triangular factor R of A = QR (Householder
// reflections), U being Q times the left singular vectors of R: the numbers are those of a direct
// decomposition up to rounding, at a fraction of its cost (the direct one works on every row). The
// QR factorisation goes by blocks of rows, each factored on its own (on the threads) and their
// triangles together; the blocks depend on the matrix's size alone, so the numbers do not
// depend on the threads. A matrix with fewer rows than columns is decomposed directly.

#include "vnl/vnl_matrix.h"
#include "vnl/vnl_vector.h"

namespace corvand
{

// False when the decomposition did not converge. The blocks are factored on up to `threads` of the
// programs' shared worker threads.
bool
ThinSingularValueDecomposition(const vnl_matrix<double> & A, vnl_matrix<double> & U, vnl_vector<double> & W,
                               vnl_matrix<double> & V, unsigned int threads = 1);

} // namespace corvand

#endif
