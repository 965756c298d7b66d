#!/usr/bin/env bash
# Times the whole tarnwick_cmd process for a quick and a full format, an image
# and a restore of 8 MB and 128 MB PS2 card files, beside the time to copy the
# card file once. Usage: bench/cmd_bench.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmd="$build/bin/tarnwick_cmd"
[ -x "$cmd" ] || { echo "cmd_bench: $cmd is missing: build first (./setup $build)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/hdd/__common" "$work/usb" "$work/host"

export TARNWICK_DISPLAY=headless TARNWICK_PORT1="" \
       TARNWICK_HDD="$work/hdd" TARNWICK_USB="$work/usb" TARNWICK_HOST="$work/host"

page_bytes=528   # 512 data bytes and 16 spare bytes
pages_per_mb=2048

# A blank PS2 card file of the given size in MB: every byte erased (0xFF).
blank_card() {
    head -c $(($1 * pages_per_mb * page_bytes)) /dev/zero | tr '\0' '\377' > "$2"
}

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > "$work/last.log" 2>&1 || { echo "cmd_bench: failed: $*" >&2; tail -n 5 "$work/last.log" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%8.2f", b - a }'
}

printf '%-8s %10s %10s %10s %10s %10s\n' "card" "copy" "quick" "full" "image" "restore"
for mb in 8 128; do
    card="$work/card$mb.ps2"
    blank_card "$mb" "$card"
    export TARNWICK_PORT0="$card"
    copy=$(seconds cp "$card" "$work/copy.ps2")
    rm -f "$work/copy.ps2"
    quick=$(seconds "$cmd" -fformat)
    full=$(seconds "$cmd" -nformat)
    image=$(seconds "$cmd" "-make_img=mass0:card$mb.bin")
    restore=$(seconds "$cmd" "-restore_img=mass0:card$mb.bin")
    printf '%-8s %10s %10s %10s %10s %10s\n' "${mb} MB" "$copy" "$quick" "$full" "$image" "$restore"
done
