// The interior point method's system where H has low numerical rank r.
//
// LAPACK's pivoted Cholesky factorization (dpstrf; Higham, "Accuracy and
// Stability of Numerical Algorithms", ch. 10.3) stops once every pivot left
// is below its tolerance, kLowRankTolerance max_i H_ii: what it leaves out
// of a positive semidefinite H is a semidefinite matrix E_H whose diagonal
// lies below that tolerance, so |E_H| <= trace(E_H) <= n * tolerance. Its
// cost is about n r^2, a single low-rank iteration's.
//
// Each iteration then solves (L L' + E) dx = b, E the barrier's diagonal
// plus the regularisation (positive: the low-rank system is taken only where
// every variable that is not fixed has finite bounds). With W = E^-1/2 L,
//     (L L' + E)^-1 = E^-1/2 (I + W W')^-1 E^-1/2
//                   = E^-1/2 (I - W (I + W'W)^-1 W') E^-1/2,
// so the factor is that of the r x r matrix I + W'W, whose eigenvalues are
// all at least 1: n r^2 / 2 multiply-adds to form (dsyrk), r^3 / 6 to
// factor, against n^3 / 6 for the whole matrix: a third of it at r = n / 3,
// a ninth at r = n / 4. Up to r = 0.41 n the matrix and W fit in the n x n
// buffer beside L.
// The formula is not backward stable where E has entries much smaller than
// L L' (Yip, 1986): one step of iterative refinement from the residual,
// computed with L in 4 n r multiply-adds, recovers the accuracy the
// predictor-corrector steps need. The step is a direction for the interior
// point method only; every point it leads to is judged with all of H.
#include "low_rank_system.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

extern "C" {
void KELPIE_BLAS(dpstrf)(const char* uplo, const kelpie::blas_int* n, double* a, const kelpie::blas_int* lda,
                         kelpie::blas_int* piv, kelpie::blas_int* rank, const double* tol, double* work,
                         kelpie::blas_int* info);
void KELPIE_BLAS(dsyrk)(const char* uplo, const char* trans, const kelpie::blas_int* n, const kelpie::blas_int* k,
                        const double* alpha, const double* a, const kelpie::blas_int* lda, const double* beta,
                        double* c, const kelpie::blas_int* ldc);
}

