// The main loop of the method and its coordinate sweep (the method is
// described at the head of box_qp.cpp).
#include "main_loop.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "factor_from_scratch.h"
#include "kernels.h"
#include "ldl_factor.h"
#include "newton_step.h"
#include "optimality.h"
#include "stop_rules.h"
#include "tolerances.h"

namespace kelpie {

namespace {

// Whether H equals its transpose entry for entry.
bool is_symmetric(const Problem& p) {
    const int n = p.n;
    for (int j = 0; j < n; ++j) {
        const double* h = column(p, j);
        for (int i = j + 1; i < n; ++i) {
            if (h[i] != column(p, i)[j]) return false;
        }
    }
    return true;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct CoordinateStep {
    double step;  // the change of x_j, after clipping
    int clip_lower;
    int clip_upper;
    bool unbounded;
};

// With H_jj < 0 the objective along coordinate j is concave: its minimum over
// [lower_j, upper_j] is at the end with the lower value (the upper end on a
// tie), and there is none when either end is infinite.
CoordinateStep concave_coordinate_step(double h, double gj, double dist_lower, double dist_upper) {
    if (dist_lower == -kInfinity || dist_upper == kInfinity) return {0.0, 0, 0, true};
    if (concave_minimum_at_lower_end(gj, h, dist_lower, dist_upper)) return {dist_lower, 1, 0, false};
    return {dist_upper, 0, 1, false};
}

// The one-variable Newton step -g_j / H_jj, clipped to the distances to the
// bounds. A step equal to a distance reaches that bound; the lower side is
// tested first. A flat coordinate (H_jj = 0 and g_j = 0, or NaN data) gives a
// step of 0; H_jj = -0 acts as +0. An infinite step that no bound clips means
// the objective falls without limit along the coordinate.
CoordinateStep coordinate_step(double h, double gj, double dist_lower, double dist_upper) {
    if (h < 0) return concave_coordinate_step(h, gj, dist_lower, dist_upper);
    double step;
    if (h == 0) {
        step = gj > 0 ? -kInfinity : (gj < 0 ? kInfinity : 0.0);
    } else {
        step = -gj / h;
        if (std::isnan(step)) step = 0.0;
    }
    CoordinateStep s{step, 0, 0, false};
    if (step <= dist_lower) {
        s = {dist_lower, 1, 0, false};
    } else if (step >= dist_upper) {
        s = {dist_upper, 0, 1, false};
    }
    s.unbounded = !std::isfinite(s.step);
    return s;
}

enum class VisitOutcome { kInside, kOntoBound, kUnbounded };

// Handles coordinate j: moves x_j, keeps g = H x + f by the change of x_j, and
// sets or clears the free flag. kOntoBound reports a move onto a bound by a
// non-zero distance.
VisitOutcome visit_coordinate(const Problem& p, int j, double* x, double* g, int* is_free) {
    const double dist_lower = p.lower[j] - x[j];
    const double dist_upper = p.upper[j] - x[j];
    const CoordinateStep s = coordinate_step(diagonal(p, j), g[j], dist_lower, dist_upper);
    // A move past the range of doubles cannot be followed: the objective falls
    // beyond anything the arithmetic can represent.
    if (s.unbounded || !std::isfinite(x[j] + s.step)) return VisitOutcome::kUnbounded;

    x[j] = x[j] + s.step;
    VisitOutcome outcome = VisitOutcome::kInside;
    if (s.clip_lower == 1 || p.lower[j] >= x[j]) {
        if (dist_lower != 0) {
            x[j] = p.lower[j];
            add_column(p, j, dist_lower, g);
            outcome = VisitOutcome::kOntoBound;
        }
        is_free[j] = 0;
    } else if (s.clip_upper == 1 || p.upper[j] <= x[j]) {
        if (dist_upper != 0) {
            x[j] = p.upper[j];
            add_column(p, j, dist_upper, g);
            outcome = VisitOutcome::kOntoBound;
        }
        is_free[j] = 0;
    } else if (s.step != 0) {
        add_column(p, j, s.step, g);
        is_free[j] = 1;
    }
    return outcome;
}

int count_free(int n, const int* is_free) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += is_free[i];
    return count;
}

void count_sweep(int sweep_all, SolveStats* stats) {
    ++stats->sweeps;
    if (sweep_all != 0) ++stats->full_sweeps;
}

void count_newton_phase(const FactorChanges& changes, SolveStats* stats) {
    ++stats->newton_phases;
    stats->entered += changes.entered;
    stats->left += changes.left;
    stats->kept_out += changes.kept_out;
    stats->one_piece_builds += changes.built_in_one_piece;
    if (changes.kept_out > 0) ++stats->dependent_phases;
}

}  // namespace

// The main loop from x. A stop rule ends it only at a point that passes the
// optimality test; at any other point the loop goes on from there with the
// rules cleared, which brings at least one more sweep and Newton phase, up to
// kMaxResumes times.
LoopEnd run_main_loop(const Problem& p, Workspace& ws, double* x, double tolerance, bool leave_when_singular,
                      long long phases_end, const SolveSettings& settings, SolveStats* stats) {
    const int n = p.n;
    double* g = ws.iterate.g.get();
    int* is_free = ws.iterate.is_free.get();

    StopRules rules;
    int sweep_all = 1;
    int cut_steps = 0;  // Newton steps in a row that ended on a bound
    long long newton_iterations = 0;
    int singular_phases = 0;  // Newton phases in a row with free variables kept out of the factor
    // A limit the caller chose counts every Newton phase of the solve; the
    // default, 2n, each run of the loop.
    const bool whole_solve_limit = phases_end > 0;
    const long long newton_limit = whole_solve_limit ? phases_end : 2LL * n;

    // The gradient that steers the passes that sweep only the free variables.
    // A full sweep's gradient, whose objective the stop rules judge, and the
    // one behind a stop, which the optimality test judges, always come from
    // all of H: a stop then waits on the same rounding as in the described
    // method, not on the triangle's.
    void (*const steering_gradient)(const Problem&, const double*, double*) =
        settings.projected_search ? compute_gradient_from_triangle : compute_gradient;

    for (;;) {
        ++stats->passes;
        if (stop_rule_fired(rules) || sweep_all) {
            compute_gradient(p, x, g);
        } else {
            steering_gradient(p, x, g);
        }
        // With finite data a gradient entry overflows only when x has gone
        // where the objective leaves the range of doubles; NaN or Inf in H or
        // f end here too. Either way no further step can be trusted.
        if (!all_finite(n, g)) return LoopEnd::kUnbounded;
        if (stop_rule_fired(rules)) {
            if (passes_optimality_test(p, x, g, tolerance, ws.scratch.term_sizes.get())) return LoopEnd::kSolution;
            if (!resume_after_failed_stop(rules)) return rules.still_falling ? LoopEnd::kStalled : LoopEnd::kNotSolved;
        }
        start_pass(rules, doubled_objective(n, x, p.f, g));
        // >= rather than ==: a stall run that began below the limit must not
        // carry the count past it and leave the loop without a limit. The
        // default limit waits for a stall run to end; a limit the caller chose
        // is a bound on the count, and holds inside a stall run too.
        const long long taken = whole_solve_limit ? stats->newton_phases : newton_iterations;
        if ((whole_solve_limit || rules.stall_count == 0) && taken >= newton_limit) return LoopEnd::kNewtonLimit;

        count_sweep(sweep_all, stats);
        const SweepOutcome sweep = coordinate_sweep(p, sweep_all, x, g, is_free);
        if (sweep == SweepOutcome::kUnbounded) return LoopEnd::kUnbounded;
        if (sweep == SweepOutcome::kVisitLimit) {
            compute_gradient(p, x, g);
            if (!all_finite(n, g)) return LoopEnd::kUnbounded;
            // Only a non-symmetric H can make a sweep cycle forever. On a
            // symmetric one every visit lowered q, and a sweep this long
            // (coordinates of a nearly singular block bouncing between
            // their bounds) ends where it got to; the pass goes on.
            if (!is_symmetric(p)) return LoopEnd::kVisitLimit;
        }
        const int free_count = count_free(n, is_free);
        record_sweep(rules, {sweep_all != 0, free_count, doubled_objective(n, x, p.f, g),
                             objective_term_size(n, x, p.f, g)});
        // A sweep that left the free set as it was: the Newton phase starts
        // from a gradient without the sweep's accumulated updates.
        if (rules.stall_count > 0) (sweep_all ? compute_gradient : steering_gradient)(p, x, g);
        if (stop_rule_fired(rules)) continue;
        if (free_count == 0) {
            sweep_all = 1;
            continue;
        }

        ++newton_iterations;
        // Projected steps can fix most members at once: the factor of the
        // rest is then built anew rather than modified member by member.
        if (settings.projected_search && rebuilding_is_cheaper(n, ws)) clear_factor(n, ws.factor);
        // Built anew, the factor comes from LAPACK's blocked Cholesky
        // factorization in one piece, the first one of a solve too.
        const bool in_one_piece = settings.projected_search;
        // A caller that leaves at the first free variable the factor cannot
        // take needs no additions after dpotrf refuses the block.
        const int patience = settings.projected_search ? 1 : kSingularPhasesBeforeLeaving;
        const bool leaves_at_once = leave_when_singular && patience == 1;
        FactorChanges changes = in_one_piece
                                    ? update_or_build_free_factor(p, ws, settings.additions, leaves_at_once)
                                    : update_free_factor(p, ws, settings.additions);
        // The free block has stayed singular or indefinite to working
        // accuracy: the caller takes over with steps that keep it definite.
        // The described method keeps its own road through a few such phases
        // (a block singular only on the way); the accelerated method, whose
        // proximal steps try exchanges of whole sets, hands over at once.
        singular_phases = changes.kept_out > 0 ? singular_phases + 1 : 0;
        if (leave_when_singular && singular_phases >= patience) {
            count_newton_phase(changes, stats);
            return LoopEnd::kSingular;
        }
        // Projected steps pay off once Newton steps keep ending on a bound
        // (the active set changing one variable per pass); before that they
        // tend to fix variables the next sweep frees again.
        const bool project_now = settings.projected_search && cut_steps >= kCutStepsBeforeProjecting;
        const NewtonOutcome newton = newton_stage(p, x, ws, &sweep_all, &changes, project_now);
        cut_steps = sweep_all == 0 ? cut_steps + 1 : 0;
        count_newton_phase(changes, stats);
        if (newton == NewtonOutcome::kUnbounded) return LoopEnd::kUnbounded;
    }
}

// Visits j = 0, 1, ..., n-1, 0, ... and ends after n consecutive visits with
// no move onto a bound by a non-zero distance; skipped visits count too.
SweepOutcome coordinate_sweep(const Problem& p, int sweep_all, double* x, double* g, int* is_free) {
    const int n = p.n;
    const long long visit_limit = kMaxSweepVisitsPerVariable * n;
    long long total_visits = 0;
    int visit_count = 0;
    int j = n - 1;
    for (;;) {
        ++visit_count;
        j = (j == n - 1) ? 0 : j + 1;
        if (visit_count > n) return SweepOutcome::kDone;
        if (++total_visits > visit_limit) return SweepOutcome::kVisitLimit;
        if (is_free[j] == 0 && sweep_all != 1) continue;
        const VisitOutcome outcome = visit_coordinate(p, j, x, g, is_free);
        if (outcome == VisitOutcome::kUnbounded) return SweepOutcome::kUnbounded;
        if (outcome == VisitOutcome::kOntoBound) visit_count = 0;
    }
}

}  // namespace kelpie
