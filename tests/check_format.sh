#!/bin/sh
# Fails, naming the files, when clang-format would change a C++ file of the
# project (product, tests and benchmarks alike); the style is .clang-format.
set -eu
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h')
else
  files=$(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
bad=
for f in $files; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "check_format.sh: clang-format would change:$bad" >&2
  echo "Run clang-format -i on them." >&2
  exit 1
fi
