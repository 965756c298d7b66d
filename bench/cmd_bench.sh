#!/usr/bin/env bash
# Times every command of tarnwick_cmd as a whole process beside a copy of the
# card file, on 8 MB and 128 MB PS2 card files (blank, and holding random data)
# and on a PSX card file holding random data. For each command: the median of
# several runs, the median of `cp` of the card file to a new file (the
# destination removed first), their ratio, the median processor time (user
# and system) of the command and its peak resident memory; then a run without
# a command beside /bin/true.
#
# With --compare REF, every command also runs once with REF's tarnwick_cmd on
# the same card, and the card files, images and info files the two leave are
# compared byte for byte. REF is a build directory, or a git revision that is
# built in a temporary folder (e.g. --compare main~3).
#
# Usage: bench/cmd_bench.sh [--runs N] [--compare REF] [build-dir]   (default: build, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
compare=""
build=build
while (($#)); do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --compare) compare="$2"; shift 2 ;;
    -*) echo "cmd_bench: unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
    esac
done
cmd="$build/bin/tarnwick_cmd"
[ -x "$cmd" ] || { echo "cmd_bench: $cmd is missing: build first (./setup $build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "cmd_bench: /usr/bin/time (Debian package time) is missing" >&2; exit 2; }

work="$(mktemp -d)"
reference_source=""
cleanup() {
    if [ -n "$reference_source" ]; then git worktree remove --force "$reference_source" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

page_bytes=528      # 512 data bytes and 16 spare bytes
pages_per_mb=2048
psx_bytes=131072

export TARNWICK_DISPLAY=headless TARNWICK_PORT1=""

# The settings of one side (new or ref): its own hard disk, USB device and host.
use_side() {
    mkdir -p "$work/$1/hdd/__common" "$work/$1/usb" "$work/$1/host"
    export TARNWICK_HDD="$work/$1/hdd" TARNWICK_USB="$work/$1/usb" TARNWICK_HOST="$work/$1/host"
}

# make_master NAME: writes the card file NAME: blank or random, a PS2 card of
# the MB its name holds, or a PSX card.
make_master() {
    local name="$1" file="$work/masters/$1" base="${1%%.*}"
    local mb="${base//[!0-9]/}"
    local bytes=$((10#${mb:-0} * pages_per_mb * page_bytes))
    case "$name" in
    blank*.ps2) head -c "$bytes" /dev/zero | tr '\0' '\377' > "$file" ;;
    random*.ps2) head -c "$bytes" /dev/urandom > "$file" ;;
    random*.mcr) head -c $psx_bytes /dev/urandom > "$file" ;;
    esac
}

image_of() { # the image path on the USB device for a card name
    case "$1" in *.mcr) echo "${1%.*}.img.mcr" ;; *) echo "${1%.*}.bin" ;; esac
}

# The command-line arguments of a command for a card.
args_of() {
    case "$1" in
    quick) echo "-fformat" ;;
    full) echo "-nformat" ;;
    unformat) echo "-unformat" ;;
    image) echo "-make_img=mass0:$(image_of "$2")" ;;
    restore) echo "-restore_img=mass0:$(image_of "$2")" ;;
    esac
}

