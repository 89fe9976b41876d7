#ifndef SPARSEKIT_SPARSEKIT_H
#define SPARSEKIT_SPARSEKIT_H

// The whole kit: vectors, compressed-row matrices, incomplete Cholesky and conjugate gradients.
#include "SparseCG.h"
#include "SparseCompRow.h"
#include "SparseICPreconditioner.h"
#include "SparseVector.h"

#endif
