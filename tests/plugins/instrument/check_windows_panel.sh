#!/usr/bin/env bash
# The Windows CLAP's panel under wine64 in an X server of its own: it draws in a Win32
# host's window (many colours, no window of its own), a parameter the host moves redraws
# only that control's row, its save writes a .patch file into %APPDATA%, and it opens and
# closes again and again (clap_gui_windows.exe checks these). The wine server
# starts inside the X server: one started outside it has no display driver, and the
# panel's OpenGL view then cannot be made.
#   check_windows_panel.sh CLAP_GUI_WINDOWS.exe WINDOWS_CLAP [SHOT.bmp]
set -euo pipefail
if [ -z "${INSIDE_XVFB:-}" ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
gui=$1 clap=$2 shot=${3:-}
out=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$out"' EXIT
export WINEPREFIX=$out/wine WINEDEBUG=-all LIBGL_ALWAYS_SOFTWARE=1
args=("$(winepath -w "$clap")")
[ -n "$shot" ] && args+=("$(winepath -w "$(realpath -m "$shot")")")
wine "$gui" "${args[@]}" </dev/null
