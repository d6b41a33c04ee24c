#!/usr/bin/python3
"""Writes the ONNX Runtime wrapper's test models into the folder given.

tiny.onnx: inputs x float32 [1, n], k int64 [1], flag bool [1]; outputs
y = 2x + 1, k1 = k + 1, nflag = not flag; one unused initialiser.
tiny_ext.onnx (+ tiny_ext.data): y = x + w, where w (float32 [4] = 10, 20, 30, 40)
lives in an external data file.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(model, path):
    onnx.checker.check_model(model)
    onnx.save(model, path)


def tiny(folder):
    nodes = [
        helper.make_node("Mul", ["x", "two"], ["x2"]),
        helper.make_node("Add", ["x2", "one"], ["y"]),
        helper.make_node("Add", ["k", "one_i"], ["k1"]),
        helper.make_node("Not", ["flag"], ["nflag"]),
    ]
    inits = [
        numpy_helper.from_array(np.array([2.0], np.float32), "two"),
        numpy_helper.from_array(np.array([1.0], np.float32), "one"),
        numpy_helper.from_array(np.array([1], np.int64), "one_i"),
        # Unused on purpose: the runtime warns about it, which tests its log forwarding.
        numpy_helper.from_array(np.array([0.0], np.float32), "unused"),
    ]
    graph = helper.make_graph(
        nodes, "tiny",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "n"]),
         helper.make_tensor_value_info("k", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("flag", TensorProto.BOOL, [1])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "n"]),
         helper.make_tensor_value_info("k1", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("nflag", TensorProto.BOOL, [1])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    save(model, os.path.join(folder, "tiny.onnx"))


def tiny_ext(folder):
    data = os.path.join(folder, "tiny_ext.data")
    if os.path.exists(data):
        os.remove(data)  # onnx appends to an existing data file
    w = numpy_helper.from_array(np.array([10, 20, 30, 40], np.float32), "w")
    graph = helper.make_graph(
        [helper.make_node("Add", ["x", "w"], ["y"])], "tiny_ext",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [4])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [4])], [w])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(folder, "tiny_ext.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="tiny_ext.data", size_threshold=0)


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tiny(out)
    tiny_ext(out)
