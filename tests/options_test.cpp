// solve_box_qp_with_options: the defaults give the bits of solve_box_qp,
// bad options are refused with nothing written, the info says what happened,
// and a chosen Newton-step limit bounds the whole solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "box_qp.h"
#include "qp_test_util.h"

namespace {

using kelpie_test::Qp;
using kelpie_test::Solution;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each solve starts from q.x0 with both multiplier vectors at zero, so a call that writes nothing
// can be recognised by comparing its outputs with these starting values; options and info pass
// straight through, and either may be null.
Solution solve_with(const Qp& q, const kelpie_options* options, kelpie_info* info) {
    Solution s;
    s.x = q.x0;
    s.lambda_lower.assign(q.n, 0.0);
    s.lambda_upper.assign(q.n, 0.0);
    s.result = solve_box_qp_with_options(q.n, q.H.data(), q.f.data(), q.lower.data(), q.upper.data(), s.x.data(),
                                         s.lambda_lower.data(), s.lambda_upper.data(), options, info);
    return s;
}

// Four problems per call, one of each kind: 0 a random definite H, 1 and 2 Gram matrices built
// from n/3 and n/2 rows (integer division, so n = 11 gives 3 and 5 rows), 3 a random symmetric H.
// Every kind has normal f, x0 = 0 and the box [-1, 1], except kind 2, which keeps only x >= 0.
std::vector<Qp> mixed_problems(std::mt19937_64& rng, int n = 30) {
    std::normal_distribution<double> normal;
    std::vector<Qp> problems;
    for (int kind = 0; kind < 4; ++kind) {
        Qp q;
        q.n = n;
        std::vector<double> A;
        if (kind == 0) q.H = kelpie_test::random_spd(n, 1e3, rng);
        if (kind == 1) q.H = kelpie_test::random_gram(n / 3, n, rng, &A);
        if (kind == 2) q.H = kelpie_test::random_gram(n / 2, n, rng, &A);
        if (kind == 3) q.H = kelpie_test::random_symmetric(n, rng);
        q.f.resize(n);
        for (double& e : q.f) e = normal(rng);
        // Kind 2 is a least-squares shape with its upper side open, which can make q unbounded
        // below.
        q.lower.assign(n, kind == 2 ? 0.0 : -1.0);
        q.upper.assign(n, kind == 2 ? kInf : 1.0);
        q.x0.assign(n, 0.0);
        problems.push_back(q);
    }
    return problems;
}

TEST(Options, DefaultsGiveTheBitsOfSolveBoxQp) {
    std::mt19937_64 rng(41);
    for (const Qp& q : mixed_problems(rng)) {
        const Solution plain = kelpie_test::solve(q);
        const kelpie_options defaults = KELPIE_OPTIONS_INIT;
        kelpie_info info = KELPIE_INFO_INIT;
        // Both the null pair and the explicit defaults must match the plain solve bit for bit,
        // since EXPECT_EQ on vectors compares every element exactly.
        for (const Solution& s : {solve_with(q, nullptr, nullptr), solve_with(q, &defaults, &info)}) {
            EXPECT_EQ(s.result, plain.result);
            EXPECT_EQ(s.x, plain.x);
            EXPECT_EQ(s.lambda_lower, plain.lambda_lower);
            EXPECT_EQ(s.lambda_upper, plain.lambda_upper);
        }
    }
}

// Where every Newton step ends inside the box (here: definite problems whose
// minimiser lies inside it), nothing of the accelerated method's own engages,
// and its full sweeps see the gradient the described method sees: the same
// bits, passes and all.
TEST(Options, AcceleratedGivesTheDescribedBitsWhereNoStepEndsOnABound) {
    std::mt19937_64 rng(47);
    std::normal_distribution<double> normal;
    for (int n : {7, 40, 130}) {
        for (double cond : {1e2, 1e8}) {
            // Bounds of ±1e12 put the definite problem's minimiser well inside the box, so no
            // Newton step ends on a bound.
            const Qp q = kelpie_test::definite_problem(n, cond, -1e12, 1e12, rng, normal);
            const std::string what = "n " + std::to_string(n) + ", cond " + std::to_string(cond);
            kelpie_options described = KELPIE_OPTIONS_INIT;
            kelpie_options accelerated = KELPIE_OPTIONS_INIT;
            accelerated.method = KELPIE_METHOD_ACCELERATED;
            kelpie_info described_info = KELPIE_INFO_INIT;
            kelpie_info accelerated_info = KELPIE_INFO_INIT;
            const Solution d = solve_with(q, &described, &described_info);
            const Solution a = solve_with(q, &accelerated, &accelerated_info);
            kelpie_test::expect_solution(q, d, what);
            EXPECT_EQ(a.result, d.result) << what;
            EXPECT_EQ(a.x, d.x) << what;
            EXPECT_EQ(a.lambda_lower, d.lambda_lower) << what;
            EXPECT_EQ(a.lambda_upper, d.lambda_upper) << what;
            // Not only the outputs but the number of passes must agree, so the accelerated run
            // must take the same road as the described one.
            EXPECT_EQ(accelerated_info.passes, described_info.passes) << what;
        }
    }
}

TEST(Options, BadOptionsAreRefusedWithNothingWritten) {
    // H = 2I, f = (-1, 1) in [-1, 1], started from (0.5, 0.5): a start that differs from any
    // plausible solve result, so a write would show.
    const Qp q{2, {2, 0, 0, 2}, {-1, 1}, {-1, -1}, {1, 1}, {0.5, 0.5}};
    struct Row {
        const char* name;
        // Fields in order: version, method, Newton-step limit.
        kelpie_options options;
        int field;  // what kelpie_check_options names
    };
    const Row rows[] = {
        {"version 0", {0, KELPIE_METHOD_DESCRIBED, 0}, KELPIE_OPTION_VERSION},
        {"version 2", {KELPIE_OPTIONS_VERSION + 1, KELPIE_METHOD_DESCRIBED, 0}, KELPIE_OPTION_VERSION},
        {"unknown method", {KELPIE_OPTIONS_VERSION, 2, 0}, KELPIE_OPTION_METHOD},
        {"negative method", {KELPIE_OPTIONS_VERSION, -1, 0}, KELPIE_OPTION_METHOD},
        {"negative limit", {KELPIE_OPTIONS_VERSION, KELPIE_METHOD_ACCELERATED, -5}, KELPIE_OPTION_MAX_NEWTON_STEPS},
        {"bad method and limit", {KELPIE_OPTIONS_VERSION, 7, -5}, KELPIE_OPTION_METHOD},
    };
    const kelpie_options defaults = KELPIE_OPTIONS_INIT;
    EXPECT_EQ(kelpie_check_options(&defaults), KELPIE_OPTIONS_VALID);
    // Null options count as valid, matching the null-options solve that gives the defaults' bits.
    EXPECT_EQ(kelpie_check_options(nullptr), KELPIE_OPTIONS_VALID);
    for (const Row& row : rows) {
        EXPECT_EQ(kelpie_check_options(&row.options), row.field) << row.name;
        kelpie_info info = KELPIE_INFO_INIT;
        const Solution s = solve_with(q, &row.options, &info);
        EXPECT_EQ(s.result, KELPIE_INVALID_OPTIONS) << row.name;
        // A refused call must leave x and the multipliers exactly as solve_with set them.
        EXPECT_EQ(s.x, q.x0) << row.name;
        EXPECT_EQ(s.lambda_lower, std::vector<double>(2, 0.0)) << row.name;
        EXPECT_EQ(s.lambda_upper, std::vector<double>(2, 0.0)) << row.name;
        EXPECT_STREQ(info.message, "invalid options") << row.name;
    }
}

TEST(Options, InfoTellsWhatHappened) {
    struct Row {
        const char* name;
        Qp q;
        int result;
        const char* message_start;
    };
    const Row rows[] = {
        {"solved", {2, {4, 2, 2, 3}, {-8, -7}, {-10, -10}, {1, 10}, {0, 0}}, KELPIE_CONVERGED, "converged"},
        {"infeasible", {1, {1}, {0}, {1}, {0}, {0}}, KELPIE_INFEASIBLE, "infeasible"},
        {"unbounded", {1, {0}, {1}, {-kInf}, {kInf}, {0}}, KELPIE_UNBOUNDED, "unbounded"},
    };
    for (const Row& row : rows) {
        kelpie_info info = KELPIE_INFO_INIT;
        const kelpie_options options = KELPIE_OPTIONS_INIT;
        const Solution s = solve_with(row.q, &options, &info);
        EXPECT_EQ(s.result, row.result) << row.name;
        ASSERT_NE(info.message, nullptr) << row.name;
        // Only the start of the message is compared, so it may carry further text.
        EXPECT_EQ(std::strncmp(info.message, row.message_start, std::strlen(row.message_start)), 0)
            << row.name << ": " << info.message;
        if (row.result == KELPIE_CONVERGED) {
            EXPECT_GE(info.passes, 1);
            EXPECT_GE(info.full_sweeps, 1);
            EXPECT_LE(info.first_order_residual, 1e-9);
            EXPECT_NEAR(info.objective, kelpie_test::objective(row.q, s.x), 1e-12);
        }
        if (row.result == KELPIE_INFEASIBLE) {
            // An infeasible problem has no objective value, and the info reports NaN.
            EXPECT_TRUE(std::isnan(info.objective)) << row.name;
        }
    }
    // An info of a version this library does not know is left alone.
    kelpie_info unknown = KELPIE_INFO_INIT;
    // One past the known version: the solve must leave this info untouched, so passes and message
    // keep the values the test expects from KELPIE_INFO_INIT.
    unknown.version = KELPIE_INFO_VERSION + 1;
    solve_with(rows[0].q, nullptr, &unknown);
    EXPECT_EQ(unknown.passes, 0);
    EXPECT_EQ(unknown.message, nullptr);
}

// A chosen limit bounds every Newton phase of the solve (the main loop and
// the proximal steps together, stall runs included); where it stops short,
// the result is 99. (Some of the least-squares problems with x >= 0 are
// unbounded below; a limited solve may find that too, or stop before.)
TEST(Options, ChosenNewtonLimitBoundsTheWholeSolve) {
    std::mt19937_64 rng(43);
    std::vector<Qp> problems;
    // 3 draws over 5 sizes, 4 kinds each: 60 problems.
    for (int draw = 0; draw < 3; ++draw) {
        for (int n : {11, 19, 22, 30, 45}) {
            for (const Qp& q : mixed_problems(rng, n)) problems.push_back(q);
        }
    }
    for (const Qp& q : problems) {
        // Whether a problem is unbounded is judged by an unlimited solve.
        const bool unbounded = kelpie_test::solve(q).result == KELPIE_UNBOUNDED;
        for (long long limit : {1LL, 2LL, 3LL, 5LL, 10LL}) {
            for (int method : {KELPIE_METHOD_DESCRIBED, KELPIE_METHOD_ACCELERATED}) {
                const kelpie_options options = {KELPIE_OPTIONS_VERSION, method, limit};
                kelpie_info info = KELPIE_INFO_INIT;
                const Solution s = solve_with(q, &options, &info);
                EXPECT_LE(info.newton_steps, limit) << "n " << q.n << ", method " << method;
                // An unbounded result is accepted only where the unlimited solve found the same.
                if (unbounded && s.result == KELPIE_UNBOUNDED) continue;
                // Any other stop must be convergence or the iteration-limit result.
                ASSERT_TRUE(s.result == KELPIE_CONVERGED || s.result == KELPIE_ITERATION_LIMIT) << s.result;
                // Converged exactly when the residual meets 1e-9: a limited run that reaches the
                // tolerance reports convergence, and one stopped short always leaves a larger
                // residual.
                EXPECT_EQ(s.result == KELPIE_CONVERGED, info.first_order_residual <= 1e-9)
                    << "limit " << limit << " residual " << info.first_order_residual;
                if (s.result == KELPIE_CONVERGED) kelpie_test::expect_solution(q, s, "limited solve");
            }
        }
    }
}

}  // namespace

namespace {

// kelpie_version() is the header's version, and both are the VERSION file's.
TEST(Version, LibraryHeaderAndVersionFileAgree) {
    // KELPIE_VERSION_FILE names the VERSION file's path.
    std::FILE* file = std::fopen(KELPIE_VERSION_FILE, "r");
    ASSERT_NE(file, nullptr);
    char text[64] = {0};
    // %63s reads the first whitespace-free token, at most 63 characters, leaving room in the
    // 64-byte buffer for its terminator.
    ASSERT_EQ(std::fscanf(file, "%63s", text), 1);
    std::fclose(file);
    EXPECT_STREQ(kelpie_version(), text);
    // For example, major 1, minor 2, patch 3 give "1.2.3", which must equal the file's token.
    const std::string from_macros = std::to_string(KELPIE_VERSION_MAJOR) + "." + std::to_string(KELPIE_VERSION_MINOR) +
                                    "." + std::to_string(KELPIE_VERSION_PATCH);
    EXPECT_EQ(from_macros, text);
}

}  // namespace
