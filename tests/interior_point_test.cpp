// The interior point method that identifies the active set for the
// accelerated method where the main loop and the exchanges have not: what
// it returns as solved is the solution, what it gives up on is left no
// worse than it came, and through the entry point a banded ill-conditioned
// problem ends at the described method's solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "box_qp.h"
#include "counted_solve.h"
#include "interior_point.h"
#include "qp_test_util.h"
#include "grid_problems.h"
#include "singular_problems.h"
#include "workspace.h"

namespace {

using kelpie_test::Qp;

constexpr double kInf = std::numeric_limits<double>::infinity();

kelpie::Problem problem_of(const Qp& q) { return {q.n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data()}; }

Qp from_bench(const kelpie_bench::NamedProblem& b) {
    Qp q;
    q.n = b.n;
    q.H = b.H;
    q.f = b.f;
    q.lower = b.lower;
    q.upper = b.upper;
    q.x0.assign(b.n, 0.0);
    return q;
}

// H = B B' with B lower triangular and `width` entries below its diagonal:
// a definite band of that width. f pulls many variables onto their bounds;
// every fifth variable is fixed, every seventh has no bounds. With
// `fixed_coupled`, the fixed variables' rows and columns have entries far
// outside the band too: their values then enter every gradient entry.
Qp band_with_fixed_and_unbounded(int n, int width, bool fixed_coupled, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    std::vector<double> B(static_cast<std::size_t>(n) * n, 0.0);  // column-major
    for (int i = 0; i < n; ++i) {
        B[i + static_cast<std::size_t>(i) * n] = 2.0 + std::fabs(normal(rng));
        for (int j = std::max(0, i - width); j < i; ++j) B[i + static_cast<std::size_t>(j) * n] = 0.3 * normal(rng);
    }
    Qp q;
    q.n = n;
    q.H.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += B[i + static_cast<std::size_t>(k) * n] * B[j + static_cast<std::size_t>(k) * n];
            q.H[i + static_cast<std::size_t>(j) * n] = sum;
        }
    }
    q.f.resize(n);
    for (double& v : q.f) v = 10.0 * normal(rng);
    q.lower.assign(n, -1.0);
    q.upper.assign(n, 1.0);
    for (int i = 0; i < n; i += 5) q.lower[i] = q.upper[i] = 0.5;
    for (int i = 3; i < n; i += 7) {
        q.lower[i] = -kInf;
        q.upper[i] = kInf;
    }
    for (int i = 0; i < n && fixed_coupled; ++i) {
        for (int j = 0; j < n && q.lower[i] == q.upper[i]; ++j) {
            if (std::abs(i - j) <= width) continue;
            q.H[i + static_cast<std::size_t>(j) * n] = 0.5;
            q.H[j + static_cast<std::size_t>(i) * n] = 0.5;
        }
    }
    q.x0.assign(n, 0.0);
    return q;
}

struct Outcome {
    bool solved = false;
    std::vector<double> x;
    std::vector<int> is_free;
};

Outcome run(const Qp& q) {
    kelpie::Workspace ws;
    Outcome r;
    if (!kelpie::allocate_workspace(q.n, &ws)) return r;
    r.x = q.x0;
    kelpie::SolveStats stats;
    r.solved = kelpie::solve_by_interior_point(problem_of(q), ws, r.x.data(), &stats);
    r.is_free.assign(ws.iterate.is_free.get(), ws.iterate.is_free.get() + q.n);
    return r;
}

// Every variable in its box, the free flags by position, and q no higher
// than at the start.
void expect_sound(const Qp& q, const Outcome& r, const std::string& what) {
    for (int i = 0; i < q.n; ++i) {
        ASSERT_GE(r.x[i], q.lower[i]) << what << ", variable " << i;
        ASSERT_LE(r.x[i], q.upper[i]) << what << ", variable " << i;
        const int inside = (q.lower[i] < r.x[i] && r.x[i] < q.upper[i]) ? 1 : 0;
        ASSERT_EQ(r.is_free[i], inside) << what << ", variable " << i;
    }
    EXPECT_LE(kelpie_test::objective(q, r.x), kelpie_test::objective(q, q.x0)) << what;
}

