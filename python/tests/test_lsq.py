"""kelpie.lsq: answers against scipy's nnls and lsq_linear, the normal
equations from dsyrk in either memory order, and bad input."""
import numpy as np
import pytest
import scipy.sparse
from scipy.optimize import lsq_linear, nnls

import kelpie
from test_solve import first_order_residual


@pytest.mark.parametrize("rows, n, seed, order", [(40, 12, 1, "C"), (40, 12, 1, "F"), (12, 40, 2, "C"),
                                                  (12, 40, 2, "F"), (80, 80, 3, "C")])
def test_non_negative_fits_match_nnls(rows, n, seed, order):
    rng = np.random.default_rng(seed)
    A = np.asarray(rng.standard_normal((rows, n)), order=order)
    b = rng.standard_normal(rows)
    fit = kelpie.lsq(A, b, lower=0)
    reference, reference_norm = nnls(A, b, maxiter=50 * n)
    assert fit.status == kelpie.Status.CONVERGED
    assert fit.residual_norm == pytest.approx(np.linalg.norm(A @ fit.x - b), rel=1e-12)
    # Wider than tall, the minimiser need not be unique: compare the residuals.
    assert fit.residual_norm <= reference_norm + 1e-9
    assert first_order_residual(A.T @ A, -A.T @ b, np.zeros(n), np.full(n, np.inf), fit.x) <= 1e-8
    if rows > n:
        np.testing.assert_allclose(fit.x, reference, atol=1e-9)


@pytest.mark.parametrize("seed", range(3))
def test_two_sided_bounds_match_lsq_linear(seed):
    rng = np.random.default_rng(30 + seed)
    A, b = rng.standard_normal((60, 25)), rng.standard_normal(60) * 3
    lower, upper = -rng.random(25), rng.random(25)
    fit = kelpie.lsq(A, b, lower, upper, method="accelerated")
    reference = lsq_linear(A, b, bounds=(lower, upper), method="bvls", tol=1e-14).x
    assert fit.status == kelpie.Status.CONVERGED
    np.testing.assert_allclose(fit.x, reference, atol=1e-9)
    assert fit.objective == pytest.approx(0.5 * fit.residual_norm**2 - 0.5 * b @ b, rel=1e-9, abs=1e-9)


def test_normal_equations_in_both_orders_are_symmetric_and_right():
    rng = np.random.default_rng(4)
    A, b = rng.standard_normal((7, 5)), rng.standard_normal(7)
    for given in (np.ascontiguousarray(A), np.asfortranarray(A), A.astype(np.float32), A[:, ::1].copy()):
        H, f = kelpie._core.normal_equations(given, b)
        assert np.array_equal(H, H.T)
        np.testing.assert_allclose(H, A.T @ A, rtol=1e-6 if given.dtype == np.float32 else 1e-13)
        np.testing.assert_allclose(f, -A.T @ b, rtol=1e-6 if given.dtype == np.float32 else 1e-13)
    H, f = kelpie._core.normal_equations(np.zeros((0, 3)), np.zeros(0))
    assert H.shape == (3, 3) and not H.any() and not f.any()


@pytest.mark.parametrize("arguments, error, words", [
    ((scipy.sparse.eye(3), np.ones(3)), TypeError, "pass A.toarray()"),
    ((np.ones(3), np.ones(3)), ValueError, "A must be a matrix"),
    ((np.ones((3, 2)), np.ones(2)), ValueError, "b must have shape (3,)"),
    ((np.full((3, 2), np.nan), np.ones(3)), ValueError, "A must not contain NaN"),
    ((np.ones((3, 2)), [1.0, np.inf, 0.0]), ValueError, "b must not contain NaN"),
    ((np.ones((3, 2)) * 1j, np.ones(3)), TypeError, "A must hold real numbers"),
    ((np.ones((3, 2)), np.ones(3), 1.0, 0.0), ValueError, "lower must not exceed upper"),
])
def test_bad_input_raises_with_what_to_fix(arguments, error, words):
    with pytest.raises(error) as raised:
        kelpie.lsq(*arguments)
    assert words in str(raised.value)
