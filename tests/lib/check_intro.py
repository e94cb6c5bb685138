#!/usr/bin/env python3
"""The intro under wine, inside a virtual display: learns the song's position from the
window's caption, takes screenshots at the kick's onsets (from the library's sync table,
printed by intro_timeline) and half-way between, and checks the picture is brighter at a
kick, that its colour changes from the intro's to the verse's at bar 17, and that the
intro exits 0 at the song's end.
Usage: check_intro.py BRINTRO.exe TIMELINE_FILE SHOT_FOLDER"""
import ctypes
import os
import subprocess
import sys
import time

RATE = 44100.0
exe, timeline_file, shots = sys.argv[1], sys.argv[2], sys.argv[3]
kicks, bars, end = [], {}, 0
for line in open(timeline_file):
    words = line.split()
    if words[0] == "kick":
        kicks.append(int(words[1]))
    elif words[0] == "bar":
        bars[int(words[1])] = int(words[2])
    elif words[0] == "end":
        end = int(words[1])

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage = None
display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)


def window_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def shot(name, box):
    """Mean red, green, blue of the window's picture (below the bar:beat text), saved as PPM."""
    x, y, w, h = box
    image = x11.XGetImage(display, root, x, y, w, h, 0xFFFFFFFF, 2)
    sums = [0, 0, 0]
    count = 0
    rows = []
    for py in range(0, h, 4):
        row = []
        for px in range(0, w, 4):
            p = x11.XGetPixel(image, px, py)
            rgb = ((p >> 16) & 255, (p >> 8) & 255, p & 255)
            row.append(rgb)
            if py > 60:
                sums = [s + c for s, c in zip(sums, rgb)]
                count += 1
        rows.append(row)
    with open(os.path.join(shots, name + ".ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (len(rows[0]), len(rows)))
        for row in rows:
            f.write(bytes(c for rgb in row for c in rgb))
    return [s / count for s in sums]


env = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(os.path.dirname(__file__),
                                                     "../fixtures/alsa_file_capture.conf"))
intro = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
window = None
deadline = time.monotonic() + 60
while window is None and time.monotonic() < deadline:
    found = subprocess.run(["xdotool", "search", "--name", "^brintro "], capture_output=True,
                           text=True).stdout.split()
    window = found[0] if found else None
    time.sleep(0.1)
if window is None:
    intro.kill()
    sys.exit("FAIL: no intro window")
box = window_geometry(window)

def caption_frame():
    name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                          text=True).stdout.split()
    return int(name[1]) if len(name) == 2 and name[1].isdigit() else -1


# Shots are driven by the caption, which the intro sets right after each picture: a shot
# counts when the caption before and after it lies in the same stretch of song, so the
# check holds at whatever pace the output plays (wine's ALSA may run faster than real time).
def stretch_of(frame):
    """('kick', k) within 60 ms after kick k, ('between', k) 200-300 ms after it."""
    for k in kicks:
        if k <= frame < k + 0.06 * RATE:
            return ("kick", k)
        if k + 0.2 * RATE <= frame < k + 0.3 * RATE:
            return ("between", k)
    return None


failures = []
taken = {}
last_frame = 0
intro_last = bars[17]
verse_last = bars[19]
while intro.poll() is None:
    before = caption_frame()
    if before < 0:
        continue
    last_frame = before
    if before >= verse_last and len(taken) >= 4:
        break
    where = stretch_of(before)
    if where is None or where in taken or not (bars[10] <= before < verse_last):
        continue
    colour = shot("%s-%d" % where, box)
    if stretch_of(caption_frame()) == where:
        taken[where] = colour
pairs = 0
colours = {}
for (kind, k), colour in sorted(taken.items(), key=lambda item: item[0][1]):
    if kind != "kick" or ("between", k) not in taken:
        continue
    off = taken[("between", k)]
    pairs += 1
    section = "intro" if k < bars[17] else "verse"
    colours.setdefault(section, off)
    print("kick at frame %7d (%s): brightness %5.1f at the kick, %5.1f between" %
          (k, section, sum(colour) / 3, sum(off) / 3))
    if sum(colour) <= sum(off) * 1.5:
        failures.append("kick at %d: not brighter than between" % k)
if pairs < 2:
    failures.append("only %d screenshot pairs could be taken" % pairs)
intro_colour, verse_colour = colours.get("intro"), colours.get("verse")
if intro_colour and verse_colour:
    if not (intro_colour[2] > intro_colour[1] and verse_colour[1] > verse_colour[2]):
        failures.append("the colour did not change at bar 17")
    print("colour between kicks: intro %s, verse %s" %
          ([round(c) for c in intro_colour], [round(c) for c in verse_colour]))
else:
    failures.append("no screenshots of both the intro and the verse")
try:
    code = intro.wait(timeout=end / RATE + 60)
except subprocess.TimeoutExpired:
    intro.kill()
    code = "none (still running past the song's end)"
print("exit code at the song's end:", code)
if code != 0:
    failures.append("exit code %s" % code)
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
