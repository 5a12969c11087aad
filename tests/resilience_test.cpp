// Inputs that once broke the solver (found by the fuzzer), and the
// behaviour when the workspace cannot be allocated.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "box_qp.h"
#include "qp_test_util.h"

namespace {

using kelpie_test::Qp;
using kelpie_test::Solution;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether x is a KKT point in the scale of the objective: each coordinate's
// projected Newton step, weighted by sqrt(H_ii), against the square root of
// the size of the objective's terms.
bool is_kkt_point(const Qp& q, const std::vector<double>& x) {
    double terms = 1.0;
    std::vector<double> g(q.f);
    for (int i = 0; i < q.n; ++i) {
        double row = std::fabs(q.f[i]);
        for (int j = 0; j < q.n; ++j) {
            g[i] += q.H[i + static_cast<size_t>(j) * q.n] * x[j];
            row += std::fabs(q.H[i + static_cast<size_t>(j) * q.n] * x[j]);
        }
        terms += std::fabs(x[i]) * row;
    }
    for (int i = 0; i < q.n; ++i) {
        const double h = q.H[i + static_cast<size_t>(i) * q.n];
        const double step = x[i] - std::fmin(std::fmax(x[i] - g[i] / h, q.lower[i]), q.upper[i]);
        if (!(std::sqrt(h) * std::fabs(step) <= 1e-6 * std::sqrt(terms))) return false;
    }
    return true;
}

// Each case: finite data on which the solver once reported convergence at a
// point far from any solution, wrote infinite multipliers, or left x outside
// the box. Now it must report 0 only at a KKT point, keep x finite and in the
// box, and write finite multipliers with 0 and 99.
TEST(FuzzFindings, NoFalseConvergenceAndNothingInfinite) {
    const double big = 1.0000000000000001e+300;
    const std::vector<Qp> cases = {
        // indefinite with a coupling of -1e300: the gradient overflows along the path
        {2, {26.75, -big, -big, 8.3991159793011913e-323}, {-16.75, 26.75}, {-kInf, -kInf}, {kInf, 26.75},
         {26.75, 26.75}},
        // positive definite, started at -1e300: the objective is too large to measure a decrease
        {2, {13, -5.5, -5.5, 13}, {35.333333333333336, 31.75}, {-kInf, -kInf}, {53.5, kInf}, {-19, -big}},
        // non-symmetric with entries of 1e300: the sweep's visit limit met an overflowing gradient
        {5, {3.1e-299, -7.75, 31, 7.75, 31.75, -0.0, 7.75, 7.75, 53.5, big, 7.75, 7.75, 7.75, 53.5, 12.5,
             7.75, -19, -45.5, 26.75, 26.75, 42.333333333333336, 23, 31.75, 12.5, big},
         {26.75, -32, 12.5, big, -3.6666666666666665}, {-3.6666666666666665, -kInf, -kInf, -kInf, 31.75},
         {3.1e-299, 12.5, 26.75, kInf, 31.75}, {31.75, 12.5, 53.5, 23, 31.75}},
        // non-symmetric, H_11 of 7.6e171: a dependent move carries x_1 from -5.7e129 by a step that
        // stops just short of its upper bound of -32.7, and rounding put it at 0, past that bound
        {5, {7.6379164520858315e+171, 22.5, 22.5, 7.75, 22.5, 22.5, 22.5, 22.5, 31, 18.5, 22.5, 22.5, 22.5, 53.5,
             22.5, 7.75, 7.75, 11.25, 22.5, 22.5, big, 22.5, 22.5, 22.5, 22.5},
         {big, -32.666666666666664, -32.666666666666664, -32.666666666666664, -32.666666666666664},
         {-kInf, -32.666666666666664, -32.666666666666664, -32.666666666666664, -32.666666666666664},
         {-32.666666666666664, kInf, kInf, kInf, kInf},
         {-32.666666666666664, -32.666666666666664, -32.666666666666664, -32.666666666666664, 42.333333333333336}},
    };
    // Positive definite, entries of 1.6e116 beside entries of 10, started at 5.6e112: four
    // Newton steps each win only 30 orders of magnitude, and the stall rule ended the solve.
    Qp stalled{9, std::vector<double>(81, 0.0), std::vector<double>(9, 31.75), std::vector<double>(9, -kInf),
               std::vector<double>(9, kInf), std::vector<double>(9, 31.75)};
    const double rows[9][9] = {
        {254, 7.75, 7.75, 7.75, 7.75, -22.75, -20.25, -20.25, 31.75},
        {7.75, 230, 7.75, 7.75, 7.75, 12.5, -20.25, 18.5, 31.75},
        {7.75, 7.75, 209.66666666666666, 7.75, 7.75, 12.5, -20.25, 8.3333333333333339, 31.75},
        {7.75, 7.75, 7.75, 318, 7.75, -62.5, -20.25, 12.5, 31.75},
        {7.75, 7.75, 7.75, 7.75, 233.5, -20.25, -20.25, 12.5, 31.75},
        {-22.75, 12.5, 12.5, -62.5, -20.25, 1.576080247855779e+116, -20.25, 7.880401239278895e+115, 31.75},
        {-20.25, -20.25, -20.25, -20.25, -20.25, -20.25, 372, 31.75, 31.75},
        {-20.25, 18.5, 8.3333333333333339, 12.5, 12.5, 7.880401239278895e+115, 31.75, 1.576080247855779e+116, 31.75},
        {31.75, 31.75, 31.75, 31.75, 31.75, 31.75, 31.75, 31.75, 510}};
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) stalled.H[i + 9 * j] = rows[i][j];
    }
    stalled.x0[8] = 5.6133372798496248e+112;

    std::vector<Qp> all = cases;
    all.push_back(stalled);
    for (size_t k = 0; k < all.size(); ++k) {
        const Qp& q = all[k];
        const Solution s = kelpie_test::solve(q);
        EXPECT_TRUE(s.result == 0 || s.result == 99 || s.result == -3) << "case " << k << ": " << s.result;
        for (int i = 0; i < q.n; ++i) {
            EXPECT_TRUE(std::isfinite(s.x[i]) && s.x[i] >= q.lower[i] && s.x[i] <= q.upper[i]) << "case " << k;
            EXPECT_TRUE(std::isfinite(s.lambda_lower[i]) && std::isfinite(s.lambda_upper[i])) << "case " << k;
        }
        if (s.result == 0) {
            EXPECT_TRUE(is_kkt_point(q, s.x)) << "case " << k << " reports convergence";
        }
    }
}

