#!/usr/bin/env python3
"""The intro (under wine, or the Linux one as it is) inside a virtual display: checks that the picture is brighter
right after the kick's onsets (from the library's sync table, printed by intro_timeline)
than between them, that its colour turns from the intro's to the verse's at the bar the
song says the verse starts, and that the intro exits 0 at the song's end.

Wine's DirectSound (or the library's ALSA output) plays into ALSA's file plugin (tests/fixtures/alsa_file_capture.conf),
whose file here is a pipe that this script reads at the byte rate of the WAV header the
plugin writes first: the plugin's writes block on a full pipe, so the song plays at its
own pace however fast the null device behind it would take it. Once the shots are taken
the pipe is drained at full speed, so the rest of the song passes in a fraction of its
length.

Each shot is bracketed by two readings of the window's caption, which the intro sets to
the song's position right after drawing it: a shot counts for a stretch of song (just
after a kick, or between kicks) only when both readings lie in that stretch.
Usage: check_intro.py BRINTRO.exe|BRINTRO_X11 TIMELINE_FILE SHOT_FOLDER
(check_intro.py --pace PIPE is the pipe's reader, started by the check itself)"""
import ctypes
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def read_exactly(fd, size):
    data = b""
    while len(data) < size:
        more = os.read(fd, size - len(data))
        if not more:
            break
        data += more
    return data


