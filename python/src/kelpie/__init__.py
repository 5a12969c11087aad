"""kelpie: dense quadratic programmes with simple bounds.

Solves

    minimise  1/2 x'Hx + f'x   subject to   lower <= x <= upper

for a dense symmetric H (positive definite, semidefinite or indefinite),
with the same compiled core as kelpie's MATLAB and Octave interface.

>>> import numpy as np, kelpie
>>> A = np.array([[1., 2, 0], [0, 1, 1], [1, 0, 1], [2, 1, 1]])
>>> b = np.array([4., -1, 1, 3])
>>> result = kelpie.solve(A.T @ A, -A.T @ b, lower=0)   # non-negative least squares
>>> result.status == kelpie.Status.CONVERGED
True
"""
import enum
import os
from collections.abc import Iterable, Mapping
from typing import Any, List, Literal, NamedTuple, Optional, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _core

__all__ = ["Info", "LsqResult", "Result", "Status", "lsq", "solve", "solve_many", "__version__"]

#: The version of the package and of the compiled core (the library's ``VERSION``).
__version__: str = _core.version

Method = Literal["described", "accelerated"]
Problem = Union[Sequence[Any], Mapping[str, Any]]


class Status(enum.IntEnum):
    """How a solve ended; the same codes as the C function ``solve_box_qp``.

    Attributes
    ----------
    CONVERGED : 0
        ``x`` is a solution: every entry of the projected gradient of
        ``H @ x + f`` is at most 1e-9 of the size of the terms of its row,
        ``|f_i| + sum_j |H_ij x_j|``.
    ITERATION_LIMIT : 99
        ``x`` is not known to be a solution: the method ran out of steps or
        stopped making progress. ``x`` is the last iterate.
    UNBOUNDED : -3
        The objective is unbounded below on the box; ``x`` is the last
        finite iterate and the multipliers are zero.
    """

    CONVERGED = _core.CONVERGED
    ITERATION_LIMIT = _core.ITERATION_LIMIT
    UNBOUNDED = _core.UNBOUNDED


class Info(NamedTuple):
    """What a solve did.

    Attributes
    ----------
    passes : int
        Passes of the main loop (a gradient from scratch and a sweep each).
    full_sweeps : int
        Sweeps that visited every variable.
    newton_steps : int
        Newton phases.
    proximal_steps : int
        Proximal point steps (taken where a free block is singular, or where
        the method stopped short of a solution).
    first_order_residual : float
        The optimality test's value at ``x``; ``status`` is ``CONVERGED``
        exactly when it is at most 1e-9.
    message : str
        The status's reason in words.
    """

    passes: int
    full_sweeps: int
    newton_steps: int
    proximal_steps: int
    first_order_residual: float
    message: str


class Result(NamedTuple):
    """The outcome of one solve.

    Attributes
    ----------
    x : numpy.ndarray
        The solution (or last iterate), shape ``(n,)``.
    status : Status
        How the solve ended.
    lambda_lower, lambda_upper : numpy.ndarray
        Multipliers of the lower and upper bounds, shape ``(n,)``. A variable
        held at a bound carries the size of its gradient entry on one side;
        at a solution ``H @ x + f - lambda_lower + lambda_upper`` is zero.
    objective : float
        ``1/2 x'Hx + f'x`` at ``x``.
    info : Info
        Counts and the optimality test's value.
    """

    x: np.ndarray
    status: Status
    lambda_lower: np.ndarray
    lambda_upper: np.ndarray
    objective: float
    info: Info


def _newton_limit(max_newton_steps: Optional[int]) -> int:
    if max_newton_steps is None:
        return 0
    if isinstance(max_newton_steps, (bool, np.bool_)) or int(max_newton_steps) != max_newton_steps \
            or max_newton_steps < 1:
        raise ValueError(f"max_newton_steps must be a positive whole number or None, not {max_newton_steps!r}")
    return int(max_newton_steps)


def _result(solved: tuple) -> "Result":
    x, status, lambda_lower, lambda_upper, objective, info = solved
    return Result(x, Status(status), lambda_lower, lambda_upper, objective, Info(**info))


