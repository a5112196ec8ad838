#!/usr/bin/env python3
"""Magnitude responses of exported responses, plotted on one axis with gnuplot.

    rate_plot.py AT44100.wav AT192000.wav WORKDIR OUT.png

Reads two 32-bit float WAV files (the renderer's --export-ir), computes each one's magnitude
at log-spaced frequencies (a plain DFT, in dB relative to its 200 Hz to 1 kHz average), and
draws them with the first file's samples taken as if recorded at the second's rate.
"""

import cmath
import math
import struct
import subprocess
import sys


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, rate, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            rate = struct.unpack("<I", body[4:8])[0]
        elif chunk == b"data":
            samples = list(struct.unpack(f"<{size // 4}f", body[:size // 4 * 4]))
        pos += 8 + size + (size & 1)
    if rate is None or samples is None:
        sys.exit(f"{path}: no format or data chunk")
    return rate, samples


def level_db(samples, rate, f):
    w = -2.0 * math.pi * f / rate
    acc = sum(x * cmath.exp(1j * w * n) for n, x in enumerate(samples) if x != 0.0)
    return 20.0 * math.log10(max(abs(acc), 1e-12))


def magnitudes_db(samples, rate, frequencies):
    """Levels at the frequencies, relative to the average over 200 Hz to 1 kHz."""
    reference = sum(level_db(samples, rate, 200.0 * 5.0 ** (i / 15.0)) for i in range(16)) / 16.0
    return [level_db(samples, rate, f) - reference for f in frequencies]


def main():
    low_path, high_path, work, out = sys.argv[1:5]
    low_rate, low = read_float_wav(low_path)
    high_rate, high = read_float_wav(high_path)
    frequencies = [20.0 * (20000.0 / 20.0) ** (i / 239.0) for i in range(240)]
    curves = [
        (magnitudes_db(low, low_rate, frequencies), f"heard at {low_rate / 1000:g} kHz"),
        (magnitudes_db(high, high_rate, frequencies), f"heard at {high_rate / 1000:g} kHz (brought to the rate)"),
        (magnitudes_db(low, high_rate, frequencies),
         f"the {low_rate / 1000:g} kHz samples played as they are at {high_rate / 1000:g} kHz"),
    ]
    data = f"{work}/rates.dat"
    with open(data, "w") as f:
        for i, freq in enumerate(frequencies):
            f.write(f"{freq:.3f} " + " ".join(f"{c[0][i]:.4f}" for c in curves) + "\n")
    styles = ["lc rgb '#1f3fbf' lw 3", "lc rgb '#d62728' lw 2 dt 2", "lc rgb '#aaaaaa' lw 2"]
    plots = ", ".join(f"'{data}' using 1:{i + 2} with lines {styles[i]} title '{c[1]}'"
                      for i, c in enumerate(curves))
    script = f"""
set terminal pngcairo size 1000,560 font 'DejaVu Sans,11'
set output '{out}'
set title 'One cabinet response (Mic 1 at the centre, demo library) at two session rates'
set xlabel 'frequency (Hz)'
set ylabel 'level (dB, relative to 200 Hz - 1 kHz)'
set logscale x
set xrange [20:20000]
set yrange [-50:15]
set grid xtics mxtics ytics
set key bottom left box opaque
plot {plots}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
