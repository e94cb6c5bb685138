#!/usr/bin/env bash
# The eight-lane kernels' objects (built with -mavx2) must define only their own strong
# symbols: a shared inline function or template instance they define (a weak symbol)
# could be the copy the linker keeps for the SSE2 code too, which would then fault on a
# processor without AVX2.
# Usage: avx2_objects_stand_alone.sh OBJECT...  (every object of the core libraries)
set -euo pipefail
status=0
found=0
for object in "$@"; do
  case "$object" in *_avx2.cpp.o) ;; *) continue ;; esac
  found=1
  weak=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVuiw]$/' || true)
  if [ -n "$weak" ]; then
    echo "$object defines shared symbols:"
    echo "$weak"
    status=1
  fi
done
if [ $found -eq 0 ]; then
  echo "no objects of eight-lane kernels were given"
  status=1
fi
exit $status
