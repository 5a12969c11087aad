// The interior point method's system where H has low numerical rank:
// H = L L' from a pivoted Cholesky factorization that stops at the rank, and
// (L L' + E) dx = b, E diagonal and positive, solved through the r x r matrix
// I + W'W with W = E^-1/2 L (low_rank_system.cpp).
#ifndef KELPIE_LOW_RANK_SYSTEM_H
#define KELPIE_LOW_RANK_SYSTEM_H

#include "blas.h"
#include "workspace.h"

namespace kelpie {

// The largest rank, as a share of n, that the low-rank system takes: its
// storage (L and W, n x r each, and the r x r matrix) fits in the n x n
// buffer up to r = 0.41 n, and at r = 0.4 n forming and factoring its matrix
// costs about half of factoring the whole matrix (see
// low_rank_system.cpp), from where the saving no longer pays for the
// pivoted factorization.
constexpr double kLargestRankShare = 0.4;
// The pivots, relative to H's largest diagonal entry, below which the
// factorization stops. What it leaves out of a semidefinite H changes H x
// by at most n times this of max H_ii |x|, 1e-8 at n = 10 000: no more than
// the accuracy to which the interior point method runs (kHandOverGap), and
// the main loop, which finishes from its iterate, works with all of H.
constexpr double kLowRankTolerance = 1e-12;

// Factors H (the lower triangle of p's matrix, shift included) by LAPACK's
// pivoted Cholesky factorization into `buffer` (n x n) and keeps the first
// r columns of L, rows in the variables' order. Returns r where
// 0 < r <= kLargestRankShare n and a probe shows H = L L' to within what the
// factorization left out of a positive semidefinite H; otherwise 0 (H is
// not of low rank, or not semidefinite) and the buffer is scratch. `pivots`
// holds n entries, `work` 2 n; `probe` and `product` are n-vectors of
// scratch.
int factor_low_rank(const Problem& p, double* buffer, blas_int* pivots, double* work, double* probe,
                    double* product);

// With the factor of rank r in `buffer` and E's diagonal in `extra`: puts
// E^-1/2 in `scales` (0 at fixed variables, whose rows of the system are
// those of the identity), forms W = E^-1/2 L and factors I + W'W, both in
// the buffer after L. False where the factorization fails (a NaN).
bool factor_low_rank_system(const Problem& p, int rank, const double* extra, double* scales, double* buffer);

// Solves (L L' + E) dx = b in place from what factor_low_rank_system left,
// then takes one step of refinement from the residual computed with L.
// `scratch` holds 2 n + r doubles.
void solve_low_rank_system(const Problem& p, int rank, const double* extra, const double* scales,
                           const double* buffer, double* rhs, double* scratch);

}  // namespace kelpie

#endif
