#!/usr/bin/python3
"""Solves the problems bench/singular_families wrote with the strongest peers
we have, set up as their own users set them up, and prints them beside
kelpie's lines from the same run:

    ip_reference.py FOLDER KELPIE_LINES [PEERS_FOLDER]

- cvxopt's interior-point QP solver at tolerance 1e-12, the bounds as a
  sparse G (as cvxopt's users pass them: a dense G makes it form G'W^-2G by
  dense products, 3-8 times slower);
- PIQP (dense, proximal interior point) and ProxQP (dense, box constraints)
  at tolerance 1e-10, through time_peers.py of PEERS_FOLDER (default
  ../shared/peers beside the repository), where it exists.

Times are medians of 3 solves (one solve over 0.5 s for cvxopt, over 3 s for
the peers). "best/A" is the fastest peer's time over the accelerated
method's; "gap" is kelpie's objective minus the best objective of the peers
that converged, relative to max(1, |objective|)."""
import glob
import importlib.util
import os
import sys
import time

import numpy as np
from cvxopt import matrix, solvers, spmatrix


def read(path):
    with open(path, "rb") as f:
        n = int(np.fromfile(f, dtype=np.int32, count=1)[0])
        H = np.fromfile(f, dtype=np.float64, count=n * n).reshape((n, n), order="F")
        f_, lower, upper = (np.fromfile(f, dtype=np.float64, count=n) for _ in range(3))
    return H, f_, lower, upper


def solve_cvxopt(H, f, lower, upper):
    n = len(f)
    values, rows, cols, h = [], [], [], []
    for bound, sign in ((lower, -1.0), (upper, 1.0)):
        for i in np.flatnonzero(np.isfinite(bound)):
            values.append(sign)
            rows.append(len(h))
            cols.append(int(i))
            h.append(sign * bound[i])
    G = spmatrix(values, rows, cols, (len(h), n))
    solvers.options.update(show_progress=False, abstol=1e-12, reltol=1e-12, feastol=1e-12, maxiters=200)
    times = []
    for _ in range(3):
        start = time.perf_counter()
        result = solvers.qp(matrix(H), matrix(f), G, matrix(h, tc="d"))
        times.append(time.perf_counter() - start)
        if times[-1] > 0.5:
            break
    x = np.array(result["x"]).ravel()
    return result["status"], 0.5 * x @ H @ x + f @ x, sorted(times)[len(times) // 2]


def load_peers(folder):
    script = os.path.join(folder, "time_peers.py")
    if not os.path.isfile(script):
        return None
    found = importlib.util.spec_from_file_location("time_peers", script)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def solve_peers(peers, H, f, lower, upper):
    """{name: (status, seconds, objective)} for PIQP and ProxQP."""
    if peers is None:
        return {}
    if not peers.convex(H):
        return {name: ("nonconvex", float("nan"), float("nan")) for name in peers.SOLVERS}
    problem = (np.asfortranarray(H), np.ascontiguousarray(H), f, lower, upper)
    out = {}
    for name, run in peers.SOLVERS.items():
        try:
            status, seconds, _, x = peers.timed(run, problem)
            out[name] = (status, seconds, 0.5 * x @ H @ x + f @ x)
        except Exception as error:  # a failing peer must not stop the others
            out[name] = (f"error:{type(error).__name__}", float("nan"), float("nan"))
    return out


def main(folder, kelpie_lines, peers_folder):
    peers = load_peers(peers_folder)
    paths = sorted(glob.glob(os.path.join(folder, "problem*.bin")),
                   key=lambda p: int(os.path.basename(p)[7:-4]))
    with open(kelpie_lines) as f:
        lines = f.read().splitlines()
    if peers is None:
        print(f"(no peers at {peers_folder}: cvxopt only)")
    head = f"{'result':>6} {'residual':>9} {'s':>8} {'passes':>6} {'prox':>4} | "
    print(f"{'':24} {'described':^38} | {'accelerated':^38} | {'':5} | "
          f"{'cvxopt':>8} {'piqp':>8} {'proxqp':>8} | {'best/A':>6} {'gap':>8}")
    print(f"{'family':18} {'n':>5} " + head * 2 + f"{'A/D':>5} | {'s':>8} {'s':>8} {'s':>8} |")
    for path, line in zip(paths, lines):
        name, rest = line[:18].strip(), line[18:].split()
        H, f, lower, upper = read(path)
        try:
            ip_status, ip_objective, ip_seconds = solve_cvxopt(H, f, lower, upper)
        except ValueError:  # a nonconvex H: no interior-point reference
            ip_status, ip_objective, ip_seconds = "refused", float("nan"), float("nan")
        others = solve_peers(peers, H, f, lower, upper)
        text = f"{name:18} {rest[0]:>5} "
        seconds, objectives = [], []
        for k in (1, 13):  # the fields of the described, then the accelerated run
            result, residual, objective, s = rest[k + 1], rest[k + 3], float(rest[k + 5]), float(rest[k + 6])
            passes, proximal = rest[k + 9], rest[k + 11]
            seconds.append(s)
            objectives.append(objective)
            text += f"{result:>6} {residual:>9} {s:8.3g} {passes:>6} {proximal:>4} | "
        text += f"{seconds[1] / max(seconds[0], 1e-12):5.2f} | "
        peer_times = {"cvxopt": (ip_status, ip_seconds, ip_objective), **others}
        for peer in ("cvxopt", "piqp", "proxqp"):
            status, s, _ = peer_times.get(peer, ("-", float("nan"), float("nan")))
            text += f"{s:8.3g}" + ("*" if status not in ("optimal", "solved", "-") else " ")
        converged = [v for v in peer_times.values() if v[0] in ("optimal", "solved")]
        if converged:
            best_time = min(v[1] for v in converged)
            best_objective = min(v[2] for v in converged)
            gap = (objectives[1] - best_objective) / max(1.0, abs(best_objective))
            text += f"| {best_time / max(seconds[1], 1e-12):6.2f} {gap:8.1e}"
        else:
            text += f"| {'-':>6} {'-':>8}"
        print(text, flush=True)
    print("(* a peer that did not report success; best/A and gap use only the peers that did)")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    default_peers = os.path.join(here, "..", "..", "shared", "peers")
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else default_peers)
