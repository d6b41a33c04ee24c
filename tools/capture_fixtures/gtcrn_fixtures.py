#!/usr/bin/python3
"""Generates stand-in GTCRN models with the real model's input and output names and
shapes, for tests of the denoiser that the real weights cannot give:

  gtcrn_zero.onnx    enh = 0, caches passed through (the chain yields exactly 0.3 x input)
  gtcrn_count.onnx   enh = 0, every cache output = cache input + 1 (caches must be fed back)
  gtcrn_badlen.onnx  enh has 257 elements instead of 514

Usage: gtcrn_fixtures.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SHAPES = {
    "mix": [1, 257, 1, 2],
    "conv_cache": [2, 1, 16, 16, 33],
    "tra_cache": [2, 3, 1, 1, 16],
    "inter_cache": [2, 1, 33, 16],
}


def model(name, enh_nodes, enh_shape, cache_op):
    inputs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in SHAPES.items()]
    outputs = [helper.make_tensor_value_info("enh", TensorProto.FLOAT, enh_shape)]
    nodes = list(enh_nodes)
    inits = [numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
             numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one")]
    for cache in ("conv_cache", "tra_cache", "inter_cache"):
        out = cache + "_out"
        if cache_op == "identity":
            nodes.append(helper.make_node("Identity", [cache], [out]))
        else:
            nodes.append(helper.make_node("Add", [cache, "one"], [out]))
        outputs.append(helper.make_tensor_value_info(out, TensorProto.FLOAT, SHAPES[cache]))
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 6
    onnx.checker.check_model(m)
    return m


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    zero_enh = [helper.make_node("Mul", ["mix", "zero"], ["enh"])]
    onnx.save(model("gtcrn_zero", zero_enh, SHAPES["mix"], "identity"), os.path.join(out, "gtcrn_zero.onnx"))
    onnx.save(model("gtcrn_count", zero_enh, SHAPES["mix"], "add"), os.path.join(out, "gtcrn_count.onnx"))
    bad = [helper.make_node("ReduceSum", ["mix"], ["enh"], axes=[3], keepdims=1)]
    onnx.save(model("gtcrn_badlen", bad, [1, 257, 1, 1], "identity"), os.path.join(out, "gtcrn_badlen.onnx"))


if __name__ == "__main__":
    main()
