#!/usr/bin/env bash
# Set-up, build and run in one step on Debian 12.
#   ./dev.sh run    install the build packages, build, run build/bin/quillet
#   ./dev.sh test   install the build and test packages, check the format,
#                   build, run every test
#   ./dev.sh bench  install the build, test and bench packages, build the
#                   optimised tree, run every benchmark (bench/run)
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: $0 run|test|bench" >&2; exit 2; }
[ $# -eq 1 ] || usage
case "$1" in
  run)  sets="build" ;;
  test) sets="build test" ;;
  bench) sets="build test bench" ;;
  *) usage ;;
esac

packages() {
  local set
  for set in $sets; do
    awk -v s="$set" '!/^[[:space:]]*(#|$)/ && $2 == s { print $1 }' debian-packages.txt
  done
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$0: root rights are needed to install packages, and sudo is missing." >&2
    echo "Run this as root, or install sudo first." >&2
    exit 1
  fi
}

install_packages() {
  local -a pkgs
  mapfile -t pkgs < <(packages)
  [ ${#pkgs[@]} -gt 0 ] || return 0
  local installed missing
  # dpkg-query exits non-zero when a package is unknown; its output still lists the rest.
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${pkgs[@]}" 2>/dev/null || true)
  missing=$(printf '%s\n' "${pkgs[@]}" | sort -u \
            | comm -23 - <(printf '%s\n' "$installed" | awk '$1 == "ii" { print $2 }' | sed 's/:.*//' | sort -u))
  [ -n "$missing" ] || return 0
  echo "Installing:" $missing
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${pkgs[@]}"
}

install_packages
jobs=$(nproc)
case "$1" in
  run)
    # Hooks off explicitly: a build folder that ./dev.sh test configured
    # switches back to the shipped form, which reads no test configuration.
    cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DQUILLET_TEST_HOOKS=OFF
    cmake --build build -j"$jobs"
    build/bin/quillet
    ;;
  test)
    tests/check_format.sh
    cmake -S . -B build -G Ninja -DQUILLET_WERROR=ON -DBUILD_TESTING=ON -DQUILLET_TEST_HOOKS=ON
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure --no-tests=error --timeout 600 -j"$jobs"
    ;;
  bench)
    # Optimised, no sanitizers; the benchmarks use the fakes and tools of the
    # test build (tests/dlfetch) and build their drivers themselves.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_SANITIZE= -DBUILD_TESTING=ON
    cmake --build build -j"$jobs"
    bench/run
    ;;
esac
