"""kelpie.solve_many on threads and kelpie.dask.solve_many on a local cluster
of worker processes: results in input order, the same bits as one by one."""
import warnings

import numpy as np
import pytest

import kelpie
from conftest import random_problem


def problems(count, seed):
    rng = np.random.default_rng(seed)
    kinds = ["definite", "semidefinite", "least-squares", "nonconvex"]
    return [random_problem(kinds[k % 4], 5 + k % 23, rng) for k in range(count)]


def assert_same(results, batch):
    assert len(results) == len(batch)
    for result, problem in zip(results, batch):
        alone = kelpie.solve(*problem)
        assert result.status == alone.status
        assert np.array_equal(result.x, alone.x)
        assert np.array_equal(result.lambda_lower, alone.lambda_lower)
        assert np.array_equal(result.lambda_upper, alone.lambda_upper)


@pytest.mark.parametrize("threads", [1, 3, None])
def test_threads_give_the_bits_of_single_solves_in_order(threads):
    batch = problems(60, 1)
    assert_same(kelpie.solve_many(batch, threads=threads), batch)


def test_mappings_and_a_bad_problem():
    batch = [dict(H=np.eye(2), f=[1.0, -1.0], lower=0), dict(H=np.eye(2), f=[1.0])]
    with pytest.raises(ValueError, match="problem 1: f must have shape"):
        kelpie.solve_many(batch, threads=2)
    assert kelpie.solve_many([], threads=2) == []
    with pytest.raises(ValueError, match="threads"):
        kelpie.solve_many(batch, threads=0)


def test_dask_local_cluster_gives_the_bits_of_local_solves():
    distributed = pytest.importorskip("distributed")
    import kelpie.dask
    batch = problems(300, 2)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        results = kelpie.dask.solve_many(client, batch, batch_size=32)
        mixed = problems(100, 3)
        mixed[70] = (np.eye(2), [1.0])
        mixed[90] = (np.eye(2), [1.0, np.nan])
        with pytest.raises(ValueError, match="problem 70: f must have shape"):
            kelpie.dask.solve_many(client, mixed, batch_size=32)
        returned = kelpie.dask.solve_many(client, mixed, batch_size=32, errors="return")
        # Data go to the workers by scatter: no large object in the task graph.
        rng = np.random.default_rng(7)
        large = [random_problem("definite", 400, rng) for _ in range(4)]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            large_results = kelpie.dask.solve_many(client, large, batch_size=4)
        assert not [w for w in caught if "Large object" in str(w.message)]
    assert_same(large_results, large)
    assert_same(results, batch)
    assert "problem 90: f must not contain NaN" in str(returned[90])
    good = [k for k in range(100) if k not in (70, 90)]
    assert_same([returned[k] for k in good], [mixed[k] for k in good])


def test_errors_per_problem_with_their_indices():
    batch = problems(12, 4)
    bad = {3: ((np.eye(2), [1.0]), ValueError, "problem 3: f must have shape (2,)"),
           5: ((np.eye(2) * np.nan, [1.0, 1.0]), ValueError, "problem 5: H must not contain NaN"),
           6: ((np.eye(2), [1.0, 1.0], 1.0, 0.0), ValueError, "problem 6: lower must not exceed upper"),
           8: (dict(H=np.eye(2), f=[1.0, 1.0], upper_bound=1), TypeError, "problem 8: unknown keys"),
           9: ((scipy_sparse_eye(2), [1.0, 1.0]), TypeError, "problem 9: H is a sparse matrix"),
           11: ((np.eye(2),), TypeError, "problem 11: a problem is (H, f"),
           }
    for index, (problem, _, _) in bad.items():
        batch[index] = problem
    with pytest.raises(ValueError, match="problem 3: f must have shape"):
        kelpie.solve_many(batch, threads=2)
    returned = kelpie.solve_many(batch, threads=2, errors="return")
    for index, (_, error, words) in bad.items():
        assert isinstance(returned[index], error), index
        assert words in str(returned[index])
    good = [k for k in range(len(batch)) if k not in bad]
    assert_same([returned[k] for k in good], [batch[k] for k in good])
    with pytest.raises(ValueError, match="errors"):
        kelpie.solve_many(batch, errors="ignore")


def scipy_sparse_eye(n):
    scipy_sparse = pytest.importorskip("scipy.sparse")
    return scipy_sparse.eye(n)


def test_mappings_choose_their_method_and_limit():
    H, f, lower, upper = problems(1, 5)[0]
    batch = [dict(H=H, f=f, lower=lower, upper=upper, method="accelerated"),
             dict(H=H, f=f, lower=lower, upper=upper, max_newton_steps=1)]
    many = kelpie.solve_many(batch, threads=2)
    alone = [kelpie.solve(**problem) for problem in batch]
    for result, reference in zip(many, alone):
        assert np.array_equal(result.x, reference.x) and result.info == reference.info


def test_openblas_threads_are_one_during_a_batch_and_restored_after():
    import ctypes
    try:
        openblas = ctypes.CDLL("libopenblas.so.0")
    except OSError:
        pytest.skip("the BLAS here is not OpenBLAS")
    before = openblas.openblas_get_num_threads()
    openblas.openblas_set_num_threads(2)
    try:
        batch = problems(40, 6)
        results = kelpie.solve_many(batch, threads=2)
        assert openblas.openblas_get_num_threads() == 2
    finally:
        openblas.openblas_set_num_threads(before)
    # With OpenBLAS on one thread inside, the batch has the bits of single solves.
    assert_same(results, batch)
