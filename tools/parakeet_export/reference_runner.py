"""The reference runner of the recognition benchmark: onnx-asr on a Standard folder.

  reference_runner.py [--fp32] FOLDER REPEATS THREADS WAV...

Loads the folder as onnx-asr's "nemo-parakeet-tdt-0.6b-v3" int8 model (with --fp32 its
unquantised graphs), transcribes each 16 kHz mono WAV once to warm up and then REPEATS
times, and prints one JSON line per file: {"file", "audio_s", "seconds" (the fastest
run, the warm-up's when REPEATS is 0), "text"}. THREADS sets ONNX Runtime's intra-op
threads (0: its default, every core).
"""

import json
import sys
import time
import wave

import numpy as np
import onnx_asr
import onnxruntime as ort


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != 16000 or w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise SystemExit(f"{path}: not 16 kHz mono 16-bit")
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype=np.int16).astype(np.float32) / 32768.0


def main():
    args = sys.argv[1:]
    fp32 = bool(args) and args[0] == "--fp32"
    if fp32:
        args = args[1:]
    if len(args) < 4:
        raise SystemExit(__doc__)
    folder, repeats, threads = args[0], int(args[1]), int(args[2])
    options = ort.SessionOptions()
    if threads > 0:
        options.intra_op_num_threads = threads
        options.inter_op_num_threads = 1
    model = onnx_asr.load_model("nemo-parakeet-tdt-0.6b-v3", folder, quantization=None if fp32 else "int8",
                                sess_options=options, providers=["CPUExecutionProvider"])
    for path in args[3:]:
        audio = read_wav(path)
        start = time.perf_counter()
        text = model.recognize(audio, sample_rate=16000)
        best = time.perf_counter() - start if repeats == 0 else float("inf")
        for _ in range(repeats):
            start = time.perf_counter()
            model.recognize(audio, sample_rate=16000)
            best = min(best, time.perf_counter() - start)
        print(json.dumps({"file": path, "audio_s": len(audio) / 16000, "seconds": best, "text": text}), flush=True)


if __name__ == "__main__":
    main()
