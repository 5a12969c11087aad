// The entry points of kelpie's solver, and the method they run.
//
// The method, minimising q(x) = 1/2 x'Hx + f'x on the box l <= x <= u:
//
// Main loop. Each pass computes g = Hx + f from scratch, then
//  1. a coordinate sweep: for j = 0, 1, ..., n-1, 0, ... x_j takes its
//     one-variable Newton step -g_j / H_jj clipped to its bounds (the nearer
//     end when H_jj < 0) and g is kept by g += step * H(:, j); the sweep ends
//     after n visits in a row that put no variable onto a bound. A full sweep
//     visits every variable; after a Newton step that ended inside the box,
//     only the free ones. A variable is free when the sweep leaves it
//     strictly inside its bounds.
//  2. a Newton phase on the free set F: the factor L D L' of H_FF is brought
//     in step with F (update_free_factor), the Newton direction d_F =
//     -H_FF^-1 g_F is solved with it, and x moves along d to the minimiser of
//     q on the segment of feasible step lengths (choose_step), fixing every
//     variable that the step puts on a bound.
// The stop rules (stop_rules.h) end a run: a full sweep that no longer lowers
// q, or four full sweeps in a row that leave the free count unchanged; so do
// 2n Newton phases. A run ends with result 0 only where x passes the
// optimality test (optimality.h); elsewhere it resumes from x a few times.
//
// The factor (ldl_factor.cpp). Members leave by a rank-one update of the later
// block and enter by a bordered addition with a rank-one downdate; a pivot
// below kPivotTolerance of |H_ii|, its own or a later member's, keeps the
// variable out. The members are then a subset of F whose block is safely
// definite.
//
// Free variables the factor cannot take (H_FF singular, nearly singular or
// indefinite to working accuracy) in kSingularPhasesBeforeLeaving Newton
// phases in a row (a block singular only on the way is passed through, on
// the described road), and runs that keep stopping at points that fail the
// test, hand over to proximal point steps (proximal_steps.cpp):
// each solves the problem with H + rho I and f - rho x_k by this same main
// loop, on a block the factor always takes; for convex q they converge to a
// minimiser and never raise q. Inside those steps, on an indefinite H, a free
// variable kept out moves along its null direction (newton_step.cpp).
// Where the factor's members (a lower bound on the rank) are at most
// kLargestRankShare of n and every variable has two finite bounds, a
// primal-dual interior point method (interior_point.cpp) goes first: H's
// pivoted Cholesky factor L of rank r <= 0.4 n turns each of its systems
// into one of order r (low_rank_system.cpp), n r^2 / 2 work against n^3 / 6,
// and it runs to a gap of kHandOverGap, where the main loop, aiming for the
// rounding of the gradient, finishes in a few phases what the first
// proximal step would do a few variables per phase (the steps go on from
// its point where it ends short). The method only moves x to a point of
// lower q; the verdict is the main loop's, with all of H. In a box with a
// side open, q may fall without limit along a null direction of H, which
// the method would follow out to where the test sees only rounding: there
// the proximal steps, which detect that, keep the problem.
//
// The accelerated method gives the main loop kPhasesBeforeExchanges Newton
// phases (where H is a band, after the interior point method below has
// tried first: there its iterations and crossovers cost about a product
// with H each); a problem not solved by then is tried by exchanges of whole
// sets of variables between free and held (block principal pivoting with the
// backup rule of Judice and Pires, block_exchange.cpp), from the point
// reached: on a definite problem they end at the solution after finitely
// many exchanges, and an attempt that needs more than kMaxExchanges, or
// meets a block the factor cannot take, leaves it to a primal-dual interior
// point method (interior_point.cpp), whose iterations do not grow with the
// condition number or the number of bounds that change on the way. It tries
// a crossover to the solution whenever its guess of the active set settles,
// and otherwise hands its iterate on, near the solution, to the main loop,
// which then aims for the rounding of the gradient (on problems this hard a
// point that passes the test by a small margin can leave q well above its
// minimum). It
// hands singular blocks to the proximal steps at once. Its main loop
// follows the Newton step along the projected path
// clip(x + t d) with an Armijo rule (projected_search.cpp) once Newton steps
// keep ending on a bound, builds the factor anew whenever that costs less
// than modifying it (in one piece with LAPACK's blocked Cholesky
// factorization: factor_from_scratch.cpp), steers
// the passes that sweep only the free variables by a gradient from the
// lower triangle of H, and tries each proximal step first
// by exchanges of whole sets of variables (block_exchange.cpp), which the
// main loop then checks and finishes from where they end; where neither they
// nor n/20 Newton steps solve the first one, the steps start over from a
// larger weight that falls tenfold per step. Full sweeps, whose
// objective the stop rules judge, and the optimality test read all of H, as
// in the described method.
//
// This file holds the entry points: solve_box_qp, solve_box_qp_with_options
// and the counted solve behind both.
#include "box_qp.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

