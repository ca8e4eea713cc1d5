#!/usr/bin/env bash
# Times a whole backup (BackupRestoreUtils::Backup: vexabox's tar stream,
# 7za, the stores and one full-backup file per app) against `adb pull` of the
# same three trees, through one private adb server and one fake phone, in 5
# interleaved rounds. Prints the medians and ratio = pull time / backup time.
# Exit 1 below the goal, 2 when no folder has room.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"
goal=0.80
python=/usr/bin/python3
rounds=5
apps=20

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLET_SANITIZE= -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target backup_driver tool_7za tool_orvane_daemon \
      >"$build/backup_vs_pull-build.txt" || { cat "$build/backup_vs_pull-build.txt" >&2; exit 1; }
driver="$build/bench/backup_driver"

need=$((2 << 30))  # 2 GiB: the phone tree, data.tar, data/, the app files and a pulled copy
free_in() { df --output=avail -B1 "$1" 2>/dev/null | tail -n 1 | tr -d ' '; }
if [ -d /dev/shm ] && [ "$(free_in /dev/shm)" -ge "$need" ]; then
  base=/dev/shm
elif [ "$(free_in "$build")" -ge "$need" ]; then
  base="$build"
else
  echo "backup_vs_pull: needs 2 GiB free in /dev/shm or $build" >&2
  exit 2
fi
work=$(mktemp -d "$base/backup-bench.XXXXXX")
prog="$work/program"
mkdir -p "$work/home" "$work/tmp" "$prog/tools" "$work/store"
export HOME="$work/home" TMPDIR="$work/tmp"
export ANDROID_ADB_SERVER_PORT=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
adb="$prog/tools/orvane_daemon"
cp "$build/bin/tools/orvane_daemon" "$adb"
cp "$build/bin/tools/7za" "$prog/tools/7za"
cp "$src/tests/fixtures/vexabox" "$prog/tools/vexabox"

. "$src/bench/lib/fake_phone.sh"
trap stop_fake_phone EXIT

if "$python" -c 'import socket; s=socket.socket(); s.connect(("127.0.0.1", 8123))' 2>/dev/null; then
  echo "backup_vs_pull: 127.0.0.1:8123 is taken" >&2
  exit 1
fi

"$python" "$src/tests/fixtures/make_phone_tree.py" "$work/store" --bench --seed 17
files=$(find "$work/store/data/data" "$work/store/data/app" "$work/store/data/system" -type f | wc -l)

start_fake_phone backup_vs_pull 900

now() { date +%s%N; }
times_ours=() times_pull=()
for round in $(seq "$rounds"); do
  ns=$(cd "$prog" && "$driver" "$serial" "backup/round-$round" "$apps")
  times_ours+=("$ns")
  rm -rf "$prog/backup/round-$round"
  dest="$work/pulled-$round"
  mkdir "$dest"
  t0=$(now); "$adb" -s "$serial" pull /data/data /data/app /data/system "$dest" >/dev/null; t1=$(now)
  got=$(find "$dest" -type f | wc -l)
  if [ "$got" != "$files" ]; then echo "backup_vs_pull: adb pull brought $got of $files files" >&2; exit 1; fi
  times_pull+=($((t1 - t0)))
  rm -rf "$dest"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v ours="$(median "${times_ours[@]}")" -v pull="$(median "${times_pull[@]}")" -v goal="$goal" 'BEGIN {
  ratio = pull / ours
  printf "backup 200 MiB: ours %.1f s, adb pull %.1f s, ratio %.2f (goal >= %.2f)\n", ours / 1e9, pull / 1e9, ratio, goal
  exit (ratio >= goal) ? 0 : 1
}'
