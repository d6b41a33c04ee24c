"""Writes the Standard model's graphs in fp32, as the exporter makes them before quantising.

  export_fp32.py SNAPSHOT OUT

SNAPSHOT is a folder of nvidia/parakeet-tdt-0.6b-v3 (as for export_standard.py); OUT
receives, with the names onnx-asr reads for an unquantised model:

  encoder-model.onnx, encoder-model.onnx.data   the encoder, its weights in one file beside it
  decoder_joint-model.onnx                      the decoder and joint
  vocab.txt, nemo128.onnx, config.json          as export_standard.py writes them

For accuracy checks against the int8 graphs (the Standard engine loads these through
`tdt::GraphFiles`, the reference runner with quantisation "fp32"). The graphs are the
ones export_standard.py quantises: each is traced by a child process of its own, and the
encoder's weights, which torch writes one file per tensor, are gathered into one file by
another; the peak is the encoder's export, about 8 GB.
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_standard  # noqa: E402


def gather(source, target):
    import onnx

    model = onnx.load(source)
    onnx.save_model(model, target, save_as_external_data=True, all_tensors_to_one_file=True,
                    location=os.path.basename(target) + ".data", size_threshold=1024)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "gather":
        gather(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    snapshot, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out) as tmp:
        traced = os.path.join(tmp, "encoder.onnx")
        export_standard.run_child("encoder", snapshot, traced)
        subprocess.run([sys.executable, __file__, "gather", traced, os.path.join(out, "encoder-model.onnx")],
                       check=True)
    export_standard.run_child("decoder_joint", snapshot, os.path.join(out, "decoder_joint-model.onnx"))
    export_standard.write_vocabulary(snapshot, os.path.join(out, "vocab.txt"))
    export_standard.feature_graph(os.path.join(out, "nemo128.onnx"))
    with open(os.path.join(out, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"model_type": "nemo-conformer-tdt", "features_size": 128, "subsampling_factor": 8}, f)
        f.write("\n")


if __name__ == "__main__":
    main()