# Runs a program, failing the benchmark when it fails; the wall time in
# microseconds goes to $elapsed, the processor time (user and system, which the
# machine's load changes less) to $cpu.
elapsed=0
cpu=0
timed() {
    local start end user system TIMEFORMAT='%3U %3S'
    start=$EPOCHREALTIME
    { time "$@" > "$work/last.log" 2>&1; } 2> "$work/cpu" ||
        { echo "cmd_bench: failed: $*" >&2; tail -n 5 "$work/last.log" >&2; exit 1; }
    end=$EPOCHREALTIME
    elapsed=$(( (${end/./} - ${start/./}) ))
    read -r user system < "$work/cpu"
    cpu=$(( 10#${user/./} * 1000 + 10#${system/./} * 1000 ))
}

# The peak resident memory of one run, in KiB, to $peak.
peak=0
measure_peak() {
    /usr/bin/time -f %M -o "$work/peak" "$@" > "$work/last.log" 2>&1 ||
        { echo "cmd_bench: failed: $*" >&2; tail -n 5 "$work/last.log" >&2; exit 1; }
    peak=$(tail -n 1 "$work/peak")
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

# copy_median MASTER: the median wall time of a copy of the card file to a
# new file, to $copy.
copy=0
copy_median() {
    local master="$1" i times=()
    for ((i = 0; i < runs; i++)); do
        rm -f "$work/copy"
        timed cp "$master" "$work/copy"
        times+=("$elapsed")
    done
    rm -f "$work/copy"
    copy=$(printf '%s\n' "${times[@]}" | median)
}

# fresh_start CARD COMMAND: a fresh copy of the card; like the copy, a
# make-image writes a new file: the image a run before left is removed first,
# so that no truncation is timed.
fresh_start() {
    cp "$work/masters/$1" "$work/new/$1"
    if [ "$2" = image ]; then
        local image
        image=$(image_of "$1")
        rm -f "$work/new/usb/$image" "$work/new/usb/${image%.bin}.mci"
    fi
}

# command_median CARD COMMAND: the median wall time of the command on a fresh
# copy of the card, to $run (its processor time to $run_cpu), after one
# untimed run that measures its peak memory (to $peak).
run=0
run_cpu=0
command_median() {
    local name="$1" command="$2" card="$work/new/$1" i times=() cpus=()
    export TARNWICK_PORT0="$card"
    fresh_start "$name" "$command"
    measure_peak "$cmd" $(args_of "$command" "$name")
    for ((i = 0; i < runs; i++)); do
        fresh_start "$name" "$command"
        timed "$cmd" $(args_of "$command" "$name")
        times+=("$elapsed")
        cpus+=("$cpu")
    done
    run=$(printf '%s\n' "${times[@]}" | median)
    run_cpu=$(printf '%s\n' "${cpus[@]}" | median)
}

# The tarnwick_cmd of REF, to $ref: REF's own when it is a build directory,
# else one built from the git revision REF in a temporary folder.
ref=""
reference_cmd() {
    if [ -x "$compare/bin/tarnwick_cmd" ]; then
        ref="$compare/bin/tarnwick_cmd"
        return
    fi
    reference_source="$work/ref-source"
    git worktree add --detach "$reference_source" "$compare" > /dev/null 2>&1 ||
        { echo "cmd_bench: $compare is neither a build directory nor a git revision" >&2; exit 2; }
    local launcher=()
    command -v ccache > /dev/null &&
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$reference_source" -B "$work/ref-build" -G Ninja -DTWK_TESTS=OFF "${launcher[@]}" > "$work/ref-build.log" 2>&1 &&
        ninja -C "$work/ref-build" tarnwick_cmd >> "$work/ref-build.log" 2>&1 ||
        { echo "cmd_bench: building $compare failed:" >&2; tail -n 20 "$work/ref-build.log" >&2; exit 1; }
    ref="$work/ref-build/bin/tarnwick_cmd"
}

# same WHAT FILE-A FILE-B: adds to $verdict whether two outputs are byte for
# byte the same, counting those that are not.
differences=0
verdict=""
same() {
    verdict+="${verdict:+, }$1 "
    if cmp -s "$2" "$3"; then verdict+="same"; else verdict+="DIFFERENT"; differences=$((differences + 1)); fi
}

# compare_outputs CARD COMMAND: runs the command with both builds on the same
# card and compares what each leaves.
compare_outputs() {
    local name="$1" command="$2" side program
    for side in new ref; do
        use_side "$side"
        cp "$work/masters/$name" "$work/$side/$name"
        export TARNWICK_PORT0="$work/$side/$name"
        program="$cmd"
        [ "$side" = ref ] && program="$ref"
        "$program" $(args_of "$command" "$name") > "$work/last.log" 2>&1 ||
            { echo "cmd_bench: $side failed: $command on $name" >&2; tail -n 5 "$work/last.log" >&2; exit 1; }
    done
    verdict=""
    same card "$work/new/$name" "$work/ref/$name"
    if [ "$command" = image ]; then
        local image
        image=$(image_of "$name")
        same image "$work/new/usb/$image" "$work/ref/usb/$image"
        case "$name" in
        *.ps2) same info "$work/new/usb/${image%.bin}.mci" "$work/ref/usb/${image%.bin}.mci" ;;
        esac
    fi
    printf '%-16s %-9s %s\n' "$name" "$command" "$verdict"
}

cards=(blank8.ps2 random8.ps2 blank128.ps2 random128.ps2 random.mcr)
commands=(quick full unformat image restore)

mkdir -p "$work/masters"
for name in "${cards[@]}"; do make_master "$name"; done
use_side new

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each (medians)"
printf '%-14s %-9s %10s %10s %7s %10s %10s\n' "card" "command" "run ms" "cp ms" "ratio" "cpu ms" "peak MiB"
for name in "${cards[@]}"; do
    copy_median "$work/masters/$name"
    for command in "${commands[@]}"; do
        command_median "$name" "$command"
        ratio=$(awk -v a="$run" -v b="$copy" 'BEGIN { printf "%.2f", a / b }')
        printf '%-14s %-9s %10s %10s %7s %10s %10s\n' "$name" "$command" "$(ms "$run")" "$(ms "$copy")" \
            "$ratio" "$(ms "$run_cpu")" "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
    done
done

# A run without a command: the platform's start and stop alone.
export TARNWICK_PORT0="$work/new/blank8.ps2"
nothing=() trues=()
for ((i = 0; i < 4 * runs; i++)); do
    start=$EPOCHREALTIME
    "$cmd" > /dev/null 2>&1 || true # exits 1: no command
    end=$EPOCHREALTIME
    nothing+=($((${end/./} - ${start/./})))
    timed /bin/true
    trues+=("$elapsed")
done
echo "no command: $(ms "$(printf '%s\n' "${nothing[@]}" | median)") ms (/bin/true $(ms "$(printf '%s\n' "${trues[@]}" | median)") ms)"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -n "$compare" ]; then
    reference_cmd
    echo
    echo "outputs beside $compare ($ref):"
    for name in "${cards[@]}"; do
        for command in "${commands[@]}"; do compare_outputs "$name" "$command"; done
    done
    if ((differences)); then
        echo "cmd_bench: $differences outputs differ" >&2
        exit 1
    fi
fi
