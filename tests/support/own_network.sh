#!/bin/sh
# Runs a command in a network namespace of its own (loopback up) when the
# system allows one, else as it is. The program's single-instance socket is
# an abstract name, which a network namespace scopes: test runs of the
# program side by side on one machine then never see each other's instance.
if [ "$(id -u)" = 0 ]; then opt=-n; else opt=-rn; fi
if unshare $opt true 2>/dev/null; then
  exec unshare $opt /bin/sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
