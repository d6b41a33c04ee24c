#!/usr/bin/python3
"""Writes a small stand-in for the token-and-duration transducer model.

Folder layout (the model folder of the Standard model):
  encoder-model.int8.onnx        "audio_signal" [B,128,T] float, "length" [B] int64 ->
                                 "outputs" [B,4,T'] float, "encoded_lengths" [B] int64,
                                 T' = ceil(T / 8). Channel 0 of frame t is 1 when the mean
                                 of the 128 normalised features at input frame 8t is
                                 above 0 (a loud frame), else 0; channels 1-3 are 0.
  decoder_joint-model.int8.onnx  "encoder_outputs" [B,4,1], "targets" [B,1] int32,
                                 "target_length" [B] int32, "input_states_1" [2,B,8],
                                 "input_states_2" [2,B,8] -> "outputs" [B,1,1,7+5],
                                 "prednet_lengths" [B] int32, "output_states_1",
                                 "output_states_2".
  nemo128.onnx                   a placeholder preprocessor graph (not read)
  vocab.txt                      "<unk> 0", "\u2581the 1", "\u2581quick 2", "\u2581brown 3",
                                 "\u2581fox 4", "es 5", "<blk> 6"
The decoder counts its emissions in input_states_1 (output = input + 1; the decoder
keeps it only after a token). On a loud frame with k < 5 tokens emitted so far it
emits token k + 1 with duration 0 when k == 0, else duration 1; otherwise blank with
duration 1. A clip with at least four loud frames in a row decodes to
"the quick brown foxes", the first two tokens on the same frame.
Also writes broken/ (no vocab.txt) and badvocab/ (a line without an id).
"""
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
D, H, V1, ND = 4, 8, 7, 5
BLANK = 6


def const(name, value, dtype=np.float32):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(value, dtype=dtype), name))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET)
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path):
    nodes = [
        helper.make_node("ReduceMean", ["audio_signal"], ["mean"], axes=[1], keepdims=1),
        const("s0", [0], np.int64), const("s1", [2**62], np.int64), const("ax", [2], np.int64),
        const("st", [8], np.int64),
        helper.make_node("Slice", ["mean", "s0", "s1", "ax", "st"], ["picked"]),
        const("zero", 0.0),
        helper.make_node("Greater", ["picked", "zero"], ["loud_b"]),
        helper.make_node("Cast", ["loud_b"], ["loud"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["loud", "zero"], ["pad"]),
        helper.make_node("Concat", ["loud", "pad", "pad", "pad"], ["outputs"], axis=1),
        const("seven", 7, np.int64), const("eight", 8, np.int64),
        helper.make_node("Add", ["length", "seven"], ["l7"]),
        helper.make_node("Div", ["l7", "eight"], ["encoded_lengths"]),
    ]
    g = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", 128, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", D, "T2"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])])
    save(g, path)


def decoder_joint(path):
    nodes = [
        # k: tokens emitted so far; loud: channel 0 of the frame.
        helper.make_node("Flatten", ["input_states_1"], ["s1flat"], axis=0),
        const("i0", [0], np.int64), const("i1", [1], np.int64), const("a1", [1], np.int64),
        helper.make_node("Slice", ["s1flat", "i0", "i1", "a1"], ["k2"]),
        const("one_shape", [1], np.int64),
        helper.make_node("Reshape", ["k2", "one_shape"], ["k"]),
        helper.make_node("Flatten", ["encoder_outputs"], ["eflat"], axis=0),
        helper.make_node("Slice", ["eflat", "i0", "i1", "a1"], ["loud2"]),
        helper.make_node("Reshape", ["loud2", "one_shape"], ["loud"]),
        const("half", [0.5]), const("limit", [4.5]),
        helper.make_node("Greater", ["loud", "half"], ["is_loud"]),
        helper.make_node("Less", ["k", "limit"], ["has_more"]),
        helper.make_node("And", ["is_loud", "has_more"], ["emit_b"]),
        helper.make_node("Cast", ["emit_b"], ["emit"], to=TensorProto.FLOAT),
        # token index: emit ? k + 1 : blank
        const("onef", [1.0]), const("blankf", [float(BLANK)]),
        helper.make_node("Add", ["k", "onef"], ["k1"]),
        helper.make_node("Sub", ["k1", "blankf"], ["d1"]),
        helper.make_node("Mul", ["d1", "emit"], ["d2"]),
        helper.make_node("Add", ["blankf", "d2"], ["tokf"]),
        helper.make_node("Cast", ["tokf"], ["tok"], to=TensorProto.INT64),
        const("depth_v", [V1], np.int64), const("onoff", [0.0, 10.0]),
        helper.make_node("OneHot", ["tok", "depth_v", "onoff"], ["tok_logits"], axis=-1),
        # duration index: emit and k == 0 -> 0, else 1
        const("zerof", [0.0]),
        helper.make_node("Equal", ["k", "zerof"], ["first_b"]),
        helper.make_node("Cast", ["first_b"], ["first"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["first", "emit"], ["stay"]),
        helper.make_node("Sub", ["onef", "stay"], ["durf"]),
        helper.make_node("Cast", ["durf"], ["dur"], to=TensorProto.INT64),
        const("depth_d", [ND], np.int64),
        helper.make_node("OneHot", ["dur", "depth_d", "onoff"], ["dur_logits"], axis=-1),
        helper.make_node("Concat", ["tok_logits", "dur_logits"], ["joined"], axis=-1),
        const("out_shape", [1, 1, 1, V1 + ND], np.int64),
        helper.make_node("Reshape", ["joined", "out_shape"], ["outputs"]),
        helper.make_node("Add", ["input_states_1", "onef"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
    ]
    g = helper.make_graph(
        nodes, "decoder_joint",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["B", D, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "B", H]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "B", H])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", 1, 1, V1 + ND]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "B", H]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, "B", H])])
    save(g, path)


def preprocessor(path):
    g = helper.make_graph(
        [helper.make_node("Identity", ["waveforms"], ["features"])], "nemo128",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", "N"])])
    save(g, path)


VOCAB = ["<unk>", "\u2581the", "\u2581quick", "\u2581brown", "\u2581fox", "es", "<blk>"]

out = sys.argv[1]
if os.path.exists(out):
    shutil.rmtree(out)
model = os.path.join(out, "model")
os.makedirs(model)
encoder(os.path.join(model, "encoder-model.int8.onnx"))
decoder_joint(os.path.join(model, "decoder_joint-model.int8.onnx"))
preprocessor(os.path.join(model, "nemo128.onnx"))
with open(os.path.join(model, "vocab.txt"), "w", encoding="utf-8") as f:
    for i, piece in enumerate(VOCAB):
        f.write(f"{piece} {i}\n")
shutil.copytree(model, os.path.join(out, "broken"))
os.remove(os.path.join(out, "broken", "vocab.txt"))
shutil.copytree(model, os.path.join(out, "badvocab"))
with open(os.path.join(out, "badvocab", "vocab.txt"), "a", encoding="utf-8") as f:
    f.write("lonely\n")
open(os.path.join(out, "stamp"), "w").close()
