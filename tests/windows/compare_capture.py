#!/usr/bin/env python3
"""Compares what a sound device captured (a WAV file from ALSA's file plugin) with a
16-bit stereo 44,100 Hz reference render of the same song and seed.

Both are aligned to their first non-zero sample. A capture in the reference's own format
must match it byte for byte; one that the sound system mixed into another format (wine
mixes in 32-bit float, at 48,000 Hz) is converted back with sox and must reach MIN_SNR_DB.
The last TAIL_SECONDS of the capture, where the stopped player's silence begins, are not
compared. Prints one line; exit code 0 when the capture matches.

Usage: compare_capture.py CAPTURE.wav REFERENCE.wav
"""
import array
import math
import os
import struct
import subprocess
import sys
import tempfile

RATE = 44100
MIN_SNR_DB = 20.0
TAIL_SECONDS = 1.5
MIN_COMPARED_SECONDS = 3.0
ALIGN_THRESHOLD = 100   # |sample| that marks the start where a resampler rings before it
MAX_LAG = 64            # values (frames x 2) searched around the threshold alignment


def header(path):
    with open(path, 'rb') as f:
        head = f.read(44)
    channels, rate = struct.unpack_from('<HI', head, 22)
    bits, = struct.unpack_from('<H', head, 34)
    return channels, rate, bits


def values(path):
    with open(path, 'rb') as f:
        data = f.read()[44:]
    a = array.array('h')
    a.frombytes(data[:len(data) - len(data) % 4])
    return a


def first_at_least(a, threshold):
    for i, v in enumerate(a):
        if abs(v) >= threshold:
            return i - i % 2
    return None


def converted(path, channels, rate, bits, folder):
    """The capture as 16-bit stereo at the reference rate; 32 bits are float samples."""
    raw = os.path.join(folder, 'capture.raw')
    with open(path, 'rb') as f, open(raw, 'wb') as out:
        out.write(f.read()[44:])
    encoding = ['-e', 'floating-point'] if bits == 32 else ['-e', 'signed-integer']
    result = os.path.join(folder, 'capture.wav')
    subprocess.run(['sox', '-t', 'raw', *encoding, '-b', str(bits), '-r', str(rate),
                    '-c', str(channels), raw, '-D', '-b', '16', '-e', 'signed-integer',
                    result, 'rate', '-v', str(RATE)], check=True, stderr=subprocess.DEVNULL)
    return values(result)


def main(capture_path, reference_path):
    reference = values(reference_path)
    channels, rate, bits = header(capture_path)
    tail = int(TAIL_SECONDS * RATE) * 2
    if (channels, rate, bits) == (2, RATE, 16):
        capture = values(capture_path)
        c, r = first_at_least(capture, 1), first_at_least(reference, 1)
        if c is None:
            print('capture is silent')
            return 1
        n = min(len(capture) - c - tail, len(reference) - r)
        if n < MIN_COMPARED_SECONDS * RATE * 2:
            print('capture too short: %d values after its first sound' % (len(capture) - c))
            return 1
        for i in range(n):
            if capture[c + i] != reference[r + i]:
                print('differs at value %d of %d after the first sound' % (i, n))
                return 1
        print('byte for byte over %.1f s' % (n / 2 / RATE))
        return 0

    with tempfile.TemporaryDirectory() as folder:
        capture = converted(capture_path, channels, rate, bits, folder)
    c, r = first_at_least(capture, ALIGN_THRESHOLD), first_at_least(reference, ALIGN_THRESHOLD)
    if c is None:
        print('capture is silent')
        return 1
    window = min(200000, len(reference) - r - MAX_LAG)
    lags = [lag for lag in range(-MAX_LAG, MAX_LAG + 1, 2) if c + lag >= 0]
    lag = max(lags, key=lambda l: sum(capture[c + l + i] * reference[r + i]
                                      for i in range(0, min(window, len(capture) - c - l), 5)))
    c += lag
    n = min(len(capture) - c - tail, len(reference) - r)
    if n < MIN_COMPARED_SECONDS * RATE * 2:
        print('capture too short: %d values after its first sound' % (len(capture) - c))
        return 1
    signal = error = 0
    for i in range(n):
        x, y = reference[r + i], capture[c + i]
        signal += x * x
        error += (y - x) * (y - x)
    snr = 10 * math.log10(signal / error) if error else math.inf
    print('mixed into %d Hz %d-bit by the sound system: SNR %.1f dB over %.1f s (at least %.0f dB)'
          % (rate, bits, snr, n / 2 / RATE, MIN_SNR_DB))
    return 0 if snr >= MIN_SNR_DB else 1


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:3]))
