"""Batches of kelpie problems over a Dask cluster.

>>> from distributed import Client, LocalCluster
>>> import kelpie.dask
>>> with LocalCluster(n_workers=2, processes=True) as cluster, Client(cluster) as client:
...     results = kelpie.dask.solve_many(client, problems)      # doctest: +SKIP

Every worker must be able to import kelpie (install it on each machine).
"""
from typing import Any, Iterable, List, Literal, Union

import kelpie

__all__ = ["solve_many"]


def _solve_batch(batch: List[Any], first_index: int) -> List[Union["kelpie.Result", Exception]]:
    # One thread a worker task: the cluster's workers are the parallelism.
    return kelpie._solve_many(batch, 1, "return", first_index)


def solve_many(client: Any, problems: Iterable[kelpie.Problem], batch_size: int = 64, *,
               errors: Literal["raise", "return"] = "raise") -> List[Union["kelpie.Result", Exception]]:
    """Solve many independent problems on the workers of a Dask cluster.

    Parameters
    ----------
    client : distributed.Client
        A client of the cluster to use.
    problems : iterable
        Problems as taken by :func:`kelpie.solve_many`.
    batch_size : int, optional
        Problems sent to a worker in one task; larger batches cost less in
        scheduling, smaller ones spread better. Each batch's data is
        scattered to the workers, not embedded in the task graph.
    errors : {"raise", "return"}, optional
        As for :func:`kelpie.solve_many`: ``"raise"`` raises the first bad
        problem's exception, its index in the whole input in the message;
        ``"return"`` puts each bad problem's exception in its place.

    Returns
    -------
    list of kelpie.Result (or of results and exceptions, with ``errors="return"``)
        In the order of ``problems``; the same bits as local solves when the
        workers use a single-threaded BLAS.
    """
    if errors not in ("raise", "return"):
        raise ValueError(f"errors must be 'raise' or 'return', not {errors!r}")
    if isinstance(batch_size, bool) or int(batch_size) != batch_size or batch_size < 1:
        raise ValueError(f"batch_size must be a positive whole number, not {batch_size!r}")
    problems = list(problems)
    starts = list(range(0, len(problems), int(batch_size)))
    batches = client.scatter([problems[k:k + batch_size] for k in starts], hash=False)
    futures = client.map(_solve_batch, batches, starts, pure=False)
    results = [result for batch in client.gather(futures) for result in batch]
    if errors == "raise":
        for result in results:
            if isinstance(result, Exception):
                raise result
    return results
