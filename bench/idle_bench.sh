#!/usr/bin/env bash
# The menus' idle cost: tarnwick left in its main menu (headless, a PS2 card in
# port 0) for 10 seconds, its processor time beside one core's, against the
# budget of 5%. Usage: bench/idle_bench.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
program="$build/bin/tarnwick"
[ -x "$program" ] || { echo "idle_bench: $program is missing: build first (./setup $build)" >&2; exit 2; }

settle_seconds=3
measure_seconds=10
budget_percent=5
ticks_per_second=$(getconf CLK_TCK)

work="$(mktemp -d)"
pid=""
# The program ends by the SIGINT it is sent: its status is not the bench's.
cleanup() {
    if [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null; then
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/hdd/__common" "$work/usb" "$work/host"
head -c $((16384 * 528)) /dev/zero | tr '\0' '\377' > "$work/card.ps2"

# User and system time of the process so far, in clock ticks.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

TARNWICK_DISPLAY=headless TARNWICK_PORT0="$work/card.ps2" TARNWICK_PORT1="" \
TARNWICK_HDD="$work/hdd" TARNWICK_USB="$work/usb" TARNWICK_HOST="$work/host" TARNWICK_PAD="" \
    "$program" > "$work/out.log" 2>&1 &
pid=$!
sleep "$settle_seconds"
grep -q '^doMainMenu()$' "$work/out.log" || { echo "idle_bench: no main menu" >&2; exit 1; }
start=$(cpu_ticks "$pid")
sleep "$measure_seconds"
end=$(cpu_ticks "$pid")

percent=$(awk -v t=$((end - start)) -v hz="$ticks_per_second" -v s="$measure_seconds" \
    'BEGIN { printf "%.1f", 100 * t / hz / s }')
verdict=$(awk -v p="$percent" -v b="$budget_percent" 'BEGIN { print (p < b) ? "within" : "over" }')
echo "main menu, idle for ${measure_seconds} s: ${percent}% of one core (${verdict} the ${budget_percent}% budget)"
