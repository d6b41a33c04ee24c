#!/usr/bin/python3
"""Writes a tiny llama-architecture GGUF whose answers are known in advance.

One block whose attention and feed-forward weights are all zero, so the residual
stream is the embedding of the last token alone and each next token depends only on
the token before it. The vocabulary is 259 tokens: <unk>, <s>, </s> and the 256 byte
tokens, so any text tokenizes byte by byte.

Token embeddings are one-hot "classes"; the output matrix gives each class a score
for every next token. After the chat template's final line feed the model writes
"ok" and then end of text. Under a JSON schema (a grammar allows only some tokens)
it prefers, in order: end of text, "}", "]", '"', ",", ":", "[", "{", "0": and it
prefers "ok" right after '"' (then '"' where the grammar refuses the end of text) and
"]" right after "[", so a schema-bound answer is "ok" for every string and empty lists,
short and valid.

Usage: tiny_gguf.py GGUF_PY_DIR OUTPUT
"""
import os
import sys

import numpy as np

N_EMBD = 64
N_HEAD = 2  # head size 32, as the q8_0 caches need
N_FF = 128
N_VOCAB = 259
BYTE0 = 3  # id of the token for byte 0
EOS = 2

CHAT_TEMPLATE = (
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}"
)


def tok(ch):
    return BYTE0 + ord(ch)


def base_scores():
    s = np.full(N_VOCAB, 10.0, dtype=np.float32)
    s[0] = s[1] = -50.0  # <unk>, <s>
    for ws in " \n\t\r":
        s[tok(ws)] = 0.0
    for rank, ch in enumerate("0{[:,\"]}"):
        s[tok(ch)] = 21.0 + rank
    for ch in "tfn":
        s[tok(ch)] = 20.0
    s[EOS] = 30.0
    return s


def main():
    gguf_py, out = sys.argv[1], sys.argv[2]
    sys.path.insert(0, gguf_py)
    import gguf  # noqa: E402

    # Class of each token: 0 for most, one of its own for those with a preference.
    preferred = {"\n": "o", "o": "k", "k": None, '"': "o", "[": "]"}
    classes = {ch: i + 1 for i, ch in enumerate(preferred)}
    embd = np.zeros((N_VOCAB, N_EMBD), dtype=np.float32)
    for t in range(N_VOCAB):
        embd[t, 0] = 1.0
    for ch, c in classes.items():
        embd[tok(ch)] = 0.0
        embd[tok(ch), c] = 1.0

    # The output norm turns a one-hot into sqrt(N_EMBD) at its class.
    scale = np.float32(np.sqrt(N_EMBD))
    output = np.zeros((N_VOCAB, N_EMBD), dtype=np.float32)
    base = base_scores()
    for c in range(len(classes) + 1):
        output[:, c] = base / scale
    for ch, nxt in preferred.items():
        c = classes[ch]
        output[EOS if nxt is None else tok(nxt), c] = 60.0 / scale
    # Inside a string the end of text is refused: "ok" closes there.
    output[tok('"'), classes["k"]] = 59.0 / scale

    tmp = out + ".tmp"
    w = gguf.GGUFWriter(tmp, "llama")
    w.add_name("dravo tiny test model")
    w.add_context_length(32768)
    w.add_embedding_length(N_EMBD)
    w.add_block_count(1)
    w.add_feed_forward_length(N_FF)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD)
    w.add_rope_dimension_count(N_EMBD // N_HEAD)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)
    w.add_tokenizer_model("llama")
    tokens = [b"<unk>", b"<s>", b"</s>"] + [("<0x%02X>" % b).encode() for b in range(256)]
    w.add_token_list(tokens)
    w.add_token_scores([0.0] * N_VOCAB)
    w.add_token_types([gguf.TokenType.UNKNOWN, gguf.TokenType.CONTROL, gguf.TokenType.CONTROL]
                      + [gguf.TokenType.BYTE] * 256)
    w.add_unk_token_id(0)
    w.add_bos_token_id(1)
    w.add_eos_token_id(EOS)
    w.add_add_bos_token(False)
    w.add_add_space_prefix(False)
    w.add_chat_template(CHAT_TEMPLATE)

    zeros = lambda *shape: np.zeros(shape, dtype=np.float32)  # noqa: E731
    ones = np.ones(N_EMBD, dtype=np.float32)
    w.add_tensor("token_embd.weight", embd)
    w.add_tensor("output_norm.weight", ones)
    w.add_tensor("output.weight", output)
    w.add_tensor("blk.0.attn_norm.weight", ones)
    for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
        w.add_tensor(f"blk.0.{name}.weight", zeros(N_EMBD, N_EMBD))
    w.add_tensor("blk.0.ffn_norm.weight", ones)
    w.add_tensor("blk.0.ffn_gate.weight", zeros(N_FF, N_EMBD))
    w.add_tensor("blk.0.ffn_up.weight", zeros(N_FF, N_EMBD))
    w.add_tensor("blk.0.ffn_down.weight", zeros(N_EMBD, N_FF))
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
