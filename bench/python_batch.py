#!/usr/bin/python3
"""kelpie.solve_many against a plain loop of kelpie.solve, and the
least-squares front end against scipy, in the same run. bash bench/python.sh
runs it with OpenBLAS at its default thread count, as a user has it.

Prints, for each batch, the loop's time over solve_many's (the speed-up)
and threads=4 over threads=2; and kelpie.lsq's time for the whole call
(forming A'A included) against scipy's nnls and lsq_linear.
"""
import time

import numpy as np
from scipy.optimize import lsq_linear, nnls

import kelpie


def best_time(call, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def batch(count, n, seed):
    rng = np.random.default_rng(seed)
    problems = []
    for _ in range(count):
        A = rng.standard_normal((n + 10, n))
        problems.append((A.T @ A, rng.standard_normal(n), -np.ones(n), np.ones(n)))
    return problems


def main():
    print("solve_many against a loop (best of 5, seconds)")
    print(f"{'batch':>16} {'loop':>8} {'threads=2':>10} {'threads=4':>10} {'loop/2':>7} {'4/2':>6}")
    for count, n in [(200, 100), (40, 400), (400, 30)]:
        problems = batch(count, n, count + n)
        loop = best_time(lambda: [kelpie.solve(*p) for p in problems])
        two = best_time(lambda: kelpie.solve_many(problems, threads=2))
        four = best_time(lambda: kelpie.solve_many(problems, threads=4))
        print(f"{count:>6} of n={n:<5} {loop:8.4f} {two:10.4f} {four:10.4f} {loop / two:7.2f} {four / two:6.2f}")

    print("\nbounded least squares, the whole call (best of 3, seconds)")
    print(f"{'A':>12} {'kelpie.lsq':>11} {'A.T@A+solve':>12} {'nnls':>8} {'lsq_linear':>11}")
    rng = np.random.default_rng(1)
    for m, n in [(5000, 2000), (2000, 500), (500, 1000)]:
        A, b = rng.standard_normal((m, n)), rng.standard_normal(m)
        ours = best_time(lambda: kelpie.lsq(A, b, lower=0), 3)
        formed = best_time(lambda: kelpie.solve(A.T @ A, -A.T @ b, lower=0), 3)
        reference = best_time(lambda: nnls(A, b, maxiter=50 * n), 1) if n <= 1000 else float("nan")
        bvls = best_time(lambda: lsq_linear(A, b, bounds=(0, np.inf), method="bvls"), 1) if n <= 500 else float("nan")
        fit = kelpie.lsq(A, b, lower=0)
        print(f"{m:>5}x{n:<6} {ours:11.3f} {formed:12.3f} {reference:8.3f} {bvls:11.3f}   "
              f"status {fit.status.name}, residual {fit.residual_norm:.6g}")


if __name__ == "__main__":
    main()
