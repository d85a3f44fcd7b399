#!/usr/bin/env bash
# The whole test suite. With --asan the suite is built and run under
# AddressSanitizer and UndefinedBehaviorSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
for arg in "$@"; do
  case "$arg" in
    --asan) preset=asan ;;
    *) echo "usage: scripts/test.sh [--asan]" >&2; exit 2 ;;
  esac
done
bash scripts/build.sh "$preset"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
ctest --preset "$preset" -j2
bash fuzz/check.sh   # the fuzz targets still build and run
