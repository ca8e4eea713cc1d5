# Sourced by the benchmarks: make_work_folder NAME BYTES TEXT PREFIX makes
# $work, a fresh folder named PREFIX.XXXXXX in /dev/shm when it has BYTES
# free, else in $build; exits 2 (after "NAME: needs TEXT free ...") when
# neither has room.
make_work_folder() {
  local base
  free_in() { df --output=avail -B1 "$1" 2>/dev/null | tail -n 1 | tr -d ' '; }
  if [ -d /dev/shm ] && [ "$(free_in /dev/shm)" -ge "$2" ]; then
    base=/dev/shm
  elif [ "$(free_in "$build")" -ge "$2" ]; then
    base="$build"
  else
    echo "$1: needs $3 free in /dev/shm or $build" >&2
    exit 2
  fi
  work=$(mktemp -d "$base/$4.XXXXXX")
}
