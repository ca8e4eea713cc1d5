#!/bin/bash
# Stands in for tools/fastboot in tests: sends every command to the fake
# bootloader over TCP. "devices" (which the real tool answers for USB only)
# probes the fake's port and, when it answers, prints "SERIAL<TAB>fastboot".
# Reads PORT= and PROBE_S= from fastboot.conf beside this file, and CALL_LOG=
# (optional), a file that gets one line with the arguments of every run.
set -u
here=$(dirname "$0")
PORT=
PROBE_S=2
CALL_LOG=
while IFS='=' read -r key value; do
  case "$key" in
    PORT) [[ "$value" =~ ^[0-9]+$ ]] && PORT=$value ;;
    PROBE_S) [[ "$value" =~ ^[0-9]+(\.[0-9]+)?$ ]] && PROBE_S=$value ;;
    CALL_LOG) CALL_LOG=$value ;;
  esac
done < "$here/fastboot.conf"
if [ -z "$PORT" ]; then
  echo "fastboot wrapper: no PORT in $here/fastboot.conf" >&2
  exit 1
fi
if [ -n "$CALL_LOG" ]; then
  printf '%s\n' "$*" >> "$CALL_LOG"
fi

if [ "${1:-}" = devices ]; then
  if ! { exec 3<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null; then
    exit 0
  fi
  exec 3>&-
  # --foreground keeps timeout and fastboot in our process group, so a kill
  # of the group reaches them.
  answer=$(timeout --foreground "$PROBE_S" /usr/bin/fastboot -s "tcp:127.0.0.1:$PORT" \
           getvar serialno 2>&1 >/dev/null)
  serial=$(printf '%s\n' "$answer" | sed -n 's/^serialno: //p' | head -n 1)
  if [ -n "$serial" ]; then
    printf '%s\tfastboot\n' "$serial"
  fi
  exit 0
fi

exec /usr/bin/fastboot -s "tcp:127.0.0.1:$PORT" "$@"
