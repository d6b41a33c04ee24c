#!/usr/bin/python3
"""Synthesises a spoken sentence with espeak-ng and pads it with silence.

Writes into the folder given:
  speech.f32   16 kHz mono 32-bit float samples, raw: 1.5 s of silence, the
               sentence, 1.5 s of silence
  speech.json  {"samples": n, "lead_ms": 1500, "tail_ms": 1500}
  stamp
"""
import json
import os
import subprocess
import sys
import tempfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
with tempfile.TemporaryDirectory() as tmp:
    voice = os.path.join(tmp, "voice.wav")
    subprocess.run(["espeak-ng", "-w", voice, "the quick brown fox jumps over the lazy dog"],
                   check=True)
    raw = os.path.join(out, "speech.f32")
    subprocess.run(["sox", voice, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32",
                    "-t", "raw", raw, "pad", "1.5", "1.5"], check=True)
samples = os.path.getsize(raw) // 4
with open(os.path.join(out, "speech.json"), "w") as f:
    json.dump({"samples": samples, "lead_ms": 1500, "tail_ms": 1500}, f)
open(os.path.join(out, "stamp"), "w").close()
