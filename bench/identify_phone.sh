#!/usr/bin/env bash
# Times what a user waits for after plugging in a phone: from `adb connect`
# to the controller's OnDeviceConnected (identification with four getprops),
# against the adb command line doing the same (`wait-for-device`, then the
# four getprops through `shell`), both against one private adb server and one
# fake phone, in 20 interleaved rounds with `adb disconnect` between. Prints
# the medians and ratio = command-line time / our time. Exit 1 below the
# goal or when a round fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"
goal=0.90
python=/usr/bin/python3
rounds=${IDENTIFY_BENCH_ROUNDS:-20}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLET_SANITIZE= -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target identify_driver >"$build/identify_phone-build.txt" ||
  { cat "$build/identify_phone-build.txt" >&2; exit 1; }
ours="$build/bench/identify_driver"

work=$(mktemp -d "${TMPDIR:-/tmp}/identify-bench.XXXXXX")
mkdir -p "$work/home" "$work/tmp" "$work/tools" "$work/program" "$work/store"
export HOME="$work/home" TMPDIR="$work/tmp"
export ANDROID_ADB_SERVER_PORT=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export NY_TEST_USB_SYSFS="$work/sysfs" NY_TEST_UDEV_RULES="$work/rules.d" \
       NY_TEST_UDEVADM="$src/tests/fakes/fake_udevadm.sh" NY_TEST_DEV_ROOT="$work/dev"
adb="$work/tools/orvane_daemon"
cp /usr/lib/android-sdk/platform-tools/adb "$adb"

driver_pid=
cat >"$work/scenario.json" <<'JSON'
{"props": {"ro.product.device": "pemba", "ro.product.model.real": "PH-T00",
           "ro.build.version.release": "2.3.7", "ro.build.version.incremental": "2.3.5j"}}
JSON
fake_scenario="$work/scenario.json"
. "$src/bench/lib/fake_phone.sh"
cleanup() {
  exec 4>&- 5<&- 2>/dev/null || true
  [ -n "$driver_pid" ] && wait "$driver_pid" 2>/dev/null
  stop_fake_phone
}
trap cleanup EXIT
start_fake_phone identify_phone 900
"$adb" disconnect "$serial" >/dev/null

# Ours: the driver reads "round" lines and answers with milliseconds.
mkfifo "$work/driver.in" "$work/driver.out"
(cd "$work/program" && exec "$ours" "$work/tools" "$serial" "$work/driver.log") \
  <"$work/driver.in" >"$work/driver.out" &
driver_pid=$!
exec 4>"$work/driver.in" 5<"$work/driver.out"
read -r -t 60 line <&5 || true
[ "${line:-}" = ready ] || { echo "identify_phone: the driver did not start" >&2; exit 1; }

now() { date +%s%N; }
peer_round() {
  local t0 t1
  t0=$(now)
  "$adb" connect "$serial" >/dev/null
  "$adb" -s "$serial" wait-for-device
  for prop in ro.product.device ro.product.model.real ro.build.version.release ro.build.version.incremental; do
    "$adb" -s "$serial" shell getprop "$prop" >/dev/null
  done
  t1=$(now)
  "$adb" disconnect "$serial" >/dev/null
  for _ in $(seq 200); do "$adb" devices | grep -q "^$serial" || break; sleep 0.01; done
  echo $(((t1 - t0) / 1000))
}
times_ours=() times_ref=()
for _ in $(seq "$rounds"); do
  echo round >&4
  read -r -t 60 ms <&5 || ms=failed
  [ "$ms" != failed ] || { echo "identify_phone: a round of ours failed" >&2; exit 1; }
  times_ours+=("$ms")
  times_ref+=("$(awk -v us="$(peer_round)" 'BEGIN { print us / 1000 }')")
done
echo quit >&4

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v ours="$(median "${times_ours[@]}")" -v ref="$(median "${times_ref[@]}")" -v goal="$goal" 'BEGIN {
  ratio = ref / ours
  printf "identify phone: ours %.0f ms, adb command line %.0f ms, ratio %.2f (goal >= %.2f)\n", ours, ref, ratio, goal
  exit (ratio >= goal) ? 0 : 1
}'
