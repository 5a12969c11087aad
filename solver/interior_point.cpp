// A primal-dual interior point method for the accelerated method, used to
// find the active set where the main loop and the block exchanges have not:
// on ill-conditioned and singular convex problems, whose active sets the
// exchanges cycle through and the main loop changes a few variables at a time.
//
// With slacks s_l = x - l, s_u = u - x and multipliers z_l, z_u >= 0 (each
// only where its bound is finite), the optimality conditions are
//     H x + f - z_l + z_u = 0,   s_l z_l = 0,   s_u z_u = 0.
// Each iteration takes Mehrotra's predictor-corrector step (Mehrotra, 1992;
// Nocedal and Wright, ch. 16.6) toward the central path s z = sigma mu, with
// mu the mean of the products and sigma = (mu_affine / mu)^3. Eliminating the
// multipliers' steps leaves one system with the whole matrix,
//     (H + Z_l / S_l + Z_u / S_u + delta I) dx = r,
// factored once per iteration by LAPACK's Cholesky factorization (its band
// version where no entry of H lies more than n / kBandShare from the
// diagonal) and solved twice. delta is a regularisation at the rounding of
// the diagonal, raised where the factorization still fails; on a matrix not
// definite then (a nonconvex q) the method gives up. The iterates stay
// strictly inside the box and the multipliers positive: each step goes
// kFractionToBoundary of the way to the nearest of them.
//
// The method is used only to identify the solution's active set, not to
// reach the solution. Along the central path a slack whose bound is active
// falls like mu while its multiplier settles, and the other way round for a
// bound that is not (the indicators of El-Bakry, Tapia and Zhang, 1994):
// each step guesses a bound active where it shrinks the slack by a larger
// factor than the multiplier. When a step guesses the same sides as the one
// before, a crossover is tried (again for the same guess only once mu has
// fallen by kCrossoverRetryFall): the held variables go onto
// their bounds and block exchanges (block_exchange.cpp) start from there,
// which on a right guess solve the free block once, refine that point and
// stop. A crossover point is taken only where it passes the optimality test
// and q is no higher than at the start, so the result is checked the way
// every other result of the solver is; a free block the factor cannot take
// ends the method, since later guesses would meet it too. Once mu has fallen
// by kHandOverGap the method stops and hands its iterate (where q is lower
// there) to the main loop. Nothing rests on the convergence of Mehrotra's
// heuristic itself: whatever it ends with, the main loop goes on from a
// point with q no higher, with the guarantees it has on its own.
//
// The cost is one factor of the whole matrix per iteration, plus a factor
// of the free block per crossover; the iterations needed do not grow with
// the condition number or with the number of bounds that change on the
// way, which is what the main loop and the exchanges pay for on
// ill-conditioned problems.
//
// Where H is a band of kd entries on each side of the diagonal (grid and
// difference problems), the factor costs about n kd^2 and the products with
// H read only the band, so an iteration costs about what a pass of the main
// loop does. There the method goes first, runs on to kBandHandOverGap (where
// even the guesses of bounds with tiny multipliers settle), and its
// crossover solves the guess's free block, itself a band no wider, with a
// band factor: at every iteration whose guess holds, with up to
// kCrossoverExchanges - 1 exchanges (free variables that leave the box onto
// their bounds, held ones whose gradient points inward freed), and the
// verdict from a product with all of H.
//
// Where H has low numerical rank r (a singular free block led here), the
// system is H's pivoted factor L L' plus the barrier's diagonal, solved in
// order r (low_rank_system.cpp); its gradients still come from all of H.
// L is kept where the crossovers build their factors, so none is tried:
// the method runs to kHandOverGap and the main loop finishes from there.
#include "interior_point.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "blas.h"
#include "block_exchange.h"
#include "kernels.h"
#include "ldl_factor.h"
#include "low_rank_system.h"
#include "optimality.h"
#include "tolerances.h"

