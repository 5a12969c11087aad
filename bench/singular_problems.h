// The singular and nearly singular benchmark families, with two definite
// ones for reference, generated from a seed, and the grid problems of
// grid_problems.h.
#ifndef KELPIE_BENCH_SINGULAR_PROBLEMS_H
#define KELPIE_BENCH_SINGULAR_PROBLEMS_H

#include <string>
#include <vector>

namespace kelpie_bench {

struct NamedProblem {
    std::string name;
    int n = 0;
    std::vector<double> H, f, lower, upper;
};

// The eight random families at size n, in a fixed order, from the seed 1000 + n, then
// torsion with c = 5 and c = 20 and the journal bearing on a grid of
// floor(sqrt(n))^2 points, then the banded H = T^2 (T the second-difference
// matrix) on [0, 1], twice: f beyond both bounds, and a degenerate solution,
// then least squares with n/3 rows fitted exactly inside [-1, 1].
std::vector<NamedProblem> singular_families(int n);

// H = T^2, T the second-difference matrix (banded, definite, a condition
// number of about (n / pi)^4), with f pulling x beyond both bounds of [0, 1].
NamedProblem banded_squared_difference(int n);

// The same H, with f chosen so that the solution is the smooth profile
// clipped to [0, 1]: long runs on each bound, every other one of them with a
// zero multiplier.
NamedProblem banded_degenerate(int n);

}  // namespace kelpie_bench

#endif
