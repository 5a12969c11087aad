// The passes over H and the vector sums of the method, each written once:
// the gradient from all of H (BLAS) or from its lower triangle, a column
// added to the gradient, H times a direction on a support, the doubled
// objective and the size of its terms, and the finiteness test.
#include "kernels.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "blas.h"
#include "lanes.h"

namespace kelpie {

bool all_finite(int n, const double* v) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

double objective_term_size(int n, const double* x, const double* f, const double* g) {
    double terms = 0.0;
    for (int i = 0; i < n; ++i) terms = terms + std::fabs(x[i] * (f[i] + g[i]));
    return terms;
}

void mark_free_by_position(const Problem& p, const double* x, int* is_free) {
    for (int i = 0; i < p.n; ++i) is_free[i] = (p.lower[i] < x[i] && x[i] < p.upper[i]) ? 1 : 0;
}

namespace {

// g += shift x, after a product with H alone.
void add_shift_times(const Problem& p, const double* x, double* g) {
    if (p.shift == 0.0) return;
    for (int i = 0; i < p.n; ++i) g[i] = g[i] + p.shift * x[i];
}

}  // namespace

void compute_gradient(const Problem& p, const double* x, double* g) {
    const blas_int n = p.n;
    const blas_int one = 1;
    const double unit = 1.0;
    KELPIE_BLAS(dcopy)(&n, p.f, &one, g, &one);
    KELPIE_BLAS(dgemv)("N", &n, &n, &unit, p.H, &n, x, &one, &unit, g, &one);
    add_shift_times(p, x, g);
}

void add_column(const Problem& p, int j, double scale, double* g) {
    const blas_int n = p.n;
    const blas_int one = 1;
    KELPIE_BLAS(daxpy)(&n, &scale, column(p, j), &one, g, &one);
    if (p.shift != 0.0) g[j] = g[j] + scale * p.shift;
}

namespace {

// Four columns j..j+3 of the lower triangle, rows from j + 4 on: each row k
// takes the four terms H(k, j..j+3) x_j..j+3 into g_k, in column order, and
// gives H(k, j + c) x_k to the sum of column j + c. Those sums run in four
// partial sums, over the rows k = j + 4 + 4m + r for r = 0..3, added at the
// end as ((r0 + r1) + (r2 + r3)) + the rows past the last full group of four.
// The order follows from the indices alone.
KELPIE_WITH_AVX2_CLONE void add_four_columns(int n, const double* H, int j, const double* x, double* g,
                                             double* column_sums) {
    const std::size_t stride = static_cast<std::size_t>(n);
    const double* h0 = H + static_cast<std::size_t>(j) * stride;
    const double* h1 = h0 + stride;
    const double* h2 = h1 + stride;
    const double* h3 = h2 + stride;
    const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
    double partial[4][4] = {};  // partial[c][r]: column j + c over the rows of remainder r
    int k = j + 4;
#if defined(__GNUC__)
    Quad s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    for (; k + 4 <= n; k += 4) {
        Quad e0, e1, e2, e3, x_k, g_k;
        std::memcpy(&e0, h0 + k, sizeof e0);
        std::memcpy(&e1, h1 + k, sizeof e1);
        std::memcpy(&e2, h2 + k, sizeof e2);
        std::memcpy(&e3, h3 + k, sizeof e3);
        std::memcpy(&x_k, x + k, sizeof x_k);
        std::memcpy(&g_k, g + k, sizeof g_k);
        g_k = (((g_k + e0 * x0) + e1 * x1) + e2 * x2) + e3 * x3;
        std::memcpy(g + k, &g_k, sizeof g_k);
        s0 = s0 + e0 * x_k;
        s1 = s1 + e1 * x_k;
        s2 = s2 + e2 * x_k;
        s3 = s3 + e3 * x_k;
    }
    for (int r = 0; r < 4; ++r) {
        partial[0][r] = s0[r];
        partial[1][r] = s1[r];
        partial[2][r] = s2[r];
        partial[3][r] = s3[r];
    }
#else
    for (; k + 4 <= n; k += 4) {
        for (int r = 0; r < 4; ++r) {
            const double e0 = h0[k + r], e1 = h1[k + r], e2 = h2[k + r], e3 = h3[k + r];
            const double x_k = x[k + r];
            g[k + r] = (((g[k + r] + e0 * x0) + e1 * x1) + e2 * x2) + e3 * x3;
            partial[0][r] = partial[0][r] + e0 * x_k;
            partial[1][r] = partial[1][r] + e1 * x_k;
            partial[2][r] = partial[2][r] + e2 * x_k;
            partial[3][r] = partial[3][r] + e3 * x_k;
        }
    }
#endif
    double tail[4] = {0.0, 0.0, 0.0, 0.0};
    for (; k < n; ++k) {
        const double e0 = h0[k], e1 = h1[k], e2 = h2[k], e3 = h3[k];
        g[k] = (((g[k] + e0 * x0) + e1 * x1) + e2 * x2) + e3 * x3;
        tail[0] = tail[0] + e0 * x[k];
        tail[1] = tail[1] + e1 * x[k];
        tail[2] = tail[2] + e2 * x[k];
        tail[3] = tail[3] + e3 * x[k];
    }
    for (int c = 0; c < 4; ++c) {
        column_sums[c] = ((partial[c][0] + partial[c][1]) + (partial[c][2] + partial[c][3])) + tail[c];
    }
}

}  // namespace

void compute_gradient_from_triangle(const Problem& p, const double* x, double* g) {
    const int n = p.n;
    const std::size_t stride = static_cast<std::size_t>(n);
    for (int i = 0; i < n; ++i) g[i] = p.f[i];
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const double* h0 = p.H + static_cast<std::size_t>(j) * stride;
        const double* h1 = h0 + stride;
        const double* h2 = h1 + stride;
        const double* h3 = h2 + stride;
        const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
        // The block of the four rows and columns, H(r, c) read as H(max, min).
        const double a0 = (((h0[j] * x0 + h0[j + 1] * x1) + h0[j + 2] * x2) + h0[j + 3] * x3);
        const double a1 = (((h0[j + 1] * x0 + h1[j + 1] * x1) + h1[j + 2] * x2) + h1[j + 3] * x3);
        const double a2 = (((h0[j + 2] * x0 + h1[j + 2] * x1) + h2[j + 2] * x2) + h2[j + 3] * x3);
        const double a3 = (((h0[j + 3] * x0 + h1[j + 3] * x1) + h2[j + 3] * x2) + h3[j + 3] * x3);
        double below[4];
        add_four_columns(n, p.H, j, x, g, below);
        g[j] = g[j] + (a0 + below[0]);
        g[j + 1] = g[j + 1] + (a1 + below[1]);
        g[j + 2] = g[j + 2] + (a2 + below[2]);
        g[j + 3] = g[j + 3] + (a3 + below[3]);
    }
    // The last columns, one by one: rows j + 1 on are below the diagonal.
    for (; j < n; ++j) {
        const double* h = p.H + static_cast<std::size_t>(j) * stride;
        double sum = h[j] * x[j];
        for (int k = j + 1; k < n; ++k) {
            g[k] = g[k] + h[k] * x[j];
            sum = sum + h[k] * x[k];
        }
        g[j] = g[j] + sum;
    }
    add_shift_times(p, x, g);
}

