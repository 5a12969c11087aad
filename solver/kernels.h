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

// is_free[i] = 1 where x_i lies strictly inside its bounds, else 0.
void mark_free_by_position(const Problem& p, const double* x, int* is_free);

// Where a concave quadratic slope t + curvature t^2 / 2 (curvature < 0) is
// lowest on [t_min, t_max]: at the lower end when its value there is below
// that at the upper end, 2 slope + curvature (t_min + t_max) > 0; else (a tie
// too) at the upper end.
inline bool concave_minimum_at_lower_end(double slope, double curvature, double t_min, double t_max) {
    return 2.0 * slope + curvature * (t_min + t_max) > 0;
}

// Whether every entry of v is finite.
bool all_finite(int n, const double* v);

// sum_i |x_i (f_i + g_i)|: the size of the terms of the doubled objective,
// against which a change of it is judged to be more than rounding.
double objective_term_size(int n, const double* x, const double* f, const double* g);

// The doubled objective sum_i x_i (f_i + g_i), in index order.
double doubled_objective(int n, const double* x, const double* f, const double* g);

}  // namespace kelpie

#endif
