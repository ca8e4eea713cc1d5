#!/usr/bin/env bash
# The program at rest: quillet on its main screen under Xvfb, run from a copy
# of build/bin with its real tools, no phone, a private HOME, TMPDIR and adb
# port, and the default (unanswered) service addresses. 5 s after the main
# screen is up it samples /proc/<pid>/stat over 30 s and prints the program's
# own CPU as % of one core with its ratio to 1 %, and apart, without a goal,
# that of its reaped children (the fastboot poll). Exit 1 when the ratio is
# not below 1.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"
python=/usr/bin/python3
settle_s=5
sample_s=30

if [ "${SDL_VIDEODRIVER:-x11}" != "x11" ]; then
  echo "program_idle: SDL_VIDEODRIVER=$SDL_VIDEODRIVER is overridden by the program; unset it" >&2
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLET_SANITIZE= -DBUILD_TESTING=OFF -DQUILLET_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quillet >"$build/program_idle-build.txt" ||
  { cat "$build/program_idle-build.txt" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/program-idle.XXXXXX")
cp -a "$build/bin" "$work/program"
mkdir -p "$work/home" "$work/tmp"
export HOME="$work/home" TMPDIR="$work/tmp"
export ANDROID_ADB_SERVER_PORT=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
unset SDL_VIDEODRIVER

cleanup() {
  # Whatever still runs from the copy (the adb server outlives a killed program).
  local pid exe
  for pid in $(pgrep -u "$(id -u)" 2>/dev/null || true); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    case "$exe" in "$work/program/"*) kill -KILL "$pid" 2>/dev/null || true ;; esac
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Runs on its own Xvfb server: starts the program, waits for its main screen, samples.
measure() {
  local program=$1 settle=$2 sample=$3 log=$1/Log/QuilletLog.txt
  "$program/quillet" &
  local pid=$! i
  for i in $(seq 600); do
    grep -q "The First turn to MAIN_SCREEN" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "program_idle: quillet ended early" >&2; return 1; }
    sleep 0.1
  done
  xdotool search --sync --onlyvisible --pid "$pid" >/dev/null
  sleep "$settle"
  ticks() { awk '{ sub(/.*\) /, ""); print $12, $13, $14, $15 }' "/proc/$pid/stat"; }
  local t0 t1 s0 s1
  read -r u0 k0 cu0 ck0 < <(ticks)
  s0=$(date +%s%N)
  sleep "$sample"
  read -r u1 k1 cu1 ck1 < <(ticks)
  s1=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" || true
  awk -v hz="$(getconf CLK_TCK)" -v ns=$((s1 - s0)) \
      -v own=$((u1 + k1 - u0 - k0)) -v kids=$((cu1 + ck1 - cu0 - ck0)) 'BEGIN {
    secs = ns / 1e9
    cpu = 100 * own / hz / secs
    printf "quillet idle on the main screen, %.1f s: cpu %.3f%% of one core, / 1%% = %.3f (goal < 1)\n", secs, cpu, cpu
    printf "its reaped children (fastboot poll) meanwhile: %.3f%% of one core (no goal)\n", 100 * kids / hz / secs
    exit cpu < 1.0 ? 0 : 1 }'
}
# with_xvfb.sh is a /bin/sh script, which drops exported functions: pass the text.
timeout 300 "$src/tests/support/with_xvfb.sh" \
  bash -c "$(declare -f measure); measure \"\$@\"" _ "$work/program" "$settle_s" "$sample_s"
