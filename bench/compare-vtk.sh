#!/usr/bin/env bash
# Frame rates of velk-bench-render and of VTK's GPU ray caster on the same volume, camera and
# optical thickness, and their ratio (velk / VTK). Alternates the two programs and takes the
# medians of the runs, since a shared machine is noisy.
#   bench/compare-vtk.sh [--vtk PATH/vtk_bench.py] [--size N] [--threads "2 8"] [--runs 3]
#                        [--frames 20] [--window 1440x1080] [--cases "unshaded shaded"]
# Needs build/ (velk-sample, velk-convert, velk-bench-render), python3-vtk9 and an X server
# (run under xvfb-run otherwise). The VTK script is not part of velk: pass its path.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELK_BUILD_DIR:-$here/build}
vtk=""
size=256
threads="2 8"
runs=3
frames=20
window=1440x1080
cases="unshaded shaded"
while [ $# -gt 0 ]; do
  case "$1" in
    --vtk) vtk=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$vtk" ] || [ ! -f "$vtk" ]; then
  echo "bench/compare-vtk.sh: give the VTK benchmark script with --vtk PATH" >&2
  exit 2
fi
python=${PYTHON:-/usr/bin/python3}
"$python" -c "import vtk" 2>/dev/null || { echo "python3-vtk9 is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/velk-sample" --size "$size" --metaimage "$work/flow.mhd" >/dev/null || exit 1
"$build/velk-convert" "$work/tree" "$work/flow.mhd" >/dev/null || exit 1

# VTK: a grey ramp, opacity 0.05 * value per voxel. velk's table gives the opacity of 1/128 of
# the box: size/128 voxels of it.
python3 - "$work/table.bin" "$size" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
out = bytearray()
for i in range(512):
    v = i / 511.0
    a = 1.0 - (1.0 - 0.05 * v) ** (size / 128.0)
    g = round(255 * v)
    out += bytes([g, g, g, round(255 * a)])
open(path, "wb").write(out)
PY

velk_fps() { # threads shading
  LP_NUM_THREADS=$1 "$build/velk-bench-render" "$work/tree" --size "$window" --frames "$frames" \
    --tf "$work/table.bin" --view 30,20 --orbit 1 --background 0,0,0 --shading "$2" |
    sed -n 's/^median \([0-9.]*\) fps.*/\1/p'
}
vtk_fps() { # threads shading
  local shade=()
  [ "$2" = on ] && shade=(--shade)
  LP_NUM_THREADS=$1 "$python" "$vtk" "$work/flow.mhd" --size "$window" --frames "$frames" --warmup 3 \
    "${shade[@]}" | python3 -c 'import json,sys; print(json.loads(sys.stdin.read().strip().splitlines()[-1])["median_fps"])'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

printf "%-8s %-9s %10s %10s %7s\n" threads case "velk fps" "VTK fps" ratio
for t in $threads; do
  for c in $cases; do
    s=off; [ "$c" = shaded ] && s=on
    v=""; k=""
    for ((r = 0; r < runs; ++r)); do
      v+=" $(velk_fps "$t" "$s")"
      k+=" $(vtk_fps "$t" "$s")"
    done
    vm=$(echo "$v" | median); km=$(echo "$k" | median)
    printf "%-8s %-9s %10s %10s %7.2f\n" "$t" "$c" "$vm" "$km" "$(awk -v a="$vm" -v b="$km" 'BEGIN {print (b > 0 ? a / b : 0)}')"
  done
done
if [ -n "${VELK_COMPARE_INTERACTIVE:-1}" ]; then
  ms=$(LP_NUM_THREADS=4 "$build/velk-bench-render" "$work/tree" --size "$window" --frames "$frames" \
    --tf "$work/table.bin" --view 30,20 --background 0,0,0 --interactive | sed -n 's/.*fps, \([0-9.]*\) ms per frame.*/\1/p')
  echo "interactive-quality frame at 4 threads, shading as configured: $ms ms"
fi