def pace(path):
    """Reads the plugin's pipe at the byte rate of the WAV header at its start, or at full
    speed from SIGUSR1 on. Each opening of the device writes a header of its own. A
    process of its own, so that the shots' loop never holds it up."""
    paced = [True]
    signal.signal(signal.SIGUSR1, lambda *_: paced.__setitem__(0, False))
    while True:
        fd = os.open(path, os.O_RDONLY)
        header = read_exactly(fd, 44)
        if len(header) == 44:
            byte_rate = struct.unpack_from("<I", header, 28)[0]
            print("the capture's pipe read at %d bytes a second" % byte_rate, flush=True)
            start, taken = time.monotonic(), 0
            while True:
                if paced[0] and byte_rate:
                    wait = start + taken / byte_rate - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                data = os.read(fd, max(4, byte_rate // 200) if paced[0] else 65536)
                if not data:
                    break
                taken += len(data)
        os.close(fd)


if sys.argv[1] == "--pace":
    pace(sys.argv[2])


RATE = 44100
# A shot may show a picture one redraw (some 30 ms under wine) newer than the caption
# read after it: the intro sets the caption after drawing.
REDRAW_FRAMES = int(0.04 * RATE)
# The flash is at half its height 0.1 s after the kick.
KICK_STRETCH = (0, int(0.1 * RATE))
# The flash is over 0.2 s after a kick; the next one comes about 0.48 s after it.
BETWEEN_STRETCH = (int(0.25 * RATE), int(0.42 * RATE))
MIN_SHOTS = 10
SHOT_PAUSE_SECONDS = 0.002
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
VERSE = bars[17]
LAST_FRAME = bars[19]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
# The window goes at the song's end, maybe between two readings: errors are let pass.
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda *_: 0)
x11.XSetErrorHandler(X_ERROR_HANDLER)
root = x11.XDefaultRootWindow(display)
Z_PIXMAP = 2


def caption_frame(window):
    """The position in the caption, or -1 while it carries none."""
    name = ctypes.c_char_p()
    if not x11.XFetchName(display, window, ctypes.byref(name)) or not name.value:
        return -1
    words = name.value.split()
    x11.XFree(name)
    return int(words[1]) if len(words) == 2 and words[1].isdigit() else -1


def grab(box):
    """The box's pixels as rows of (red, green, blue) bytes, 4 bytes a pixel (BGRX)."""
    x, y, w, h = box
    image = x11.XGetImage(display, root, x, y, w, h, 0xFFFFFFFF, Z_PIXMAP)
    if not image:
        return None
    header = image.contents
    if header.bits_per_pixel != 32:
        sys.exit("FAIL: the virtual display is not 32 bits a pixel")
    data = ctypes.string_at(header.data, header.bytes_per_line * h)
    stride = header.bytes_per_line
    x11.XFree(header.data)
    x11.XFree(image)
    return data, stride


def mean_colour(data, stride, box, step=8):
    """Mean red, green, blue over every step-th pixel of every step-th row."""
    _, _, w, h = box
    sums = [0, 0, 0]
    count = 0
    for py in range(0, h, step):
        row = data[py * stride:py * stride + w * 4]
        blues, greens, reds = row[0::step * 4], row[1::step * 4], row[2::step * 4]
        sums[0] += sum(reds)
        sums[1] += sum(greens)
        sums[2] += sum(blues)
        count += len(reds)
    return [s / count for s in sums]


def save_ppm(name, data, stride, box):
    _, _, w, h = box
    with open(os.path.join(shots, name + ".ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        for py in range(h):
            row = data[py * stride:py * stride + w * 4]
            pixels = bytearray(w * 3)
            pixels[0::3], pixels[1::3], pixels[2::3] = row[2::4], row[1::4], row[0::4]
            f.write(pixels)


def stretch_of(first, last):
    """('kick', k) or ('between', k) when frames first..last lie in one stretch after kick k;
    a stretch between kicks ends at the next kick."""
    for k, following in zip(kicks, kicks[1:] + [end]):
        if k > last:
            break
        for kind, (start, stop) in (("kick", KICK_STRETCH), ("between", BETWEEN_STRETCH)):
            if k + start <= first and last < min(k + stop, following):
                return kind, k
    return None


scratch = tempfile.mkdtemp()
pipe = os.path.join(scratch, "capture.wav")
os.mkfifo(pipe)
pacer = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--pace", pipe])
env = dict(os.environ, BR_ALSA_CAPTURE=pipe,
           ALSA_CONFIG_PATH=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "../fixtures/alsa_file_capture.conf"))
# The Windows intro runs under wine, the Linux one (examples/intro_x11) as it is.
command = ["wine", exe] if exe.endswith(".exe") else [exe]
intro = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
window = None
deadline = time.monotonic() + 60
while window is None and time.monotonic() < deadline and intro.poll() is None:
    found = subprocess.run(["xdotool", "search", "--name", "^brintro [0-9]"],
                           capture_output=True, text=True).stdout.split()
    window = int(found[0]) if found else None
    time.sleep(0.1)
if window is None:
    intro.kill()
    sys.exit("FAIL: no intro window (exit code %s)" % intro.poll())
geometry = dict(line.split("=") for line in subprocess.run(
    ["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
    text=True).stdout.split())
x, y, w, h = (int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
window_box = (x, y, w, h)
# The picture below the bar:beat text.
box = (x, y + 60, w, h - 60)

samples = []  # (kind or None, first frame, last frame, mean colour)
saved = set()
started = None
while intro.poll() is None:
    first = caption_frame(window)
    if first < 0:
        continue
    if first >= LAST_FRAME:
        break
    if first < kicks[0] - RATE:
        time.sleep(0.01)
        continue
    if started is None:
        started = time.monotonic()
    grabbed = grab(box)
    last = caption_frame(window) + REDRAW_FRAMES
    if grabbed is None or last < first:
        continue
    data, stride = grabbed
    where = stretch_of(first, last)
    samples.append((where[0] if where else None, first, last, mean_colour(data, stride, box)))
    # The first shot of each kind in each section is kept, of the whole window.
    section = "intro" if last < VERSE else "verse"
    if where and (where[0], section) not in saved and first >= bars[10]:
        whole = grab(window_box)
        if whole and stretch_of(first, caption_frame(window) + REDRAW_FRAMES) == where:
            saved.add((where[0], section))
            save_ppm("%s-%s-%d" % (section, where[0], where[1]), whole[0], whole[1], window_box)
    # A few hundred shots a second are plenty, and leave the display to wine.
    time.sleep(SHOT_PAUSE_SECONDS)
sampling_seconds = time.monotonic() - started if started else 0
pacer.send_signal(signal.SIGUSR1)

failures = []
brightness = lambda colour: sum(colour) / 3
at_kicks = [brightness(c) for kind, _, _, c in samples if kind == "kick"]
between = [brightness(c) for kind, _, _, c in samples if kind == "between"]
span = (samples[-1][1] - samples[0][1]) / RATE if len(samples) > 1 else 0
print("%d shots over %.1f s of song in %.1f s (%.2f x real time), "
      "%d just after a kick, %d between kicks" %
      (len(samples), span, sampling_seconds, span / sampling_seconds if sampling_seconds else 0,
       len(at_kicks), len(between)))
if len(at_kicks) < MIN_SHOTS or len(between) < MIN_SHOTS:
    failures.append("fewer than %d shots at kicks or between them" % MIN_SHOTS)
else:
    kick_median, between_median = statistics.median(at_kicks), statistics.median(between)
    # The darkest tenth of the kick shots against the brightest tenth of those between.
    kick_low = statistics.quantiles(at_kicks, n=10)[0]
    between_high = statistics.quantiles(between, n=10)[-1]
    print("brightness at a kick: median %.1f, 10th percentile %.1f (%.1f..%.1f); between "
          "kicks: median %.1f, 90th percentile %.1f (%.1f..%.1f)" %
          (kick_median, kick_low, min(at_kicks), max(at_kicks), between_median, between_high,
           min(between), max(between)))
    if kick_median <= 2 * between_median or kick_low <= between_high:
        failures.append("the picture is not brighter at the kicks than between them")

# Every shot before the verse shows the intro's colour (blue over green), every shot in it
# the verse's (green over blue), but for those within SECTION_TOLERANCE of its first
# frame, where the caption and the picture may disagree by a redraw.
SECTION_TOLERANCE = int(0.1 * RATE)


def hue(colour):
    return "blue" if colour[2] > colour[1] else "green"


wrong = [(first, last, hue(c)) for _, first, last, c in samples
         if (last < VERSE - SECTION_TOLERANCE and hue(c) != "blue") or
         (first >= VERSE + SECTION_TOLERANCE and hue(c) != "green")]
before = [c for _, _, last, c in samples if bars[15] <= last < VERSE - SECTION_TOLERANCE]
after = [c for _, first, _, c in samples if VERSE + SECTION_TOLERANCE <= first < bars[19]]
if not before or not after:
    failures.append("no shots in both the two bars before bar 17 and the two after it")
else:
    last_before = max((s for s in samples if s[2] < VERSE), key=lambda s: s[2])
    first_after = min((s for s in samples if s[1] >= VERSE), key=lambda s: s[1])
    mean = lambda colours: [round(sum(c[i] for c in colours) / len(colours)) for i in range(3)]
    print("colour in bars 15-16: %s, in bars 17-18: %s; the last shot before bar 17 (frame "
          "%d, %d frames before it) is %s, the first after (%d frames after it) %s" %
          (mean(before), mean(after), last_before[2], VERSE - last_before[2],
           hue(last_before[3]), first_after[1] - VERSE, hue(first_after[3])))
near = [c for _, first, last, c in samples
        if last >= VERSE - SECTION_TOLERANCE and first < VERSE + SECTION_TOLERANCE]
print("%d shots within %d frames of bar 17, %d of them blue" %
      (len(near), SECTION_TOLERANCE, sum(1 for c in near if hue(c) == "blue")))
if wrong:
    failures.append("%d shots with the other section's colour, first at frames %d..%d (%s)" %
                    ((len(wrong),) + wrong[0]))

if not exe.endswith(".exe"):
    # The Linux output plays in real time to the end: check_intro_x11.sh sees the end from
    # a start near it.
    intro.terminate()
    intro.wait()
    pacer.kill()
    os.unlink(pipe)
    os.rmdir(scratch)
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)
try:
    code = intro.wait(timeout=end / RATE + 60)
except subprocess.TimeoutExpired:
    intro.kill()
    code = "none (still running past the song's end)"
print("exit code at the song's end:", code)
if code != 0:
    failures.append("exit code %s" % code)
pacer.kill()
os.unlink(pipe)
os.rmdir(scratch)
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