// Arguments the solver cannot use: each is refused with -5 by both entry
// points, and nothing is written (x and the multipliers keep their sentinel
// values). The last rows are starts it must accept: an infinity on a side
// with a finite bound is moved onto that bound, and -2 keeps its meaning
// when the box is empty, whatever the start.
TEST(BadArguments, RefusedWithNothingWrittenByBothEntryPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int null_argument;  // 0-6: H, f, lower, upper, x, lambda_lower, lambda_upper; -1: none
        double start1;      // the start of the second variable (bounds [-1, +Inf), first [-Inf, 2])
        double lower0;      // the first variable's lower bound
        int expected;
    };
    const std::vector<Case> cases = {
        {"H null", 0, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"f null", 1, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"lower null", 2, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"upper null", 3, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"x null", 4, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"lambda_lower null", 5, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"lambda_upper null", 6, 0.0, -kInf, KELPIE_INVALID_ARGUMENT},
        {"NaN start", -1, nan, -kInf, KELPIE_INVALID_ARGUMENT},
        {"+Inf start with no upper bound", -1, kInf, -kInf, KELPIE_INVALID_ARGUMENT},
        {"-Inf start onto the lower bound", -1, -kInf, -kInf, KELPIE_CONVERGED},
        {"empty box and a NaN start", -1, nan, 3.0, KELPIE_INFEASIBLE},
    };
    // H = [2 1; 1 2], f = (-2, 1): the solution on the box is (1.5, -1), with
    // the lower bound's multiplier 0.5 on the second variable.
    for (int entry = 0; entry < 2; ++entry) {
        for (const Case& c : cases) {
            std::vector<double> H = {2, 1, 1, 2}, f = {-2, 1}, lower = {c.lower0, -1}, upper = {2, kInf};
            std::vector<double> x = {0.5, c.start1}, ll = {0, 0}, lu = {0, 0};
            double* arrays[7] = {H.data(), f.data(), lower.data(), upper.data(), x.data(), ll.data(), lu.data()};
            if (c.null_argument >= 0) arrays[c.null_argument] = nullptr;
            kelpie_info info = KELPIE_INFO_INIT;
            const int result =
                entry == 0 ? solve_box_qp(2, arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5], arrays[6])
                           : solve_box_qp_with_options(2, arrays[0], arrays[1], arrays[2], arrays[3], arrays[4],
                                                       arrays[5], arrays[6], nullptr, &info);
            SCOPED_TRACE(std::string(c.what) + (entry == 0 ? ", solve_box_qp" : ", with options"));
            EXPECT_EQ(result, c.expected);
            if (c.expected == KELPIE_CONVERGED) {
                EXPECT_NEAR(x[0], 1.5, 1e-15);
                EXPECT_EQ(x[1], -1.0);
                EXPECT_NEAR(ll[1], 0.5, 1e-15);
                continue;
            }
            EXPECT_EQ(x[0], 0.5);
            EXPECT_TRUE(std::isnan(c.start1) ? std::isnan(x[1]) : x[1] == c.start1);
            EXPECT_TRUE(ll[0] == 0 && ll[1] == 0 && lu[0] == 0 && lu[1] == 0);
            if (entry == 1) {
                ASSERT_NE(info.message, nullptr);
                EXPECT_TRUE(std::isnan(info.objective));
                if (c.expected == KELPIE_INVALID_ARGUMENT) {
                    EXPECT_EQ(std::string(info.message).rfind("invalid argument", 0), 0u);
                }
            }
        }
    }
    // n <= 0 touches nothing, null pointers included.
    EXPECT_EQ(solve_box_qp(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), KELPIE_CONVERGED);
}

