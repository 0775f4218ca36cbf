#!/usr/bin/env bash
# Checks that the product's sources (the folders the programs are built from) are as clang-format 14
# writes them with the repository's .clang-format, and names every file that is not. Fast: the first
# step of CI. Installs clang-format-14 when it is missing (Debian 12, as root).
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files that fail, in place
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(platform decode analysis conversion encode marks filter cli player session ui app)

formatter=$(command -v clang-format-14 || true)
if [ -z "$formatter" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -q clang-format-14 >/dev/null
    formatter=$(command -v clang-format-14)
  else
    echo "check-format: clang-format-14 not found (Debian package clang-format-14)" >&2
    exit 2
  fi
fi

# The files on disk, not git's list: a fresh machine may have the sources without git.
mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no product sources found under ${folders[*]}" >&2
  exit 2
fi
failing=()
for file in "${files[@]}"; do
  if ! "$formatter" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
    failing+=("$file")
  fi
done

if [ "${1:-}" = "--fix" ]; then
  for file in "${failing[@]}"; do
    "$formatter" --style=file -i "$file"
  done
  echo "check-format: reformatted ${#failing[@]} of ${#files[@]} files"
  exit 0
fi

if [ "${#failing[@]}" -gt 0 ]; then
  echo "check-format: ${#failing[@]} of ${#files[@]} product sources are not as clang-format 14 writes them:" >&2
  printf '  %s\n' "${failing[@]}" >&2
  echo "Fix them with: clang-format-14 -i FILE...  (or: bash scripts/check-format.sh --fix)" >&2
  echo "and see the differences first with: clang-format-14 FILE | diff FILE -" >&2
  exit 1
fi
echo "check-format: ${#files[@]} product sources clean"