def solve(H: ArrayLike, f: ArrayLike, lower: Optional[ArrayLike] = None, upper: Optional[ArrayLike] = None,
          x0: Optional[ArrayLike] = None, *, method: Method = "described",
          max_newton_steps: Optional[int] = None) -> "Result":
    """Minimise ``1/2 x'Hx + f'x`` subject to ``lower <= x <= upper``.

    Parameters
    ----------
    H : array_like, shape (n, n)
        Real matrix, C or Fortran order (neither is copied when it already
        holds float64). A matrix that is not exactly symmetric is solved as
        ``(H + H.T) / 2``, which defines the same objective, as kelpie's MATLAB and
        Octave function does; ``H`` itself is not modified. A ``scipy.sparse`` matrix is
        refused with a ``TypeError``: kelpie solves dense problems, so pass
        ``H.toarray()`` where the dense matrix fits in memory.
    f : array_like, shape (n,) or (n, 1)
        Linear term.
    lower, upper : array_like or scalar, optional
        Bounds, shape ``(n,)`` or a scalar for every variable (``lower=0``
        means ``x >= 0``). ``None`` or ``-np.inf`` / ``np.inf`` leave a side
        unbounded.
    x0 : array_like or scalar, optional
        Starting point (finite), moved onto the box first; zero by default.
    method : {"described", "accelerated"}, optional
        ``"described"`` (default): each Newton step stops at the first bound
        it meets, as in the MATLAB and Octave interface by default.
        ``"accelerated"``: once Newton steps keep stopping at bounds, each is
        followed along the projected path ``clip(x + t d)`` with a
        sufficient-decrease rule, which can fix many bounds in one step, and
        on singular problems whole sets of bounds are first exchanged at once
        and the proximal steps may start from a larger weight that falls step
        by step; on ill-conditioned problems where neither settles the active
        set, an interior point method finds it (first, where ``H`` is a band,
        as on grid problems). It ends with the same optimality test. In
        both methods, where the free block is singular, ``H`` has low rank
        (at most ``0.4 n``) and every variable lies between two finite
        bounds, an interior point method whose steps cost a system of that
        rank brings ``x`` near the solution first.
    max_newton_steps : int, optional
        A limit on the Newton steps of the whole solve (``None``: 2n for each
        run of the main loop, as by default). Where it stops the solve short
        of a solution, ``status`` is ``ITERATION_LIMIT``.

    Returns
    -------
    Result
        ``x``, ``status``, ``lambda_lower``, ``lambda_upper``, ``objective``
        and ``info`` (counts and the optimality test's value).

    Raises
    ------
    TypeError
        An argument that is not an array of real numbers (complex, strings,
        objects), or a sparse ``H``.
    ValueError
        Wrong shapes (``H`` not square, ``f`` or a bound of the wrong
        length), NaN or infinity in ``H``, ``f`` or ``x0``, NaN in a bound,
        ``lower = +inf``, ``upper = -inf``, or ``lower > upper`` anywhere.
    MemoryError
        The solver's workspace (about ``8 n**2`` bytes) could not be allocated.

    Notes
    -----
    The solve releases the GIL; the core keeps no state, so several threads
    may solve at once (see :func:`solve_many`).
    """
    return _result(_core.solve(H, f, lower, upper, x0, method, _newton_limit(max_newton_steps)))


_ARGUMENTS = ("H", "f", "lower", "upper", "x0")


def _as_call(problem: Problem) -> tuple:
    """(H, f, lower, upper, x0, method, limit) of a tuple or mapping problem."""
    if isinstance(problem, Mapping):
        unknown = set(problem) - set(_ARGUMENTS) - {"method", "max_newton_steps"}
        if unknown:
            raise TypeError(f"unknown keys {sorted(unknown)}; a problem has the keys of kelpie.solve")
        if "H" not in problem or "f" not in problem:
            raise TypeError("a problem needs H and f")
        values = [problem.get(name) for name in _ARGUMENTS]
        method = problem.get("method", "described")
        limit = problem.get("max_newton_steps")
    else:
        values = list(problem)
        if not 2 <= len(values) <= 5:
            raise TypeError(f"a problem is (H, f[, lower[, upper[, x0]]]), not {len(values)} values")
        values += [None] * (5 - len(values))
        method, limit = "described", None
    if not isinstance(method, str):
        raise TypeError(f"method must be 'described' or 'accelerated', not {method!r}")
    return (*values, method, _newton_limit(limit))


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def _solve_many(problems: Iterable[Problem], threads: Optional[int], errors: str,
                first_index: int) -> List[Union["Result", Exception]]:
    """solve_many with problem numbers counted from first_index in messages."""
    if errors not in ("raise", "return"):
        raise ValueError(f"errors must be 'raise' or 'return', not {errors!r}")
    if threads is None:
        threads = _cores()
    if isinstance(threads, bool) or int(threads) != threads or threads < 1:
        raise ValueError(f"threads must be a positive whole number, not {threads!r}")
    calls: List[Any] = []
    for problem in problems:
        try:
            calls.append(_as_call(problem))
        except (TypeError, ValueError) as error:
            calls.append(error)
    batch = [call for call in calls if not isinstance(call, Exception)]
    solved = iter(_core.solve_batch(batch, min(int(threads), _cores())))
    results: List[Union[Result, Exception]] = []
    for index, call in enumerate(calls, start=first_index):
        outcome = call if isinstance(call, Exception) else next(solved)
        if isinstance(outcome, Exception):
            error = type(outcome)(f"problem {index}: {outcome}")
            if errors == "raise":
                raise error from outcome
            results.append(error)
        else:
            results.append(_result(outcome))
    return results


