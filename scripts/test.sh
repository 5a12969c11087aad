#!/usr/bin/env bash
# Runs every test, installing what it needs first. Each stage runs even when
# an earlier one failed; the run ends with one line over the stages,
# "stages: N passed, N failed[, N skipped]", the reason for each skip, and a
# non-zero exit status if any stage failed. The stages:
#  1. the release build, then CTest: the C++ unit and property tests, the
#     installed C library and its packages, and the Octave tests of the MEX
#     file (end to end, 100,000 randomised calls, out of memory, the package);
#  2. the Python package, built offline, and its pytest tests; its sdist,
#     built into a wheel away from the repository;
#  3. the C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#  4. the libFuzzer target for 60 s after replaying its stored inputs;
#  5. valgrind memcheck over the C++ tests, and over an Octave session that
#     runs the end-to-end tests with kelpie.mex loaded.
set -uo pipefail
cd "$(dirname "$0")/.."
export OPENBLAS_NUM_THREADS=1
jobs=$(nproc)
skip_code=77  # a stage that could not run here exits with this
summary=()
passed=0 failed=0 skipped=0
notes=$(mktemp)
trap 'rm -f "$notes"' EXIT

# Runs "$@" as one stage in a subshell with errexit, and records its outcome.
stage() {
  local name=$1
  shift
  echo
  echo "== $name"
  (set -e; "$@")
  local code=$?
  if [ "$code" -eq 0 ]; then
    passed=$((passed + 1)); summary+=("passed   $name")
  elif [ "$code" -eq "$skip_code" ]; then
    skipped=$((skipped + 1)); summary+=("skipped  $name: $(tail -n 1 "$notes")")
  else
    failed=$((failed + 1)); summary+=("FAILED   $name (exit $code)")
  fi
}

release_tests() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELPIE_BUILD_MEX=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
}

python_tests() {
  rm -rf build/python-site
  /usr/bin/python3 -m pip install -q --no-build-isolation --no-deps --target build/python-site ./python 2>&1 |
    { grep -v "Running pip as the 'root' user" || true; }
  PYTHONPATH="$PWD/build/python-site" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
  bash tests/python_sdist.sh .
}

sanitizer_tests() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKELPIE_SANITIZE=ON -DKELPIE_BUILD_MEX=OFF >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

fuzzing() {
  bash fuzz/run.sh 60
}

# The two n = 700 solves of the one-piece factor test, and the n = 2000 solve
# of the long-sweep test, take minutes under valgrind; the sanitizer stage
# runs them, and the factor's and the sweep's own tests run here.
valgrind_cxx() {
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect -q \
    build/tests/kelpie_tests --gtest_filter='-OutOfMemory.*:SingularProblems.AcceleratedFactorsBuiltInOnePieceReachTheSolution:SingularProblems.ALongSweepOnASymmetricHIsNoFailure' \
    --gtest_brief=1
}

# Some processors hide an instruction (rdtscp) that a library Octave loads at
# start-up executes; valgrind then stops Octave before kelpie is loaded. That
# is a skip, with the reason; any other failure fails the stage.
valgrind_octave() {
  if valgrind --leak-check=full --keep-debuginfo=yes --num-callers=30 --log-file=build/valgrind-octave.log \
    octave-cli --no-gui --norc --no-history \
    --eval "addpath('$PWD/build/matlab'); addpath('$PWD/tests/octave'); exit(kelpie_test_all())"; then
    /usr/bin/python3 scripts/valgrind_kelpie_records.py build/valgrind-octave.log
  elif grep -q "valgrind: Unrecognised instruction" build/valgrind-octave.log &&
    ! grep -qE "^==[0-9]+== +(at|by) .*kelpie" build/valgrind-octave.log; then
    echo "valgrind cannot run Octave on this processor (an instruction in a system library at start-up;" \
      "see build/valgrind-octave.log)" | tee -a "$notes"
    exit "$skip_code"
  else
    exit 1
  fi
}

echo "== Debian packages"
if ! KELPIE_WITH_TEST_TOOLS=1 bash scripts/install-deps.sh; then
  echo "stages: 0 passed, 1 failed (the Debian packages could not be installed)"
  exit 1
fi
stage "release build and CTest (C++, C library, Octave)" release_tests
stage "Python package and pytest" python_tests
stage "AddressSanitizer + UndefinedBehaviorSanitizer: C++ tests" sanitizer_tests
stage "libFuzzer: solve_box_qp" fuzzing
stage "valgrind memcheck: C++ tests" valgrind_cxx
stage "valgrind memcheck: Octave session with kelpie.mex" valgrind_octave

echo
echo "== Summary"
printf '  %s\n' "${summary[@]}"
echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