namespace kelpie {

namespace {

enum Guess : int { kGuessFree = 0, kGuessLower = 1, kGuessUpper = 2 };

// A variable whose bounds are equal is fixed: it stays there, its step is
// zero and it has no slack; the method's bounds are those of the others.
bool is_fixed(const Problem& p, int i) { return p.lower[i] == p.upper[i]; }
bool finite_lower(const Problem& p, int i) { return p.lower[i] != -HUGE_VAL && !is_fixed(p, i); }
bool finite_upper(const Problem& p, int i) { return p.upper[i] != HUGE_VAL && !is_fixed(p, i); }

// The largest step length in (0, 1] that keeps v + t dv >= 0 where v > 0.
double step_to_boundary(int n, const double* v, const double* dv, double t) {
    for (int i = 0; i < n; ++i) {
        if (dv[i] < 0 && v[i] + t * dv[i] < 0) t = -v[i] / dv[i];
    }
    return t;
}

// A starting point strictly inside the box: a variable with two bounds
// within the middle half of its interval, one with a single bound at least
// one unit (or |x_i| / 4) from it; the multipliers from the gradient there,
// each at least a quarter of the largest gradient entry (and 1 where g = 0),
// so that no product s z starts near zero.
void choose_start(const Problem& p, const double* x, double* point, double* lower_dual, double* upper_dual, double* g) {
    const int n = p.n;
    for (int i = 0; i < n; ++i) {
        double y = x[i];
        if (is_fixed(p, i)) {
            y = p.lower[i];
        } else if (finite_lower(p, i) && finite_upper(p, i)) {
            const double quarter = 0.25 * (p.upper[i] - p.lower[i]);
            y = std::min(std::max(y, p.lower[i] + quarter), p.upper[i] - quarter);
        } else if (finite_lower(p, i)) {
            y = std::max(y, p.lower[i] + std::max(1.0, 0.25 * std::fabs(y)));
        } else if (finite_upper(p, i)) {
            y = std::min(y, p.upper[i] - std::max(1.0, 0.25 * std::fabs(y)));
        }
        point[i] = y;
    }
    compute_gradient_from_triangle(p, point, g);
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(g[i]));
    const double floor = largest > 0 ? 0.25 * largest : 1.0;
    for (int i = 0; i < n; ++i) {
        lower_dual[i] = finite_lower(p, i) ? std::max(g[i], 0.0) + floor : 0.0;
        upper_dual[i] = finite_upper(p, i) ? std::max(-g[i], 0.0) + floor : 0.0;
    }
}

// How the method's matrix is stored and factored: whole (the lower
// triangle, n x n) or as a band of `width` entries below the diagonal
// (LAPACK's band storage, width + 1 rows of n).
struct MatrixShape {
    bool banded;
    int width;
    int rank = 0;  // > 0: H = L L' of this rank, the system solved as in low_rank_system.cpp
};

// The widest distance from the diagonal of a non-zero entry of H, in either
// triangle: the method factors the lower triangle, and its products with a
// band read only the band (the columns of fixed variables too, whose values
// enter the gradient).
int bandwidth(const Problem& p) {
    const int n = p.n;
    int width = 0;
    for (int j = 0; j < n; ++j) {
        const double* h = column(p, j);
        for (int i = n - 1; i > j + width; --i) {
            if (h[i] != 0) {
                width = i - j;
                break;
            }
        }
        for (int i = 0; i < j - width; ++i) {
            if (h[i] != 0) {
                width = j - i;
                break;
            }
        }
    }
    return width;
}

MatrixShape choose_shape(const Problem& p) {
    const int width = bandwidth(p);
    return {kBandShare * width <= p.n, width};
}

// g = H x + f, reading only the band where H is one (the same sum: the
// entries left out are zeros), else all of H.
void gradient_in_shape(const Problem& p, MatrixShape shape, const double* x, double* g) {
    if (!shape.banded) {
        compute_gradient(p, x, g);
        return;
    }
    const int n = p.n;
    for (int i = 0; i < n; ++i) g[i] = p.f[i];
    for (int j = 0; j < n; ++j) {
        const double* h = column(p, j);
        const int last = std::min(n - 1, j + shape.width);
        for (int i = std::max(0, j - shape.width); i <= last; ++i) g[i] = g[i] + h[i] * x[j];
    }
    if (p.shift != 0.0) {
        for (int i = 0; i < n; ++i) g[i] = g[i] + p.shift * x[i];
    }
}

// M = H + diag(extra) + delta I, lower triangle, with the rows and columns of
// fixed variables those of the identity, in `matrix` in the chosen shape,
// factored as C C' in place. False where LAPACK refuses it.
bool factor_shifted(const Problem& p, const double* extra, double delta, bool any_fixed, MatrixShape shape,
                    double* matrix) {
    const int n = p.n;
    const std::size_t stride = static_cast<std::size_t>(shape.banded ? shape.width + 1 : n);
    for (int j = 0; j < n; ++j) {
        const double* h = column(p, j);
        // Entry (i, j) at m[i]: row i - j of the band, or row i of the whole.
        double* m = matrix + j * stride - (shape.banded ? j : 0);
        const int last = shape.banded ? std::min(n - 1, j + shape.width) : n - 1;
        for (int i = j; i <= last; ++i) m[i] = h[i];
        m[j] = m[j] + extra[j] + delta;
        if (!any_fixed) continue;
        if (is_fixed(p, j)) {
            for (int i = j; i <= last; ++i) m[i] = 0.0;
            m[j] = 1.0;
        } else {
            for (int i = j + 1; i <= last; ++i) m[i] = is_fixed(p, i) ? 0.0 : m[i];
        }
    }
    const blas_int order = n;
    const blas_int lead = static_cast<blas_int>(stride);
    blas_int info = 0;
    if (shape.banded) {
        const blas_int width = shape.width;
        KELPIE_BLAS(dpbtrf)("L", &order, &width, matrix, &lead, &info);
    } else {
        KELPIE_BLAS(dpotrf)("L", &order, matrix, &lead, &info);
    }
    return info == 0;
}

// Solves the factored system in place; `diagonal` is what the low-rank
// system adds to L L' (barrier and regularisation), `scratch` 3 n + rank
// doubles of its own (its scales first).
void solve_factored(const Problem& p, MatrixShape shape, const double* matrix, const double* diagonal,
                    double* scratch, double* rhs) {
    const int n = p.n;
    if (shape.rank > 0) {
        solve_low_rank_system(p, shape.rank, diagonal, scratch, matrix, rhs, scratch + n);
        return;
    }
    const blas_int order = n;
    const blas_int one = 1;
    blas_int info = 0;
    if (shape.banded) {
        const blas_int width = shape.width;
        const blas_int lead = shape.width + 1;
        KELPIE_BLAS(dpbtrs)("L", &order, &width, &one, matrix, &lead, rhs, &order, &info);
    } else {
        KELPIE_BLAS(dpotrs)("L", &order, &one, matrix, &order, rhs, &order, &info);
    }
}

// The multipliers' steps from the step dx of x, for the complementarity
// targets c_l and c_u: dz_l = (c_l - z_l dx) / s_l, dz_u = (c_u + z_u dx) / s_u.
// The targets are passed as target - s z (both zero where the bound is
// infinite).
void multiplier_steps(const Problem& p, const double* point, const double* lower_dual, const double* upper_dual,
                      const double* dx, const double* lower_target, const double* upper_target, double* lower_step,
                      double* upper_step) {
    for (int i = 0; i < p.n; ++i) {
        lower_step[i] = finite_lower(p, i) ? (lower_target[i] - lower_dual[i] * dx[i]) / (point[i] - p.lower[i]) : 0.0;
        upper_step[i] = finite_upper(p, i) ? (upper_target[i] + upper_dual[i] * dx[i]) / (p.upper[i] - point[i]) : 0.0;
    }
}

// The longest step in (0, 1] along (dx, dz_l, dz_u) that keeps the slacks
// and the multipliers non-negative.
double longest_step(const Problem& p, const double* point, const double* lower_dual, const double* upper_dual,
                    const double* dx, const double* lower_step, const double* upper_step) {
    double t = 1.0;
    for (int i = 0; i < p.n; ++i) {
        if (finite_lower(p, i) && dx[i] < 0) t = std::min(t, (point[i] - p.lower[i]) / -dx[i]);
        if (finite_upper(p, i) && dx[i] > 0) t = std::min(t, (p.upper[i] - point[i]) / dx[i]);
    }
    t = step_to_boundary(p.n, lower_dual, lower_step, t);
    return step_to_boundary(p.n, upper_dual, upper_step, t);
}

// The mean complementarity product at point + t (dx, dz).
double mean_product(const Problem& p, int sides, const double* point, const double* lower_dual,
                    const double* upper_dual, const double* dx, const double* lower_step, const double* upper_step,
                    double t) {
    double sum = 0.0;
    for (int i = 0; i < p.n; ++i) {
        const double y = point[i] + t * dx[i];
        if (finite_lower(p, i)) sum = sum + (y - p.lower[i]) * (lower_dual[i] + t * lower_step[i]);
        if (finite_upper(p, i)) sum = sum + (p.upper[i] - y) * (upper_dual[i] + t * upper_step[i]);
    }
    return sum / sides;
}

// Guesses each variable's side at the solution from the step about to be
// taken (El-Bakry, Tapia and Zhang, 1994): along the path a slack whose
// bound is active falls like mu while its multiplier settles, and the other
// way round for a bound that is not; a bound is guessed active where the
// step shrinks its slack by a larger factor than its multiplier. Returns how
// many guesses differ from the last ones.
int guess_sides(const Problem& p, const double* point, const double* lower_dual, const double* upper_dual,
                const double* dx, const double* lower_step, const double* upper_step, double length, int* guess) {
    int changed = 0;
    for (int i = 0; i < p.n; ++i) {
        int side = kGuessFree;
        if (finite_lower(p, i)) {
            const double slack = point[i] - p.lower[i];
            if ((slack + length * dx[i]) / slack < (lower_dual[i] + length * lower_step[i]) / lower_dual[i]) {
                side = kGuessLower;
            }
        }
        if (finite_upper(p, i)) {
            const double slack = p.upper[i] - point[i];
            const bool active = (slack - length * dx[i]) / slack < (upper_dual[i] + length * upper_step[i]) / upper_dual[i];
            if (active && (side == kGuessFree || slack < point[i] - p.lower[i])) side = kGuessUpper;
        }
        changed += side != guess[i] ? 1 : 0;
        guess[i] = side;
    }
    return changed;
}

// A crossover's start: the variables guessed held on their bounds, the
// others where the iterate has them (clipped onto the box, which rounding
// of a step that ends within a few units of the last place can leave).
void place_on_guess(const Problem& p, const int* guess, const double* point, double* trial) {
    for (int i = 0; i < p.n; ++i) {
        const double inside = std::min(std::max(point[i], p.lower[i]), p.upper[i]);
        trial[i] = guess[i] == kGuessLower ? p.lower[i] : (guess[i] == kGuessUpper ? p.upper[i] : inside);
    }
}

enum class Crossover { kSolved, kNotYet, kNoNewtonPoint };

// The crossover from the guess: held variables onto their bounds, then block
// exchanges from there, whose Newton point of the free block is refined to
// the rounding of its solve (the IP iterate itself is accurate only to mu).
// kSolved leaves in `trial` a point that passes the test and does not raise
// q above start_value. kNoNewtonPoint: the exchanges ended before their
// points were spent, at a block the factor cannot take (or a point that
// would raise q), which a later guess would meet too.
Crossover try_crossover(const Problem& p, Workspace& ws, const int* guess, double start_value, SolveStats* stats) {
    const int n = p.n;
    double* trial = ws.interior.trial.get();
    const double* point = ws.interior.point.get();
    double* g = ws.iterate.g.get();
    place_on_guess(p, guess, point, trial);
    clear_factor(n, ws.factor);
    const long long phases_before = stats->newton_phases;
    if (solve_by_block_exchange(p, ws, trial, ExchangeRule::kBackup, stats, kCrossoverExchanges)) {
        compute_gradient(p, trial, g);
        const bool passes = passes_optimality_test(p, trial, g, kOptimalityTolerance, ws.scratch.term_sizes.get());
        return passes && doubled_objective(n, trial, p.f, g) <= start_value ? Crossover::kSolved : Crossover::kNotYet;
    }
    return stats->newton_phases - phases_before < kCrossoverExchanges ? Crossover::kNoNewtonPoint
                                                                        : Crossover::kNotYet;
}

// Whether held variable i (side kGuessLower or kGuessUpper) has a gradient
// that points into the box beyond the rounding of its terms (kRoundingResidual
// of |f_i| + sum_j |H_ij x_j|, read from the band of column i, H being
// symmetric).
bool held_points_inward(const Problem& p, int width, int i, int side, const double* x, const double* g) {
    const double inward = side == kGuessLower ? -g[i] : g[i];
    if (!(inward > 0)) return false;
    const double* col = column(p, i);
    double size = std::fabs(p.f[i]) + std::fabs(p.shift * x[i]);
    const int last = std::min(p.n - 1, i + width);
    for (int j = std::max(0, i - width); j <= last; ++j) size = size + std::fabs(col[j] * x[j]);
    return inward > kRoundingResidual * size;
}

// The Newton point of the free block of a band, from `trial` (held
// variables on their bounds): the free block of a band is a band no wider in
// the order of the free variables, so it costs a band factor. One step from
// trial, then up to kBandRefinements of refinement, each from a gradient
// afresh; g is the gradient at the point. False where the factorization
// refuses the block.
bool band_newton_point(const Problem& p, Workspace& ws, const int* side, int width, double* trial, double* g) {
    const int n = p.n;
    double* band = ws.factor.L.get();
    // Scratch named for its role here: the free variables, ascending, and
    // the Newton step by their place in that list.
    int* free_list = ws.scratch.lists[0].get();
    double* step = ws.scratch.vectors[0].get();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (side[i] == kGuessFree && !is_fixed(p, i)) free_list[count++] = i;
    }
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    for (int a = 0; a < count; ++a) {
        const int j = free_list[a];
        const double* h = column(p, j);
        double* m = band + a * stride;
        const int last = std::min(count - 1, a + width);
        for (int b = a; b <= last; ++b) m[b - a] = h[free_list[b]];  // zero where free_list[b] - j > width
        m[0] = diagonal(p, j);
    }
    const blas_int order = count;
    const blas_int band_width = width;
    const blas_int lead = width + 1;
    const blas_int one = 1;
    blas_int info = 0;
    if (count > 0) KELPIE_BLAS(dpbtrf)("L", &order, &band_width, band, &lead, &info);
    if (info != 0) return false;
    const MatrixShape shape{true, width};
    double last_step = HUGE_VAL;
    for (int solve = 0; solve <= kBandRefinements && count > 0; ++solve) {
        gradient_in_shape(p, shape, trial, g);
        for (int a = 0; a < count; ++a) step[a] = -g[free_list[a]];
        KELPIE_BLAS(dpbtrs)("L", &order, &band_width, &one, band, &lead, step, &order, &info);
        double largest = 0.0;
        for (int a = 0; a < count; ++a) largest = std::max(largest, std::fabs(step[a]));
        // A correction that no longer halves is at the rounding of the
        // gradient: refinement has done what it can.
        if (!(largest < 0.5 * last_step)) break;
        last_step = largest;
        for (int a = 0; a < count; ++a) trial[free_list[a]] = trial[free_list[a]] + step[a];
    }
    gradient_in_shape(p, shape, trial, g);
    return all_finite(n, trial) && all_finite(n, g);
}

