#!/usr/bin/python3
"""Generates stand-in speaker models with the signatures of the real segmenter and
speaker encoder, for tests (the real models ship with no registry in ONNX form).

  segmenter.onnx      input [1,1,160000] -> output [1,589,7]. A convolution over 991
                      samples every 270 measures each frame's RMS level; the class whose
                      level is nearest wins: 0 (silence) at 0.0, class c at 0.1 * c. So a
                      stretch held at level 0.1 * (s + 1) is speaker s, 0.4 an overlap.
  encoder.onnx        input [1,T,80] -> output [1,256]: a fixed projection of each mel
                      bin's mean absolute value (centred over the bins), so different
                      voices give different vectors.
  and near-copies with one thing changed, for the loaders' checks (see VARIANTS).

Usage: speaker_fixtures.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WINDOW = 160000
KERNEL = 991
STRIDE = 270
FRAMES = (WINDOW - KERNEL) // STRIDE + 1  # 589
CLASSES = 7
MEL = 80
DIM = 256


def save(m, folder, name):
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(folder, name))


def opset():
    return [helper.make_opsetid("", 17)]


def segmenter(in_shape=(1, 1, WINDOW), out_shape=(1, FRAMES, CLASSES), extra_input=False, in_type=TensorProto.FLOAT):
    nodes = []
    inits = [
        numpy_helper.from_array(np.full((1, 1, KERNEL), 1.0 / KERNEL, dtype=np.float32), "avg"),
        numpy_helper.from_array(np.arange(CLASSES, dtype=np.float32).reshape(1, CLASSES, 1) * 0.1, "levels"),
        numpy_helper.from_array(np.array(-1000.0, dtype=np.float32), "sharp"),
    ]
    x = "input_values"
    if in_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [x], ["xf"], to=TensorProto.FLOAT))
        x = "xf"
    if in_shape[1] != 1:
        nodes.append(helper.make_node("ReduceMean", [x], ["x1"], axes=[1], keepdims=1))
        x = "x1"
    nodes += [
        helper.make_node("Mul", [x, x], ["sq"]),
        helper.make_node("Conv", ["sq", "avg"], ["ms"], strides=[STRIDE]),  # [1,1,F] mean square
        helper.make_node("Sqrt", ["ms"], ["rms"]),
        helper.make_node("Sub", ["rms", "levels"], ["d"]),  # [1,7,F]
        helper.make_node("Mul", ["d", "d"], ["d2"]),
        helper.make_node("Mul", ["d2", "sharp"], ["neg"]),
        helper.make_node("Transpose", ["neg"], ["logits"], perm=[0, 2, 1]),
    ]
    inputs = [helper.make_tensor_value_info("input_values", in_type, list(in_shape))]
    if extra_input:
        inputs.append(helper.make_tensor_value_info("extra", TensorProto.FLOAT, [1]))
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, list(out_shape))]
    return helper.make_model(helper.make_graph(nodes, "segmenter", inputs, outputs, inits), opset_imports=opset())


def projection():
    rng = np.random.default_rng(20240613)
    w = rng.standard_normal((MEL, DIM)).astype(np.float64)
    centre = np.eye(MEL) - np.full((MEL, MEL), 1.0 / MEL)
    return (centre @ w).astype(np.float32)


def encoder(in_shape=(1, "T", MEL), out_shape=(1, DIM), transposed=False, width=DIM, zero=False,
            extra_input=False, in_type=TensorProto.FLOAT, mel=MEL, open_width=False):
    w = projection()[:mel, :width] if mel <= MEL else np.zeros((mel, width), np.float32)
    # A small fixed offset keeps a single frame (all zeros after mean subtraction) embeddable.
    bias = (np.random.default_rng(7).standard_normal(width) * 0.01).astype(np.float32)
    inits = [numpy_helper.from_array(w, "proj"), numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
             numpy_helper.from_array(bias, "bias")]
    nodes = []
    x = "feats"
    if in_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [x], ["xf"], to=TensorProto.FLOAT))
        x = "xf"
    nodes += [
        helper.make_node("Abs", [x], ["a"]),
        helper.make_node("ReduceMean", ["a"], ["m"], axes=[2 if transposed else 1], keepdims=0),  # [B,mel]
        helper.make_node("MatMul", ["m", "proj"], ["p0"]),
        helper.make_node("Add", ["p0", "bias"], ["p"]),
    ]
    if open_width:
        # The width hangs on the input's length, so shape inference cannot fix it.
        inits += [numpy_helper.from_array(np.array([1], np.int64), "axis1"),
                  numpy_helper.from_array(np.array([2], np.int64), "axis2"),
                  numpy_helper.from_array(np.array([1000], np.int64), "k"),
                  numpy_helper.from_array(np.array([0], np.int64), "start")]
        nodes += [helper.make_node("Shape", ["feats"], ["shape"]),
                  helper.make_node("Slice", ["shape", "axis1", "axis2"], ["t"]),
                  helper.make_node("Mul", ["t", "k"], ["end"]),
                  helper.make_node("Slice", ["p", "start", "end", "axis1"], ["q"])]
        last = "q"
    else:
        last = "p"
    if zero:
        nodes.append(helper.make_node("Mul", [last, "zero"], ["embs"]))
    else:
        nodes.append(helper.make_node("Identity", [last], ["embs"]))
    inputs = [helper.make_tensor_value_info("feats", in_type, list(in_shape))]
    if extra_input:
        inputs.append(helper.make_tensor_value_info("extra", TensorProto.FLOAT, [1]))
    outputs = [helper.make_tensor_value_info("embs", TensorProto.FLOAT, list(out_shape))]
    return helper.make_model(helper.make_graph(nodes, "encoder", inputs, outputs, inits), opset_imports=opset())


VARIANTS = {
    "segmenter.onnx": lambda: segmenter(),
    "segmenter_dynamic.onnx": lambda: segmenter(in_shape=(1, 1, "samples"), out_shape=(1, "frames", CLASSES)),
    "segmenter_two_channels.onnx": lambda: segmenter(in_shape=(1, 2, WINDOW)),
    "segmenter_two_inputs.onnx": lambda: segmenter(extra_input=True),
    "segmenter_int64.onnx": lambda: segmenter(in_type=TensorProto.INT64),
    "segmenter_six_classes.onnx": lambda: six_class_segmenter(),
    "encoder.onnx": lambda: encoder(),
    "encoder_dynamic_batch.onnx": lambda: encoder(in_shape=("B", "T", MEL), out_shape=("B", DIM)),
    "encoder_transposed.onnx": lambda: encoder(in_shape=(1, MEL, "T"), transposed=True),
    "encoder_square.onnx": lambda: encoder(in_shape=(1, MEL, MEL)),
    "encoder_batch4.onnx": lambda: encoder(in_shape=(4, "T", MEL), out_shape=(4, DIM)),
    "encoder_64.onnx": lambda: encoder(in_shape=(1, "T", 64), mel=64),
    "encoder_192.onnx": lambda: encoder(out_shape=(1, 192), width=192),
    "encoder_open_192.onnx": lambda: encoder(out_shape=(1, "D"), width=192, open_width=True),
    "encoder_zero.onnx": lambda: encoder(zero=True),
    "encoder_two_inputs.onnx": lambda: encoder(extra_input=True),
    "encoder_int64.onnx": lambda: encoder(in_type=TensorProto.INT64),
}


def six_class_segmenter():
    # The real segmenter's signature with one class too few: the run check must refuse it.
    m = segmenter(out_shape=(1, FRAMES, CLASSES - 1))
    g = m.graph
    levels = [i for i in g.initializer if i.name == "levels"][0]
    levels.CopyFrom(numpy_helper.from_array(np.arange(CLASSES - 1, dtype=np.float32).reshape(1, -1, 1) * 0.1, "levels"))
    return m


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in VARIANTS.items():
        save(make(), out, name)


if __name__ == "__main__":
    main()
