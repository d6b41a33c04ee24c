"""Makes the Standard model's files from the publisher's transformers weights.

  export_standard.py SNAPSHOT OUT

SNAPSHOT is a folder of nvidia/parakeet-tdt-0.6b-v3 (config.json, model.safetensors,
tokenizer.json); OUT receives the files the Standard engine loads, with the names,
inputs and outputs of the hub's int8 export of the same model:

  encoder-model.int8.onnx        audio_signal [B, 128, T] f32, length [B] i64
                                 -> outputs [B, 1024, T/8] f32, encoded_lengths [B] i64
  decoder_joint-model.int8.onnx  encoder_outputs [B, 1024, 1] f32, targets [B, 1] i32,
                                 target_length [B] i32, input_states_1 [2, B, 640] f32,
                                 input_states_2 [2, B, 640] f32
                                 -> outputs [B, 1, 1, 8198] f32 (8193 token logits, the last
                                 the blank, then 5 duration logits), prednet_lengths [B] i32,
                                 output_states_1, output_states_2 [2, B, 640] f32
  vocab.txt                      "piece id" a line, ids 0..8191, then "<blk> 8192"
  nemo128.onnx                   the 128-band feature graph (onnx-asr's copy), which the
                                 row lists beside the others
  config.json                    what onnx-asr reads of the hub export's: model type,
                                 feature bands and subsampling

Each graph is exported in fp32 by a child process of its own and quantised with ONNX
Runtime's `quantize_dynamic` (int8 weights) by another, so no process holds both the
model and a graph it made: the encoder's export is the peak, 8.1 GB. The output is the
same bytes at every run.
"""

import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile

SAMPLE_FRAMES = 400  # 4 s of features for tracing; every time axis is dynamic


def load_model(snapshot):
    import torch
    from transformers import ParakeetForTDT

    torch.set_grad_enabled(False)
    model = ParakeetForTDT.from_pretrained(snapshot, dtype=torch.float32)
    model.eval()
    return model


def export_encoder(snapshot, path):
    import torch

    model = load_model(snapshot)

    class Encoder(torch.nn.Module):
        def __init__(self, m):
            super().__init__()
            self.m = m

        def forward(self, audio_signal, length):
            features = audio_signal.transpose(1, 2)
            frames = torch.arange(features.shape[1], device=features.device)
            mask = (frames[None, :] < length[:, None]).long()
            hidden = self.m.encoder(input_features=features, attention_mask=mask).last_hidden_state
            lengths = self.m._get_subsampling_output_length(length).to(torch.int64)
            return hidden.transpose(1, 2), lengths

    wrapper = Encoder(model).eval()
    signal = torch.randn(1, 128, SAMPLE_FRAMES)
    length = torch.tensor([SAMPLE_FRAMES], dtype=torch.int64)
    torch.onnx.export(
        wrapper, (signal, length), path, dynamo=False, opset_version=17,
        input_names=["audio_signal", "length"], output_names=["outputs", "encoded_lengths"],
        dynamic_axes={"audio_signal": {0: "B", 2: "T"}, "length": {0: "B"},
                      "outputs": {0: "B", 2: "T_enc"}, "encoded_lengths": {0: "B"}},
        do_constant_folding=True)


def export_decoder_joint(snapshot, path):
    import torch

    model = load_model(snapshot)

    class DecoderJoint(torch.nn.Module):
        def __init__(self, m):
            super().__init__()
            self.projector = m.encoder_projector
            self.embedding = m.decoder.embedding
            self.lstm = m.decoder.lstm
            self.decoder_projector = m.decoder.decoder_projector
            self.activation = m.joint.activation
            self.head = m.joint.head

        def forward(self, encoder_outputs, targets, target_length, input_states_1, input_states_2):
            enc = self.projector(encoder_outputs.transpose(1, 2))          # [B, T, 640]
            emb = self.embedding(targets.long())                           # [B, U, 640]
            out, (h, c) = self.lstm(emb, (input_states_1, input_states_2))
            dec = self.decoder_projector(out)                              # [B, U, 640]
            logits = self.head(self.activation(enc[:, :, None, :] + dec[:, None, :, :]))
            return logits, target_length, h, c

    wrapper = DecoderJoint(model).eval()
    del model
    gc.collect()
    width = wrapper.lstm.hidden_size
    layers = wrapper.lstm.num_layers
    args = (torch.randn(1, 1024, 1), torch.zeros(1, 1, dtype=torch.int32), torch.ones(1, dtype=torch.int32),
            torch.zeros(layers, 1, width), torch.zeros(layers, 1, width))
    torch.onnx.export(
        wrapper, args, path, dynamo=False, opset_version=17,
        input_names=["encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"],
        output_names=["outputs", "prednet_lengths", "output_states_1", "output_states_2"],
        dynamic_axes={"encoder_outputs": {0: "B", 2: "T"}, "targets": {0: "B", 1: "U"},
                      "target_length": {0: "B"}, "input_states_1": {1: "B"}, "input_states_2": {1: "B"},
                      "outputs": {0: "B", 1: "T", 2: "U"}, "prednet_lengths": {0: "B"},
                      "output_states_1": {1: "B"}, "output_states_2": {1: "B"}},
        do_constant_folding=True)


def quantize(source, target):
    from onnxruntime.quantization import QuantType, quantize_dynamic

    quantize_dynamic(source, target, weight_type=QuantType.QUInt8, use_external_data_format=False)


def write_vocabulary(snapshot, path):
    with open(os.path.join(snapshot, "tokenizer.json"), encoding="utf-8") as f:
        vocab = json.load(f)["model"]["vocab"]
    with open(os.path.join(snapshot, "config.json"), encoding="utf-8") as f:
        blank = json.load(f)["blank_token_id"]
    pieces = sorted(vocab.items(), key=lambda kv: kv[1])
    if [i for _, i in pieces] != list(range(blank)):
        raise SystemExit(f"tokenizer.json's ids are not 0..{blank - 1}")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for piece, i in pieces:
            f.write(f"{piece} {i}\n")
        f.write(f"<blk> {blank}\n")


def feature_graph(path):
    import onnx_asr

    source = os.path.join(os.path.dirname(onnx_asr.__file__), "preprocessors", "data", "nemo128.onnx")
    shutil.copyfile(source, path)


def run_child(*args):
    subprocess.run([sys.executable, __file__, *args], check=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] in ("encoder", "decoder_joint", "quantize"):
        what, a, b = sys.argv[1:]
        if what == "encoder":
            export_encoder(a, b)
        elif what == "decoder_joint":
            export_decoder_joint(a, b)
        else:
            quantize(a, b)
        return
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    snapshot, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out) as tmp:
        for name in ("encoder", "decoder_joint"):
            fp32_dir = os.path.join(tmp, name)
            os.makedirs(fp32_dir)
            fp32 = os.path.join(fp32_dir, f"{name}.onnx")
            run_child(name, snapshot, fp32)
            target = "encoder-model.int8.onnx" if name == "encoder" else "decoder_joint-model.int8.onnx"
            run_child("quantize", fp32, os.path.join(out, target))
            shutil.rmtree(fp32_dir)
    write_vocabulary(snapshot, os.path.join(out, "vocab.txt"))
    feature_graph(os.path.join(out, "nemo128.onnx"))
    with open(os.path.join(out, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"model_type": "nemo-conformer-tdt", "features_size": 128, "subsampling_factor": 8}, f)
        f.write("\n")


if __name__ == "__main__":
    main()
