#!/usr/bin/env python3
"""The live link, from the musician's save to the sound: songtool --watch compiles a copy of
the song's source, the Linux intro plays the compiled file (--song) into ALSA's capture, the
test saves a change of the arp's filter, waits for songtool's write and the intro's swap
report, then for the capture to hold a second and a half past the swap. The capture equals
the old song's render up to the frame heard at the swap and differs from it after. A file
then replaced by garbage is reported, and the intro plays on.
Run inside a virtual display. Usage: check_intro_live.py BRINTRO_X11 SONGTOOL BRRENDER SOURCE"""
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

WAV_HEADER = 44
BYTES_PER_FRAME = 4
AFTER_SWAP_FRAMES = 44100 * 3 // 2
# Only for a program that never says what the test waits for.
GIVE_UP_SECONDS = 120


class Lines:
    """A program's standard output, read as it comes."""

    def __init__(self, process):
        self.process = process
        self.text = ""
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)

    def wait_for(self, pattern, count=1):
        end = time.monotonic() + GIVE_UP_SECONDS
        while len(re.findall(pattern, self.text)) < count:
            if time.monotonic() > end or self.process.poll() is not None:
                return None
            if self.selector.select(timeout=0.1):
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    return None
                self.text += chunk.decode(errors="replace")
        return re.findall(pattern, self.text)[count - 1]


def captured(capture):
    """The capture's samples, and where its first sound is (None before any)."""
    try:
        data = open(capture, "rb").read()[WAV_HEADER:]
    except FileNotFoundError:
        return b"", None
    start = next((i for i in range(0, len(data), BYTES_PER_FRAME)
                  if data[i:i + BYTES_PER_FRAME] != b"\0" * BYTES_PER_FRAME), None)
    return data, start


def wait_for_capture(capture, frames, lead=0):
    """The capture once it holds `frames` past its first sound (less `lead` frames)."""
    end = time.monotonic() + GIVE_UP_SECONDS
    while True:
        data, start = captured(capture)
        if start is not None and len(data) - (start - lead) >= frames * BYTES_PER_FRAME:
            return data, start
        if time.monotonic() > end:
            fail("the capture did not reach past the swap")
        time.sleep(0.1)


def fail(message):
    print("FAIL intro-live: " + message)
    sys.exit(1)


def main():
    exe, songtool, brrender, source = sys.argv[1:5]
    scratch = tempfile.mkdtemp()
    watcher = intro = None
    try:
        song = os.path.join(scratch, "song.song")
        binary = os.path.join(scratch, "song.bin")
        first = os.path.join(scratch, "first.bin")
        capture = os.path.join(scratch, "capture.wav")
        shutil.copyfile(source, song)
        watcher = subprocess.Popen([songtool, "--watch", song, "--bin", binary],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        watched = Lines(watcher)
        if watched.wait_for(r"wrote ") is None:
            fail("songtool --watch wrote nothing: " + watched.text)
        shutil.copyfile(binary, first)
        environment = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "alsa_file_capture.conf"),
            BR_ALSA_CAPTURE=capture)
        intro = subprocess.Popen([exe, "--song", binary, "--source", song], env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        heard = Lines(intro)
        if heard.wait_for(r"playing ") is None:
            fail("the intro did not play: " + heard.text)
        # A second of the song heard first, so that the swap comes in mid-song.
        wait_for_capture(capture, 44100)
        text = open(song).read()
        arp = text.index("patch 0 arp")
        cutoff = text.index("LOWPASS_CUTOFF 55", arp)
        changed = text[:cutoff] + "LOWPASS_CUTOFF 90" + text[cutoff + len("LOWPASS_CUTOFF 55"):]
        with open(song, "w") as out:
            out.write(changed)
        if watched.wait_for(r"wrote ", 2) is None:
            fail("songtool --watch did not write the saved change: " + watched.text)
        swap = heard.wait_for(r"swapped .* at frame (\d+): (\d+) of (\d+) instruments changed")
        if swap is None:
            fail("the intro reported no swap: " + heard.text)
        swap_frame, changed_count = int(swap[0]), int(swap[1])
        if changed_count != 1:
            fail(f"{changed_count} instruments changed, not the arp alone")
        # The capture's song starts after the output's silence; its first sound marks where.
        reference = os.path.join(scratch, "first.wav")
        subprocess.run([brrender, "--seed", "1", "--seconds", str((swap_frame + 2 * AFTER_SWAP_FRAMES) / 44100 + 1),
                        "-o", reference, first], check=True, stdout=subprocess.DEVNULL)
        old = open(reference, "rb").read()[WAV_HEADER:]
        first_sound = next(i for i in range(0, len(old), BYTES_PER_FRAME)
                           if old[i:i + BYTES_PER_FRAME] != b"\0" * BYTES_PER_FRAME)
        data, start = wait_for_capture(capture, swap_frame + AFTER_SWAP_FRAMES, first_sound)
        song_bytes = data[start - first_sound:]
        before = swap_frame * BYTES_PER_FRAME
        after = (swap_frame + AFTER_SWAP_FRAMES) * BYTES_PER_FRAME
        if song_bytes[:before] != old[:before]:
            fail("before the swap the capture is not the old song's render")
        if song_bytes[before:after] == old[before:after]:
            fail("after the swap the capture is still the old song's")
        # A file that is no song: the intro says why and plays on.
        garbage = os.path.join(scratch, "garbage.bin")
        with open(garbage, "wb") as out:
            out.write(b"\xa5" * 100)
        os.replace(garbage, binary)
        if heard.wait_for(r"the old song plays on") is None or intro.poll() is not None:
            fail("a file that is no song was not reported, or the intro stopped: " + heard.text)
        print(f"PASS intro-live: swapped at frame {swap_frame}, the change heard after it")
    finally:
        for process in (intro, watcher):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
