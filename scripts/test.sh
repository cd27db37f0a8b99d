#!/usr/bin/env bash
# Sets everything up, then runs every test suite:
#   C++ (GoogleTest through ctest), normal build and AddressSanitizer + UndefinedBehaviorSanitizer build;
#   the shell import check (Node); front end (Vitest); bridge scripts (Python unittest); browser end-to-end (playwright-core + Chromium).
# Ends with one line "N passed, N failed" over all suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
started=$SECONDS
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# stage NAME: prints a section heading with the time spent so far.
stage() { echo "== $1 (at $((SECONDS - started)) s)"; }

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

total_pass=0
total_fail=0
status=0
logdir=$(mktemp -d)

# ctest_counts LOG: adds the counts of one ctest run to the totals.
ctest_counts() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    local failed all
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_pass=$((total_pass + all - failed))
    total_fail=$((total_fail + failed))
  fi
}

stage "C++ tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$logdir/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
ctest_counts "$logdir/ctest.log"

stage "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNEROVIX_SANITIZE=ON \
  -DNEROVIX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" > /dev/null && cmake --build build-asan || status=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900) 2>&1 | tee "$logdir/ctest-asan.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
ctest_counts "$logdir/ctest-asan.log"

stage "Shell import check"
# The front end's shell imports no workbench and its files import each other without a circle:
# the check's own cases, then the check over web/src/shell (one more passed or failed).
node --test --test-reporter=tap scripts/check-shell-imports.test.mjs > "$logdir/shellcheck.log" 2>&1 || status=1
sp=$(grep -E '^# pass [0-9]+' "$logdir/shellcheck.log" | sed -E 's/# pass //')
sf=$(grep -E '^# fail [0-9]+' "$logdir/shellcheck.log" | sed -E 's/# fail //')
[ -n "$sp" ] || sf=$((${sf:-0} + 1))
grep -E '^ *not ok' "$logdir/shellcheck.log" || true
echo "shell import check cases: ${sp:-0} passed, ${sf:-0} failed"
total_pass=$((total_pass + ${sp:-0})); total_fail=$((total_fail + ${sf:-0}))
if node scripts/check-shell-imports.mjs; then
  total_pass=$((total_pass + 1))
else
  total_fail=$((total_fail + 1)); status=1
fi

stage "Front-end tests"
(cd web && npx vitest run --reporter=default --reporter=json --outputFile="$logdir/vitest.json") || status=1
if [ -f "$logdir/vitest.json" ]; then
  read -r vp vf < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests)' "$logdir/vitest.json")
  echo "vitest: $vp passed, $vf failed"
  total_pass=$((total_pass + vp)); total_fail=$((total_fail + vf))
else
  total_fail=$((total_fail + 1))
fi

if [ -d resources/tests ]; then
  stage "Bridge script tests"
  /usr/bin/python3 -m unittest discover -s resources/tests -t resources -v 2>&1 | tee "$logdir/py.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  pr=$(grep -E '^Ran [0-9]+ test' "$logdir/py.log" | sed -E 's/Ran ([0-9]+).*/\1/')
  pf=$(grep -E '^FAILED \(' "$logdir/py.log" | grep -oE '(failures|errors)=[0-9]+' | cut -d= -f2 | awk '{s+=$1} END {print s+0}')
  total_pass=$((total_pass + ${pr:-0} - ${pf:-0})); total_fail=$((total_fail + ${pf:-0}))
fi

if [ -f web/e2e/run.mjs ]; then
  stage "Browser end-to-end tests"
  (cd web && node e2e/run.mjs) 2>&1 | tee "$logdir/e2e.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$logdir/e2e.log" | tail -n 1)
  if [ -n "$line" ]; then
    total_pass=$((total_pass + $(sed -E 's/e2e: ([0-9]+) passed.*/\1/' <<<"$line")))
    total_fail=$((total_fail + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  else
    total_fail=$((total_fail + 1))
  fi
fi

rm -rf "$logdir"
stage "done"
[ "$total_fail" -eq 0 ] || status=1
echo "all: $total_pass passed, $total_fail failed"
exit $status
