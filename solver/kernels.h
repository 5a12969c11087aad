// The passes over H and the vector sums that the factor, the Newton stage,
// the main loop and the strategies above it share.
#ifndef KELPIE_KERNELS_H
#define KELPIE_KERNELS_H

#include "workspace.h"

namespace kelpie {

// g = H x + f from scratch.
void compute_gradient(const Problem& p, const double* x, double* g);

// g := g + scale * H(:, j) (daxpy, which leaves g as it is for a zero scale).
void add_column(const Problem& p, int j, double scale, double* g);

// The same from the lower triangle of H alone: half the reading of H, so
// about twice as fast, with other rounding, in an order fixed by the indices
// (the same bits whatever the alignment, the threads or the instruction set).
// The accelerated method steers by it; every optimality test still uses
// compute_gradient, which reads all of H.
void compute_gradient_from_triangle(const Problem& p, const double* x, double* g);

// w[k] = sum over the support of H(k, i) dir[i], for k in the support, each
// w[k] summing in ascending support order; reads the lower triangle of H on
// the support once.
void multiply_on_support(const Problem& p, const int* support, int count, const double* dir, double* w);

// Whether every entry of v is finite.
bool all_finite(int n, const double* v);

// sum_i |x_i (f_i + g_i)|: the size of the terms of the doubled objective,
// against which a change of it is judged to be more than rounding.
double objective_term_size(int n, const double* x, const double* f, const double* g);

// The doubled objective sum_i x_i (f_i + g_i), in index order.
double doubled_objective(int n, const double* x, const double* f, const double* g);

}  // namespace kelpie

#endif
