#!/usr/bin/env bash
# Builds the fuzz targets (clang, the "fuzz" preset) and gives each a short
# run over its checked-in corpus, so that a change that breaks a harness is
# seen on the next test run rather than on the next fuzzing session.
# New inputs go to a scratch folder: the corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# About 20 seconds: long enough to walk the corpus and mutate a little.
build-fuzz/fuzz/values/values_sql_fuzz -max_total_time=20 -print_final_stats=1 \
  "$scratch" fuzz/values/corpus 2>&1 | tail -n 12