// The crossover where the matrix is a band: the Newton points of the guess
// and of up to kCrossoverExchanges - 1 exchanges from it, each a band factor
// of the free block (about what an iteration costs). A free variable that
// ends outside the box goes onto the bound it passed (a degenerate one, whose
// guess is a toss-up, lands there to rounding); where none does, held
// variables whose gradient points into the box beyond rounding are freed.
// Fixed variables stay. A point that passes the test but not at the rounding
// of the gradient (a degenerate held variable whose gradient has the wrong
// sign by a few units of rounding) is kept while the exchanges try for one
// that does. True where a point lies in the box, passes the test (judged
// from a product with all of H, as every other) and does not raise q above
// start_value; it is then in `trial`.
bool try_band_crossover(const Problem& p, Workspace& ws, const int* guess, MatrixShape shape, double start_value,
                        SolveStats* stats) {
    const int n = p.n;
    double* trial = ws.interior.trial.get();
    const double* point = ws.interior.point.get();
    double* g = ws.iterate.g.get();
    double* term_sizes = ws.scratch.term_sizes.get();
    int* side = ws.scratch.lists[1].get();  // the crossover's own copy of the guess
    double* kept = ws.interior.step.get();  // a point that passed the test (the step is spent)
    bool any_kept = false;
    std::copy_n(guess, n, side);
    place_on_guess(p, guess, point, trial);
    for (int exchange = 0; exchange < kCrossoverExchanges; ++exchange) {
        ++stats->newton_phases;
        if (!band_newton_point(p, ws, side, shape.width, trial, g)) break;
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            if (side[i] != kGuessFree || is_fixed(p, i)) continue;
            if (trial[i] < p.lower[i] || trial[i] > p.upper[i]) {
                side[i] = trial[i] < p.lower[i] ? kGuessLower : kGuessUpper;
                trial[i] = side[i] == kGuessLower ? p.lower[i] : p.upper[i];
                changed = true;
            }
        }
        if (changed) continue;
        if (passes_optimality_test(p, trial, g, kOptimalityTolerance, term_sizes)) {
            compute_gradient(p, trial, g);
            if (!all_finite(n, g) || !passes_optimality_test(p, trial, g, kOptimalityTolerance, term_sizes) ||
                !(doubled_objective(n, trial, p.f, g) <= start_value)) {
                break;
            }
            if (passes_optimality_test(p, trial, g, kRoundingResidual, term_sizes)) return true;
            std::copy_n(trial, n, kept);
            any_kept = true;
        }
        for (int i = 0; i < n; ++i) {
            if (side[i] != kGuessFree && !is_fixed(p, i) && held_points_inward(p, shape.width, i, side[i], trial, g)) {
                side[i] = kGuessFree;
                changed = true;
            }
        }
        if (!changed) break;
    }
    if (any_kept) std::copy_n(kept, n, trial);
    return any_kept;
}

}  // namespace

