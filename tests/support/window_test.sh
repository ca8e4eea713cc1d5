#!/bin/sh
# Runs a window test binary the way ctest runs it: this script is the
# binary's CROSSCOMPILING_EMULATOR, so gtest_discover_tests lists and runs
# its tests through it.
#   window_test.sh [--own-network] BINARY ARGUMENTS...
# A listing (--gtest_list_tests) runs the binary as it is, without a server.
# A test runs on an Xvfb server of its own (with_xvfb.sh); with --own-network
# also in a network namespace of its own (own_network.sh) where the system
# allows one. Where it does not, the program's single instance and the
# phone's data port 8123 are the machine's: the test then holds the
# machine-wide lock /tmp/quillet-8123.lock, so that program tests of other
# test runs on the machine wait for it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
own_network=
if [ "${1-}" = --own-network ]; then
  own_network=1
  shift
fi
for argument in "$@"; do
  [ "$argument" != --gtest_list_tests ] || exec "$@"
done
if [ -z "$own_network" ]; then
  exec "$here/with_xvfb.sh" "$@"
fi
if "$here/own_network.sh" --check; then
  exec "$here/own_network.sh" "$here/with_xvfb.sh" "$@"
fi
exec flock /tmp/quillet-8123.lock "$here/own_network.sh" "$here/with_xvfb.sh" "$@"
