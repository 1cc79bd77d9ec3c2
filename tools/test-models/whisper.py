#!/usr/bin/python3
"""Writes a tiny multilingual Whisper model in the layout of the turbo model
set: turbo-encoder.int8.onnx, turbo-decoder.int8.onnx and turbo-tokens.txt,
with the metadata the recognizer's loader reads. The decoder follows a fixed
table from each token to the next, so greedy search with segment timestamps
reads one segment, "<|0.00|> hello world<|1.00|>", whatever the audio; when
asked to detect the language it picks German.

usage: whisper.py OUTPUT_FOLDER
"""
import base64
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MELS = 80
STATE = 8
TEXT_LAYERS = 1
TEXT_CTX = 64
WORDS = [" hello", " world", " danke", " you", " the", " a"]
TIMESTAMPS = 151  # <|0.00|> .. <|3.00|>
OPSET = [helper.make_opsetid("", 13)]

# token ids: the words, then the special tokens in Whisper's order, then the timestamps
EOT = len(WORDS)
SOT = EOT + 1
LANGUAGES = ["en", "de"]
LANGUAGE_TOKENS = [SOT + 1 + i for i in range(len(LANGUAGES))]
TRANSLATE = LANGUAGE_TOKENS[-1] + 1
TRANSCRIBE = TRANSLATE + 1
START_OF_PREV = TRANSCRIBE + 1
NO_SPEECH = START_OF_PREV + 1
NO_TIMESTAMPS = NO_SPEECH + 1
TIMESTAMP_BEGIN = NO_TIMESTAMPS + 1
VOCAB = TIMESTAMP_BEGIN + TIMESTAMPS

rng = np.random.default_rng(5)


def const(name, values, dtype):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(model, path, meta=None):
    model.ir_version = 8
    if meta:
        helper.set_model_props(model, meta)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path):
    # (N, 80, T) -> every 2nd frame -> cross keys and values (layers, N, T/2, state)
    nodes = [helper.make_node("Slice", ["mel", "starts", "ends", "axes", "steps"], ["picked"]),
             helper.make_node("Transpose", ["picked"], ["frames"], perm=[0, 2, 1])]
    for out in ["n_layer_cross_k", "n_layer_cross_v"]:
        nodes += [helper.make_node("MatMul", ["frames", "w_" + out], [out + "_p"]),
                  helper.make_node("Unsqueeze", [out + "_p", "axis0"], [out])]
    inits = [const("starts", [0], np.int64), const("ends", [2**62], np.int64), const("axes", [2], np.int64),
             const("steps", [2], np.int64), const("axis0", [0], np.int64)]
    inits += [numpy_helper.from_array(rng.standard_normal((MELS, STATE)).astype(np.float32), "w_" + out)
              for out in ["n_layer_cross_k", "n_layer_cross_v"]]
    graph = helper.make_graph(
        nodes, "encoder", [helper.make_tensor_value_info("mel", TensorProto.FLOAT, ["N", MELS, "T"])],
        [helper.make_tensor_value_info(out, TensorProto.FLOAT, [TEXT_LAYERS, "N", "T2", STATE])
         for out in ["n_layer_cross_k", "n_layer_cross_v"]],
        inits)
    meta = {
        "model_type": "whisper-turbo",
        "comment": "random test model in the layout of whisper large-v3-turbo",
        "version": "1",
        "maintainer": "norv tests",
        "n_mels": str(MELS),
        "n_audio_ctx": "1500",
        "n_audio_state": str(STATE),
        "n_audio_head": "1",
        "n_audio_layer": "1",
        "n_vocab": str(VOCAB),
        "n_text_ctx": str(TEXT_CTX),
        "n_text_state": str(STATE),
        "n_text_head": "1",
        "n_text_layer": str(TEXT_LAYERS),
        "sot_sequence": f"{SOT},{LANGUAGE_TOKENS[0]},{TRANSCRIBE}",
        "all_language_tokens": ",".join(str(t) for t in LANGUAGE_TOKENS),
        "all_language_codes": ",".join(LANGUAGES),
        "sot": str(SOT),
        "sot_index": "0",
        "eot": str(EOT),
        "blank_id": str(len(WORDS) - 1),
        "is_multilingual": "1",
        "no_speech": str(NO_SPEECH),
        "non_speech_tokens": "",
        "transcribe": str(TRANSCRIBE),
        "translate": str(TRANSLATE),
        "sot_prev": str(START_OF_PREV),
        "sot_lm": str(START_OF_PREV),
        "no_timestamps": str(NO_TIMESTAMPS),
    }
    save(helper.make_model(graph, opset_imports=OPSET), path, meta)


def decoder(path):
    # logits of each position are the table row of its token: a fixed path
    table = np.zeros((VOCAB, VOCAB), dtype=np.float32)
    follow = {
        SOT: LANGUAGE_TOKENS[1],
        TRANSCRIBE: TIMESTAMP_BEGIN,
        TIMESTAMP_BEGIN: 0,
        0: 1,
        1: TIMESTAMP_BEGIN + 50,
        TIMESTAMP_BEGIN + 50: EOT,
    }
    for token, following in follow.items():
        table[token, following] = 10.0
    for token in range(VOCAB):
        if token not in follow:
            table[token, EOT] = 10.0
    nodes = [
        helper.make_node("Gather", ["table", "tokens"], ["logits"], axis=0),
        helper.make_node("Identity", ["in_n_layer_self_k_cache"], ["out_n_layer_self_k_cache"]),
        helper.make_node("Identity", ["in_n_layer_self_v_cache"], ["out_n_layer_self_v_cache"]),
    ]
    cache = [TEXT_LAYERS, "N", TEXT_CTX, STATE]
    cross = [TEXT_LAYERS, "N", "T2", STATE]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("tokens", TensorProto.INT64, ["N", "n_tokens"]),
         helper.make_tensor_value_info("in_n_layer_self_k_cache", TensorProto.FLOAT, cache),
         helper.make_tensor_value_info("in_n_layer_self_v_cache", TensorProto.FLOAT, cache),
         helper.make_tensor_value_info("n_layer_cross_k", TensorProto.FLOAT, cross),
         helper.make_tensor_value_info("n_layer_cross_v", TensorProto.FLOAT, cross),
         helper.make_tensor_value_info("offset", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "n_tokens", VOCAB]),
         helper.make_tensor_value_info("out_n_layer_self_k_cache", TensorProto.FLOAT, cache),
         helper.make_tensor_value_info("out_n_layer_self_v_cache", TensorProto.FLOAT, cache)],
        [numpy_helper.from_array(table, "table")])
    save(helper.make_model(graph, opset_imports=OPSET), path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    encoder(os.path.join(folder, "turbo-encoder.int8.onnx"))
    decoder(os.path.join(folder, "turbo-decoder.int8.onnx"))
    with open(os.path.join(folder, "turbo-tokens.txt"), "w", encoding="utf-8") as f:
        for i, word in enumerate(WORDS):
            f.write(f"{base64.b64encode(word.encode()).decode()} {i}\n")


if __name__ == "__main__":
    main()
