// Exchanges of whole sets of variables (the accelerated method's first
// attempt at each proximal step): what they return is a solution, and where
// they give up nothing of the caller's state is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "block_exchange.h"
#include "box_qp.h"
#include "counted_solve.h"
#include "qp_test_util.h"
#include "workspace.h"

namespace {

using kelpie_test::Qp;

constexpr double kInf = std::numeric_limits<double>::infinity();

kelpie::Problem problem_of(const Qp& q) { return {q.n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data()}; }

// A'A + shift * max|A'A| I with A of rows x n entries from N(0, 1), and f = -A'b
// for b = A t with t >= 0 sparse (an exact fit) or b from N(0, 1).
Qp least_squares(int rows, int n, double shift, bool exact_fit, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    Qp q;
    q.n = n;
    std::vector<double> A;
    q.H = kelpie_test::random_gram(rows, n, rng, &A);
    const double largest = *std::max_element(q.H.begin(), q.H.end());
    for (int i = 0; i < n; ++i) q.H[i + static_cast<std::size_t>(i) * n] += shift * largest;
    std::vector<double> t(n, 0.0), b(rows, 0.0);
    for (int j = 0; j < n; j += 3) t[j] = std::fabs(normal(rng));
    for (int r = 0; r < rows; ++r) {
        if (exact_fit) {
            for (int j = 0; j < n; ++j) b[r] += A[r + static_cast<std::size_t>(j) * rows] * t[j];
        } else {
            b[r] = normal(rng);
        }
    }
    q.f = kelpie_test::least_squares_linear_term(A, rows, n, b);
    q.lower.assign(n, 0.0);
    q.upper.assign(n, kInf);
    q.x0.assign(n, 0.0);
    return q;
}

// A feasible start with variables on bounds (a start with none is not
// tried): every variable at a finite bound (a corner), or a random point of
// the box with every third variable at a bound (warm).
void set_start(Qp* q, bool random_start, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    q->x0.assign(q->n, 0.0);
    for (int i = 0; i < q->n; ++i) {
        const double lo = std::isfinite(q->lower[i]) ? q->lower[i] : -1.0;
        const double hi = std::isfinite(q->upper[i]) ? q->upper[i] : lo + 2.0;
        const bool at_bound = !random_start || i % 3 == 0;
        if (at_bound) {
            q->x0[i] = std::isfinite(q->lower[i]) ? q->lower[i] : (std::isfinite(q->upper[i]) ? q->upper[i] : 0.0);
        } else {
            q->x0[i] = lo + (hi - lo) * unit(rng);
        }
    }
}

struct Attempt {
    bool solved = false;
    std::vector<double> x;
    std::vector<int> is_free;
};

Attempt attempt(const Qp& q, kelpie::ExchangeRule rule = kelpie::ExchangeRule::kStopWhenCountStalls) {
    kelpie::Workspace ws;
    Attempt a;
    if (!kelpie::allocate_workspace(q.n, &ws)) return a;
    a.x = q.x0;
    kelpie::SolveStats stats;
    a.solved = kelpie::solve_by_block_exchange(problem_of(q), ws, a.x.data(), rule, &stats);
    a.is_free.assign(ws.iterate.is_free.get(), ws.iterate.is_free.get() + q.n);
    return a;
}

// What holds either way: the free flags follow x's position.
void expect_state_of_x(const Qp& q, const Attempt& a, const std::string& what) {
    for (int i = 0; i < q.n; ++i) {
        const int inside = (q.lower[i] < a.x[i] && a.x[i] < q.upper[i]) ? 1 : 0;
        ASSERT_EQ(a.is_free[i], inside) << what << ", variable " << i;
    }
}

TEST(BlockExchange, WhatItReturnsIsTheSolutionAndAFailureLeavesXAsItWas) {
    struct Family {
        std::string name;
        int n;
        // Blocks well enough conditioned that the exchanges settle from most
        // starts (without a rule against cycling, not from every one).
        bool mostly_solved;
        Qp (*make)(int n, std::mt19937_64& rng);
    };
    const std::vector<Family> families = {
        {"definite cond 1e2, [-1, 1]", 60, true,
         [](int n, std::mt19937_64& rng) {
             std::normal_distribution<double> normal(0.0, 10.0);
             return kelpie_test::definite_problem(n, 1e2, -1.0, 1.0, rng, normal);
         }},
        {"definite cond 1e6, [-1, 1]", 60, false,
         [](int n, std::mt19937_64& rng) {
             std::normal_distribution<double> normal(0.0, 10.0);
             return kelpie_test::definite_problem(n, 1e6, -1.0, 1.0, rng, normal);
         }},
        {"definite, lower bounds only", 60, true,
         [](int n, std::mt19937_64& rng) {
             std::normal_distribution<double> normal(0.0, 10.0);
             Qp q = kelpie_test::definite_problem(n, 1e2, -1.0, 1.0, rng, normal);
             q.upper.assign(n, kInf);
             return q;
         }},
        // An exact fit has no slope at its solution: held variables' gradients
        // are rounding there, and whether the exchanges settle depends on it
        // (5 of 6 natively, 1 of 6 under valgrind's arithmetic).
        {"nnls, tall, exact fit", 40, false,
         [](int n, std::mt19937_64& rng) { return least_squares(2 * n, n, 0.0, true, rng); }},
        {"nnls, wide, exact fit, A'A + 1e-6 max I", 60, false,
         [](int n, std::mt19937_64& rng) { return least_squares(n / 2, n, 1e-6, true, rng); }},
        {"nnls, wide, residual, A'A + 1e-6 max I", 60, false,
         [](int n, std::mt19937_64& rng) { return least_squares(n / 2, n, 1e-6, false, rng); }},
        {"A'A + 1e-3 max I, [-1, 1]", 60, true,
         [](int n, std::mt19937_64& rng) {
             Qp q = least_squares(n / 3, n, 1e-3, false, rng);
             q.lower.assign(n, -1.0);
             q.upper.assign(n, 1.0);
             return q;
         }},
    };
    int solved = 0, attempts = 0;
    for (const Family& family : families) {
        int family_solved = 0;
        for (int seed = 0; seed < 6; ++seed) {
            std::mt19937_64 rng(7000 + seed);
            Qp q = family.make(family.n, rng);
            set_start(&q, seed % 2 == 1, rng);
            const std::string what = family.name + ", seed " + std::to_string(seed);
            const Attempt a = attempt(q);
            ++attempts;
            expect_state_of_x(q, a, what);
            if (!a.solved) {
                for (int i = 0; i < q.n; ++i) ASSERT_EQ(a.x[i], q.x0[i]) << what << ": x moved, variable " << i;
                continue;
            }
            ++solved;
            ++family_solved;
            EXPECT_LE(kelpie_test::documented_residual(q, a.x), 1e-10) << what;
            EXPECT_LE(kelpie_test::objective(q, a.x), kelpie_test::objective(q, q.x0)) << what;
            const kelpie_test::Solution reference = kelpie_test::solve(q);
            ASSERT_EQ(reference.result, 0) << what;
            const double q_ref = kelpie_test::objective(q, reference.x);
            EXPECT_NEAR(kelpie_test::objective(q, a.x), q_ref, 1e-9 * std::max(1.0, std::fabs(q_ref))) << what;
        }
        if (family.mostly_solved) {
            EXPECT_GE(family_solved, 4) << family.name;
        }
    }
    // The checks above must see both outcomes often enough to mean something.
    EXPECT_GE(solved, 12);
    EXPECT_GE(attempts - solved, 6);
}

TEST(BlockExchange, GivesUpOnBlocksTheFactorDoesNotTake) {
    const int n = 30;
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal;
    Qp singular = least_squares(3, n, 0.0, false, rng);  // rank 3
    singular.lower.assign(n, -1.0);
    singular.upper.assign(n, 1.0);
    Qp indefinite = kelpie_test::nonconvex_problem(n, rng, normal);
    for (Qp* q : {&singular, &indefinite}) {
        set_start(q, true, rng);
        const Attempt a = attempt(*q);
        EXPECT_FALSE(a.solved);
        expect_state_of_x(*q, a, "a block the factor does not take");
        EXPECT_EQ(a.x, q->x0);
    }
    // A start strictly inside the box is not tried, even where the exchanges
    // would solve the problem from a start on a bound.
    std::normal_distribution<double> scaled(0.0, 10.0);
    Qp definite = kelpie_test::definite_problem(n, 1e2, -1.0, 1.0, rng, scaled);
    set_start(&definite, false, rng);
    EXPECT_TRUE(attempt(definite).solved);
    definite.x0.assign(n, 0.0);
    const Attempt inside = attempt(definite);
    EXPECT_FALSE(inside.solved);
    expect_state_of_x(definite, inside, "a start inside the box");
    EXPECT_EQ(inside.x, definite.x0);
}

// Through the whole accelerated solve: on exact non-negative fits with more
// unknowns than equations the exchanges solve proximal steps, and the result
// is the described method's; under a Newton-step limit of the caller's none
// is tried.
TEST(BlockExchange, SolvesProximalStepsOfExactFits) {
    long long successes = 0;
    for (int seed = 0; seed < 4; ++seed) {
        std::mt19937_64 rng(9100 + seed);
        const int n = 120;
        const Qp q = least_squares(n / 2, n, 0.0, true, rng);
        std::vector<double> x(n, 0.0), lambda_lower(n), lambda_upper(n);
        kelpie::SolveSettings settings;
        settings.projected_search = true;
        kelpie::SolveStats stats;
        const int result = kelpie::solve_box_qp_counted(n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(),
                                                        x.data(), lambda_lower.data(), lambda_upper.data(), &stats,
                                                        &settings);
        const std::string what = "seed " + std::to_string(seed);
        kelpie_test::expect_solution(q, {result, x, lambda_lower, lambda_upper}, what);
        const kelpie_test::Solution described = kelpie_test::solve(q);
        const double q_ref = kelpie_test::objective(q, described.x);
        EXPECT_NEAR(kelpie_test::objective(q, x), q_ref, 1e-9 * std::max(1.0, std::fabs(q_ref))) << what;
        EXPECT_GE(stats.exchange_attempts, 1) << what;
        EXPECT_LE(stats.exchange_successes, stats.exchange_attempts) << what;
        successes += stats.exchange_successes;

        // A Newton-step limit the caller chose bounds all Newton work: no
        // exchanges then, however high the limit.
        settings.caller_newton_limit = 100 * n;
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(lambda_lower.begin(), lambda_lower.end(), 0.0);  // zero on entry, as documented
        std::fill(lambda_upper.begin(), lambda_upper.end(), 0.0);
        const int limited = kelpie::solve_box_qp_counted(n, q.H.data(), q.f.data(), q.lower.data(),
                                                         q.upper.data(), x.data(), lambda_lower.data(),
                                                         lambda_upper.data(), &stats, &settings);
        EXPECT_EQ(stats.exchange_attempts, 0) << what;
        kelpie_test::expect_solution(q, {limited, x, lambda_lower, lambda_upper}, what + ", limited");
    }
    EXPECT_GE(successes, 2);
}

}  // namespace

