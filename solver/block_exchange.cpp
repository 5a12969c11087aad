// Block principal pivoting: the accelerated method's first attempt at a
// problem, and at each proximal subproblem, whose H + rho I is definite on
// every block.
//
// Each variable is free or held at one of its bounds. With the held ones at
// their bounds, the free ones take the minimiser of q on their block: one
// Newton step from there, with the free-set factor. The point solves the
// problem when no free variable lies outside its bounds and no held one has
// a gradient that points into the box; otherwise the variables on the wrong
// side change sides (Judice and Pires, 1994; Kim and Park, 2011, for
// non-negative least squares).
//
// Exchanging every wrong variable at once can cycle. The backup rule of
// Judice and Pires keeps the count of wrong variables: where an exchange does
// not lower the fewest seen so far, kBackupTrials more whole exchanges are
// allowed, and after that only the wrong variable of the largest number
// changes side, until the count falls below the fewest again. Single
// exchanges in a fixed order of the variables are Murty's principal pivoting
// (1974), which ends after finitely many exchanges on every problem whose
// blocks are definite (a P-matrix problem): so the rule ends too, since whole
// exchanges can only run while the count reaches new lows, which it does at
// most n times. The attempt still stops after kMaxExchanges Newton points: past
// that it costs more factors than an interior point method's whole run, and
// the main loop solves the problem from the starting point instead.
//
// On a well-scaled block the exchanges find the free set of the solution in
// a handful of factors where the main loop needs a pass per few variables.
// A block the factor cannot take (singular or indefinite to working
// accuracy) ends the attempt at once: there the method has no Newton point.
#include "block_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "factor_from_scratch.h"
#include "kernels.h"
#include "ldl_factor.h"
#include "newton_step.h"
#include "tolerances.h"

