#!/usr/bin/python3
"""Kaldi-style log mel filterbank of a clip, in float64 with numpy, straight from the
formulas (80 bins, scale 32768, Hamming window, mean subtraction): the oracle the C++
filterbank is compared with.

Usage: fbank_reference.py SAMPLES.f32 FRAMES.f32
  SAMPLES.f32: raw little-endian float32 samples at 16 kHz
  FRAMES.f32:  written as raw float32, frames one after another, 80 values each
"""
import sys

import numpy as np

MEL = 80
SCALE = 32768.0
TWO_PI = float(np.float32(2 * np.pi))


def mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def filters():
    low, high = mel(20.0), mel(8000.0)
    delta = (high - low) / (MEL + 1)
    bins = mel(31.25 * np.arange(256))
    w = np.zeros((MEL, 257))
    for i in range(MEL):
        left, centre, right = low + i * delta, low + (i + 1) * delta, low + (i + 2) * delta
        up = (bins - left) / (centre - left)
        down = (right - bins) / (right - centre)
        w[i, :256] = np.maximum(0.0, np.minimum(up, down))
    return w


def fbank(x):
    n = len(x)
    if n < 400:
        return np.zeros((0, MEL))
    count = (n - 400) // 160 + 1
    window = 0.54 - 0.46 * np.cos(TWO_PI * np.arange(400) / 399)
    w = filters()
    out = np.zeros((count, MEL))
    for f in range(count):
        frame = x[f * 160: f * 160 + 400].astype(np.float64) * SCALE
        frame = frame - frame.sum() / 400.0
        emph = frame.copy()
        emph[1:] = frame[1:] - 0.97 * frame[:-1]
        emph[0] = frame[0] - 0.97 * frame[0]
        buf = np.zeros(512)
        buf[:400] = emph * window
        spec = np.fft.rfft(buf)
        power = spec.real ** 2 + spec.imag ** 2
        out[f] = np.log(np.maximum(w @ power, 2.0 ** -23))
    return out - out.mean(axis=0, keepdims=True)


def main():
    x = np.fromfile(sys.argv[1], dtype="<f4")
    fbank(x).astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
