#!/usr/bin/env bash
# Runs the end-to-end desk scenarios and stores their verdict screens, 800 px
# wide, in docs/screenshots/. Usage: tests/e2e/update-screenshots.sh [BUILD_DIR]
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
python3 "$source_dir/tests/e2e/station_e2e.py" --build-dir "$build_dir" \
  --work-dir "$build_dir/tests/e2e/station-screenshots" --screenshots "$source_dir/docs/screenshots"
python3 "$source_dir/tests/e2e/station_faults_e2e.py" --build-dir "$build_dir" \
  --work-dir "$build_dir/tests/e2e/faults-screenshots" --screenshots "$source_dir/docs/screenshots"
exec python3 "$source_dir/tests/e2e/station_offline_e2e.py" --build-dir "$build_dir" \
  --work-dir "$build_dir/tests/e2e/offline-screenshots" --screenshots "$source_dir/docs/screenshots"
