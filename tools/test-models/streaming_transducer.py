#!/usr/bin/python3
"""A tiny online transducer in the layout sherpa-onnx's LSTM streaming loader
reads: encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx and tokens.txt.

It hears loudness, not words: every encoder frame whose mean log-mel energy is
above zero emits the token "hi", every quieter frame is blank. That is enough
to drive partial results, endpoints and the final flush of a live session.

usage: streaming_transducer.py OUTPUT_DIR
"""
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

OPSET = [helper.make_opsetid("", 13)]
LAYERS, HIDDEN, D_MODEL = 1, 4, 4
T, CHUNK = 39, 32  # feature frames per encoder call, and the shift between calls
CONTEXT, VOCAB = 2, 2


def const(name, values, dtype=np.float32):
    return helper.make_tensor(name, TensorProto.FLOAT if dtype == np.float32 else TensorProto.INT64,
                              list(np.shape(values)), np.asarray(values, dtype=dtype).flatten().tolist())


def save(graph, path, meta):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="norv-test")
    model.ir_version = 8
    for key, value in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, str(path))


def encoder(path):
    nodes = [
        # Only the first CHUNK frames are new; the rest is look-ahead.
        helper.make_node("Slice", ["x", "starts", "ends", "axes"], ["chunk"]),
        helper.make_node("ReduceMean", ["chunk"], ["encoder_out"], axes=[2], keepdims=1),
        helper.make_node("Identity", ["h"], ["next_h"]),
        helper.make_node("Identity", ["c"], ["next_c"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80]),
         helper.make_tensor_value_info("h", TensorProto.FLOAT, [LAYERS, "N", D_MODEL]),
         helper.make_tensor_value_info("c", TensorProto.FLOAT, [LAYERS, "N", HIDDEN])],
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", CHUNK, 1]),
         helper.make_tensor_value_info("next_h", TensorProto.FLOAT, [LAYERS, "N", D_MODEL]),
         helper.make_tensor_value_info("next_c", TensorProto.FLOAT, [LAYERS, "N", HIDDEN])],
        [const("starts", [0], np.int64), const("ends", [CHUNK], np.int64), const("axes", [1], np.int64)])
    save(graph, path, {"model_type": "lstm", "num_encoder_layers": LAYERS, "T": T, "decode_chunk_len": CHUNK,
                       "rnn_hidden_size": HIDDEN, "d_model": D_MODEL})


def decoder(path):
    nodes = [
        helper.make_node("Cast", ["y"], ["y_float"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMean", ["y_float"], ["y_mean"], axes=[1], keepdims=1),
        helper.make_node("Mul", ["y_mean", "zero"], ["decoder_out"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder", [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", CONTEXT])],
        [helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", 1])], [const("zero", [0.0])])
    save(graph, path, {"vocab_size": VOCAB, "context_size": CONTEXT})


def joiner(path):
    # blank scores -energy, "hi" scores +energy: loud frames emit.
    nodes = [
        helper.make_node("MatMul", ["encoder_out", "weights"], ["scores"]),
        helper.make_node("Add", ["scores", "decoder_out"], ["logit"]),
    ]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", 1]),
         helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", 1])],
        [helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", VOCAB])], [const("weights", [[-1.0, 1.0]])])
    save(graph, path, {})


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    encoder(out / "encoder.int8.onnx")
    decoder(out / "decoder.int8.onnx")
    joiner(out / "joiner.int8.onnx")
    (out / "tokens.txt").write_text("<blk> 0\nhi 1\n")


if __name__ == "__main__":
    main()
