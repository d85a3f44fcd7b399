#!/usr/bin/env bash
# The whole test suite. With --asan the suite is built and run under
# AddressSanitizer and UndefinedBehaviorSanitizer instead; with --tsan the
# threaded suites (db, pickup, offline, TDS) are built and run under
# ThreadSanitizer, and any race it reports fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
for arg in "$@"; do
  case "$arg" in
    --asan) preset=asan ;;
    --tsan) preset=tsan ;;
    *) echo "usage: scripts/test.sh [--asan|--tsan]" >&2; exit 2 ;;
  esac
done
bash scripts/build.sh "$preset"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
if [[ $preset == tsan ]]; then
  # Reports go to files: a test that ends with _exit (a driver left on a
  # frozen link) would not turn them into a failing exit code.
  rm -rf build-tsan/tsan && mkdir -p build-tsan/tsan
  status=0
  ctest --preset tsan -j2 || status=$?
  if compgen -G 'build-tsan/tsan/report.*' >/dev/null; then
    cat build-tsan/tsan/report.*
    exit 1
  fi
  exit "$status"
fi
ctest --preset "$preset" -j2
bash fuzz/check.sh   # the fuzz targets still build and run