bool runs_first(const Problem& p) {
    const MatrixShape shape = choose_shape(p);
    return shape.banded && shape.width > 0;
}

namespace {

bool run_interior_point(const Problem& p, Workspace& ws, MatrixShape shape, double* x, SolveStats* stats) {
    const int n = p.n;
    InteriorArrays& a = ws.interior;
    double* point = a.point.get();
    double* lower_dual = a.lower_dual.get();
    double* upper_dual = a.upper_dual.get();
    double* dx = a.step.get();
    double* lower_step = a.lower_step.get();
    double* upper_step = a.upper_step.get();
    int* guess = a.guess.get();
    double* g = ws.iterate.g.get();
    // Scratch of the iteration, named for its role here: the barrier's
    // curvature per variable, and the two complementarity targets.
    double* barrier = ws.scratch.vectors[0].get();
    double* lower_target = ws.scratch.vectors[1].get();
    double* upper_target = ws.scratch.vectors[2].get();
    // The low-rank system's: its diagonal, and the scratch of its solves.
    double* system_diagonal = ws.scratch.vectors[3].get();
    double* system_scratch = ws.scratch.blocks[0].get();
    double* matrix = ws.factor.L.get();

    int sides = 0;
    double largest_diagonal = 0.0;
    bool any_fixed = false;
    for (int i = 0; i < n; ++i) {
        any_fixed = any_fixed || is_fixed(p, i);
        sides += (finite_lower(p, i) ? 1 : 0) + (finite_upper(p, i) ? 1 : 0);
        largest_diagonal = std::max(largest_diagonal, std::fabs(diagonal(p, i)));
    }
    bool solved = false;
    compute_gradient(p, x, g);
    const double start_value = doubled_objective(n, x, p.f, g);
    const bool started = sides > 0 && all_finite(n, g);
    if (started) {
        choose_start(p, x, point, lower_dual, upper_dual, g);
        std::fill_n(guess, n, -1);
        const double scale = largest_diagonal > 0 ? largest_diagonal : 1.0;
        double first_mu = 0.0;
        double tried_at_mu = HUGE_VAL;  // mu at the current guess's last crossover
        for (int iteration = 0; iteration < kMaxInteriorIterations && !solved; ++iteration) {
            ++stats->newton_phases;
            if (shape.banded) {
                gradient_in_shape(p, shape, point, g);
            } else {
                compute_gradient_from_triangle(p, point, g);
            }
            double mu = 0.0;
            for (int i = 0; i < n; ++i) {
                const double lower_slack = point[i] - p.lower[i];
                const double upper_slack = p.upper[i] - point[i];
                barrier[i] = (finite_lower(p, i) ? lower_dual[i] / lower_slack : 0.0) +
                             (finite_upper(p, i) ? upper_dual[i] / upper_slack : 0.0);
                if (finite_lower(p, i)) mu = mu + lower_slack * lower_dual[i];
                if (finite_upper(p, i)) mu = mu + upper_slack * upper_dual[i];
            }
            mu = mu / sides;
            if (iteration == 0) first_mu = mu;
            // Far enough along the path: the main loop finishes from here.
            if (mu <= (shape.banded ? kBandHandOverGap : kHandOverGap) * first_mu) break;
            bool factored = false;
            for (double delta = kInteriorRegularisation * scale; !factored && delta <= kLargestRegularisation * scale;
                 delta = delta * kRegularisationGrowth) {
                if (shape.rank > 0) {
                    for (int i = 0; i < n; ++i) system_diagonal[i] = barrier[i] + delta;
                    factored = factor_low_rank_system(p, shape.rank, system_diagonal, system_scratch, matrix);
                } else {
                    factored = factor_shifted(p, barrier, delta, any_fixed, shape, matrix);
                }
            }
            if (!factored || !(mu > 0)) break;
            // The predictor: the affine step toward s z = 0, whose system's
            // right side is -g (the multipliers' terms cancel).
            for (int i = 0; i < n; ++i) {
                dx[i] = is_fixed(p, i) ? 0.0 : -g[i];
                lower_target[i] = finite_lower(p, i) ? -(point[i] - p.lower[i]) * lower_dual[i] : 0.0;
                upper_target[i] = finite_upper(p, i) ? -(p.upper[i] - point[i]) * upper_dual[i] : 0.0;
            }
            solve_factored(p, shape, matrix, system_diagonal, system_scratch, dx);
            multiplier_steps(p, point, lower_dual, upper_dual, dx, lower_target, upper_target, lower_step, upper_step);
            const double affine_length = longest_step(p, point, lower_dual, upper_dual, dx, lower_step, upper_step);
            const double affine_mu =
                mean_product(p, sides, point, lower_dual, upper_dual, dx, lower_step, upper_step, affine_length);
            const double ratio = affine_mu / mu;
            const double centring = ratio * ratio * ratio;
            // The corrector: targets sigma mu less the affine step's second-order
            // term, right side r = -(g - z_l + z_u) + c_l / s_l - c_u / s_u.
            for (int i = 0; i < n; ++i) {
                const double lower_slack = point[i] - p.lower[i];
                const double upper_slack = p.upper[i] - point[i];
                double rhs = -(g[i] - lower_dual[i] + upper_dual[i]);
                if (finite_lower(p, i)) {
                    lower_target[i] = centring * mu - lower_slack * lower_dual[i] - dx[i] * lower_step[i];
                    rhs = rhs + lower_target[i] / lower_slack;
                }
                if (finite_upper(p, i)) {
                    upper_target[i] = centring * mu - upper_slack * upper_dual[i] + dx[i] * upper_step[i];
                    rhs = rhs - upper_target[i] / upper_slack;
                }
                dx[i] = is_fixed(p, i) ? 0.0 : rhs;
            }
            solve_factored(p, shape, matrix, system_diagonal, system_scratch, dx);
            multiplier_steps(p, point, lower_dual, upper_dual, dx, lower_target, upper_target, lower_step, upper_step);
            const double length =
                kFractionToBoundary * longest_step(p, point, lower_dual, upper_dual, dx, lower_step, upper_step);
            if (!(length > 0) || !all_finite(n, dx)) break;
            const int changed =
                guess_sides(p, point, lower_dual, upper_dual, dx, lower_step, upper_step, length, guess);
            for (int i = 0; i < n; ++i) {
                point[i] = point[i] + length * dx[i];
                lower_dual[i] = lower_dual[i] + length * lower_step[i];
                upper_dual[i] = upper_dual[i] + length * upper_step[i];
            }
            // The same guess twice in a row: try the crossover. A band's
            // costs about an iteration and is tried at each; otherwise a
            // guess already tried is tried again only once mu has fallen by
            // kCrossoverRetryFall: the exchanges start from the iterate,
            // whose accuracy follows mu, and only a point that much nearer
            // the solution can start them differently.
            if (changed != 0) tried_at_mu = HUGE_VAL;
            if (shape.rank > 0) {
                // The crossover's exchanges build their factors where L is
                // kept; the main loop finishes from the iterate instead.
                continue;
            }
            if (changed == 0 && shape.banded) {
                solved = try_band_crossover(p, ws, guess, shape, start_value, stats);
            } else if (changed == 0 && mu <= kCrossoverRetryFall * tried_at_mu) {
                const Crossover crossover = try_crossover(p, ws, guess, start_value, stats);
                solved = crossover == Crossover::kSolved;
                tried_at_mu = mu;
                if (crossover == Crossover::kNoNewtonPoint) break;
            }
        }
    }
    clear_factor(n, ws.factor);
    if (!solved && started) {
        // The iterate, where it lowers q, is a better start for what follows;
        // clipped onto the box, which rounding of a step that ends within a
        // few units of the last place of a bound could leave.
        double* trial = a.trial.get();
        for (int i = 0; i < n; ++i) trial[i] = std::min(std::max(point[i], p.lower[i]), p.upper[i]);
        compute_gradient(p, trial, g);
        if (all_finite(n, g) && doubled_objective(n, trial, p.f, g) < start_value) std::copy_n(trial, n, x);
    }
    if (solved) {
        std::copy_n(a.trial.get(), n, x);
        compute_gradient(p, x, g);
    }
    mark_free_by_position(p, x, ws.iterate.is_free.get());
    return solved;
}

}  // namespace

