// The solve behind both C entry points, with its counts: for the tests and
// the benchmarks, and for the info of solve_box_qp_with_options.
#ifndef KELPIE_COUNTED_SOLVE_H
#define KELPIE_COUNTED_SOLVE_H

#include "main_loop.h"

namespace kelpie {

// solve_box_qp with its counts reported in *stats (which may be null), with
// the settings given (null: the defaults, the bits of solve_box_qp).
int solve_box_qp_counted(int n, const double* H, const double* f, const double* lower, const double* upper,
                         double* x, double* lambda_lower, double* lambda_upper, SolveStats* stats,
                         const SolveSettings* settings = nullptr);

}  // namespace kelpie

#endif
