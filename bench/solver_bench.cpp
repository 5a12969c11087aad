// Google Benchmark of solve_box_qp on every problem family and size, with the
// work it did, where its time went, the floor (one dgemv per pass plus a
// Cholesky factor of the final free block) and the speed-up of the
// batched additions to the factor over additions one at a time, all measured
// in the same run.
// Run: see bench/README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "box_qp.h"
#include "counted_solve.h"
#include "factor_scenarios.h"
#include "problems.h"

extern "C" {
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace {

using kelpie_bench::Family;
using kelpie_bench::Problem;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const Problem& cached_problem(Family family, int n, int seed = 1) {
    static std::map<std::tuple<int, int, int>, std::unique_ptr<Problem>> cache;
    auto& slot = cache[{static_cast<int>(family), n, seed}];
    if (!slot) {
        slot = std::make_unique<Problem>(kelpie_bench::make_problem(family, n, static_cast<std::uint64_t>(seed)));
    }
    return *slot;
}

struct Run {
    int result;
    std::vector<double> x;
    kelpie::SolveStats stats;
};

Run solve(const Problem& p, kelpie::Additions additions = kelpie::Additions::kBatched) {
    Run r{0, std::vector<double>(p.n, 0.0), {}};
    std::vector<double> ll(p.n, 0.0), lu(p.n, 0.0);
    kelpie::SolveSettings settings;
    settings.additions = additions;
    r.result = kelpie::solve_box_qp_counted(p.n, p.H.data(), p.f.data(), p.lower.data(), p.upper.data(), r.x.data(),
                                            ll.data(), lu.data(), &r.stats, &settings);
    return r;
}

// The median time of `repeats` runs of work (the mean of the middle two for
// an even count): the targets are stated for medians, and a shared machine
// makes single runs wander.
double median_of(int repeats, const std::function<void()>& work) {
    std::vector<double> times;
    for (int k = 0; k < repeats; ++k) {
        const double start = now();
        work();
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    const std::size_t mid = times.size() / 2;
    return times.size() % 2 == 1 ? times[mid] : 0.5 * (times[mid - 1] + times[mid]);
}

double fastest_of(int repeats, const std::function<void()>& work) {
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) {
        const double start = now();
        work();
        best = std::min(best, now() - start);
    }
    return best;
}

// One dgemv on H, and a Cholesky factor of the block of H on the variables
// strictly inside their bounds at x.
void floor_parts(const Problem& p, const std::vector<double>& x, double* gemv_seconds, double* cholesky_seconds) {
    std::vector<double> y(p.n, 0.0);
    const int one = 1;
    const double unit = 1.0;
    *gemv_seconds = median_of(5, [&] {
        dgemv_("N", &p.n, &p.n, &unit, p.H.data(), &p.n, x.data(), &one, &unit, y.data(), &one);
    });
    std::vector<int> free;
    for (int i = 0; i < p.n; ++i) {
        if (x[i] > p.lower[i] && x[i] < p.upper[i]) free.push_back(i);
    }
    const int m = static_cast<int>(free.size());
    std::vector<double> block(static_cast<size_t>(m) * m);
    *cholesky_seconds = median_of(5, [&] {
        for (int c = 0; c < m; ++c) {
            for (int r = 0; r < m; ++r) block[r + static_cast<size_t>(c) * m] = p.H[free[r] + static_cast<size_t>(free[c]) * p.n];
        }
        int info = 0;
        if (m > 0) dpotrf_("L", &m, block.data(), &m, &info);
    });
}

void measure_solve(benchmark::State& state, Family family, int n, int seed) {
    const Problem& p = cached_problem(family, n, seed);
    Run last;
    for (auto _ : state) {
        last = solve(p);
        benchmark::DoNotOptimize(last.x.data());
    }
    const Run counted = solve(p);
    double gemv = 0, cholesky = 0;
    floor_parts(p, last.x, &gemv, &cholesky);
    const double first_seconds = fastest_of(1, [&] { solve(p); });
    const double solve_seconds = first_seconds > 0.5 ? first_seconds : median_of(5, [&] { solve(p); });
    const double floor = gemv * static_cast<double>(counted.stats.passes) + cholesky;
    const int repeats = solve_seconds > 0.5 ? 1 : 3;
    const double batched = fastest_of(repeats, [&] { solve(p); });
    const double single = fastest_of(repeats, [&] { solve(p, kelpie::Additions::kOneAtATime); });
    int active = 0;
    for (int i = 0; i < n; ++i) active += (last.x[i] == p.lower[i] || last.x[i] == p.upper[i]);

    state.SetLabel(kelpie_bench::family_name(family));
    state.counters["result"] = last.result;
    state.counters["kkt"] = kelpie_bench::kkt_residual(p, last.x);
    state.counters["active%"] = 100.0 * active / n;
    state.counters["g_rel"] = kelpie_bench::relative_gradient(p, last.x);
    state.counters["passes"] = static_cast<double>(counted.stats.passes);
    state.counters["full_sweeps"] = static_cast<double>(counted.stats.full_sweeps);
    state.counters["newton"] = static_cast<double>(counted.stats.newton_phases);
    state.counters["dep_phases"] = static_cast<double>(counted.stats.dependent_phases);
    state.counters["entered"] = static_cast<double>(counted.stats.entered);
    state.counters["left"] = static_cast<double>(counted.stats.left);
    state.counters["kept_out"] = static_cast<double>(counted.stats.kept_out);
    state.counters["floor"] = floor;
    state.counters["solve/floor"] = solve_seconds / floor;
    state.counters["single/batched"] = single / batched;
}

void BM_Solve(benchmark::State& state) {
    measure_solve(state, static_cast<Family>(state.range(0)), static_cast<int>(state.range(1)), 1);
}

// The same measurements on other seeds of a family: BM_SolveSeed/<family>/<n>/<seed>.
void BM_SolveSeed(benchmark::State& state) {
    measure_solve(state, static_cast<Family>(state.range(0)), static_cast<int>(state.range(1)),
                  static_cast<int>(state.range(2)));
}

void AllFamiliesAndSizes(benchmark::internal::Benchmark* b) {
    for (int family = 0; family <= static_cast<int>(Family::kNonconvex); ++family) {
        for (int n : {10, 50, 200, 500, 1000, 2000, 4000}) b->Args({family, n});
    }
}
BENCHMARK(BM_Solve)->Apply(AllFamiliesAndSizes)->Unit(benchmark::kMillisecond)->MinTime(0.2);

// Least squares at n = 1000 and 2000 on seeds 2 to 4. The passes a seed needs
// vary widely, with the number of Newton phases that find the free set wider
// than the rank of its block (dep_phases); g_rel tells the exact fits (seed 1
// at n = 2000, seed 3 at n = 1000) from fits with a residual.
BENCHMARK(BM_SolveSeed)
    ->ArgsProduct({{static_cast<int>(Family::kLeastSquares)}, {1000, 2000}, {2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

// The factor alone: a free set entering an empty factor, and a few variables
// leaving and re-entering a full one; additions one at a time against the
// batched ones on the same matrix.
void BM_Factor(benchmark::State& state) {
    const int scenario = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const Problem& p = cached_problem(Family::kCondition1e2, n);
    const int moving = 5;
    FactorTiming batched{};
    for (auto _ : state) batched = factor_scenario(p.H, n, scenario, moving, 1, kelpie::Additions::kBatched);
    const FactorTiming c = factor_scenario(p.H, n, scenario, moving, 3, kelpie::Additions::kBatched);
    const FactorTiming r = factor_scenario(p.H, n, scenario, moving, 3, kelpie::Additions::kOneAtATime);
    state.SetLabel(scenario == 0 ? "enter empty factor" : "5 leave and re-enter");
    state.counters["single/batched"] = r.seconds / c.seconds;
    state.counters["same_bits"] = (c.last_pivot == r.last_pivot) ? 1 : 0;
}
BENCHMARK(BM_Factor)
    ->ArgsProduct({{0, 1}, {300, 1000, 3000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