#include "block_exchange.h"
#include "counted_solve.h"
#include "interior_point.h"
#include "kernels.h"
#include "ldl_factor.h"
#include "low_rank_system.h"
#include "main_loop.h"
#include "optimality.h"
#include "proximal_steps.h"
#include "tolerances.h"
#include "workspace.h"

namespace kelpie {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The box holds a point in every coordinate: lower <= upper, neither is NaN,
// and neither is an infinity on the wrong side.
bool box_is_feasible(int n, const double* lower, const double* upper) {
    for (int i = 0; i < n; ++i) {
        if (!(lower[i] <= upper[i]) || lower[i] == kInfinity || upper[i] == -kInfinity) return false;
    }
    return true;
}

// Whether every start value is a number that the box makes finite: not NaN,
// and not an infinity on a side with no bound.
bool start_is_usable(int n, const double* lower, const double* upper, const double* x) {
    for (int i = 0; i < n; ++i) {
        if (x[i] != x[i]) return false;
        if (x[i] == kInfinity && upper[i] == kInfinity) return false;
        if (x[i] == -kInfinity && lower[i] == -kInfinity) return false;
    }
    return true;
}

// Moves each start value onto the box when it lies outside (NaN starts are
// refused before).
void project_onto_box(int n, const double* lower, const double* upper, double* x) {
    for (int i = 0; i < n; ++i) {
        if (lower[i] > x[i]) {
            x[i] = lower[i];
        } else if (upper[i] < x[i]) {
            x[i] = upper[i];
        }
    }
}

// Multipliers from the final gradient: the side follows the sign of g_i alone.
void compute_multipliers(int n, const int* is_free, const double* g, double* lambda_lower, double* lambda_upper) {
    for (int i = 0; i < n; ++i) {
        if (is_free[i] != 0 || g[i] == 0) {
            lambda_lower[i] = 0.0;
            lambda_upper[i] = 0.0;
        } else if (g[i] < 0) {
            lambda_upper[i] = -g[i];
        } else {
            lambda_lower[i] = g[i];
        }
    }
}

}  // namespace

