#!/usr/bin/env bash
# Times one ROM preparation (PrepareForFlash::Prepare for the first phone
# family: query, segmented download, MD5 check, unpack, store update) against
# aria2c -x8 -s8 -k10M + md5sum + tools/7za x + mv, both fetching a seeded
# 512 MiB zip of one folder of incompressible images from the same
# unthrottled nginx on 127.0.0.1, in 5 interleaved rounds from an empty
# store, each result checked against the package. Prints the medians and
# ratio = peer time / our time. Exit 1 below the goal or on a wrong result,
# 2 when something it needs is missing.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"
goal=0.90
python=/usr/bin/python3
rounds=${ROM_BENCH_ROUNDS:-5}
seed=${ROM_BENCH_SEED:-16}

for tool in /usr/sbin/nginx /usr/bin/aria2c /usr/bin/md5sum "$python"; do
  [ -x "$tool" ] || { echo "rom_prepare: $tool is missing (see debian-packages.txt)" >&2; exit 2; }
done

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLET_SANITIZE= -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rom_prepare_driver tool_7za tool_orvane_curl \
      >"$build/rom_prepare-build.txt" || { cat "$build/rom_prepare-build.txt" >&2; exit 1; }
driver="$build/bench/rom_prepare_driver"

need=$((5 << 29))  # 2.5 GiB: the package, two downloads and two unpacked trees
free_in() { df --output=avail -B1 "$1" 2>/dev/null | tail -n 1 | tr -d ' '; }
if [ -d /dev/shm ] && [ "$(free_in /dev/shm)" -ge "$need" ]; then
  base=/dev/shm
elif [ "$(free_in "$build")" -ge "$need" ]; then
  base="$build"
else
  echo "rom_prepare: needs 2.5 GiB free in /dev/shm or $build" >&2
  exit 2
fi
work=$(mktemp -d "$base/rom-bench.XXXXXX")
mkdir -p "$work/tools" "$work/files/2.3.5k" "$work/nginx/t" "$work/home" "$work/tmp"
export HOME="$work/home" TMPDIR="$work/tmp"
cp "$build/bin/tools/7za" "$build/bin/tools/orvane_curl" "$work/tools/"

nginx_pid= services_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  if [ -n "$services_pid" ]; then
    for _ in $(seq 20); do kill -0 "$services_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$services_pid" 2>/dev/null || true
  fi
  [ -n "$nginx_pid" ] && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The package: one top folder of 16 images of 32 MiB, stored.
"$python" - "$work/pkg/pemba" "$seed" <<'PY'
import os, random, sys
folder, seed = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
rng = random.Random(seed)
for i in range(16):
    with open(os.path.join(folder, "image%02d.img" % i), "wb") as f:
        for _ in range(8):
            f.write(rng.randbytes(4 << 20))
PY
package="$work/files/2.3.5k/pemba.zip"
(cd "$work/pkg" && "$work/tools/7za" a -tzip -mx0 "$package" pemba >/dev/null)
md5=$(md5sum "$package" | cut -d' ' -f1)
(cd "$work/pkg/pemba" && md5sum -- * >"$work/images.md5")

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/t/body; proxy_temp_path $work/nginx/t/proxy;
  fastcgi_temp_path $work/nginx/t/fcgi; uwsgi_temp_path $work/nginx/t/uwsgi; scgi_temp_path $work/nginx/t/scgi;
  default_type application/octet-stream; sendfile on;
  server { listen 127.0.0.1:$port; root $work/files; }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
mirror="http://127.0.0.1:$port"
for _ in $(seq 100); do (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

reply=$("$python" -c 'import json, sys; print(json.dumps([{"path": "/updates/ny-update-full-rom.php",
  "query": ["d=pemba_plus"], "replies": [{"body": json.dumps({"LatestFullRom": {"device": "pemba_plus",
  "version": "2.3.5k", "baseVersion": "2.3.5k", "filename": "pemba.zip", "md5": sys.argv[1]},
  "MirrorList": [sys.argv[2]]})}]}]))' "$md5" "$mirror")
printf '%s' "$reply" >"$work/services.json"
mkfifo "$work/services.in"
"$python" "$src/tests/fakes/fake_services.py" --port 0 --scenario "$work/services.json" \
          --log "$work/services.log" --max-seconds 3600 <"$work/services.in" >"$work/services.out" &
services_pid=$!
exec 3>"$work/services.in"
for _ in $(seq 100); do grep -q '^PORT ' "$work/services.out" 2>/dev/null && break; sleep 0.05; done
services_port=$(awk '/^PORT/ { print $2 }' "$work/services.out")
[ -n "$services_port" ] || { echo "rom_prepare: the fake services did not start" >&2; exit 1; }

check_images() {
  (cd "$2" && md5sum --quiet -c "$work/images.md5") ||
    { echo "rom_prepare: $1 left other images in $2" >&2; exit 1; }
}

now() { date +%s%N; }
times_ours=() times_peer=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/ours"; mkdir -p "$work/ours"
  t0=$(now)
  "$driver" "$work/ours" "http://127.0.0.1:$services_port" "$work/tools" ${ROM_BENCH_LOG:+"$ROM_BENCH_LOG"} ||
    { echo "rom_prepare: our preparation failed" >&2; exit 1; }
  t1=$(now)
  check_images ours "$work/ours/rom/pemba_plus/images"
  times_ours+=($((t1 - t0)))
  rm -rf "$work/ours"

  rm -rf "$work/peer"; mkdir -p "$work/peer/temp" "$work/peer/rom/pemba_plus"
  t0=$(now)
  /usr/bin/aria2c -q -x8 -s8 -k10M --file-allocation=none -d "$work/peer/temp" -o package.rom \
                  "$mirror/2.3.5k/pemba.zip"
  echo "$md5  $work/peer/temp/package.rom" | md5sum --quiet -c
  "$work/tools/7za" x "$work/peer/temp/package.rom" -o"$work/peer/temp" -r -y >/dev/null
  mv "$work/peer/temp/pemba" "$work/peer/rom/pemba_plus/images"
  t1=$(now)
  check_images peer "$work/peer/rom/pemba_plus/images"
  times_peer+=($((t1 - t0)))
  rm -rf "$work/peer"
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ours=$(median "${times_ours[@]}")
peer=$(median "${times_peer[@]}")
"$python" - "$ours" "$peer" "$goal" <<'PY'
import sys
ours, peer, goal = int(sys.argv[1]) / 1e9, int(sys.argv[2]) / 1e9, float(sys.argv[3])
ratio = peer / ours
print("rom prepare 512 MiB: ours %.1f s, aria2c+md5sum+7za %.1f s, ratio %.2f (goal >= %.2f)"
      % (ours, peer, ratio, goal))
sys.exit(0 if ratio >= goal else 1)
PY
