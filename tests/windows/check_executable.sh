#!/usr/bin/env bash
# recconv.exe is one file that runs on a bare Windows: it imports no DLL but those every Windows has
# (no libstdc++, libgcc, winpthread, libsndfile or SQLite DLL to ship beside it), and stays under 10 MB.
#   check_executable.sh RECCONV.EXE
set -euo pipefail
exe=$1
system_dlls='^(kernel32|msvcrt|advapi32|shell32|shlwapi|user32|ole32|oleaut32|ws2_32|bcrypt|ntdll)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || { echo "no import table found in $exe"; exit 1; }
failed=0
while read -r dll; do
  if echo "$dll" | tr 'A-Z' 'a-z' | grep -qE "$system_dlls"; then
    echo "imports $dll (Windows' own)"
  else
    echo "imports $dll, which Windows does not have"
    failed=1
  fi
done <<<"$imports"
size=$(stat -c %s "$exe")
echo "size: $size bytes"
if [ "$size" -ge $((10 * 1024 * 1024)) ]; then
  echo "larger than 10 MB"
  failed=1
fi
exit $failed
