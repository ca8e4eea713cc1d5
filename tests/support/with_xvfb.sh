#!/bin/sh
# Runs a command with DISPLAY on an Xvfb server of its own (1024x768, 24
# bits), which ends with it; exits with the command's status.
# Display numbers are taken through the server's lock file and tried until
# one is free: xvfb-run -a gives up after ten numbers taken by runs side by
# side and then runs the command on a display without a server. Xvfb's own
# -displayfd search takes no lock, so servers in other network namespaces
# would share a number (and its compiled keymap file in /tmp). -noreset:
# the server does not reset when its last client ends, so that a program
# started again at once never meets a server in the middle of a reset.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/with_xvfb.XXXXXX")
pid=
clean_up() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || :
    wait "$pid" 2>/dev/null || :
  fi
  rm -rf "$dir"
}
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The cookie's entry names no display number: it serves the one taken.
: >"$dir/auth"
printf 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$(mcookie)" |
  xauth -q -f "$dir/auth" nmerge -

# Xvfb signals its parent with SIGUSR1 once it accepts connections, when it
# starts with SIGUSR1 ignored.
ready=
trap 'ready=1' USR1
number=99
last=$((number + 1000))
while :; do
  while [ -e "/tmp/.X$number-lock" ] && [ "$number" -lt "$last" ]; do number=$((number + 1)); done
  (trap '' USR1; exec Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset -auth "$dir/auth" \
    >"$dir/log" 2>&1) &
  pid=$!
  # A short child to wait on: the signal may come before any wait begins.
  while [ -z "$ready" ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.05 &
    wait $! 2>/dev/null || :
  done
  [ -z "$ready" ] || break
  wait "$pid" 2>/dev/null || :
  pid=
  if ! grep -q "already active" "$dir/log" || [ "$number" -ge "$last" ]; then
    echo "with_xvfb.sh: Xvfb did not start on :$number:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  number=$((number + 1))
done

status=0
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@" || status=$?
exit "$status"
