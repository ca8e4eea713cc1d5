# Sourced by the phone benchmarks: one fake phone (tests/fakes/fakeadbd.py on
# the store "$work/store") joined to one private adb server ("$adb").
# Expects python, src, work and adb (and fake_scenario, a scenario file, when
# set); sets fake_pid and serial.

fake_pid=
# Stops the server and the fake (stdin closed, 2 s, then SIGKILL) and removes $work.
stop_fake_phone() {
  "$adb" kill-server >/dev/null 2>&1 || true
  exec 3>&- 2>/dev/null || true
  if [ -n "$fake_pid" ]; then
    for _ in $(seq 20); do kill -0 "$fake_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$fake_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# start_fake_phone NAME MAX_SECONDS: the fake runs until its standard input
# (our descriptor 3) closes; returns once the server lists the phone.
start_fake_phone() {
  mkfifo "$work/fake.in"
  "$python" "$src/tests/fakes/fakeadbd.py" --port 0 --store "$work/store" --log "$work/fake.log" \
            ${fake_scenario:+--scenario "$fake_scenario"} --max-seconds "$2" <"$work/fake.in" >"$work/fake.out" &
  fake_pid=$!
  exec 3>"$work/fake.in"
  for _ in $(seq 100); do grep -q '^PORT ' "$work/fake.out" 2>/dev/null && break; sleep 0.05; done
  local port
  port=$(awk '/^PORT/ { print $2 }' "$work/fake.out")
  [ -n "$port" ] || { echo "$1: the fake phone did not start" >&2; exit 1; }
  serial="127.0.0.1:$port"
  "$adb" start-server >/dev/null 2>&1
  "$adb" connect "$serial" >/dev/null
  for _ in $(seq 100); do "$adb" devices | grep -q "^$serial	device" && break; sleep 0.05; done
}
