// The interior point method's low-rank system: the pivoted factor
// reproduces a semidefinite H of low rank and refuses every other matrix;
// the system it solves is the one it was given, over the whole range of
// barrier terms an interior point method meets; and through the entry
// point, problems whose free blocks the factor cannot take end at their
// solution in both methods, by this path wherever it applies.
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
#include "low_rank_system.h"
#include "qp_test_util.h"
#include "workspace.h"

namespace {

using kelpie_test::Qp;

constexpr double kInf = std::numeric_limits<double>::infinity();

kelpie::Problem problem_of(const Qp& q) { return {q.n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data()}; }

double largest_size(const std::vector<double>& v) {
    double largest = 0.0;
    for (double e : v) largest = std::max(largest, std::fabs(e));
    return largest;
}

struct Factored {
    int rank = 0;
    kelpie::Workspace ws;
};

// The pivoted factor of q's H in ws.factor.L, as the interior point method
// takes it.
void factor(const Qp& q, Factored* out) {
    ASSERT_TRUE(kelpie::allocate_workspace(q.n, &out->ws));
    kelpie::Workspace& ws = out->ws;
    out->rank = kelpie::factor_low_rank(problem_of(q), ws.factor.L.get(), ws.interior.pivots.get(),
                                        ws.scratch.blocks[1].get(), ws.scratch.vectors[3].get(),
                                        ws.scratch.direction.get());
}

// H = V V' + shift max|H| I of rank `rank` (random_gram); it takes the
// factor exactly when its rank is at most 0.4 n and what the shift adds
// lies below the factorization's tolerance (1e-12 max H_ii). An indefinite H
// (a large negative term on a low-rank one) and a definite one are refused.
TEST(LowRankSystem, TheFactorReproducesLowRankHAndRefusesTheRest) {
    struct Case {
        std::string name;
        int rank;           // of V V'
        double shift;       // relative to max |V V'|
        double negative;    // weight of a rank-one negative term
        int expected_rank;  // 0: refused
    };
    const int n = 60;
    const std::vector<Case> cases = {
        {"rank 15", 15, 0.0, 0.0, 15},
        {"rank 24 = 0.4 n", 24, 0.0, 0.0, 24},
        {"rank 1", 1, 0.0, 0.0, 1},
        {"rank 15 + 1e-14 max I", 15, 1e-14, 0.0, 15},
        {"rank 25 > 0.4 n", 25, 0.0, 0.0, 0},
        {"rank 15 + 1e-8 max I (definite)", 15, 1e-8, 0.0, 0},
        {"rank 15 - 10 w w' (indefinite)", 15, 0.0, 10.0, 0},
        {"rank 0", 0, 0.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        std::mt19937_64 rng(4200 + c.rank);
        Qp q = kelpie_test::low_rank_box(n, std::max(c.rank, 1), c.shift, 1.0, rng);
        if (c.rank == 0) q.H.assign(q.H.size(), 0.0);
        std::normal_distribution<double> normal;
        std::vector<double> w(n);
        for (double& e : w) e = normal(rng);
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) q.H[i + static_cast<std::size_t>(j) * n] -= c.negative * w[i] * w[j];
        }
        Factored f;
        factor(q, &f);
        ASSERT_EQ(f.rank, c.expected_rank) << c.name;
        if (f.rank == 0) continue;
        // L L' = H to the rounding of its entries (rows in the variables'
        // order, whatever the pivoting did).
        const double* L = f.ws.factor.L.get();
        const double scale = largest_size(q.H);
        for (int j = 0; j < n; ++j) {
            for (int i = j; i < n; ++i) {
                double sum = 0.0;
                for (int k = 0; k < f.rank; ++k) sum += L[i + static_cast<std::size_t>(k) * n] * L[j + static_cast<std::size_t>(k) * n];
                ASSERT_NEAR(sum, q.H[i + static_cast<std::size_t>(j) * n], 1e-12 * scale) << c.name << " (" << i << ", " << j << ")";
            }
        }
    }
}

