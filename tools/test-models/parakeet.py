#!/usr/bin/python3
"""Writes a tiny NeMo TDT transducer in the layout of the Parakeet model set:
encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx and tokens.txt, with
the metadata the recognizer's loader reads. The weights are random (seeded),
so the text is nonsense, but every frame of speech-like input yields tokens
with times and durations.

usage: parakeet.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 80
ENCODER_DIM = 16
PRED_HIDDEN = 8
PRED_LAYERS = 1
SUBSAMPLING = 8
DURATIONS = [0, 1, 2, 3, 4]
TOKENS = ["\u2581the", "\u2581a", "\u2581wor", "ld", "s", "\u2581in", "\u2581to", "ing",
          "\u2581of", "ed", "\u2581and", "er", "\u2581it", "ly", "\u2581is", "\u2581on"]
VOCAB = len(TOKENS)  # the blank comes last and is not counted, as NeMo counts
OPSET = [helper.make_opsetid("", 13)]

rng = np.random.default_rng(7)


def weight(name, *shape, scale=1.0):
    return numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name)


def const(name, values, dtype):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(model, path):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path):
    # (B, 80, T) -> every 8th frame -> (B, D, T'), lengths (T + 7) / 8
    nodes = [
        helper.make_node("Slice", ["audio_signal", "starts", "ends", "axes", "steps"], ["picked"]),
        helper.make_node("Transpose", ["picked"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "w"], ["projected"]),
        helper.make_node("Tanh", ["projected"], ["activated"]),
        helper.make_node("Transpose", ["activated"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Add", ["length", "seven"], ["padded"]),
        helper.make_node("Div", ["padded", "eight"], ["encoded_lengths"]),
    ]
    inits = [
        const("starts", [0], np.int64), const("ends", [2**62], np.int64), const("axes", [2], np.int64),
        const("steps", [SUBSAMPLING], np.int64), const("seven", [SUBSAMPLING - 1], np.int64),
        const("eight", [SUBSAMPLING], np.int64), weight("w", FEATURES, ENCODER_DIM, scale=0.5),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", ENCODER_DIM, "T2"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])],
        inits)
    model = helper.make_model(graph, opset_imports=OPSET)
    meta = {
        "vocab_size": str(VOCAB),
        "subsampling_factor": str(SUBSAMPLING),
        "normalize_type": "per_feature",
        "pred_rnn_layers": str(PRED_LAYERS),
        "pred_hidden": str(PRED_HIDDEN),
        "feat_dim": str(FEATURES),
        "url": "test model in the layout of nvidia/parakeet-tdt-0.6b-v3",
        "model_type": "EncDecRNNTBPEModel",
        "version": "1",
        "model_author": "norv tests",
        "comment": "random weights",
    }
    helper.set_model_props(model, meta)
    save(model, path)


def decoder(path):
    # the embedding of the last token, (B, H, 1); the two states pass through
    nodes = [
        helper.make_node("Gather", ["embedding", "targets"], ["embedded"], axis=0),
        helper.make_node("Transpose", ["embedded"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["states.2"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", "U"]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", PRED_HIDDEN, "U"]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN]),
         helper.make_tensor_value_info("states.2", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN])],
        [weight("embedding", VOCAB + 1, PRED_HIDDEN)])
    save(helper.make_model(graph, opset_imports=OPSET), path)


def joiner(path):
    # token logits then duration logits; the blank is held down so that the
    # random model speaks, and durations of 2 frames are favoured
    out = VOCAB + 1 + len(DURATIONS)
    bias = np.zeros(out, dtype=np.float32)
    bias[VOCAB] = -4.0
    bias[VOCAB + 1 + 2] = 3.0
    nodes = [
        helper.make_node("Transpose", ["encoder_outputs"], ["enc_t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["enc_t", "we"], ["enc_p"]),
        helper.make_node("Unsqueeze", ["enc_p", "axis2"], ["enc_u"]),
        helper.make_node("Transpose", ["decoder_outputs"], ["dec_t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["dec_t", "wd"], ["dec_p"]),
        helper.make_node("Unsqueeze", ["dec_p", "axis1"], ["dec_u"]),
        helper.make_node("Add", ["enc_u", "dec_u"], ["sum"]),
        helper.make_node("Add", ["sum", "bias"], ["outputs"]),
    ]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["B", ENCODER_DIM, "T"]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["B", PRED_HIDDEN, "U"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", "T", "U", out])],
        [weight("we", ENCODER_DIM, out, scale=2.0), weight("wd", PRED_HIDDEN, out, scale=0.5),
         numpy_helper.from_array(bias, "bias"), const("axis1", [1], np.int64), const("axis2", [2], np.int64)])
    save(helper.make_model(graph, opset_imports=OPSET), path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    encoder(os.path.join(folder, "encoder.int8.onnx"))
    decoder(os.path.join(folder, "decoder.int8.onnx"))
    joiner(os.path.join(folder, "joiner.int8.onnx"))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, token in enumerate(TOKENS + ["<blk>"]):
            f.write(f"{token} {i}\n")


if __name__ == "__main__":
    main()
