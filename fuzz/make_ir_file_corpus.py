#!/usr/bin/env python3
"""Writes the seed corpus of ir_file_fuzz into corpus/ir_file/.

Files named ok-* are responses the engine must load, bad-* files it must refuse; the
replay test checks both. Files the fuzzer finds are added beside them under their own
names and are not written here.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "ir_file")

PCM, FLOAT, EXTENSIBLE = 1, 3, 0xFFFE
PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")


def chunk(cid, body, declared=None, pad=True):
    size = len(body) if declared is None else declared
    out = cid + struct.pack("<I", size) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def wave(chunks, form=b"RIFF", riff_size=None):
    body = b"WAVE" + b"".join(chunks)
    return form + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def fmt(channels, bits, tag=PCM, rate=48000, block_align=None, byte_rate=None):
    align = channels * bits // 8 if block_align is None else block_align
    rate_bytes = rate * align if byte_rate is None else byte_rate
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate_bytes, align, bits))


def fmt_extensible(channels, bits, guid, mask=0x4):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", EXTENSIBLE, channels, 48000, 48000 * align, align, bits)
    body += struct.pack("<HHI", 22, bits, mask) + guid
    return chunk(b"fmt ", body)


def response(n, channel=0):
    """A short decaying response; the channel shifts its phase."""
    return [math.exp(-i / 6.0) * math.cos(0.9 * i + channel) * 0.8 for i in range(n)]


def samples(channels, n, bits, is_float=False):
    data = bytearray()
    chans = [response(n, c) for c in range(channels)]
    for i in range(n):
        for c in range(channels):
            v = chans[c][i]
            if is_float:
                data += struct.pack("<f", v)
            elif bits == 8:
                data += struct.pack("<B", int(round(v * 127)) + 128)
            else:
                full = (1 << (bits - 1)) - 1
                data += int(round(v * full)).to_bytes(bits // 8, "little", signed=True)
    return bytes(data)


def pcm_file(channels, n, bits, extra_before=(), extra_after=()):
    return wave([fmt(channels, bits), *extra_before, chunk(b"data", samples(channels, n, bits)), *extra_after])


def ds64(riff_size, data_size, size=28):
    return chunk(b"ds64", struct.pack("<QQQI", riff_size, data_size, 0, 0).ljust(size, b"\0")[:size])


def rf64(channels, n, bits, data_size=None, declared=0xFFFFFFFF):
    data = samples(channels, n, bits)
    rest = fmt(channels, bits) + chunk(b"data", data, declared=declared)
    riff = 4 + 36 + len(rest)
    return wave([ds64(riff, len(data) if data_size is None else data_size), rest], form=b"RF64",
                riff_size=0xFFFFFFFF)


def list_chunk(kind, body):
    return chunk(b"LIST", kind + body)


def main():
    os.makedirs(OUT, exist_ok=True)
    mono16 = samples(1, 64, 16)
    huge = 0xFFFFFFF0
    files = {
        # sample formats, channel counts and layouts the engine reads
        "ok-pcm16-mono.wav": pcm_file(1, 48, 16),
        "ok-pcm8-mono-odd.wav": pcm_file(1, 33, 8),
        "ok-pcm24-stereo.wav": pcm_file(2, 40, 24),
        "ok-pcm32-mono.wav": pcm_file(1, 32, 32),
        "ok-float32-stereo.wav": wave([fmt(2, 32, FLOAT), chunk(b"data", samples(2, 40, 32, True))]),
        "ok-pcm16-eight-channels.wav": pcm_file(8, 16, 16),
        "ok-extensible-pcm24.wav": wave([fmt_extensible(1, 24, PCM_GUID), chunk(b"data", samples(1, 40, 24))]),
        "ok-extensible-float.wav": wave([fmt_extensible(2, 32, FLOAT_GUID, 0x3),
                                         chunk(b"data", samples(2, 24, 32, True))]),
        "ok-rf64-pcm16.wav": rf64(1, 48, 16),
        "ok-silent.wav": wave([fmt(1, 16), chunk(b"data", bytes(64))]),
        "ok-empty-data.wav": wave([fmt(1, 16), chunk(b"data", b"")]),
        # metadata and chunk layout
        "ok-odd-chunk-padding.wav": pcm_file(1, 24, 16, extra_before=[chunk(b"zzzz", b"abc"), chunk(b"yyyy", b"q")]),
        "ok-metadata.wav": pcm_file(1, 24, 16, extra_after=[
            chunk(b"smpl", bytes(36) + struct.pack("<I", 0) * 2), chunk(b"bext", bytes(602)),
            chunk(b"cue ", struct.pack("<I", 1) + bytes(24)), chunk(b"inst", bytes(7)),
            chunk(b"acid", bytes(24)), chunk(b"iXML", b"<BWFXML/>"), chunk(b"axml", b"<x/>")]),
        "ok-list-info-adtl.wav": pcm_file(1, 24, 16, extra_before=[
            list_chunk(b"INFO", chunk(b"INAM", b"cab 1\0") + chunk(b"ICMT", b"odd")),
            list_chunk(b"adtl", chunk(b"labl", struct.pack("<I", 1) + b"start\0")
                       + chunk(b"note", struct.pack("<I", 1) + b"n")
                       + chunk(b"ltxt", struct.pack("<IIIHHHH", 1, 10, 0, 0, 0, 0, 0)))]),
        "ok-data-without-last-pad.wav": wave([fmt(1, 8), chunk(b"data", samples(1, 33, 8), pad=False)]),
        "ok-trailing-junk-beyond-riff.wav": pcm_file(1, 24, 16) + chunk(b"bext", b"", declared=huge),
        "ok-two-data-chunks.wav": wave([fmt(1, 16), chunk(b"data", mono16[:32]), chunk(b"data", mono16)]),
        # sizes running past the end of the file
        "bad-huge-smpl.wav": wave([fmt(1, 16), chunk(b"data", mono16), chunk(b"smpl", bytes(64), huge)]),
        "bad-huge-bext.wav": wave([fmt(1, 16), chunk(b"data", mono16), chunk(b"bext", bytes(64), huge)]),
        "bad-huge-inst.wav": wave([fmt(1, 16), chunk(b"data", mono16), chunk(b"inst", bytes(64), huge)]),
        "bad-huge-cue.wav": wave([fmt(1, 16), chunk(b"data", mono16), chunk(b"cue ", bytes(64), huge)]),
        "bad-huge-list.wav": wave([fmt(1, 16), chunk(b"data", mono16), chunk(b"LIST", b"adtl" + bytes(60), huge)]),
        "bad-huge-fmt.wav": wave([chunk(b"fmt ", fmt(1, 16)[8:], huge), chunk(b"data", mono16)]),
        "bad-huge-data.wav": wave([fmt(1, 16), chunk(b"data", mono16, 0x7FFFFFF0)]),
        "bad-truncated.wav": pcm_file(2, 64, 24)[:200],
        "bad-rf64-without-ds64.wav": wave([fmt(1, 16), chunk(b"data", mono16)], form=b"RF64", riff_size=0xFFFFFFFF),
        "bad-rf64-ds64-data-past-end.wav": rf64(1, 48, 16, data_size=1 << 40),
        "bad-rf64-ds64-data-negative.wav": rf64(1, 48, 16, data_size=(1 << 64) - 96),
        "bad-rf64-ds64-data-zero.wav": rf64(1, 48, 16, data_size=0),
        # metadata on which the reader's parsers would never finish or copy the file over and
        # over: the engine hides it from them
        "ok-list-adtl-no-pad-at-end.wav": wave([fmt(1, 16), chunk(b"data", mono16),
                                                chunk(b"LIST", b"adtl" + chunk(b"zzzz", b"") + b"\7", pad=False)]),
        "ok-adtl-labl-short.wav": pcm_file(1, 24, 16, extra_after=[list_chunk(b"adtl", chunk(b"labl", b"") * 8)]),
        "ok-ixml-processing-instruction.wav": pcm_file(1, 24, 16, extra_after=[
            chunk(b"iXML", b"<PROPERTIES><?x y?>text</PROPERTIES>")]),
        "ok-axml-nested.wav": pcm_file(1, 24, 16, extra_before=[chunk(b"axml", b"<a>" * 200 + b"</a>" * 200)]),
        "bad-frame-wider-than-read-buffer.wav": wave([fmt(1, 72, block_align=600, byte_rate=600 * 48000),
                                                      chunk(b"data", bytes(600))]),
        "bad-wide-frame-many-channels.wav": wave([fmt(2000, 24, block_align=6000), chunk(b"data", bytes(6000))]),
        # a sample size above 64 bits: the reader divides the byte rate by the rate, INT_MIN by -1
        "bad-fmt-int-min-over-minus-one.wav": wave([chunk(b"fmt ", struct.pack("<HHiiHH", PCM, 1, -1, -2**31, 2, 72)),
                                                    chunk(b"data", bytes(64))]),
        "bad-fmt-short.wav": wave([chunk(b"fmt ", fmt(1, 16)[8:20]), chunk(b"data", mono16)]),
        # formats and contents that cannot be used
        "bad-pcm12.wav": wave([fmt(1, 12, block_align=2), chunk(b"data", bytes(64))]),
        "bad-pcm20.wav": wave([fmt(1, 20, block_align=3), chunk(b"data", bytes(66))]),
        "bad-float64.wav": wave([fmt(1, 64, FLOAT), chunk(b"data", struct.pack("<4d", 0.5, -0.5, 0.25, 0))]),
        "bad-nine-channels.wav": pcm_file(9, 8, 16),
        "bad-zero-channels.wav": wave([fmt(0, 16, block_align=2), chunk(b"data", mono16)]),
        "bad-nan.wav": wave([fmt(1, 32, FLOAT), chunk(b"data", struct.pack("<3f", 0.5, math.nan, 0.5))]),
        "bad-no-data-chunk.wav": wave([fmt(1, 16)]),
        "bad-no-fmt-chunk.wav": wave([chunk(b"data", mono16)]),
        "bad-not-wave.wav": b"RIFF\x04\x00\x00\x00AVI ",
        "bad-empty.wav": b"",
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