// (L L' + E) dx = b with E spread log-uniformly over [1e-8, 1e8] times max
// H_ii (the barrier terms of free and of held variables late in a run), and
// every sixth variable fixed (a row of the identity): the residual of the
// whole system is at the rounding of its terms, and fixed rows keep b.
TEST(LowRankSystem, SolvesTheSystemItFactored) {
    for (int seed = 0; seed < 3; ++seed) {
        const int n = 90;
        const int rank = 10 + 10 * seed;
        std::mt19937_64 rng(4300 + seed);
        Qp q = kelpie_test::low_rank_box(n, rank, 0.0, 1.0, rng);
        for (int i = 0; i < n; i += 6) q.lower[i] = q.upper[i] = 0.0;
        Factored f;
        factor(q, &f);
        ASSERT_EQ(f.rank, rank) << "seed " << seed;
        double largest_diagonal = 0.0;
        for (int i = 0; i < n; ++i) largest_diagonal = std::max(largest_diagonal, q.H[i + static_cast<std::size_t>(i) * n]);
        std::uniform_real_distribution<double> exponent(-8.0, 8.0);
        std::normal_distribution<double> normal;
        std::vector<double> extra(n), b(n), scratch(3 * n + rank);
        for (int i = 0; i < n; ++i) {
            extra[i] = std::pow(10.0, exponent(rng)) * largest_diagonal;
            b[i] = normal(rng);
        }
        const kelpie::Problem p = problem_of(q);
        ASSERT_TRUE(kelpie::factor_low_rank_system(p, rank, extra.data(), scratch.data(), f.ws.factor.L.get()));
        std::vector<double> dx(b);
        kelpie::solve_low_rank_system(p, rank, extra.data(), scratch.data(), f.ws.factor.L.get(), dx.data(),
                                      scratch.data() + n);
        for (int i = 0; i < n; ++i) {
            const std::string what = "seed " + std::to_string(seed) + ", row " + std::to_string(i);
            if (q.lower[i] == q.upper[i]) {
                ASSERT_EQ(dx[i], b[i]) << what;
                continue;
            }
            double sum = extra[i] * dx[i];
            double size = std::fabs(sum) + std::fabs(b[i]);
            for (int j = 0; j < n; ++j) {
                if (q.lower[j] == q.upper[j]) continue;
                const double term = q.H[i + static_cast<std::size_t>(j) * n] * dx[j];
                sum += term;
                size += std::fabs(term);
            }
            EXPECT_LE(std::fabs(sum - b[i]), 1e-12 * size) << what;
        }
    }
}

