#!/usr/bin/python3
"""Writes a reference for the streaming model's feature front end, computed with
numpy from the formulas alone, into the folder given:

frontend_audio.f32      20,000 samples of a chirp plus noise (little-endian float32)
frontend_filterbank.f32 the 128 x 257 Slaney filterbank, row-major
frontend_logmel.f32     the 128 x F log-mel features of the audio, row-major
"""
import os
import sys

import numpy as np


def hz_to_mel(f):
    f_sp = 200.0 / 3.0
    logstep = np.log(6.4) / 27.0
    return np.where(f < 1000.0, f / f_sp, 1000.0 / f_sp + np.log(np.maximum(f, 1e-10) / 1000.0) / logstep)


def mel_to_hz(m):
    f_sp = 200.0 / 3.0
    logstep = np.log(6.4) / 27.0
    return np.where(m < 1000.0 / f_sp, f_sp * m, 1000.0 * np.exp(logstep * (m - 1000.0 / f_sp)))


def filterbank():
    edges = mel_to_hz(np.arange(130) * hz_to_mel(np.array(8000.0)) / 129)
    bins = np.arange(257) * 16000.0 / 512
    fb = np.zeros((128, 257), np.float32)
    for m in range(128):
        lo, c, hi = edges[m], edges[m + 1], edges[m + 2]
        w = np.maximum(0.0, np.minimum((bins - lo) / (c - lo), (hi - bins) / (hi - c)))
        fb[m] = w.astype(np.float32) * np.float32(2.0 / (hi - lo))
    return fb


def logmel(x, fb):
    x = x.astype(np.float32)
    y = np.empty_like(x)
    y[0] = x[0]
    y[1:] = x[1:] - np.float32(0.97) * x[:-1]
    padded = np.concatenate([np.zeros(256, np.float32), y, np.zeros(256, np.float32)])
    n = np.arange(400, dtype=np.float32)
    window = np.float32(0.5) - np.float32(0.5) * np.cos(n * np.float32(2 * np.pi) / np.float32(399))
    frames = len(x) // 160 + 1
    out = np.zeros((128, frames), np.float64)
    for t in range(frames):
        buf = np.zeros(512, np.float64)
        buf[:400] = padded[160 * t:160 * t + 400] * window
        spec = np.fft.rfft(buf)
        power = spec.real ** 2 + spec.imag ** 2
        out[:, t] = np.log(fb.astype(np.float64) @ power + 2.0 ** -24)
    return out.astype(np.float32)


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(7)
    t = np.arange(20000) / 16000.0
    audio = (0.3 * np.sin(2 * np.pi * (200 + 3000 * t) * t) + 0.05 * rng.standard_normal(t.size))
    audio = audio.astype(np.float32)
    fb = filterbank()
    audio.astype("<f4").tofile(os.path.join(folder, "frontend_audio.f32"))
    fb.astype("<f4").tofile(os.path.join(folder, "frontend_filterbank.f32"))
    logmel(audio, fb).astype("<f4").tofile(os.path.join(folder, "frontend_logmel.f32"))
