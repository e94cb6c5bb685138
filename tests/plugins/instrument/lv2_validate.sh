#!/usr/bin/env bash
# The instrument's LV2 description passes lv2_validate (sord_validate against Debian's
# LV2 schemas); skipped without them, failing under CI.
#   lv2_validate.sh BUNDLE
set -euo pipefail
bundle=$1
here=$(dirname "$0")
if ! command -v lv2_validate >/dev/null || ! command -v sord_validate >/dev/null; then
  echo "lv2_validate or sord_validate is missing (Debian's lv2-dev and sordi)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! lv2_validate "$bundle"/*.ttl "$here/kxstudio_programs.ttl" >"$log" 2>&1 ||
    grep -q "^error" "$log"; then
  grep -A3 "^error" "$log" | head -40 >&2
  exit 1
fi
tail -1 "$log"
