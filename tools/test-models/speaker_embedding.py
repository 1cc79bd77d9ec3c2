#!/usr/bin/python3
"""Writes a stand-in for the 3D-Speaker ERes2Net speaker embedding model.

Same input and output as the real model (x: [N, frames, 80] filter-bank
features, embedding: [N, 192]) and the metadata sherpa-onnx's loader reads
for a 3D-Speaker model. The weights are fixed random numbers: the embedding
is a projection of the log variance of each filter-bank channel, so clips of
different sound give different vectors.

    speaker_embedding.py <output.onnx>
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 80
DIMENSION = 192


def build() -> onnx.ModelProto:
    rng = np.random.default_rng(20241)
    projection = rng.standard_normal((FEATURES, DIMENSION)).astype(np.float32) / np.sqrt(FEATURES)
    nodes = [
        helper.make_node("Mul", ["x", "x"], ["power"]),
        helper.make_node("ReduceMean", ["power"], ["variance"], axes=[1], keepdims=0),
        helper.make_node("Add", ["variance", "floor"], ["variance_floored"]),
        helper.make_node("Log", ["variance_floored"], ["log_variance"]),
        helper.make_node("MatMul", ["log_variance", "projection"], ["embedding"]),
    ]
    graph = helper.make_graph(
        nodes,
        "embedding",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", FEATURES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["N", DIMENSION])],
        initializer=[numpy_helper.from_array(projection, "projection"),
                     numpy_helper.from_array(np.array([1e-6], dtype=np.float32), "floor")],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    metadata = {
        "framework": "3d-speaker",
        "language": "English",
        "sample_rate": 16000,
        "output_dim": DIMENSION,
        "normalize_samples": 1,
        "feature_normalize_type": "global-mean",
    }
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