namespace {

// The backup rule: on small definite problems with strong couplings (random
// H with condition numbers up to 1e4, boxes [-1, 1], f large enough to push
// most variables onto bounds), from every corner start, the exchanges with
// the rule end at the solution; exchanges that stop when the count of
// wrong-sided variables does not fall (no rule against cycling) give up on
// some of the same problems, which is what the rule is for.
TEST(BlockExchange, TheBackupRuleEndsAtTheSolutionWherePlainExchangesStall) {
    int plain_stalls = 0;
    int problems = 0;
    for (int seed = 0; seed < 300; ++seed) {
        std::mt19937_64 rng(31000 + seed);
        const int n = 4 + seed % 5;
        const double cond = std::pow(10.0, 1 + seed % 4);
        std::normal_distribution<double> normal(0.0, 3.0);
        Qp q = kelpie_test::definite_problem(n, cond, -1.0, 1.0, rng, normal);
        std::uniform_int_distribution<int> coin(0, 1);
        q.x0.assign(n, 0.0);
        for (int i = 0; i < n; ++i) q.x0[i] = coin(rng) != 0 ? q.lower[i] : q.upper[i];
        const std::string what = "seed " + std::to_string(seed);
        ++problems;
        const Attempt plain = attempt(q, kelpie::ExchangeRule::kStopWhenCountStalls);
        if (!plain.solved) ++plain_stalls;
        const Attempt backed = attempt(q, kelpie::ExchangeRule::kBackup);
        ASSERT_TRUE(backed.solved) << what;
        expect_state_of_x(q, backed, what);
        EXPECT_LE(kelpie_test::documented_residual(q, backed.x), 1e-10) << what;
        EXPECT_LE(kelpie_test::objective(q, backed.x), kelpie_test::objective(q, q.x0)) << what;
        const kelpie_test::Solution reference = kelpie_test::solve(q);
        ASSERT_EQ(reference.result, 0) << what;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(backed.x[i], reference.x[i], 1e-8) << what << ", variable " << i;
    }
    // The rule must have been needed on a fair share of them.
    EXPECT_GE(plain_stalls, problems / 4);
}

}  // namespace