namespace kelpie {

namespace {

bool is_fixed(const Problem& p, int i) { return p.lower[i] == p.upper[i]; }

// product = L (L' v), L n x r with leading dimension n; `inner` holds r.
// v may be `product` itself (it is read only for L'v).
void low_rank_product(int n, int rank, const double* factor, const double* v, double* inner, double* product) {
    const blas_int rows = n;
    const blas_int columns = rank;
    const blas_int one = 1;
    const double alpha = 1.0;
    const double zero = 0.0;
    KELPIE_BLAS(dgemv)("T", &rows, &columns, &alpha, factor, &rows, v, &one, &zero, inner, &one);
    KELPIE_BLAS(dgemv)("N", &rows, &columns, &alpha, factor, &rows, inner, &one, &zero, product, &one);
}

// b = E^-1/2 (y - W (I + W'W)^-1 W'y) with y = E^-1/2 b, in place, from
// E^-1/2 (`scales`, 0 at fixed variables, whose rows keep b), W and the
// factor of I + W'W. `scaled` holds n doubles, `inner` r.
void apply_inverse(const Problem& p, int rank, const double* scales, const double* weighted, const double* small,
                   double* b, double* scaled, double* inner) {
    const int n = p.n;
    const blas_int rows = n;
    const blas_int r = rank;
    const blas_int one = 1;
    const double plus = 1.0;
    const double minus = -1.0;
    const double zero = 0.0;
    blas_int info = 0;
    for (int i = 0; i < n; ++i) scaled[i] = b[i] * scales[i];
    KELPIE_BLAS(dgemv)("T", &rows, &r, &plus, weighted, &rows, scaled, &one, &zero, inner, &one);
    KELPIE_BLAS(dpotrs)("L", &r, &one, small, &r, inner, &r, &info);
    KELPIE_BLAS(dgemv)("N", &rows, &r, &minus, weighted, &rows, inner, &one, &plus, scaled, &one);
    for (int i = 0; i < n; ++i) b[i] = is_fixed(p, i) ? b[i] : scaled[i] * scales[i];
}

}  // namespace

int factor_low_rank(const Problem& p, double* buffer, blas_int* pivots, double* work, double* probe,
                    double* product) {
    const int n = p.n;
    const std::size_t stride = static_cast<std::size_t>(n);
    double largest_diagonal = 0.0;
    for (int j = 0; j < n; ++j) {
        const double* h = column(p, j);
        double* b = buffer + j * stride;
        for (int i = j; i < n; ++i) b[i] = h[i];
        b[j] = diagonal(p, j);
        largest_diagonal = std::max(largest_diagonal, b[j]);
    }
    if (!(largest_diagonal > 0)) return 0;
    const blas_int order = n;
    blas_int rank = 0;
    blas_int info = 0;
    const double tolerance = kLowRankTolerance * largest_diagonal;
    KELPIE_BLAS(dpstrf)("L", &order, buffer, &order, pivots, &rank, &tolerance, work, &info);
    if (info < 0 || rank <= 0 || rank > kLargestRankShare * n) return 0;
    // Row k of the pivoted factor is the row of variable pivots[k] - 1.
    const int r = static_cast<int>(rank);
    for (int j = 0; j < r; ++j) {
        double* b = buffer + j * stride;
        for (int k = 0; k < n; ++k) work[pivots[k] - 1] = k >= j ? b[k] : 0.0;
        std::copy_n(work, n, b);
    }
    // The probe: H v against L L' v for a v with entries of both signs and
    // no pattern a low-rank H could share by chance (the fractional parts of
    // multiples of the golden ratio). Their difference is E_H v, at most
    // n * tolerance |v| where H is semidefinite; beyond twice that (room for
    // the rounding of both products), H is not L L'.
    double probe_size = 0.0;
    for (int i = 0; i < n; ++i) {
        const double phase = 0.6180339887498949 * (i + 1);
        probe[i] = phase - std::floor(phase) - 0.5;
        probe_size = probe_size + probe[i] * probe[i];
    }
    double* inner = work;
    low_rank_product(n, r, buffer, probe, inner, product);
    for (int j = 0; j < n; ++j) {
        const double* h = column(p, j);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum = sum + h[i] * probe[i];
        product[j] = product[j] - sum - p.shift * probe[j];
    }
    double difference = 0.0;
    for (int i = 0; i < n; ++i) difference = difference + product[i] * product[i];
    const double allowed = 2.0 * n * tolerance;
    return difference <= allowed * allowed * probe_size ? r : 0;
}

bool factor_low_rank_system(const Problem& p, int rank, const double* extra, double* scales, double* buffer) {
    const int n = p.n;
    const std::size_t stride = static_cast<std::size_t>(n);
    const double* factor = buffer;
    double* weighted = buffer + rank * stride;
    double* small = weighted + rank * stride;
    for (int i = 0; i < n; ++i) scales[i] = is_fixed(p, i) ? 0.0 : 1.0 / std::sqrt(extra[i]);
    for (int j = 0; j < rank; ++j) {
        const double* l = factor + j * stride;
        double* w = weighted + j * stride;
        for (int i = 0; i < n; ++i) w[i] = l[i] * scales[i];
    }
    const std::size_t order = static_cast<std::size_t>(rank);
    for (std::size_t k = 0; k < order * order; ++k) small[k] = 0.0;
    for (std::size_t k = 0; k < order; ++k) small[k * order + k] = 1.0;
    const blas_int rows = n;
    const blas_int r = rank;
    const double one = 1.0;
    KELPIE_BLAS(dsyrk)("L", "T", &r, &rows, &one, weighted, &rows, &one, small, &r);
    blas_int info = 0;
    KELPIE_BLAS(dpotrf)("L", &r, small, &r, &info);
    return info == 0;
}

void solve_low_rank_system(const Problem& p, int rank, const double* extra, const double* scales,
                           const double* buffer, double* rhs, double* scratch) {
    const int n = p.n;
    const std::size_t stride = static_cast<std::size_t>(n);
    const double* factor = buffer;
    const double* weighted = buffer + rank * stride;
    const double* small = weighted + rank * stride;
    double* residual = scratch;  // b - (L L' + E) dx, then its correction
    double* product = scratch + n;
    double* inner = scratch + 2 * n;
    std::copy_n(rhs, n, residual);
    apply_inverse(p, rank, scales, weighted, small, rhs, product, inner);
    // The residual of the system whose rows of fixed variables are the
    // identity's: L L' enters only between variables that are not fixed.
    for (int i = 0; i < n; ++i) product[i] = is_fixed(p, i) ? 0.0 : rhs[i];
    low_rank_product(n, rank, factor, product, inner, product);
    for (int i = 0; i < n; ++i) {
        residual[i] = is_fixed(p, i) ? 0.0 : residual[i] - product[i] - extra[i] * rhs[i];
    }
    apply_inverse(p, rank, scales, weighted, small, residual, product, inner);
    for (int i = 0; i < n; ++i) rhs[i] = rhs[i] + residual[i];
}

}  // namespace kelpie