int solve_box_qp_counted(int n, const double* H, const double* f, const double* lower, const double* upper,
                         double* x, double* lambda_lower, double* lambda_upper, SolveStats* stats,
                         const SolveSettings* settings) {
    SolveStats local;
    if (stats == nullptr) stats = &local;
    *stats = SolveStats();
    if (n <= 0) return KELPIE_CONVERGED;
    if (H == nullptr || f == nullptr || lower == nullptr || upper == nullptr || x == nullptr ||
        lambda_lower == nullptr || lambda_upper == nullptr) {
        return KELPIE_INVALID_ARGUMENT;
    }
    if (!box_is_feasible(n, lower, upper)) return KELPIE_INFEASIBLE;
    if (!start_is_usable(n, lower, upper, x)) return KELPIE_INVALID_ARGUMENT;
    Workspace ws;
    if (!allocate_workspace(n, &ws)) return KELPIE_OUT_OF_MEMORY;
    const Problem problem{n, H, f, lower, upper};
    project_onto_box(n, lower, upper, x);
    const SolveSettings chosen = settings != nullptr ? *settings : SolveSettings();
    // The accelerated method gives the main loop kPhasesBeforeExchanges
    // Newton phases; where they have not solved the problem, it tries
    // exchanges of whole sets from the point reached (each is a Newton point,
    // so not under a Newton-step limit of the caller's). The point they find
    // is taken where it passes the optimality test; otherwise the main loop
    // goes on from where it was.
    const bool exchanges_first = chosen.projected_search && chosen.caller_newton_limit == 0;
    // Where H is a band, the interior point method goes first: its
    // iterations and crossovers cost about a product with H each, where
    // the main loop and the exchanges factor dense blocks. Where it does
    // not solve the problem, everything else goes on from the point it
    // leaves (where q is lower there). A start that already passes the
    // test (a warm start at the solution) is the result: the method would
    // start from the middle of the box, and the main loop's stop rules take
    // a few passes, and a factor of the free block, to confirm it.
    const bool interior_point_first = exchanges_first && runs_first(problem);
    LoopEnd end = LoopEnd::kNotSolved;
    if (interior_point_first) {
        compute_gradient(problem, x, ws.iterate.g.get());
        if (passes_optimality_test(problem, x, ws.iterate.g.get(), kOptimalityTolerance,
                                   ws.scratch.term_sizes.get())) {
            mark_free_by_position(problem, x, ws.iterate.is_free.get());
            end = LoopEnd::kSolution;
        } else if (solve_by_interior_point(problem, ws, x, stats)) {
            end = LoopEnd::kSolution;
        }
    }
    if (end != LoopEnd::kSolution) {
        end = run_main_loop(problem, ws, x, kOptimalityTolerance, true,
                            exchanges_first ? kPhasesBeforeExchanges : chosen.caller_newton_limit, chosen, stats);
    }
    if (exchanges_first && end == LoopEnd::kNewtonLimit) {
        ++stats->exchange_attempts;
        if (solve_by_block_exchange(problem, ws, x, ExchangeRule::kBackup, stats)) {
            ++stats->exchange_successes;
            compute_gradient(problem, x, ws.iterate.g.get());
            if (passes_optimality_test(problem, x, ws.iterate.g.get(), kOptimalityTolerance,
                                       ws.scratch.term_sizes.get())) {
                end = LoopEnd::kSolution;
            }
        }
        // The main loop's phases may have ended at the solution already
        // (the exchanges then refuse their point, which can only match q
        // there to rounding).
        if (end != LoopEnd::kSolution) {
            compute_gradient(problem, x, ws.iterate.g.get());
            if (passes_optimality_test(problem, x, ws.iterate.g.get(), kOptimalityTolerance,
                                       ws.scratch.term_sizes.get())) {
                end = LoopEnd::kSolution;
            }
        }
        // Where the exchanges have not solved it either, the interior point
        // method identifies the active set, or brings x near the solution
        // for the main loop to finish.
        if (end != LoopEnd::kSolution && !interior_point_first && solve_by_interior_point(problem, ws, x, stats)) {
            end = LoopEnd::kSolution;
        }
        if (end != LoopEnd::kSolution) {
            // The problem is a hard one (ill-conditioned, where the main loop
            // and the exchanges change the active set slowly): there a point
            // that passes the test by a small margin can leave q above its
            // minimum by the test's tolerance squared over the smallest
            // curvature. The main loop aims for the rounding of the gradient,
            // and where its stop rules end short of that, x is a solution
            // wherever it passes the usual test.
            end = run_main_loop(problem, ws, x, kRoundingResidual, true, 0, chosen, stats);
            if (end == LoopEnd::kNotSolved || end == LoopEnd::kStalled) {
                compute_gradient(problem, x, ws.iterate.g.get());
                if (passes_optimality_test(problem, x, ws.iterate.g.get(), kOptimalityTolerance,
                                           ws.scratch.term_sizes.get())) {
                    end = LoopEnd::kSolution;
                }
            }
        }
    }
    if (end == LoopEnd::kNewtonLimit && chosen.caller_newton_limit > 0) {
        // The caller's limit is spent: x is a solution only if it passes the test.
        end = passes_optimality_test(problem, x, ws.iterate.g.get(), kOptimalityTolerance, ws.scratch.term_sizes.get())
                  ? LoopEnd::kSolution
                  : LoopEnd::kNotSolved;
    }
    // Free variables the factor cannot take, where H has low rank (the
    // factor's members bound the rank of the free block from below): an
    // interior point method whose system costs n r^2 brings x near the
    // solution, where the proximal steps' first subproblem would change the
    // active set a few variables per Newton phase (each step of the method
    // is a Newton step, so not under a limit of the caller's). The main
    // loop finishes from there, aiming for the rounding of the gradient as
    // the proximal steps do, which go on from where it ends short of that.
    if (end == LoopEnd::kSingular && chosen.caller_newton_limit == 0 &&
        member_count(n, ws.factor) <= kLargestRankShare * n &&
        approach_by_low_rank_interior_point(problem, ws, x, stats)) {
        end = run_main_loop(problem, ws, x, kRoundingResidual, true, 0, chosen, stats);
        // A point the stop rules reached short of what a proximal step's
        // solve aims for is refined by the steps, as the singular road
        // without the method is.
        if (end == LoopEnd::kSolution) {
            compute_gradient(problem, x, ws.iterate.g.get());
            if (first_order_residual(problem, x, ws.iterate.g.get(), ws.scratch.term_sizes.get()) > kStepTolerance) {
                end = LoopEnd::kNotSolved;
            }
        }
    }
    if (end == LoopEnd::kSingular || end == LoopEnd::kNotSolved || end == LoopEnd::kNewtonLimit ||
        end == LoopEnd::kStalled) {
        end = take_proximal_steps(problem, ws, x, chosen, stats);
    }
    if (chosen.measure_result) {
        // From a gradient computed afresh at the x returned, as a caller would.
        double* g = ws.final_gradient.get();
        compute_gradient(problem, x, g);
        stats->first_order_residual = first_order_residual(problem, x, g, ws.scratch.term_sizes.get());
        stats->objective = 0.5 * doubled_objective(n, x, f, g);
    }
    if (end == LoopEnd::kUnbounded) return KELPIE_UNBOUNDED;
    compute_multipliers(n, ws.iterate.is_free.get(), ws.iterate.g.get(), lambda_lower, lambda_upper);
    return end == LoopEnd::kSolution ? KELPIE_CONVERGED : KELPIE_ITERATION_LIMIT;
}

