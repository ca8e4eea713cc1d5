#!/usr/bin/env bash
# Times applying a 256 MiB update package (QuilletUpdate::ApplyUpdate until
# the package's update program runs) against the same work done by md5sum,
# sha256sum and two 7za extractions into fresh folders. Five interleaved
# rounds, medians compared. Exit 1 below the goal, 2 when the disk has too
# little room.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"
goal=0.90
rounds=5

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLET_SANITIZE= -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j4 --target update_apply_driver tool_7za >/dev/null
driver="$build/bench/update_apply_driver"
sevenzip="$build/bin/tools/7za"

work=$(mktemp -d "${TMPDIR:-/tmp}/update-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
need=$((1200 << 20))
avail=$(df --output=avail -B1 "$work" | tail -n 1 | tr -d ' ')
if [ "$avail" -lt "$need" ]; then
  echo "update_apply: needs 1.2 GiB free in $work, only $((avail >> 20)) MiB are free" >&2
  exit 2
fi

# The package: eight seeded incompressible files of 32 MiB and the stand-in.
stage="$work/stage"
mkdir -p "$stage/NyUpdate" "$stage/data"
for i in 1 2 3 4 5 6 7 8; do
  # openssl ends on SIGPIPE once head has its bytes.
  { openssl enc -aes-128-ctr -nosalt -pass "pass:quillet-bench-$i" -in /dev/zero 2>/dev/null || true; } |
    head -c $((32 << 20)) >"$stage/data/part$i.bin"
done
printf '#!/bin/sh\n: > "$RECORD_FILE"\n' >"$stage/NyUpdate/NyUpdate"
(cd "$stage/data" && md5sum part*.bin) >"$work/parts.md5"
package="$work/package.zip"
(cd "$stage" && "$sevenzip" a -tzip -mx0 "$package" NyUpdate data >/dev/null)
rm -rf "$stage"

version=9.0.0.0
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
public=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
signature=$("$src/services/sign-update.sh" "$work/key.pem" "$version" "$package")
md5=$(md5sum <"$package" | cut -d' ' -f1)
info=$(printf '{"IncrementalUpdateList":[{"version":"%s","filename":"package.zip","md5":"%s","signature":"%s"}],"MirrorList":["http://127.0.0.1:9"]}' \
       "$version" "$md5" "$signature")
cat "$package" >/dev/null

now() { date +%s%N; }
check_extract() {
  (cd "$1" && md5sum --quiet -c "$work/parts.md5") || {
    echo "update_apply: $2 extraction differs from the package" >&2
    exit 1
  }
}
ours=()
peer=()
for round in $(seq "$rounds"); do
  # Ours: a program folder with a complete download.
  folder="$work/program"
  rm -rf "$folder"
  mkdir -p "$folder/tools" "$folder/update"
  cp "$sevenzip" "$folder/tools/7za"
  ln "$package" "$folder/update/update"
  printf '%s' "$info" >"$folder/update/update.info"
  printf 1 >"$folder/update/download.success"
  record="$work/started.$round"
  t=$(RECORD_FILE="$record" "$driver" "$folder" "$public" "$record")
  ours+=("$t")
  check_extract "$folder/update/Extract/data" ours
  [ "$(cat "$folder/update/download.success")" = 2 ] || { echo "update_apply: state not 2" >&2; exit 1; }
  rm -rf "$folder"

  # The peer: the same checks and extractions with the stock tools.
  out1="$work/peer-extract"
  out2="$work/peer-update"
  rm -rf "$out1" "$out2"
  t0=$(now)
  md5sum "$package" >/dev/null
  sha256sum "$package" >/dev/null
  "$sevenzip" x "$package" -o"$out1" -y >/dev/null
  "$sevenzip" x "$package" -o"$out2" 'NyUpdate/*' -y >/dev/null
  t1=$(now)
  peer+=("$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }')")
  check_extract "$out1/data" peer
  rm -rf "$out1" "$out2"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${ours[@]}")
b=$(median "${peer[@]}")
awk -v a="$a" -v b="$b" -v goal="$goal" 'BEGIN {
  ratio = b / a
  printf "update apply 256 MiB: ours %.2f s, md5sum+sha256sum+7za %.2f s, ratio %.2f (goal >= %.2f)\n",
         a, b, ratio, goal
  exit (ratio >= goal) ? 0 : 1
}'
