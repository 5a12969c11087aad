#!/usr/bin/env bash
# The Python sdist builds away from the repository: made with Debian's
# python3-build, unpacked in a scratch folder, turned into a wheel by pip
# (offline), installed, and used: version, a solve, a least-squares fit, and
# the typing files.
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 -m build --sdist --no-isolation --outdir "$scratch/dist" "$source_dir/python" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
# Building the sdist leaves nothing behind in the source tree.
[ ! -e "$source_dir/python/solver" ] && [ ! -e "$source_dir/python/gateway" ] ||
  { echo "FAIL: the sdist build copied the solver's sources into python/"; exit 1; }
cd "$scratch"
tar xzf dist/kelpie-*.tar.gz
/usr/bin/python3 -m pip wheel -q --no-build-isolation --no-deps -w wheels ./kelpie-*/ 2>&1 |
  { grep -v "Running pip as the 'root' user" || true; }
/usr/bin/python3 -m pip install -q --no-deps --target site wheels/kelpie-*.whl 2>&1 |
  { grep -v "Running pip as the 'root' user" || true; }
PYTHONPATH="$scratch/site" /usr/bin/python3 - "$(tr -d '[:space:]' <"$source_dir/VERSION")" <<'PY'
import pathlib
import sys

import numpy as np

import kelpie

assert pathlib.Path(kelpie.__file__).is_relative_to(pathlib.Path.cwd()), kelpie.__file__
assert kelpie.__version__ == sys.argv[1], kelpie.__version__
package = pathlib.Path(kelpie.__file__).parent
assert (package / "py.typed").is_file() and (package / "_core.pyi").is_file()
A = np.array([[1., 2, 0], [0, 1, 1], [1, 0, 1], [2, 1, 1]])
b = np.array([4., -1, 1, 3])
fit = kelpie.lsq(A, b, lower=0)
assert fit.status == kelpie.Status.CONVERGED and np.allclose(fit.x, [1.3, 0.8, 0.0], atol=1e-12), fit
print(f"sdist -> wheel -> kelpie {kelpie.__version__}: solved, x = {fit.x}")
PY