bool solve_by_interior_point(const Problem& p, Workspace& ws, double* x, SolveStats* stats) {
    clear_factor(p.n, ws.factor);
    return run_interior_point(p, ws, choose_shape(p), x, stats);
}

bool approach_by_low_rank_interior_point(const Problem& p, Workspace& ws, double* x, SolveStats* stats) {
    const int n = p.n;
    // Only in a bounded box: there q is bounded below, and the system's
    // diagonal is positive. With a side open, q may fall without limit
    // along a null direction of H, and the method would follow it to
    // points so far out that the test sees only rounding there.
    for (int i = 0; i < n; ++i) {
        if (!is_fixed(p, i) && !(finite_lower(p, i) && finite_upper(p, i))) return false;
    }
    clear_factor(n, ws.factor);
    ++stats->newton_phases;
    const int rank = factor_low_rank(p, ws.factor.L.get(), ws.interior.pivots.get(), ws.scratch.blocks[1].get(),
                                     ws.scratch.vectors[3].get(), ws.scratch.direction.get());
    if (rank == 0) {
        clear_factor(n, ws.factor);
        return false;
    }
    ++stats->low_rank_approaches;
    MatrixShape shape{false, 0};
    shape.rank = rank;
    run_interior_point(p, ws, shape, x, stats);
    return true;
}

}  // namespace kelpie
