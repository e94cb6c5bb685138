#!/usr/bin/env bash
# The core links against nothing but itself and the platform interface: every symbol
# its libraries leave undefined must be defined by another core library or be a
# platform function. This catches hidden memcpy/memset calls and any libm use.
# Usage: core_is_freestanding.sh SOURCE_DIR FOLDER... -- LIB...  (the core folders and
# libraries as the build lists them)
set -euo pipefail
src=$1; shift
folders=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do folders+=("$src/$1"); shift; done
[ $# -gt 0 ] && shift
status=0

bad_includes=$(grep -rnE '^\s*#\s*include\s*<' "${folders[@]}" \
  --include='*.h' --include='*.cpp' 2>/dev/null |
  grep -vE '<(cstdint|cstddef|new|xmmintrin\.h|emmintrin\.h|immintrin\.h|atomic)>' || true)
if [ -n "$bad_includes" ]; then
  echo "core files include headers outside the freestanding set:"
  echo "$bad_includes"
  status=1
fi

defined=$(for lib in "$@"; do nm -C --defined-only "$lib" 2>/dev/null | awk '{ $1=""; $2=""; sub(/^  /, ""); print }'; done | sort -u)
undefined=$(for lib in "$@"; do nm -C -u "$lib" 2>/dev/null | awk '{ $1=""; sub(/^ /, ""); print }'; done | sort -u)
missing=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -vE '^(platform[A-Z]|_GLOBAL_OFFSET_TABLE_|__stack_chk_fail)' || true)
if [ -n "$missing" ]; then
  echo "core libraries depend on symbols from outside the core:"
  echo "$missing"
  status=1
fi
exit $status