namespace {

const char* reason_in_words(int result) {
    switch (result) {
        case KELPIE_CONVERGED: return "converged: x passes the first-order optimality test";
        case KELPIE_ITERATION_LIMIT: return "stopped: x is not known to be a solution (step limit, or no further progress)";
        case KELPIE_OUT_OF_MEMORY: return "out of memory: the workspace could not be allocated";
        case KELPIE_INFEASIBLE: return "infeasible: the bounds admit no point";
        case KELPIE_UNBOUNDED: return "unbounded: the objective is unbounded below on the box";
        case KELPIE_INVALID_ARGUMENT: return "invalid argument: a null array, or a start that is NaN or infinite";
        default: return "invalid options";
    }
}

}  // namespace

}  // namespace kelpie

extern "C" int kelpie_check_options(const kelpie_options* options) {
    if (options == nullptr) return KELPIE_OPTIONS_VALID;
    if (options->version != KELPIE_OPTIONS_VERSION) return KELPIE_OPTION_VERSION;
    if (options->method != KELPIE_METHOD_DESCRIBED && options->method != KELPIE_METHOD_ACCELERATED) {
        return KELPIE_OPTION_METHOD;
    }
    if (options->max_newton_steps < 0) return KELPIE_OPTION_MAX_NEWTON_STEPS;
    return KELPIE_OPTIONS_VALID;
}

extern "C" int solve_box_qp_with_options(int n, const double* H, const double* f, const double* lower,
                                         const double* upper, double* x, double* lambda_lower, double* lambda_upper,
                                         const kelpie_options* options, kelpie_info* info) {
    const kelpie_options chosen = options != nullptr ? *options : kelpie_options KELPIE_OPTIONS_INIT;
    const bool known_info = info != nullptr && info->version == KELPIE_INFO_VERSION;
    if (known_info) {
        const int version = info->version;
        *info = kelpie_info KELPIE_INFO_INIT;
        info->version = version;
        info->first_order_residual = std::numeric_limits<double>::quiet_NaN();
        info->objective = std::numeric_limits<double>::quiet_NaN();
    }
    if (kelpie_check_options(&chosen) != KELPIE_OPTIONS_VALID) {
        if (known_info) info->message = kelpie::reason_in_words(KELPIE_INVALID_OPTIONS);
        return KELPIE_INVALID_OPTIONS;
    }
    kelpie::SolveSettings settings;
    settings.caller_newton_limit = chosen.max_newton_steps;
    settings.projected_search = chosen.method == KELPIE_METHOD_ACCELERATED;
    settings.measure_result = known_info;
    kelpie::SolveStats stats;
    const int result =
        kelpie::solve_box_qp_counted(n, H, f, lower, upper, x, lambda_lower, lambda_upper, &stats, &settings);
    if (known_info) {
        info->passes = stats.passes;
        info->full_sweeps = stats.full_sweeps;
        info->newton_steps = stats.newton_phases;
        info->proximal_steps = stats.proximal_steps;
        info->message = kelpie::reason_in_words(result);
        info->first_order_residual = stats.first_order_residual;
        info->objective = stats.objective;
    }
    return result;
}

extern "C" int solve_box_qp(int n, const double* H, const double* f, const double* lower, const double* upper,
                            double* x, double* lambda_lower, double* lambda_upper) {
    return kelpie::solve_box_qp_counted(n, H, f, lower, upper, x, lambda_lower, lambda_upper, nullptr);
}