// Definite, ill-conditioned (banded and random), one-sided, two-sided with
// fixed and unbounded variables (dense and banded), and singular free blocks, from starts on
// and off the bounds. Where the method says solved, x is the solution the
// described method finds; on the well-conditioned definite families and the
// bands it must say so (on the other ill-conditioned ones it may hand its
// iterate on before the guess settles).
TEST(InteriorPoint, WhatItCallsSolvedIsTheSolution) {
    struct Family {
        std::string name;
        bool always_solved;
        Qp (*make)(int seed);
    };
    const std::vector<Family> families = {
        {"definite cond 1e2, [-1, 1]", true,
         [](int seed) {
             std::mt19937_64 rng(500 + seed);
             std::normal_distribution<double> normal(0.0, 10.0);
             return kelpie_test::definite_problem(80, 1e2, -1.0, 1.0, rng, normal);
         }},
        {"definite cond 1e8, [-1, 1]", false,
         [](int seed) {
             std::mt19937_64 rng(600 + seed);
             std::normal_distribution<double> normal(0.0, 10.0);
             return kelpie_test::definite_problem(80, 1e8, -1.0, 1.0, rng, normal);
         }},
        // Bands: their guesses are tried at every iteration, to the rounding of mu.
        {"banded T^2, [0, 1]", true, [](int seed) { return from_bench(kelpie_bench::banded_squared_difference(150 + 10 * seed)); }},
        {"banded degenerate", true, [](int seed) { return from_bench(kelpie_bench::banded_degenerate(150 + 10 * seed)); }},
        {"definite, lower bounds only", true,
         [](int seed) {
             std::mt19937_64 rng(700 + seed);
             std::normal_distribution<double> normal(0.0, 10.0);
             Qp q = kelpie_test::definite_problem(80, 1e4, -1.0, 1.0, rng, normal);
             q.upper.assign(q.n, kInf);
             return q;
         }},
        // Every fifth variable fixed (equal bounds), every seventh free of
        // bounds: the method's system must keep the fixed ones where they are.
        {"definite, fixed and unbounded variables", true,
         [](int seed) {
             std::mt19937_64 rng(800 + seed);
             std::normal_distribution<double> normal(0.0, 10.0);
             Qp q = kelpie_test::definite_problem(80, 1e4, -1.0, 1.0, rng, normal);
             for (int i = 0; i < q.n; i += 5) q.lower[i] = q.upper[i] = 0.5;
             for (int i = 3; i < q.n; i += 7) {
                 q.lower[i] = -kInf;
                 q.upper[i] = kInf;
             }
             return q;
         }},
        // A band as wide as the method factors as a band (seeds 0 and 1),
        // one entry wider (seed 2), and one whose fixed variables couple
        // beyond it (seed 3), both of which it factors whole.
        {"band of width n/4 or n/4 + 1, fixed and unbounded variables", true,
         [](int seed) {
             std::mt19937_64 rng(950 + seed);
             return band_with_fixed_and_unbounded(80, seed == 2 ? 21 : 20, seed == 3, rng);
         }},
        {"A'A + 1e-8 max I, rank n/3, [-1, 1]", false,
         [](int seed) {
             std::mt19937_64 rng(900 + seed);
             return kelpie_test::low_rank_box(90, 30, 1e-8, 10.0, rng);
         }},
        {"rank n/4, [-1, 1]", false,
         [](int seed) {
             std::mt19937_64 rng(1000 + seed);
             return kelpie_test::low_rank_box(80, 20, 0.0, 10.0, rng);
         }},
    };
    int solved = 0;
    for (const Family& family : families) {
        for (int seed = 0; seed < 4; ++seed) {
            Qp q = family.make(seed);
            // Odd seeds start at a corner of the box (where it has one), even
            // ones at the clipped origin.
            for (int i = 0; i < q.n; ++i) {
                const double start = seed % 2 == 1 ? (std::isfinite(q.lower[i]) ? q.lower[i] : q.upper[i]) : 0.0;
                q.x0[i] = std::min(std::max(std::isfinite(start) ? start : 0.0, q.lower[i]), q.upper[i]);
            }
            const std::string what = family.name + ", seed " + std::to_string(seed);
            const Outcome r = run(q);
            expect_sound(q, r, what);
            if (family.always_solved) {
                EXPECT_TRUE(r.solved) << what;
            }
            if (!r.solved) continue;
            ++solved;
            EXPECT_LE(kelpie_test::documented_residual(q, r.x), 1e-12) << what;
            const kelpie_test::Solution reference = kelpie_test::solve(q);
            ASSERT_EQ(reference.result, 0) << what;
            const double q_ref = kelpie_test::objective(q, reference.x);
            EXPECT_NEAR(kelpie_test::objective(q, r.x), q_ref, 1e-9 * std::max(1.0, std::fabs(q_ref))) << what;
            for (int i = 0; i < q.n; i += 5) {
                if (q.lower[i] == q.upper[i]) {
                    ASSERT_EQ(r.x[i], q.lower[i]) << what << ", a fixed variable moved";
                }
            }
        }
    }
    EXPECT_GE(solved, 24);
}

