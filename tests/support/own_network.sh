#!/bin/sh
# Runs a command in a network namespace of its own (loopback up) when the
# system allows one, else as it is. The program's single-instance socket is
# an abstract name, which a network namespace scopes: test runs of the
# program side by side on one machine then never see each other's instance
# (nor each other's fixed ports, such as the phone's data port).
# With the one argument --check it only says whether it would: exit 0 when
# a namespace of its own can be made, 1 when the command would run as it is.
if [ "$#" = 1 ] && [ "$1" = --check ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare -n true 2>/dev/null
  fi
  exec unshare -rn unshare --map-user="$(id -u)" --map-group="$(id -g)" true 2>/dev/null
fi
if [ "$(id -u)" = 0 ]; then
  if unshare -n true 2>/dev/null; then
    exec unshare -n /bin/sh -c 'ip link set lo up && exec "$@"' sh "$@"
  fi
  exec "$@"
fi
# A user without rights: a user namespace gives the right to raise loopback,
# then a nested one maps the user back (as root inside, nginx and others
# would act as root).
if unshare -rn unshare --map-user="$(id -u)" --map-group="$(id -g)" true 2>/dev/null; then
  exec unshare -rn /bin/sh -c \
    'u=$1 g=$2; shift 2; ip link set lo up && exec unshare --map-user="$u" --map-group="$g" -- "$@"' \
    sh "$(id -u)" "$(id -g)" "$@"
fi
exec "$@"
