#!/usr/bin/python3
"""Writes a small stand-in for the streaming transducer model into the folder given.

Layout (like the model-hub cache, whose snapshot files link to blobs):
  blobs/                           the encoder graph and its weights
  model/tokenizer.model            SentencePiece model with user symbols <en> and <en-US>
  model/tokenizer.vocab            its pieces, one "piece<TAB>score" a line
  model/encoder.onnx       ->      ../blobs/<graph>: streaming encoder, batch dimension B
  model/encoder.onnx.data  ->      ../blobs/<weights>: its external weights
  model/decoder_joint.onnx         decoder and joint network
  batch2.onnx                      the encoder graph again, with its external references,
                                   to be loaded from bytes
  multilingual/encoder.onnx        an encoder with a "prompt_index" input
  flat/encoder.onnx                an encoder whose cache inputs declare no shape (it passes
                                   the caches through, whatever their size)
  latency/encoder.onnx             an export of another latency profile: 4 frames a window
  inline/                          the public export's layout: encoder.onnx with its weights
                                   inside, decoder_joint.onnx, tokenizer.model

Dimensions: 2 layers, cache length 6, width 32, convolution cache 3; the decoder state
is [2, 1, 640]. The encoder's output frame t (0..6) of a grain covers input frames
9 + 8t .. 16 + 8t; its channel 0 holds the token the frame stands for:
  1 + ((7 * g + t) mod (V - 1)) when the frame is loud (its largest log-mel > -12),
  V (blank) when it is silent,
where g is the stream's grain count ("cache_last_channel_len"), which the encoder
advances by one per grain; "cache_last_channel" grows by 1 per grain. encoded_len is
clamp((valid_frames - 2) // 8, 0, 7). The joint ranks the frame's token highest, or
blank when the previous token is that token, so each loud frame emits exactly its
token. output_states_1 = input_states_1 + 1 (one per run), output_states_2 unchanged.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

L, C, W, K = 2, 6, 32, 3
DL, DW = 2, 640
OPSET = [helper.make_opsetid("", 17)]

CORPUS = """the quick brown fox jumps over the lazy dog
we will meet at noon to talk about the plan for the next quarter
please send me the notes from the meeting
speech recognition turns sound into text while you speak
one two three four five six seven eight nine ten
"""


def tokenizer(folder):
    corpus = os.path.join(folder, "corpus.txt")
    with open(corpus, "w") as f:
        f.write(CORPUS * 4)
    subprocess.run(["spm_train", f"--input={corpus}", f"--model_prefix={folder}/tokenizer",
                    "--vocab_size=40", "--model_type=bpe", "--user_defined_symbols=<en>,<en-US>",
                    "--minloglevel=2"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    os.remove(corpus)
    with open(os.path.join(folder, "tokenizer.vocab")) as f:
        return sum(1 for _ in f)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def encoder_graph(vocab, extra_inputs=(), flat=False, frames=7):
    ch_shape = [L, "B", C, W] if not flat else None
    tm_shape = [L, "B", W, K] if not flat else None
    span = 56 // frames  # input frames behind one output frame
    inits = [
        const("starts", np.array([9], np.int64)), const("ends", np.array([9 + span * frames], np.int64)),
        const("axis2", np.array([2], np.int64)), const("grid", np.array([0, 128, frames, span], np.int64)),
        const("loud", np.array(-12.0, np.float32)), const("seven", np.array(7.0, np.float32)),
        const("tpos", np.arange(frames, dtype=np.float32).reshape(1, frames)),
        const("vm1", np.array(float(vocab - 1), np.float32)),
        const("onef", np.array(1.0, np.float32)), const("blank", np.array(float(vocab), np.float32)),
        const("axis1", np.array([1], np.int64)),
        const("onehot", np.eye(W, 1, dtype=np.float32).reshape(1, W, 1)),
        const("two", np.array(2, np.int64)), const("eight", np.array(span, np.int64)),
        const("zero", np.array(0, np.int64)), const("maxlen", np.array(frames, np.int64)),
        const("one", np.array(1, np.int64)),
        # Large enough to live in the external data file.
        const("bias", np.ones((L, 1, C, W), np.float32)),
    ]
    n = helper.make_node
    nodes = [
        n("Slice", ["processed_signal", "starts", "ends", "axis2"], ["chunk"]),
        n("Reshape", ["chunk", "grid"], ["cells"]),
        n("ReduceMax", ["cells"], ["peak"], axes=[1, 3], keepdims=0),
        n("Greater", ["peak", "loud"], ["is_loud"]),
        n("Cast", ["is_loud"], ["mask"], to=TensorProto.FLOAT),
        n("Cast", ["cache_last_channel_len"], ["gf"], to=TensorProto.FLOAT),
        n("Unsqueeze", ["gf", "axis1"], ["g2"]),
        n("Mul", ["g2", "seven"], ["g7"]),
        n("Add", ["g7", "tpos"], ["pos"]),
        n("Mod", ["pos", "vm1"], ["posm"], fmod=1),
        n("Add", ["posm", "onef"], ["token"]),
        n("Mul", ["mask", "token"], ["loud_part"]),
        n("Sub", ["onef", "mask"], ["quiet"]),
        n("Mul", ["quiet", "blank"], ["quiet_part"]),
        n("Add", ["loud_part", "quiet_part"], ["value"]),
        n("Unsqueeze", ["value", "axis1"], ["value3"]),
        n("Mul", ["value3", "onehot"], ["encoded"]),
        n("Sub", ["processed_signal_length", "two"], ["lm2"]),
        n("Div", ["lm2", "eight"], ["ld"]),
        n("Max", ["ld", "zero"], ["lmax"]),
        n("Min", ["lmax", "maxlen"], ["encoded_len"]),
        n("Identity", ["cache_last_channel"], ["cache_last_channel_next"]) if flat
        else n("Add", ["cache_last_channel", "bias"], ["cache_last_channel_next"]),
        n("Identity", ["cache_last_time"], ["cache_last_time_next"]),
        n("Add", ["cache_last_channel_len", "one"], ["cache_last_channel_len_next"]),
    ]
    inputs = [
        helper.make_tensor_value_info("processed_signal", TensorProto.FLOAT, ["B", 128, "time"]),
        helper.make_tensor_value_info("processed_signal_length", TensorProto.INT64, ["B"]),
        helper.make_tensor_value_info("cache_last_channel", TensorProto.FLOAT, ch_shape),
        helper.make_tensor_value_info("cache_last_time", TensorProto.FLOAT, tm_shape),
        helper.make_tensor_value_info("cache_last_channel_len", TensorProto.INT64, ["B"]),
    ] + [helper.make_tensor_value_info(x, TensorProto.INT64, [1]) for x in extra_inputs]
    outputs = [
        helper.make_tensor_value_info("encoded", TensorProto.FLOAT, ["B", W, frames]),
        helper.make_tensor_value_info("encoded_len", TensorProto.INT64, ["B"]),
        helper.make_tensor_value_info("cache_last_channel_next", TensorProto.FLOAT, ch_shape),
        helper.make_tensor_value_info("cache_last_time_next", TensorProto.FLOAT, tm_shape),
        helper.make_tensor_value_info("cache_last_channel_len_next", TensorProto.INT64, ["B"]),
    ]
    model = helper.make_model(helper.make_graph(nodes, "main_graph", inputs, outputs, inits),
                              opset_imports=OPSET)
    model.ir_version = 8
    return model


def decoder_graph(vocab):
    n = helper.make_node
    inits = [
        const("s0", np.array([0, 0, 0], np.int64)), const("s1", np.array([1, 1, 1], np.int64)),
        const("flat1", np.array([1], np.int64)),
        const("ids", np.arange(vocab + 1, dtype=np.float32)),
        const("blank_hot", np.eye(1, vocab + 1, vocab, dtype=np.float32).reshape(vocab + 1)),
        const("onef", np.array(1.0, np.float32)), const("onestate", np.array(1.0, np.float32)),
        const("out_shape", np.array([1, 1, vocab + 1], np.int64)),
    ]
    nodes = [
        n("Slice", ["encoder_outputs", "s0", "s1"], ["v3"]),
        n("Reshape", ["v3", "flat1"], ["v"]),
        n("Sub", ["ids", "v"], ["d"]),
        n("Mul", ["d", "d"], ["d2"]),
        n("Neg", ["d2"], ["base"]),
        n("Cast", ["targets"], ["tf"], to=TensorProto.FLOAT),
        n("Reshape", ["tf", "flat1"], ["t1"]),
        n("Equal", ["t1", "v"], ["same_b"]),
        n("Cast", ["same_b"], ["same"], to=TensorProto.FLOAT),
        n("Sub", ["onef", "same"], ["other"]),
        n("Mul", ["base", "other"], ["a"]),
        n("Mul", ["blank_hot", "same"], ["b"]),
        n("Add", ["a", "b"], ["scores"]),
        n("Reshape", ["scores", "out_shape"], ["outputs"]),
        n("Add", ["input_states_1", "onestate"], ["output_states_1"]),
        n("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    st = [DL, 1, DW]
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, W, 1]),
        helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, st),
        helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, st),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, vocab + 1]),
        helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, st),
        helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, st),
    ]
    model = helper.make_model(helper.make_graph(nodes, "decoder_joint", inputs, outputs, inits),
                              opset_imports=OPSET)
    model.ir_version = 8
    return model


def main(root):
    shutil.rmtree(root, ignore_errors=True)
    model_dir, blobs = os.path.join(root, "model"), os.path.join(root, "blobs")
    for d in (model_dir, blobs, *(os.path.join(root, v) for v in ("multilingual", "flat", "latency", "inline"))):
        os.makedirs(d)
    vocab = tokenizer(model_dir)

    enc = encoder_graph(vocab)
    onnx.checker.check_model(enc)
    onnx.save_model(enc, os.path.join(model_dir, "encoder.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="encoder.onnx.data",
                    size_threshold=1024)
    shutil.copyfile(os.path.join(model_dir, "encoder.onnx"), os.path.join(root, "batch2.onnx"))
    # As in the hub cache, both files are links to content-named blobs (the runtime
    # refuses weights outside the real folder of the graph).
    for name, blob in (("encoder.onnx.data", "4e1f0c9a7b2d-weights"), ("encoder.onnx", "9d3b57aa01c4-graph")):
        os.rename(os.path.join(model_dir, name), os.path.join(blobs, blob))
        os.symlink(os.path.join("..", "blobs", blob), os.path.join(model_dir, name))

    dec = decoder_graph(vocab)
    onnx.checker.check_model(dec)
    onnx.save(dec, os.path.join(model_dir, "decoder_joint.onnx"))

    for name, model in (("multilingual", encoder_graph(vocab, extra_inputs=["prompt_index"])),
                        ("flat", encoder_graph(vocab, flat=True)),
                        ("latency", encoder_graph(vocab, frames=4)),
                        ("inline", encoder_graph(vocab))):
        onnx.save(model, os.path.join(root, name, "encoder.onnx"))
        shutil.copyfile(os.path.join(model_dir, "decoder_joint.onnx"),
                        os.path.join(root, name, "decoder_joint.onnx"))
        shutil.copyfile(os.path.join(model_dir, "tokenizer.model"),
                        os.path.join(root, name, "tokenizer.model"))
    with open(os.path.join(root, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