// On a nonconvex problem the barrier's system stops being definite near the
// boundary: the method gives up (or ends at a point that passes the test)
// and leaves x in the box with q no higher.
TEST(InteriorPoint, NonconvexProblemsLeaveXNoWorse) {
    for (int seed = 0; seed < 4; ++seed) {
        std::mt19937_64 rng(1100 + seed);
        std::normal_distribution<double> normal;
        Qp q = kelpie_test::nonconvex_problem(40, rng, normal);
        const std::string what = "nonconvex, seed " + std::to_string(seed);
        const Outcome r = run(q);
        expect_sound(q, r, what);
        if (r.solved) {
            EXPECT_LE(kelpie_test::documented_residual(q, r.x), 1e-9) << what;
        }
    }
}

// Where the main loop and the exchanges stall (H = T^2, condition numbers
// of 1e8 to 1e9 here), the accelerated method must still end at the
// described method's solution: q equal to the rounding of its terms, since a
// point that passes the test by a small margin can leave q far from its
// minimum on such a problem. (The residual itself may sit a few times above
// 1e-12 there: a degenerate held variable whose gradient has the wrong sign
// by 1e-14, which moves q by nothing a double shows.)
TEST(InteriorPoint, TheAcceleratedMethodEndsAtTheSolutionOfBandedIllConditionedProblems) {
    for (int n : {300, 500}) {
        for (bool degenerate : {false, true}) {
            const Qp q = from_bench(degenerate ? kelpie_bench::banded_degenerate(n)
                                               : kelpie_bench::banded_squared_difference(n));
            const std::string what = std::string(degenerate ? "banded degenerate" : "banded T^2") + ", n " +
                                     std::to_string(n);
            kelpie_test::Solution s;
            s.x = q.x0;
            s.lambda_lower.assign(n, 0.0);
            s.lambda_upper.assign(n, 0.0);
            kelpie::SolveStats stats;
            kelpie::SolveSettings accelerated;
            accelerated.projected_search = true;
            s.result = kelpie::solve_box_qp_counted(n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(),
                                                    s.x.data(), s.lambda_lower.data(), s.lambda_upper.data(),
                                                    &stats, &accelerated);
            kelpie_test::expect_solution(q, s, what);
            const double described = kelpie_test::objective(q, kelpie_test::solve(q).x);
            EXPECT_NEAR(kelpie_test::objective(q, s.x), described, 1e-12 * std::fabs(described)) << what;
        }
    }
}

// A warm start at the solution of a band (where the interior point method
// would go first, from the middle of the box) is the result at once, x
// untouched; a start near it still ends at a solution with the same q.
TEST(InteriorPoint, AWarmStartAtTheSolutionOfABandIsTheResult) {
    const std::vector<Qp> problems = {from_bench(kelpie_bench::torsion(12, 12, 5.0)),
                                      from_bench(kelpie_bench::banded_degenerate(300))};
    for (const Qp& q : problems) {
        const int n = q.n;
        kelpie::SolveSettings accelerated;
        accelerated.projected_search = true;
        auto solve_from = [&](const std::vector<double>& start, kelpie::SolveStats* stats) {
            kelpie_test::Solution s;
            s.x = start;
            s.lambda_lower.assign(n, 0.0);
            s.lambda_upper.assign(n, 0.0);
            s.result = kelpie::solve_box_qp_counted(n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(),
                                                    s.x.data(), s.lambda_lower.data(), s.lambda_upper.data(), stats,
                                                    &accelerated);
            return s;
        };
        kelpie::SolveStats cold_stats;
        const kelpie_test::Solution cold = solve_from(q.x0, &cold_stats);
        const std::string what = "n " + std::to_string(n);
        kelpie_test::expect_solution(q, cold, what + ", cold");
        EXPECT_GT(cold_stats.newton_phases, 0) << what;
        kelpie::SolveStats warm_stats;
        const kelpie_test::Solution warm = solve_from(cold.x, &warm_stats);
        EXPECT_EQ(warm.result, 0) << what;
        EXPECT_EQ(warm_stats.newton_phases, 0) << what;
        EXPECT_EQ(warm_stats.passes, 0) << what;
        EXPECT_EQ(warm.x, cold.x) << what;
        kelpie_test::expect_solution(q, warm, what + ", warm");
        std::vector<double> near(cold.x);
        for (int i = 0; i < n; i += 7) near[i] = 0.99 * near[i];
        kelpie::SolveStats near_stats;
        const kelpie_test::Solution from_near = solve_from(near, &near_stats);
        kelpie_test::expect_solution(q, from_near, what + ", near");
        const double q_cold = kelpie_test::objective(q, cold.x);
        EXPECT_NEAR(kelpie_test::objective(q, from_near.x), q_cold, 1e-12 * std::fabs(q_cold)) << what;
    }
}

}  // namespace
