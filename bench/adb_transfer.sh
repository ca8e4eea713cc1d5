#!/usr/bin/env bash
# Times Device::pushFile / pullFile against the adb command line, both moving
# 256 MiB through one private adb server to one fake phone, in 5 interleaved
# rounds. Prints median MB/s and ratio = command-line time / our time for push
# and pull. Exit 1 below the goal, 2 when no folder has room.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"
goal=0.90
python=/usr/bin/python3
size=$((256 << 20))
rounds=5

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLET_SANITIZE= -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target adb_push_pull >"$build/adb_transfer-build.txt" ||
  { cat "$build/adb_transfer-build.txt" >&2; exit 1; }
ours="$build/bench/adb_push_pull"

need=$((3 << 29))  # 1.5 GiB: the file, the phone's copy and a pulled copy
free_in() { df --output=avail -B1 "$1" 2>/dev/null | tail -n 1 | tr -d ' '; }
if [ -d /dev/shm ] && [ "$(free_in /dev/shm)" -ge "$need" ]; then
  base=/dev/shm
elif [ "$(free_in "$src")" -ge "$need" ]; then
  base="$build"
else
  echo "adb_transfer: needs 1.5 GiB free in /dev/shm or $build" >&2
  exit 2
fi
work=$(mktemp -d "$base/adb-bench.XXXXXX")
mkdir -p "$work/home" "$work/tmp" "$work/tools" "$work/store"
export HOME="$work/home" TMPDIR="$work/tmp"
export ANDROID_ADB_SERVER_PORT=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
adb="$work/tools/orvane_daemon"
cp /usr/lib/android-sdk/platform-tools/adb "$adb"

. "$src/bench/lib/fake_phone.sh"
trap stop_fake_phone EXIT

start_fake_phone adb_transfer 600

file="$work/random.bin"
head -c "$size" /dev/urandom >"$file"
remote=/data/local/tmp/bench.bin

now() { date +%s%N; }
last_push_size() { grep '"event": "push"' "$work/fake.log" | tail -n 1 | sed 's/.*"size": \([0-9]*\).*/\1/'; }
check_push() {
  if [ "$(last_push_size)" != "$size" ]; then echo "adb_transfer: $1 push stored $(last_push_size) bytes" >&2; exit 1; fi
}
check_pull() {
  if ! cmp -s "$file" "$2"; then echo "adb_transfer: $1 pull differs" >&2; exit 1; fi
  rm -f "$2"
}
times_ours_push=() times_ref_push=() times_ours_pull=() times_ref_pull=()
for _ in $(seq "$rounds"); do
  t0=$(now); "$ours" push "$serial" "$file" "$remote"; t1=$(now)
  check_push ours; times_ours_push+=($((t1 - t0)))
  t0=$(now); "$adb" -s "$serial" push "$file" "$remote" >/dev/null; t1=$(now)
  check_push "command-line"; times_ref_push+=($((t1 - t0)))
  t0=$(now); "$ours" pull "$serial" "$remote" "$work/pulled.bin"; t1=$(now)
  check_pull ours "$work/pulled.bin"; times_ours_pull+=($((t1 - t0)))
  t0=$(now); "$adb" -s "$serial" pull "$remote" "$work/pulled.bin" >/dev/null; t1=$(now)
  check_pull "command-line" "$work/pulled.bin"; times_ref_pull+=($((t1 - t0)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
report() {
  awk -v what="$1" -v ours="$2" -v ref="$3" -v size="$size" -v goal="$goal" 'BEGIN {
    ratio = ref / ours
    printf "%s 256 MiB: ours %.0f MB/s, command line %.0f MB/s, ratio %.2f (goal >= %.2f)\n",
           what, size / ours * 1000, size / ref * 1000, ratio, goal
    exit (ratio >= goal) ? 0 : 1
  }'
}
status=0
report push "$(median "${times_ours_push[@]}")" "$(median "${times_ref_push[@]}")" || status=1
report pull "$(median "${times_ours_pull[@]}")" "$(median "${times_ref_pull[@]}")" || status=1
exit "$status"
