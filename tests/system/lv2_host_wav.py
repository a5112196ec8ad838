#!/usr/bin/env python3
"""WAV helper of the LV2 host test (standard library only).

  lv2_host_wav.py make OUT.wav RATE SECONDS     writes a stereo 24-bit test signal
  lv2_host_wav.py compare A.wav B.wav TOLERANCE [LAG]...
                                                exit 0 when both hold the same audio, B
                                                late by one of the LAG frame counts (0)

The hosts write WAV in their own formats (PCM of any width, 32- or 64-bit float, plain or
extensible headers), so the reader takes them all and compares sample values.
"""
import math
import struct
import sys


def make(path, rate, seconds):
    frames = int(rate * seconds)
    noise = 0x1234567
    out = bytearray()
    for i in range(frames):
        t = i / rate
        noise = (noise * 1664525 + 1013904223) & 0xFFFFFFFF
        white = (noise >> 8) / float(1 << 24) * 2.0 - 1.0
        burst = (i // 4096) % 3 == 1
        left = 0.03 * math.sin(2 * math.pi * 220.0 * t) + (0.02 * white if burst else 0.0)
        right = 0.02 * math.sin(2 * math.pi * 331.0 * t + 0.5) - (0.015 * white if burst else 0.0)
        if i % 5000 == 777:
            if i % 2 == 0:
                left = 0.1
            else:
                right = 0.1
        for v in (left, right):
            q = max(-(1 << 23), min((1 << 23) - 1, int(round(v * (1 << 23)))))
            out += struct.pack('<i', q)[:3]
    header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(out), b'WAVE', b'fmt ', 16,
                         1, 2, rate, rate * 6, 6, 24, b'data', len(out))
    with open(path, 'wb') as f:
        f.write(header + out)


def read(path):
    """Returns (rate, channels, frames as a list of per-channel lists of floats)."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 12 or data[0:4] not in (b'RIFF', b'RF64') or data[8:12] != b'WAVE':
        raise ValueError(path + ': not a WAV file')
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = struct.unpack_from('<4sI', data, pos)
        body = data[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack_from('<HHIIHH', body, 0)
            if fmt[0] == 0xFFFE and len(body) >= 26:  # extensible: the real format code
                fmt = (struct.unpack_from('<H', body, 24)[0],) + fmt[1:]
        elif tag == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(path + ': no fmt or data chunk')
    code, channels, rate, _, _, bits = fmt
    width = bits // 8
    count = len(samples) // width
    if code == 3 and bits == 32:
        values = struct.unpack('<%df' % count, samples[:count * 4])
    elif code == 3 and bits == 64:
        values = struct.unpack('<%dd' % count, samples[:count * 8])
    elif code == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack('<%dh' % count, samples[:count * 2])]
    elif code == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack('<%di' % count, samples[:count * 4])]
    elif code == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], 'little', signed=True) / 8388608.0
                  for i in range(0, count * 3, 3)]
    else:
        raise ValueError('%s: unsupported format %d with %d bits' % (path, code, bits))
    frames = len(values) // channels
    return rate, channels, [list(values[c:frames * channels:channels]) for c in range(channels)]


def largest_difference(a, b, lag):
    worst, where = 0.0, None
    for c in range(min(len(a), len(b))):
        for i, x in enumerate(a[c]):
            d = abs(x - b[c][i + lag]) if i + lag < len(b[c]) else math.inf
            if not d <= worst:  # NaN counts as the worst
                worst, where = (math.inf if math.isnan(d) else d), (c, i)
    return worst, where


def compare(a_path, b_path, tolerance, lags):
    rate_a, ch_a, a = read(a_path)
    rate_b, ch_b, b = read(b_path)
    problems = []
    if rate_a != rate_b:
        problems.append('rates differ: %d and %d' % (rate_a, rate_b))
    if ch_a != ch_b:
        problems.append('channel counts differ: %d and %d' % (ch_a, ch_b))
    level = max((abs(x) for channel in a for x in channel), default=0.0)
    # A live host delivers its output a fixed number of periods late; the best of the
    # allowed lags counts, and every sample of the first file must be matched.
    worst, where, lag = min(largest_difference(a, b, lag) + (lag,) for lag in lags)
    print('largest difference %.3g at %s with a lag of %d, peak of the first file %.3g'
          % (worst, where, lag, level))
    if level < 0.01:
        problems.append('the first file is (nearly) silent')
    if worst > tolerance:
        problems.append('difference %.3g above the tolerance %.3g' % (worst, tolerance))
    for p in problems:
        print('compare: ' + p, file=sys.stderr)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 5 and argv[1] == 'make':
        make(argv[2], int(argv[3]), float(argv[4]))
        return 0
    if len(argv) >= 5 and argv[1] == 'compare':
        return compare(argv[2], argv[3], float(argv[4]), [int(v) for v in argv[5:]] or [0])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
