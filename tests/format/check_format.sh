#!/usr/bin/env bash
# Checks that every C/C++ file of the code folders is formatted as the
# nearest .clang-format above it says (the root one for the daemon, its
# libraries, tests and fuzz targets; gui-client/ and tests/client/ have the
# client's). Lists each file that is not, with clang-format's complaints.
#
# Usage: check_format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
top=$1
clang_format=${2:-clang-format}
cd "$top"
folders=(sync-daemon libs tests fuzz gui-client shell-extension)
pattern='\.(c|cc|cpp|cxx|h|hh|hpp)$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${folders[@]}" | grep -E "$pattern" || true)
else
  mapfile -t files < <(find "${folders[@]}" -type f 2>/dev/null | grep -E "$pattern" | sort || true)
fi
if ((${#files[@]} == 0)); then
  echo "no C/C++ files found under ${folders[*]}" >&2
  exit 1
fi
# -style=file (the default) takes the nearest .clang-format of each file.
if printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "$(nproc)" "$clang_format" --dry-run --Werror --style=file; then
  echo "${#files[@]} files formatted as their .clang-format says"
else
  echo "files above are not formatted: run clang-format -i on them" >&2
  exit 1
fi