def solve_many(problems: Iterable[Problem], threads: Optional[int] = None, *,
               errors: Literal["raise", "return"] = "raise") -> List[Union["Result", Exception]]:
    """Solve many independent problems on threads, outside the GIL.

    Parameters
    ----------
    problems : iterable
        Each problem is a tuple ``(H, f[, lower[, upper[, x0]]])`` or a
        mapping with the keywords of :func:`solve` (``H``, ``f``, ``lower``,
        ``upper``, ``x0``, ``method``, ``max_newton_steps``).
    threads : int, optional
        Threads to solve on; by default, and at most, the cores this process
        may run on (more threads than cores only compete for them).
    errors : {"raise", "return"}, optional
        ``"raise"`` (default): a bad problem raises its ``TypeError``,
        ``ValueError`` or ``MemoryError``, with its index in the input in the
        message, and nothing is returned. ``"return"``: that exception takes
        the problem's place in the list and the others are solved.

    Returns
    -------
    list of Result (or of Result and exceptions, with ``errors="return"``)
        In the order of ``problems``, bit for bit what :func:`solve` gives
        for each one with a single-threaded BLAS.

    Notes
    -----
    The arguments are converted to arrays on the calling thread; the checks
    of their values and the solves run on threads of the compiled core with
    the GIL released. While they run, OpenBLAS is held to one thread (each
    solve is one thread's work) and set back to its count afterwards; other
    threads of the process that call OpenBLAS meanwhile get one thread too.
    """
    return _solve_many(problems, threads, errors, 0)


class LsqResult(NamedTuple):
    """The outcome of :func:`lsq`: the fields of :class:`Result`, then
    ``residual_norm``, the 2-norm of ``A @ x - b``."""

    x: np.ndarray
    status: Status
    lambda_lower: np.ndarray
    lambda_upper: np.ndarray
    objective: float
    info: Info
    residual_norm: float


def lsq(A: ArrayLike, b: ArrayLike, lower: Optional[ArrayLike] = None, upper: Optional[ArrayLike] = None,
        x0: Optional[ArrayLike] = None, *, method: Method = "described",
        max_newton_steps: Optional[int] = None) -> LsqResult:
    """Bounded linear least squares: minimise ``1/2 ||A x - b||^2`` subject to
    ``lower <= x <= upper``.

    ``H = A'A`` is formed with the BLAS's symmetric rank-k update (``dsyrk``,
    half the multiply-adds of ``A.T @ A``) and ``f = -A'b`` with ``dgemv``;
    the problem is then solved by :func:`solve`. A that is wider than tall
    (more unknowns than equations) gives a semidefinite H, which the solver
    handles.

    Parameters
    ----------
    A : array_like, shape (m, n)
        Real matrix, C or Fortran order (not copied when it holds float64).
    b : array_like, shape (m,) or (m, 1)
        Right-hand side.
    lower, upper, x0, method, max_newton_steps
        As for :func:`solve` (``lower=0`` is non-negative least squares).

    Returns
    -------
    LsqResult
        The fields of :class:`Result` for ``H`` and ``f`` (``objective`` is
        ``1/2 ||A x - b||^2 - 1/2 ||b||^2``) and ``residual_norm``.

    Raises
    ------
    TypeError, ValueError, MemoryError
        As for :func:`solve`, for ``A`` and ``b`` as well (a sparse ``A`` is
        refused: pass ``A.toarray()``).

    Examples
    --------
    >>> import numpy as np, kelpie
    >>> A = np.array([[1., 2, 0], [0, 1, 1], [1, 0, 1], [2, 1, 1]])
    >>> fit = kelpie.lsq(A, np.array([4., -1, 1, 3]), lower=0)
    >>> fit.status == kelpie.Status.CONVERGED
    True
    """
    H, f = _core.normal_equations(A, b)
    result = solve(H, f, lower, upper, x0, method=method, max_newton_steps=max_newton_steps)
    residual = np.asarray(A, dtype=float) @ result.x - np.asarray(b, dtype=float).reshape(-1)
    return LsqResult(*result, float(np.linalg.norm(residual)))