#if defined(__SANITIZE_ADDRESS__)
#define KELPIE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELPIE_UNDER_ASAN 1
#endif
#endif

// In a child process whose address space is capped just above what it holds,
// the workspace (8 n^2 bytes) cannot be allocated: the result is -1, nothing
// is written, and the heap holds exactly what it held before the call.
TEST(OutOfMemory, ReportsMinusOneWritesNothingLeaksNothing) {
#ifdef KELPIE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves address space beyond any cap";
#else
    // The factor alone needs 72 MB: more than glibc ever serves from freed heap
    // space (larger blocks are always mapped afresh), so the cap always bites.
    const int n = 3000;
    std::vector<double> H(static_cast<size_t>(n) * n, 0.0), f(n, 10.0), lower(n, -1.0), upper(n, 1.0);
    for (int i = 0; i < n; ++i) H[i + static_cast<size_t>(i) * n] = 2.0;
    std::vector<double> x(n, 0.5), ll(n, 0.0), lu(n, 0.0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit cap{};
        getrlimit(RLIMIT_AS, &cap);
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(10);
        std::fclose(statm);
        cap.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16u << 20);
        malloc_trim(0);
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(11);
        const size_t before = mallinfo2().uordblks;
        const int result = solve_box_qp(n, H.data(), f.data(), lower.data(), upper.data(), x.data(), ll.data(), lu.data());
        const size_t after = mallinfo2().uordblks;
        if (result != KELPIE_OUT_OF_MEMORY) _exit(1);
        if (after != before) _exit(2);
        for (int i = 0; i < n; ++i) {
            if (x[i] != 0.5 || ll[i] != 0.0 || lu[i] != 0.0) _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong result, 2: heap changed, 3: output written, 10/11: setup";
    // With room to spare the same call solves the problem (every variable ends on its lower bound).
    EXPECT_EQ(solve_box_qp(n, H.data(), f.data(), lower.data(), upper.data(), x.data(), ll.data(), lu.data()),
              KELPIE_CONVERGED);
    EXPECT_EQ(x[0], -1.0);
    EXPECT_EQ(ll[0], 8.0);
#endif
}

}  // namespace