// Problems whose free blocks are singular, solved from x = 0 by both
// methods: each ends at a point that passes the test with its multipliers
// (expect_solution: for a convex q, the minimum), and with q within 1e-9 of
// the other method's; one unbounded below along a null direction of H is
// reported so by both. Where every variable lies in a bounded box and the
// rank is at most 0.4 n, the low-rank interior point method must have been
// the accelerated method's road; with a side of the box open it must not
// have been either method's (it would follow the null direction out to
// points where the test sees only rounding).
TEST(LowRankSystem, SingularProblemsEndAtTheirSolutionInBothMethods) {
    struct Family {
        std::string name;
        bool takes_the_path;
        bool unbounded;
        Qp (*make)(int seed);
    };
    const std::vector<Family> families = {
        {"rank n/4, [-1, 1]", true, false,
         [](int seed) {
             std::mt19937_64 rng(4400 + seed);
             return kelpie_test::low_rank_box(160, 40, 0.0, 10.0, rng);
         }},
        {"A'A + 1e-13 max I, rank n/3, [-1, 1]", true, false,
         [](int seed) {
             std::mt19937_64 rng(4500 + seed);
             return kelpie_test::low_rank_box(150, 50, 1e-13, 10.0, rng);
         }},
        // A linear-kernel dual: rank 5, 0 <= x <= 1, f = -1.
        {"rank 5 dual, [0, 1]", true, false,
         [](int seed) {
             std::mt19937_64 rng(4600 + seed);
             Qp q = kelpie_test::low_rank_box(200, 5, 0.0, 1.0, rng);
             q.f.assign(q.n, -1.0);
             q.lower.assign(q.n, 0.0);
             return q;
         }},
        // Every fifth variable fixed, the rest in boxes of their own.
        {"rank n/4, fixed variables, boxes of all sizes", true, false,
         [](int seed) {
             std::mt19937_64 rng(4800 + seed);
             Qp q = kelpie_test::low_rank_box(160, 40, 0.0, 10.0, rng);
             std::uniform_real_distribution<double> width(0.01, 10.0);
             for (int i = 0; i < q.n; ++i) {
                 q.lower[i] = -width(rng);
                 q.upper[i] = i % 5 == 0 ? q.lower[i] : width(rng);
                 q.x0[i] = i % 5 == 0 ? q.lower[i] : 0.0;
             }
             return q;
         }},
        // Least squares wider than tall, x >= 0: H = A'A, f = -A'b.
        {"least squares n/4 x n, x >= 0", false, false,
         [](int seed) {
             std::mt19937_64 rng(4700 + seed);
             const int n = 160;
             const int rows = 40;
             Qp q;
             q.n = n;
             std::vector<double> A;
             q.H = kelpie_test::random_gram(rows, n, rng, &A);
             std::normal_distribution<double> normal;
             std::vector<double> b(rows);
             for (double& e : b) e = normal(rng);
             q.f = kelpie_test::least_squares_linear_term(A, rows, n, b);
             q.lower.assign(n, 0.0);
             q.upper.assign(n, kInf);
             q.x0.assign(n, 0.0);
             return q;
         }},
        // x >= -1 only, f random: a null direction of H with f'd < 0 and
        // d >= 0 exists (rank 40 of 160), so q is unbounded below.
        {"rank n/4, x >= -1, f random", false, true,
         [](int seed) {
             std::mt19937_64 rng(4900 + seed);
             Qp q = kelpie_test::low_rank_box(160, 40, 0.0, 10.0, rng);
             q.upper.assign(q.n, kInf);
             return q;
         }},
    };
    for (const Family& family : families) {
        for (int seed = 0; seed < 2; ++seed) {
            const Qp q = family.make(seed);
            double objectives[2] = {0.0, 0.0};
            for (bool accelerated : {false, true}) {
                const std::string what = family.name + ", seed " + std::to_string(seed) +
                                         (accelerated ? ", accelerated" : ", described");
                kelpie_test::Solution s;
                s.x = q.x0;
                s.lambda_lower.assign(q.n, 0.0);
                s.lambda_upper.assign(q.n, 0.0);
                kelpie::SolveStats stats;
                kelpie::SolveSettings settings;
                settings.projected_search = accelerated;
                s.result = kelpie::solve_box_qp_counted(q.n, q.H.data(), q.f.data(), q.lower.data(),
                                                        q.upper.data(), s.x.data(), s.lambda_lower.data(),
                                                        s.lambda_upper.data(), &stats, &settings);
                if (family.unbounded) {
                    EXPECT_EQ(s.result, KELPIE_UNBOUNDED) << what;
                } else {
                    kelpie_test::expect_solution(q, s, what);
                }
                objectives[accelerated ? 1 : 0] = kelpie_test::objective(q, s.x);
                // The described method takes the path only where its main
                // loop leaves a singular block, which it may pass through.
                if (!family.takes_the_path) {
                    EXPECT_EQ(stats.low_rank_approaches, 0) << what;
                } else if (accelerated) {
                    EXPECT_EQ(stats.low_rank_approaches, 1) << what;
                }
            }
            if (family.unbounded) continue;
            EXPECT_NEAR(objectives[1], objectives[0], 1e-9 * std::max(1.0, std::fabs(objectives[0])))
                << family.name << ", seed " << seed;
        }
    }
}

}  // namespace
