#!/usr/bin/env bash
# Station start-up against a bare Qt window, run in pairs so that both see the
# same load on the machine:
#
#   bench/station/startup_pair.sh [-n RUNS] DEMO.db [-- ARGS...]
#
# Each round runs bench_startup (its process ends at the first painted window
# with its database open) and bench_bare_window (a label, ending at its first
# paint), in turn first, and prints the median wall time and the median
# processor time (user + sys) of each and their ratio. STARTUP and BARE name
# other builds of the two programs (e.g. an older bench_startup to compare
# with; one that closes its window before it ends is timed with its close).
# ARGS after "--" go to both: Qt's own options (-platform offscreen), and
# --close, which has bench_startup close the window and let the desk go
# before it ends; without a platform the programs open on $DISPLAY.
# BARE_ARGS go to the bare program alone (e.g. "--size 796x808": a window as
# large as the station's first frame).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=21
if [[ ${1:-} == -n ]]; then
    runs=$2
    shift 2
fi
db=${1:?usage: startup_pair.sh [-n RUNS] DEMO.db [-- ARGS...]}
shift
[[ ${1:-} == -- ]] && shift
qtArgs=("$@")

build=${BUILD_DIR:-$here/../../build}
startup=${STARTUP:-$build/bench/bench_startup}
bare=${BARE:-$build/bench/bench_bare_window}
for program in "$startup" "$bare"; do
    [[ -x $program ]] || { echo "startup_pair.sh: $program is not built" >&2; exit 2; }
done
[[ -f $db ]] || { echo "startup_pair.sh: no database $db (build/bin/pickup-demo-data $db --force)" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The station's settings and shared folder, made by the first (unmeasured)
# run and kept, as a desk's are: writing them is no part of a start-up.
station=("$startup" "$db" --settings "$out/desk")
read -r -a bareArgs <<<"${BARE_ARGS:-}"
bareRun=("$bare" "${bareArgs[@]}")

# One run: "wall cpu" in seconds appended to the file; a run that fails is
# told and left out, with its pair.
failed=0
timed() {
    local file=$1
    shift
    local TIMEFORMAT='%3R %3U %3S'
    local took
    if ! took=$({ time "$@" >/dev/null 2>"$out/stderr"; } 2>&1); then
        echo "startup_pair.sh: $1 failed (left out):" >&2
        tail -n 3 "$out/stderr" >&2
        failed=$((failed + 1))
        return 1
    fi
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$took" >>"$file"
}

# Both once, unmeasured: the first run of either pays for a cold file cache.
timed /dev/null "${station[@]}" "${qtArgs[@]}" || true
timed /dev/null "${bareRun[@]}" "${qtArgs[@]}" || true
failed=0

for ((i = 0; i < runs; ++i)); do
    if ((i % 2 == 0)); then
        timed "$out/s" "${station[@]}" "${qtArgs[@]}" && timed "$out/b" "${bareRun[@]}" "${qtArgs[@]}" || true
    else
        timed "$out/b" "${bareRun[@]}" "${qtArgs[@]}" && timed "$out/s" "${station[@]}" "${qtArgs[@]}" || true
    fi
    # Only whole pairs count.
    if [[ -s $out/s && -s $out/b ]] && (($(wc -l <"$out/s") == $(wc -l <"$out/b"))); then
        cat "$out/s" >>"$out/station"
        cat "$out/b" >>"$out/bare"
    fi
    rm -f "$out/s" "$out/b"
done
[[ -s $out/station ]] || { echo "startup_pair.sh: no pair ran" >&2; exit 1; }

median() { # column of a file
    cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
sw=$(median "$out/station" 1); sc=$(median "$out/station" 2)
bw=$(median "$out/bare" 1); bc=$(median "$out/bare" 2)
# The median of the rounds' own ratios too: it cancels load that changes
# between rounds.
paste -d' ' "$out/station" "$out/bare" | awk '{ print $1 / $3 }' | sort -n >"$out/ratios"
pr=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' "$out/ratios")

printf 'runs: %d pairs, %d run(s) failed (%s against %s)\n' "$(wc -l <"$out/station")" "$failed" "$startup" "$bare"
printf '%-13s %10s %10s\n' "" "wall (ms)" "cpu (ms)"
awk -v sw="$sw" -v sc="$sc" -v bw="$bw" -v bc="$bc" -v pr="$pr" 'BEGIN {
    printf "%-13s %10.0f %10.0f\n", "station", sw * 1000, sc * 1000
    printf "%-13s %10.0f %10.0f\n", "bare window", bw * 1000, bc * 1000
    printf "%-13s %10.2f %10.2f\n", "ratio", sw / bw, sc / bc
    printf "median of the pairs'"'"' wall ratios: %.2f\n", pr
}'