namespace kelpie {

namespace {

enum Side : int { kFree = 0, kAtLower = 1, kAtUpper = 2 };

// Whether variable i is on the wrong side at y, with g = H y + f: free but
// outside its bounds, or held where its gradient points into the box by more
// than the rounding a subproblem's solve aims for (kStepTolerance of the size
// of its terms, |f_i| + sum_j |H_ij y_j|, read from column i as H is
// symmetric). Where q has no slope along a held variable at the solution (an
// exact fit), its gradient is rounding of either sign there, and a test of
// the sign alone would exchange it back and forth.
bool on_wrong_side(const Problem& p, int i, int side, const double* y, const double* g) {
    if (side == kFree) return y[i] < p.lower[i] || y[i] > p.upper[i];
    const double inward = side == kAtLower ? -g[i] : g[i];
    if (!(inward > 0)) return false;
    const double* col = column(p, i);
    double size = std::fabs(p.f[i]);
    for (int j = 0; j < p.n; ++j) size = size + std::fabs(col[j] * y[j]);
    if (p.shift != 0.0) size = size + std::fabs(p.shift * y[i]);
    return inward > kStepTolerance * size;
}

// Marks the variables on the wrong side at y; returns their number.
int mark_wrong_sides(const Problem& p, const int* side, const double* y, const double* g, int* is_wrong) {
    int wrong = 0;
    for (int i = 0; i < p.n; ++i) {
        is_wrong[i] = on_wrong_side(p, i, side[i], y, g) ? 1 : 0;
        wrong += is_wrong[i];
    }
    return wrong;
}

// Moves variable i to the other side: a held one becomes free where it
// is, a free one goes onto the bound it passed, and g follows y.
void change_side(const Problem& p, int i, double* y, int* side, double* g) {
    if (side[i] != kFree) {
        side[i] = kFree;
        return;
    }
    side[i] = y[i] < p.lower[i] ? kAtLower : kAtUpper;
    const double bound = side[i] == kAtLower ? p.lower[i] : p.upper[i];
    add_column(p, i, bound - y[i], g);
    y[i] = bound;
}

// The exchanges from the sides in `side`, from y = x with g = H x + f, with
// y and is_wrong as scratch; on success x takes the point found. Between
// exchanges g follows y by the columns of the variables that moved (n times
// the members, plus n per variable put on a bound, rather than a product
// with all of H); a count of zero is confirmed from scratch.
bool exchange_sides(const Problem& p, Workspace& ws, double* x, double* y, int* side, int* is_wrong,
                    double start_value, ExchangeRule rule, int max_points, SolveStats* stats) {
    const int n = p.n;
    double* g = ws.iterate.g.get();
    int* is_free = ws.iterate.is_free.get();
    int* list = exchange_scratch(ws.scratch).members;
    double* dir = ws.scratch.direction.get();    // the Newton step of the members
    int fewest_wrong = n + 1;
    int backup_trials = kBackupTrials;
    for (int exchange = 0; exchange < max_points; ++exchange) {
        ++stats->newton_phases;
        for (int i = 0; i < n; ++i) is_free[i] = side[i] == kFree ? 1 : 0;
        if (rebuilding_is_cheaper(n, ws)) clear_factor(n, ws.factor);
        // A block that LAPACK's Cholesky factorization refuses ends the
        // attempt at once (at the column where it fails), rather than after
        // additions one at a time have found the variables to keep out.
        FactorChanges changes{0, 0, 0};
        if (list_members(n, ws.factor, -1, list) == 0 && !build_factor_from_scratch(p, ws, &changes) &&
            std::count(is_free, is_free + n, 1) >= kSmallestBlockBuild) {
            return false;
        }
        if (update_free_factor(p, ws).kept_out > 0) return false;  // not definite on this block after all
        const int members = list_members(n, ws.factor, -1, list);
        newton_direction(n, ws.factor, list, members, g, dir);
        for (int j = 0; j < members; ++j) {
            y[list[j]] = y[list[j]] + dir[list[j]];
            add_column(p, list[j], dir[list[j]], g);
        }
        if (!all_finite(n, y) || !all_finite(n, g)) return false;

        int wrong = mark_wrong_sides(p, side, y, g, is_wrong);
        if (wrong == 0) {
            // The verdict from a gradient from scratch, after one step of
            // refinement with it: the Newton point then carries the rounding
            // of one solve, not that of the updates.
            compute_gradient(p, y, g);
            newton_direction(n, ws.factor, list, members, g, dir);
            for (int j = 0; j < members; ++j) y[list[j]] = y[list[j]] + dir[list[j]];
            compute_gradient(p, y, g);
            if (!all_finite(n, y) || !all_finite(n, g)) return false;
            wrong = mark_wrong_sides(p, side, y, g, is_wrong);
        }
        if (wrong == 0) {
            // Taken only where it does not raise q above the starting point
            // (rounding could, at a start that was already the solution).
            if (!(doubled_objective(n, y, p.f, g) <= start_value)) return false;
            for (int i = 0; i < n; ++i) x[i] = y[i];
            return true;
        }
        bool whole = true;
        if (wrong < fewest_wrong) {
            fewest_wrong = wrong;
            backup_trials = kBackupTrials;
        } else if (rule == ExchangeRule::kStopWhenCountStalls) {
            return false;
        } else if (backup_trials > 0) {
            --backup_trials;
        } else {
            whole = false;
        }
        if (whole) {
            for (int i = 0; i < n; ++i) {
                if (is_wrong[i] != 0) change_side(p, i, y, side, g);
            }
        } else {
            int last = n - 1;
            while (is_wrong[last] == 0) --last;
            change_side(p, last, y, side, g);
        }
    }
    return false;
}

}  // namespace

bool solve_by_block_exchange(const Problem& p, Workspace& ws, double* x, ExchangeRule rule, SolveStats* stats,
                             int max_points) {
    const int n = p.n;
    double* y = ws.exchange.trial_x.get();
    int* side = ws.exchange.side.get();
    double* g = ws.iterate.g.get();
    compute_gradient(p, x, g);
    // A variable on a bound starts held there unless its gradient points
    // into the box; every other one starts free.
    for (int i = 0; i < n; ++i) {
        y[i] = x[i];
        side[i] = x[i] <= p.lower[i] && g[i] >= 0 ? kAtLower : (x[i] >= p.upper[i] && g[i] <= 0 ? kAtUpper : kFree);
    }
    int* is_free = ws.iterate.is_free.get();
    // With every variable free, the first Newton point is the unconstrained
    // minimiser, which for a proximal problem lies 1/rho times the gradient
    // away along the null space of a singular H: nearly every variable
    // would land outside its bounds (all but one of 2000 on `rank n/4`).
    const bool some_held = std::find_if(side, side + n, [](int s) { return s != kFree; }) != side + n;
    bool solved = false;
    if (some_held || rule == ExchangeRule::kBackup) {
        const double start_value = doubled_objective(n, x, p.f, g);
        solved = exchange_sides(p, ws, x, y, side, ws.exchange.is_wrong.get(), start_value, rule, max_points, stats);
    }
    mark_free_by_position(p, x, is_free);
    return solved;
}

}  // namespace kelpie
