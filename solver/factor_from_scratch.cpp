#include "factor_from_scratch.h"

#include <cmath>
#include <cstddef>

#include "blas.h"
#include "tolerances.h"

namespace kelpie {

namespace {

// The factor's form of the leading members[0..count) of a block whose
// C C' factor (leading dimension `ld`) is in the front of L, up to the first
// whose pivot fails the guard: D = diag(C)^2 and the columns divided by
// diag(C), in place. Returns how many pass.
int accept_pivots(const Problem& p, FreeFactor& factor, const int* members, int count, std::size_t ld) {
    double* L = factor.L.get();
    for (int b = 0; b < count; ++b) {
        double* c = L + b * ld;
        const double c_bb = c[b];
        const double pivot = c_bb * c_bb;
        const int i = members[b];
        if (!(pivot > kPivotTolerance * std::fabs(diagonal(p, i)))) return b;
        factor.D[i] = pivot;
        for (int a = b + 1; a < count; ++a) c[a] = c[a] / c_bb;
    }
    return count;
}

// Moves the first `count` of those columns out to the places by variable
// number and makes them the members: last entry first, entry (a, b) moves
// from a + b ld to members[a] + members[b] n, never before its own place,
// so no entry still to move is overwritten.
void make_members(int n, FreeFactor& factor, const int* members, int count, std::size_t ld) {
    double* L = factor.L.get();
    const std::size_t stride = static_cast<std::size_t>(n);
    for (int b = count - 1; b >= 0; --b) {
        double* target = L + static_cast<std::size_t>(members[b]) * stride;
        const double* source = L + b * ld;
        for (int a = count - 1; a > b; --a) target[members[a]] = source[a];
    }
    for (int b = 0; b < count; ++b) {
        factor.in_factor[members[b]] = 1;
        factor.kept_out[members[b]] = 0;
    }
}

}  // namespace

bool build_factor_from_scratch(const Problem& p, Workspace& ws, FactorChanges* changes, int* refused_at) {
    const int n = p.n;
    if (refused_at != nullptr) *refused_at = 0;
    FreeFactor& factor = ws.factor;
    int* members = build_scratch(ws.scratch).members;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (factor.in_factor[i] != 0) return false;
        if (ws.iterate.is_free[i] != 0) members[k++] = i;
    }
    if (k < kSmallestBlockBuild) return false;
    // The block goes into the front of L as a k x k array (leading dimension
    // k), lower triangle only, and comes out of dpotrf as C there.
    double* L = factor.L.get();
    const std::size_t ld = static_cast<std::size_t>(k);
    for (int b = 0; b < k; ++b) {
        const double* h = column(p, members[b]);
        double* c = L + b * ld;
        for (int a = b; a < k; ++a) c[a] = h[members[a]];
        c[b] = diagonal(p, members[b]);
    }
    const blas_int order = k;
    blas_int info = 0;
    KELPIE_BLAS(dpotrf)("L", &order, L, &order, &info);
    if (info > 0 && refused_at != nullptr) *refused_at = static_cast<int>(info);
    if (info != 0) return false;
    if (accept_pivots(p, factor, members, k, ld) < k) return false;
    make_members(n, factor, members, k, ld);
    *changes = {0, k, 0, 1};
    return true;
}

FactorChanges update_or_build_free_factor(const Problem& p, Workspace& ws, Additions additions,
                                          bool keep_accepted_block) {
    FactorChanges changes{0, 0, 0};
    int refused_at = 0;
    if (build_factor_from_scratch(p, ws, &changes, &refused_at)) return changes;
    if (keep_accepted_block && refused_at > 0) {
        // The free variables in ascending order, as the build listed them.
        const int* members = build_scratch(ws.scratch).members;
        int count = 0;
        for (int i = 0; i < p.n; ++i) count += ws.iterate.is_free[i] != 0 ? 1 : 0;
        const std::size_t ld = static_cast<std::size_t>(count);
        const int taken = accept_pivots(p, ws.factor, members, refused_at - 1, ld);
        make_members(p.n, ws.factor, members, taken, ld);
        for (int a = taken; a < count; ++a) ws.factor.kept_out[members[a]] = 1;
        return {0, taken, count - taken, 1};
    }
    return update_free_factor(p, ws, additions);
}

}  // namespace kelpie
