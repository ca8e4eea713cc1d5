#!/bin/sh
# Runs a command in a network namespace of its own with loopback up, as the
# invoking user: the program's single-instance name and fixed ports such as
# the phone's data port are then private to the run.
set -e
if [ "$(id -u)" = 0 ]; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
# A user without rights: a user namespace gives the rights to raise loopback,
# then a nested one maps the user back.
exec unshare -rn sh -c 'u=$1 g=$2; shift 2; ip link set lo up && exec unshare --map-user="$u" --map-group="$g" -- "$@"' \
    sh "$(id -u)" "$(id -g)" "$@"