double doubled_objective(int n, const double* x, const double* f, const double* g) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + x[i] * (f[i] + g[i]);
    return sum;
}

// H is symmetric, so only its lower triangle on the support is read: H(k, r)
// with k > r gives column r's term to w[k] and, as H(r, k), row k's term to w[r].
void multiply_on_support(const Problem& p, const int* support, int count, const double* dir, double* w) {
    for (int q = 0; q < count; ++q) w[support[q]] = 0.0;
    int r = 0;
    for (; r + 4 <= count; r += 4) {  // four columns of the triangle per pass
        const int s0 = support[r], s1 = support[r + 1], s2 = support[r + 2], s3 = support[r + 3];
        const double* h0 = column(p, s0);
        const double* h1 = column(p, s1);
        const double* h2 = column(p, s2);
        const double* h3 = column(p, s3);
        const double d0 = dir[s0], d1 = dir[s1], d2 = dir[s2], d3 = dir[s3];
        // The four rows take the terms of the four columns; their sums then
        // run on over the later rows.
        double a0 = (((w[s0] + h0[s0] * d0) + h0[s1] * d1) + h0[s2] * d2) + h0[s3] * d3;
        double a1 = (((w[s1] + h0[s1] * d0) + h1[s1] * d1) + h1[s2] * d2) + h1[s3] * d3;
        double a2 = (((w[s2] + h0[s2] * d0) + h1[s2] * d1) + h2[s2] * d2) + h2[s3] * d3;
        double a3 = (((w[s3] + h0[s3] * d0) + h1[s3] * d1) + h2[s3] * d2) + h3[s3] * d3;
        for (int q = r + 4; q < count; ++q) {
            const int k = support[q];
            const double e0 = h0[k], e1 = h1[k], e2 = h2[k], e3 = h3[k];
            const double d_k = dir[k];
            w[k] = (((w[k] + e0 * d0) + e1 * d1) + e2 * d2) + e3 * d3;
            a0 = a0 + e0 * d_k;
            a1 = a1 + e1 * d_k;
            a2 = a2 + e2 * d_k;
            a3 = a3 + e3 * d_k;
        }
        w[s0] = a0;
        w[s1] = a1;
        w[s2] = a2;
        w[s3] = a3;
    }
    for (; r < count; ++r) {
        const int s = support[r];
        const double* col = column(p, s);
        const double d_r = dir[s];
        double a = w[s] + col[s] * d_r;
        for (int q = r + 1; q < count; ++q) {
            const int k = support[q];
            w[k] = w[k] + col[k] * d_r;
            a = a + col[k] * dir[k];
        }
        w[s] = a;
    }
    if (p.shift != 0.0) {
        for (int q = 0; q < count; ++q) w[support[q]] = w[support[q]] + p.shift * dir[support[q]];
    }
}

}  // namespace kelpie
