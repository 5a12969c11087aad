#!/usr/bin/env bash
# kelpie.solve_many against a loop, and kelpie.lsq against scipy, with
# OpenBLAS at its default thread count: bash bench/python_batch.sh
set -euo pipefail
cd "$(dirname "$0")/.."
KELPIE_WITH_TEST_TOOLS=1 bash scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m pip install -q --no-build-isolation --no-deps --target "$work/site" ./python 2>&1 |
  grep -v "Running pip as the 'root' user" || true
source bench/openblas_core.sh
unset OPENBLAS_NUM_THREADS
PYTHONPATH="$work/site" /usr/bin/python3 bench/python_batch.py
