// A proximal step's matrix H + rho I is never formed: the shift is applied
// wherever H is read. Every reader must see it. The kernels against an
// explicit copy of H + rho I, and whole solves of the shifted problem (the
// factor, the Newton stage, the sweeps, the projected search and the
// exchanges) against solves of the copy, which must end at the same point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "block_exchange.h"
#include "factor_from_scratch.h"
#include "kernels.h"
#include "main_loop.h"
#include "optimality.h"
#include "qp_test_util.h"
#include "workspace.h"

namespace {

using kelpie_test::Qp;

std::vector<double> with_shifted_diagonal(const Qp& q, double rho) {
    std::vector<double> H = q.H;
    for (int i = 0; i < q.n; ++i) H[i + static_cast<std::size_t>(i) * q.n] += rho;
    return H;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

TEST(ShiftedProblem, KernelsSeeTheShift) {
    for (int n : {1, 5, 37}) {
        std::mt19937_64 rng(300 + n);
        std::normal_distribution<double> normal;
        const Qp q = kelpie_test::nonconvex_problem(n, rng, normal);
        const double rho = 0.75;
        const std::vector<double> copy = with_shifted_diagonal(q, rho);
        const kelpie::Problem shifted{n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(), rho};
        const kelpie::Problem explicit_copy{n, copy.data(), q.f.data(), q.lower.data(), q.upper.data()};
        std::vector<double> x(n), a(n), b(n);
        for (double& v : x) v = normal(rng);
        const std::string what = "n " + std::to_string(n);

        kelpie::compute_gradient(shifted, x.data(), a.data());
        kelpie::compute_gradient(explicit_copy, x.data(), b.data());
        EXPECT_LE(largest_difference(a, b), 1e-13 * n) << what;
        kelpie::compute_gradient_from_triangle(shifted, x.data(), a.data());
        kelpie::compute_gradient_from_triangle(explicit_copy, x.data(), b.data());
        EXPECT_LE(largest_difference(a, b), 1e-13 * n) << what;

        std::vector<int> support;
        for (int i = 0; i < n; i += 2) support.push_back(i);
        kelpie::multiply_on_support(shifted, support.data(), static_cast<int>(support.size()), x.data(), a.data());
        kelpie::multiply_on_support(explicit_copy, support.data(), static_cast<int>(support.size()), x.data(),
                                    b.data());
        for (int i : support) EXPECT_NEAR(a[i], b[i], 1e-13 * n) << what << ", position " << i;

        std::fill(a.begin(), a.end(), 1.0);
        std::fill(b.begin(), b.end(), 1.0);
        kelpie::add_column(shifted, n - 1, -2.5, a.data());
        kelpie::add_column(explicit_copy, n - 1, -2.5, b.data());
        EXPECT_LE(largest_difference(a, b), 1e-14 * n) << what;
        for (int i = 0; i < n; ++i) ASSERT_EQ(kelpie::diagonal(shifted, i), kelpie::diagonal(explicit_copy, i));

        // The optimality test judges each gradient entry against the sizes of
        // the terms it is made of, the shift's own among them: |f_i| +
        // sum_j |H_ij x_j| + rho |x_i|. A point with every variable inside
        // the box, so that every entry counts.
        for (double& v : x) v = 0.5 * std::tanh(v);
        kelpie::compute_gradient(explicit_copy, x.data(), b.data());
        double expected = 0.0;
        for (int i = 0; i < n; ++i) {
            double size = std::fabs(q.f[i]) + rho * std::fabs(x[i]);
            for (int j = 0; j < n; ++j) size += std::fabs(q.H[i + static_cast<std::size_t>(j) * n] * x[j]);
            expected = std::max(expected, std::fabs(b[i]) / size);
        }
        std::vector<double> sizes(n);
        EXPECT_NEAR(kelpie::first_order_residual(shifted, x.data(), b.data(), sizes.data()), expected, 1e-12 * expected)
            << what;
    }
}

// The free block's factor built in one piece (LAPACK, from a few hundred
// variables on) is that of H + rho I.
TEST(ShiftedProblem, TheFactorBuiltInOnePieceIsThatOfTheShiftedMatrix) {
    const int n = 310;
    std::mt19937_64 rng(77);
    std::normal_distribution<double> normal;
    const Qp q = kelpie_test::definite_problem(n, 1e3, -1.0, 1.0, rng, normal);
    const double rho = 2.0;
    const std::vector<double> copy = with_shifted_diagonal(q, rho);
    std::vector<double> pivots[2];
    for (int k = 0; k < 2; ++k) {
        const kelpie::Problem p = k == 0 ? kelpie::Problem{n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(), rho}
                                         : kelpie::Problem{n, copy.data(), q.f.data(), q.lower.data(), q.upper.data()};
        kelpie::Workspace ws;
        ASSERT_TRUE(kelpie::allocate_workspace(n, &ws));
        std::fill_n(ws.iterate.is_free.get(), n, 1);
        kelpie::FactorChanges changes{0, 0, 0};
        ASSERT_TRUE(kelpie::build_factor_from_scratch(p, ws, &changes));
        pivots[k].assign(ws.factor.D.get(), ws.factor.D.get() + n);
    }
    for (int i = 0; i < n; ++i) EXPECT_NEAR(pivots[0][i], pivots[1][i], 1e-12 * pivots[1][i]) << "pivot " << i;
}

// A solve of H + rho I, by the main loop (both methods) and by exchanges,
// ends where the same solve of the explicit copy does: H + rho I is
// definite, so the minimiser is unique. The families: semidefinite of low
// rank in a two-sided box (the blocks the proximal steps meet, up to sizes
// whose factor is built in one piece), wide least
// squares with x >= 0, and an indefinite H that rho makes definite.
TEST(ShiftedProblem, SolvesOfTheShiftedProblemEndWhereThoseOfItsCopyDo) {
    struct Family {
        std::string name;
        double rho;
        Qp (*make)(std::mt19937_64& rng);
    };
    const std::vector<Family> families = {
        {"rank 10, [-1, 1]", 1e-3,
         [](std::mt19937_64& rng) { return kelpie_test::low_rank_box(60, 10, 0.0, 3.0, rng); }},
        // Free blocks past the size where the factor is built in one piece.
        {"rank 40, n 320, [-1, 1]", 1e-3,
         [](std::mt19937_64& rng) { return kelpie_test::low_rank_box(320, 40, 0.0, 0.1, rng); }},
        {"definite, n 320, [-1, 1], a large shift", 5.0,
         [](std::mt19937_64& rng) {
             std::normal_distribution<double> normal(0.0, 10.0);
             return kelpie_test::definite_problem(320, 1e2, -1.0, 1.0, rng, normal);
         }},
        {"least squares 20 x 60, x >= 0", 1e-2,
         [](std::mt19937_64& rng) {
             std::normal_distribution<double> normal;
             Qp q;
             q.n = 60;
             std::vector<double> A;
             q.H = kelpie_test::random_gram(20, q.n, rng, &A);
             std::vector<double> b(20);
             for (double& v : b) v = normal(rng);
             q.f = kelpie_test::least_squares_linear_term(A, 20, q.n, b);
             q.lower.assign(q.n, 0.0);
             q.upper.assign(q.n, std::numeric_limits<double>::infinity());
             q.x0.assign(q.n, 0.0);
             return q;
         }},
        {"indefinite, shifted past its lowest eigenvalue", 20.0,
         [](std::mt19937_64& rng) {
             std::normal_distribution<double> normal;
             return kelpie_test::nonconvex_problem(40, rng, normal);
         }},
    };
    for (const Family& family : families) {
        for (int seed = 0; seed < 3; ++seed) {
            std::mt19937_64 rng(900 + seed);
            const Qp q = family.make(rng);
            const int n = q.n;
            const std::vector<double> copy = with_shifted_diagonal(q, family.rho);
            const kelpie::Problem shifted{n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(), family.rho};
            const kelpie::Problem explicit_copy{n, copy.data(), q.f.data(), q.lower.data(), q.upper.data()};
            for (int way = 0; way < 3; ++way) {
                const std::string what = family.name + ", seed " + std::to_string(seed) +
                                         (way == 0 ? ", described" : way == 1 ? ", accelerated" : ", exchanges");
                std::vector<double> ends[2];
                for (int k = 0; k < 2; ++k) {
                    const kelpie::Problem& p = k == 0 ? shifted : explicit_copy;
                    kelpie::Workspace ws;
                    ASSERT_TRUE(kelpie::allocate_workspace(n, &ws));
                    std::vector<double> x = q.x0;
                    // The exchanges start from a corner: every variable held.
                    if (way == 2) {
                        for (int i = 0; i < n; ++i) x[i] = q.lower[i];
                    }
                    kelpie::SolveStats stats;
                    kelpie::SolveSettings settings;
                    settings.projected_search = way == 1;
                    if (way < 2) {
                        const kelpie::LoopEnd end =
                            kelpie::run_main_loop(p, ws, x.data(), 1e-14, false, 0, settings, &stats);
                        ASSERT_EQ(end, kelpie::LoopEnd::kSolution) << what << (k == 0 ? ", shifted" : ", copy");
                    } else {
                        const bool solved = kelpie::solve_by_block_exchange(p, ws, x.data(),
                                                                            kelpie::ExchangeRule::kBackup, &stats);
                        // Both must decide alike: the same matrix to rounding.
                        if (k == 1) {
                            ASSERT_EQ(solved, !ends[0].empty()) << what;
                        }
                        if (!solved) continue;
                    }
                    ends[k] = x;
                }
                if (ends[0].empty()) continue;
                double size = 1.0;
                for (double v : ends[1]) size = std::max(size, std::fabs(v));
                EXPECT_LE(largest_difference(ends[0], ends[1]), 1e-8 * size) << what;
            }
        }
    }
}

}  // namespace
