#!/usr/bin/python3
"""Writes a stand-in for the pyannote segmentation 3.0 model of sherpa-onnx.

Same input and output as the real model (x: [N, 1, samples] at 16 kHz,
y: [N, frames, 7] powerset log-probabilities, one frame per 270 samples over
a receptive field of 991) and the metadata the library's loader reads. The
weights are not learnt: a frame whose mean energy is above a fixed level is
the first local speaker, any other frame is silence. That is enough for the
library to find speech, cut it into turns and embed them.

    pyannote_segmentation.py <output.onnx>
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RECEPTIVE_FIELD = 991
FRAME_SHIFT = 270
CLASSES = 7  # silence, 3 single speakers, 3 pairs
SPEECH_LOG_ENERGY = -9.0  # mean square 1.2e-4, an RMS of about 0.011


def build() -> onnx.ModelProto:
    window = numpy_helper.from_array(
        np.full((1, 1, RECEPTIVE_FIELD), 1.0 / RECEPTIVE_FIELD, dtype=np.float32), "window")
    floor = numpy_helper.from_array(np.array([1e-8], dtype=np.float32), "floor")
    # Class scores from the frame's log energy: silence is the fixed level,
    # the first speaker the energy itself, every other class never wins.
    weights = np.zeros((CLASSES, 1, 1), dtype=np.float32)
    weights[1, 0, 0] = 1.0
    bias = np.full((CLASSES,), -100.0, dtype=np.float32)
    bias[0] = SPEECH_LOG_ENERGY
    bias[1] = 0.0
    nodes = [
        helper.make_node("Mul", ["x", "x"], ["power"]),
        helper.make_node("Conv", ["power", "window"], ["energy"], strides=[FRAME_SHIFT]),
        helper.make_node("Add", ["energy", "floor"], ["energy_floored"]),
        helper.make_node("Log", ["energy_floored"], ["log_energy"]),
        helper.make_node("Conv", ["log_energy", "class_weights", "class_bias"], ["scores"]),
        helper.make_node("Transpose", ["scores"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["frames"], ["y"], axis=-1),
    ]
    graph = helper.make_graph(
        nodes,
        "segmentation",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, "T"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", "F", CLASSES])],
        initializer=[window, floor, numpy_helper.from_array(weights, "class_weights"),
                     numpy_helper.from_array(bias, "class_bias")],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    metadata = {
        "model_type": "pyannote-segmentation-3.0",
        "version": "1",
        "sample_rate": 16000,
        "window_size": 160000,
        "receptive_field_size": RECEPTIVE_FIELD,
        "receptive_field_shift": FRAME_SHIFT,
        "num_speakers": 3,
        "powerset_max_classes": 2,
        "num_classes": CLASSES,
    }
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
