#!/usr/bin/env bash
# The Windows plugins under wine64: the CLAP passes clap_check and plays the same samples
# as the Linux CLAP does in the same checks; the VST3 passes vst3_check (its factory, a
# component, a note processed).
#   check_windows_plugins.sh LINUX_CHECK LINUX_CLAP WINDOWS_CHECK.exe WINDOWS_CLAP \
#       WINDOWS_VST3_CHECK.exe WINDOWS_VST3_MODULE
set -euo pipefail
linux_check=$1 linux_clap=$2 windows_check=$3 windows_clap=$4 vst3_check=$5 vst3_module=$6
out=$(mktemp -d)
# The prefix goes once its server has ended.
trap 'wineserver -w 2>/dev/null || true; rm -rf "$out"' EXIT
"$linux_check" "$linux_clap" "$out/linux.raw"
export WINEPREFIX=$out/wine WINEDEBUG=-all
# Debian's wine runs 64-bit programs through wine64.
wine "$windows_check" "$(winepath -w "$windows_clap")" "$(winepath -w "$out/windows.raw")" </dev/null
if ! cmp -s "$out/linux.raw" "$out/windows.raw"; then
  cmp "$out/linux.raw" "$out/windows.raw" | head -1 >&2 || true
  echo "the Windows CLAP plays other samples than the Linux CLAP" >&2
  exit 1
fi
echo "the Windows CLAP under wine64 plays the Linux CLAP's $(stat -c %s "$out/linux.raw") bytes"
wine "$vst3_check" "$(winepath -w "$vst3_module")" </dev/null
