// A primal-dual interior point method that finds the active set of a convex
// problem, and the crossover from its iterates to a solution
// (interior_point.cpp).
#ifndef KELPIE_INTERIOR_POINT_H
#define KELPIE_INTERIOR_POINT_H

#include "main_loop.h"
#include "workspace.h"

namespace kelpie {

// Tries to solve p from x (inside the box). Returns true with x a point that
// passes the optimality test, q no higher there than at the start. Otherwise
// x is the method's last iterate where q is lower there than at the start,
// else as it was.
// Either way the free flags are those of x's position, g is scratch and the
// factor is empty. Each factor of the whole matrix counts as a Newton phase.
bool solve_by_interior_point(const Problem& p, Workspace& ws, double* x, SolveStats* stats);

// Where H has low numerical rank (at most kLargestRankShare n, from a pivoted
// Cholesky factorization, low_rank_system.h) and every variable that is not
// fixed has two finite bounds: runs the method with the low-rank system and
// no crossover, and leaves x at its last iterate where q is lower there than
// at the start (the main loop finishes from there). False, x unchanged,
// where H is not of low rank; the factorization counts as a Newton phase
// either way. The free flags are those of x's position and the factor is
// empty on return.
bool approach_by_low_rank_interior_point(const Problem& p, Workspace& ws, double* x, SolveStats* stats);

// Whether the accelerated method tries the interior point method before
// anything else: where H is a band (no entry more than n / kBandShare from
// the diagonal, and some off it), whose factors, its own and the free
// blocks' of its crossovers, cost about a product with H. A diagonal H is
// left to the main loop, which solves it in a sweep.
bool runs_first(const Problem& p);

}  // namespace kelpie

#endif
