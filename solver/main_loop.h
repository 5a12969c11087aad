// The main loop: passes of a coordinate sweep and a Newton phase until a
// stop rule ends the run, and what a caller may choose of it.
#ifndef KELPIE_MAIN_LOOP_H
#define KELPIE_MAIN_LOOP_H

#include <limits>

#include "ldl_factor.h"
#include "workspace.h"

namespace kelpie {

enum class SweepOutcome { kDone, kUnbounded, kVisitLimit };

// One coordinate sweep: updates x, g and is_free. sweep_all 0 handles only
// variables whose is_free flag is set.
SweepOutcome coordinate_sweep(const Problem& p, int sweep_all, double* x, double* g, int* is_free);

// What one solve did, for tests, benchmarks and the info of
// solve_box_qp_with_options.
struct SolveStats {
    long long passes = 0;
    long long sweeps = 0;
    long long full_sweeps = 0;  // sweeps that visited every variable
    long long newton_phases = 0;
    // Newton phases that found free variables the pivot guard kept out of the
    // factor: phases that work on a free set wider than the rank of its block.
    long long dependent_phases = 0;
    long long entered = 0;   // variables added to the factor
    long long left = 0;      // variables removed from it
    long long kept_out = 0;  // free variables the pivot guard kept out, summed over Newton phases
    long long one_piece_builds = 0;  // factors the main loop had LAPACK build in one piece
    long long proximal_steps = 0;  // outer steps of take_proximal_steps
    long long exchange_attempts = 0;   // proximal subproblems tried by block exchanges first
    long long exchange_successes = 0;  // ... that the exchanges solved
    long long low_rank_approaches = 0;  // runs of the interior point method on a low-rank system
    // At the returned x (with result 0, 99 or -3, where SolveSettings asks):
    double first_order_residual = std::numeric_limits<double>::quiet_NaN();  // the optimality test's value
    double objective = std::numeric_limits<double>::quiet_NaN();             // q(x)
};

// What a caller may choose: a limit on the Newton phases of the whole solve
// (0: none; each run of the main loop then takes at most 2n) and whether
// Newton steps follow the projected path. The tests also choose how the
// factor adds variables (the same bits either way).
struct SolveSettings {
    long long caller_newton_limit = 0;
    bool projected_search = false;
    Additions additions = Additions::kBatched;
    bool measure_result = false;  // SolveStats gets the residual and q at the returned x
};

// How a run of the main loop ended.
enum class LoopEnd {
    kSolution,     // at a point that passes the optimality test
    kNotSolved,    // the stop rules kept ending it at points that fail the test
    kStalled,      // ... the last time with the objective still falling
    kNewtonLimit,  // 2n Newton phases
    kSingular,     // the factor kept a free variable out (only when asked to leave then)
    kVisitLimit,   // a sweep ran past its visit limit (a non-symmetric H)
    kUnbounded
};

// The main loop from x, with the free flags and the factor as ws holds them.
// A stop rule ends it at a point whose first-order residual is at most
// `tolerance` (kSolution); at another point the loop goes on, a few times,
// before it gives up (kNotSolved, kStalled). With leave_when_singular it ends
// at a Newton phase whose free variables the factor cannot all take, before
// that phase moves x: the first such phase in the accelerated method, the
// kSingularPhasesBeforeLeaving-th in a row in the described one. On return ws.iterate.g holds H x + f (from scratch
// unless the loop left in a Newton phase).
//
// The run ends with kNewtonLimit once the solve's count of Newton phases
// (stats->newton_phases) reaches phases_end, where that is positive (the
// caller's limit, or a budget a strategy gives one run); with phases_end 0,
// after 2n Newton phases of its own, once no stall run is under way.
LoopEnd run_main_loop(const Problem& p, Workspace& ws, double* x, double tolerance, bool leave_when_singular,
                      long long phases_end, const SolveSettings& settings, SolveStats* stats);

}  // namespace kelpie

#endif
