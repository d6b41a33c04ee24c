#!/usr/bin/python3
"""Generates stand-in DTLN-aec stage models with the real models' input and output names
and shapes (IR 8, opset 17 plus ai.onnx.ml 2), for tests of the echo canceller:

  dtln_stage1_quarter.onnx  Identity = 0.25 per bin, state passed through
  dtln_stage2_pass.onnx     Identity = input_6 (the masked frame), state passed through
  dtln_stage1_badlen.onnx   Identity has 256 values instead of 257

With the first two the canceller's output is the microphone delayed by exactly 384
samples (four overlapping frames of a quarter each).

Usage: dtln_fixtures.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

STATE = [1, 2, 512, 2]


def save(graph, path):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17), helper.make_opsetid("ai.onnx.ml", 2)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, path)


def stage1(name, bins_out):
    inputs = [helper.make_tensor_value_info("input_3", TensorProto.FLOAT, [1, 1, 257]),
              helper.make_tensor_value_info("input_4", TensorProto.FLOAT, [1, 1, 257]),
              helper.make_tensor_value_info("input_5", TensorProto.FLOAT, STATE)]
    outputs = [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, 1, bins_out]),
               helper.make_tensor_value_info("Identity_1", TensorProto.FLOAT, STATE)]
    inits = [numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
             numpy_helper.from_array(np.array(0.25, dtype=np.float32), "quarter"),
             numpy_helper.from_array(np.array([0, 0, 0], dtype=np.int64), "starts"),
             numpy_helper.from_array(np.array([1, 1, bins_out], dtype=np.int64), "ends")]
    nodes = [helper.make_node("Mul", ["input_3", "zero"], ["z"]),
             helper.make_node("Add", ["z", "quarter"], ["q"]),
             helper.make_node("Slice", ["q", "starts", "ends"], ["Identity"]),
             helper.make_node("Identity", ["input_5"], ["Identity_1"])]
    return helper.make_graph(nodes, name, inputs, outputs, inits)


def stage2():
    inputs = [helper.make_tensor_value_info("input_6", TensorProto.FLOAT, [1, 1, 512]),
              helper.make_tensor_value_info("input_7", TensorProto.FLOAT, [1, 1, 512]),
              helper.make_tensor_value_info("input_8", TensorProto.FLOAT, STATE)]
    outputs = [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, 1, 512]),
               helper.make_tensor_value_info("Identity_1", TensorProto.FLOAT, STATE)]
    nodes = [helper.make_node("Identity", ["input_6"], ["Identity"]),
             helper.make_node("Identity", ["input_8"], ["Identity_1"])]
    return helper.make_graph(nodes, "dtln_stage2_pass", inputs, outputs)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save(stage1("dtln_stage1_quarter", 257), os.path.join(out, "dtln_stage1_quarter.onnx"))
    save(stage2(), os.path.join(out, "dtln_stage2_pass.onnx"))
    save(stage1("dtln_stage1_badlen", 256), os.path.join(out, "dtln_stage1_badlen.onnx"))


if __name__ == "__main__":
    main()
