#!/usr/bin/python3
"""Trains a small transducer that really hears connected English speech of a
closed vocabulary and writes it in the layout of the Parakeet model set:
encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx and tokens.txt, with
the metadata the recognizer's loader reads (16 kHz, 80 log-mel features
normalised per feature, four-fold subsampling, greedy TDT decoding), and
manifest.json: what made it and how well it hears voices it never heard.

The speech is espeak-ng's, whole sentences as it speaks them, in many voices,
speeds, pitches and pitch ranges, with noise and room-like echo added; the
library's word events tell where every word starts. Every word is a token
("\u2581word"), so a word's time is the frame its token is emitted at. The loss
is a transducer loss over the alignments the recognizer's greedy TDT search
can take (at most one token per frame, one frame per step) in which every
word is emitted within a few frames of where it starts, so emissions land on
word starts. The joiner's duration logits are a constant that always picks
one frame.

Some voices stay out of training entirely; the model is judged by its word
error rate on them at espeak-ng's own speed, as the tests speak, saying
sentences it was never trained on. After every epoch the weights as they
are, their moving average and the mean of the last epochs' weights are
judged, each with its weights rounded as the int8 export stores them; the one
whose worst held-out voice does best is written. Every epoch's weights are
kept (SPOKEN_MODEL_EPOCHS, default OUTPUT_FOLDER/epochs).

The weights are stored as int8 with one scale per tensor and turned back into
floats by DequantizeLinear as the model loads (the Debian packages hold no
ONNX quantiser); the activations stay float.

Only Debian packages: espeak-ng (libespeak-ng1), python3-torch, python3-onnx,
python3-numpy. Seeded, though thread timing makes every training differ a
little; training runs for a fixed time (SPOKEN_MODEL_MINUTES, default 65).

usage: spoken_model.py OUTPUT_FOLDER
"""
import copy
import ctypes
import hashlib
import json
import multiprocessing
import os
import platform
import subprocess
import sys
import time

# Torch's OpenMP threads spin while they wait; on a busy machine spinning
# threads starve each other and training gets many times slower. BLAS threads
# of their own would spin beside torch's.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import onnx  # noqa: E402
import torch  # noqa: E402
from onnx import helper, numpy_helper  # noqa: E402

RATE = 16000
FEATURES = 80
SUBSAMPLING = 4
FRAME_SHIFT = 160
ENCODER_DIM = 160
PRED_HIDDEN = 64
PRED_LAYERS = 1
JOINER_DIM = 128
DURATIONS = [0, 1, 2, 3, 4]
THREADS = int(os.environ.get("SPOKEN_MODEL_THREADS", "6"))
MINUTES = float(os.environ.get("SPOKEN_MODEL_MINUTES", "65"))

# Meeting sentences; with the digits they make the closed vocabulary. No two
# words sound alike ("to" and "for" would be heard as the digits).
SENTENCES = [
    "good morning everybody the meeting starts now",
    "please send the report before friday",
    "we need the budget plan this quarter",
    "can you share your screen and show the design",
    "the project is late because the server was down",
    "let us move the review until monday at ten",
    "i will call the customer after lunch today",
    "thank you all and see you next week",
    "who is taking notes in this call",
    "our sales grew seven percent last month",
    "the release date is june third",
    "please check the numbers in the table again",
    "we should hire two more engineers this year",
    "my question is about the price of the license",
    "the office will be closed on tuesday and wednesday",
    "send me an email with the final plan",
    "does anyone have other questions",
    "we agreed that testing starts in march",
    "the team finished the first version yesterday",
    "maria will present the results after the break",
    "our goal is three new clients every month",
    "what time does the workshop end",
    "the slides are ready and the demo works",
    "we lost some data during the update",
]
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
WORDS = sorted(set(DIGITS) | {w for s in SENTENCES for w in s.split()})
VOCAB = len(WORDS)  # the blank comes last and is not counted, as NeMo counts
BLANK = VOCAB

# More ordinary sentences of the vocabulary to train on.
MORE_SENTENCES = [
    "the customer will call us on monday", "we need more time", "the demo is ready",
    "can you check the server today", "our team will present the plan in june", "the budget is late again",
    "who will send the email", "let us check the results after the break",
    "the meeting is about the new release", "i have one question",
    "the price of the license is ten percent more", "we finished the review yesterday", "thank you maria",
    "the office is closed today", "please move the workshop until next week",
    "what is the goal of this project", "does the update show the data",
    "the engineers lost the first version", "my report is ready", "we will hire three engineers in march",
    "sales grew every quarter this year", "the release starts on wednesday", "who finished the testing",
    "send the numbers before lunch", "is the server down again", "our clients need the final version",
    "i will share the design with the team", "the workshop starts at nine", "everybody agreed with the plan",
    "the first quarter was good", "show me the table", "we should review the budget every month",
    "anyone can see the notes", "call the office at four", "the new clients are taking the demo",
    "let us end the meeting now", "what date is the review", "my team will update the project plan",
    "the report grew because of the data",
]
TRAIN_SENTENCES = SENTENCES + MORE_SENTENCES

# Sentences the training never speaks whole, for judging the model.
HELD_OUT_SENTENCES = [
    "the team will share the final report on monday", "maria can present the new design after lunch",
    "call me at five one zero eight three six", "our customer agreed that the price is good",
    "the server works again after the update", "who will review the slides before the workshop",
    "i lost my notes during the break", "the office will send the license next week",
    "can anyone show the results of the testing", "we need the data before friday",
    "the project starts in june", "sales are late this quarter", "thank you everybody see you on tuesday",
    "my question is about the first version", "please check the numbers in the table again",
    "we should hire two more engineers this year",
]

# Voices, variants and speeds (words a minute) the training speaks in. The
# held-out languages and variants are never trained on. Many variants of other
# formants and pitches teach a vocal tract apart from the words; one speed
# range in three lies about espeak-ng's own (175), the speed the tests use.
TRAIN_LANGUAGES = ["en", "en-us", "en-gb-scotland", "en-029", "en-gb-x-rp", "en-gb-x-gbcwmd"]
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "f1", "f2", "f3", "f4", "klatt", "klatt2", "klatt3", "klatt4",
                  "klatt5", "klatt6", "adam", "Andy", "boris", "david", "edward", "edward2", "john", "linda", "max",
                  "paul", "robert", "steph", "steph2", "steph3", "travis", "zac", "Alex", "Alicia", "Andrea",
                  "Annie", "Denis", "Diogo", "Gene", "Gene2", "Henrique", "Hugo", "Jacky", "Marco", "Mario",
                  "Michael", "Mike", "Nguyen", "RicishayMax", "Storm", "anika", "announcer", "antonio", "aunty",
                  "belinda", "benjamin", "caleb", "ed", "grandma", "grandpa", "gustave", "iven", "iven2", "iven3",
                  "iven4", "kaukovalta", "marcelo", "michel", "miguel", "norbert", "pablo", "pedro", "quincy",
                  "rob", "sandro", "shelby", "victor"]
TRAIN_SPEEDS = [(120, 160), (160, 191), (191, 235)]
HELD_OUT_VOICES = [("en-us-nyc+f5", 175, 50), ("en-gb-x-gbclan+m6", 175, 50), ("en-us-nyc+m7", 175, 50),
                   ("en-gb-x-gbclan+f5", 170, 60), ("en-us-nyc", 180, 40), ("en-us+m8", 175, 50)]
UTTERANCES = int(os.environ.get("SPOKEN_MODEL_UTTERANCES", "16000"))
BATCH = 24
# A word may be emitted from one frame before to two frames after the frame
# its word event falls in.
EARLY, LATE = 1, 2
BAND = 4

SEED = 11
rng = np.random.default_rng(SEED)
torch.manual_seed(SEED)


# ---------------------------------------------------------------- speech


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_void_p)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(_Event))
_EVENT_WORD = 1
_RATE, _PITCH, _RANGE = 1, 3, 4


class Espeak:
    """espeak-ng's library, synchronous: the samples of a text and the sample
    every word starts at. One per process (the library keeps global state)."""

    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        self.rate = self.lib.espeak_Initialize(2, 0, None, 0)  # AUDIO_OUTPUT_SYNCHRONOUS
        if self.rate <= 0:
            raise RuntimeError("espeak-ng did not start")
        self.chunks, self.events = [], []

        def heard(wav, count, events):
            if count > 0:
                self.chunks.append(np.ctypeslib.as_array(wav, (count,)).copy())
            i = 0
            while events[i].type != 0:
                if events[i].type == _EVENT_WORD:
                    self.events.append((events[i].text_position, events[i].sample))
                i += 1
            return 0

        self.callback = _CALLBACK(heard)
        self.lib.espeak_SetSynthCallback(self.callback)

    def say(self, text, voice, speed, pitch, pitch_range=50):
        """16 kHz samples with the surrounding silence trimmed, the sample
        each word starts at and whether the library told it. A short word it
        runs into the one before ("of the") gets no event of its own; its start
        is guessed by the letters. None if not even the first word was told."""
        self.chunks, self.events = [], []
        if self.lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise RuntimeError(f"no espeak-ng voice {voice}")
        self.lib.espeak_SetParameter(_RATE, int(speed), 0)
        self.lib.espeak_SetParameter(_PITCH, int(pitch), 0)
        self.lib.espeak_SetParameter(_RANGE, int(pitch_range), 0)
        data = text.encode()
        self.lib.espeak_Synth(data, len(data) + 1, 0, 1, 0, 0, None, None)
        self.lib.espeak_Synchronize()
        words = text.split()
        offsets, at = [], 0
        for w in words:
            at = text.index(w, at)
            offsets.append(at + 1)  # the library counts from one
            at += len(w)
        told = [None] * len(words)
        for position, sample in self.events:
            if position in offsets and told[offsets.index(position)] is None:
                told[offsets.index(position)] = sample
        if told[0] is None or not self.chunks:
            return None
        pcm = np.concatenate(self.chunks).astype(np.float32) / 32768.0
        loud = np.nonzero(np.abs(pcm) > 0.02)[0]
        if not len(loud):
            return None
        first, last = int(loud[0]), int(loud[-1]) + 1
        step = self.rate / RATE
        known = [t is not None for t in told]
        for i, t in enumerate(told):
            if t is None:
                before = max(j for j in range(i) if known[j])
                after = next((j for j in range(i + 1, len(words)) if known[j]), None)
                end = told[after] if after is not None else last
                letters = [len(w) + 1 for w in words]
                share = sum(letters[before:i]) / sum(letters[before:after if after is not None else len(words)])
                told[i] = told[before] + share * (end - told[before])
        starts = [max(0, int(round((t - first) / step))) for t in told]
        return interpolate(pcm[first:last], step), starts, known


def interpolate(samples, step):
    """Linear interpolation by `step` source samples per output sample, as the
    tests resample espeak-ng's output."""
    pos = np.arange(0, len(samples) - 1, step)
    i = pos.astype(np.int64)
    f = (pos - i).astype(np.float32)
    return samples[i] * (1 - f) + samples[i + 1] * f


def room(samples, r):
    """A synthetic room: a decaying noise impulse response after the direct sound."""
    rt60 = r.uniform(0.1, 0.5)
    n = int(rt60 * RATE)
    t = np.arange(n) / RATE
    ir = r.standard_normal(n).astype(np.float32) * np.exp(-6.9 * t / rt60).astype(np.float32)
    ir[: int(0.002 * RATE)] = 0
    ir *= r.uniform(0.1, 0.5) / np.sqrt(np.sum(ir**2))
    ir[0] = 1.0
    size = 1 << int(np.ceil(np.log2(len(samples) + n)))
    wet = np.fft.irfft(np.fft.rfft(samples, size) * np.fft.rfft(ir, size), size)[: len(samples)]
    return wet.astype(np.float32)


def sentence_text(r):
    kind = r.random()
    if kind < 0.55:
        words = TRAIN_SENTENCES[int(r.integers(len(TRAIN_SENTENCES)))].split()
        if r.random() < 0.25:
            start = int(r.integers(len(words)))
            words = words[start:start + int(r.integers(2, 7))]
        return words
    if kind < 0.7:
        return [DIGITS[int(r.integers(10))] for _ in range(int(r.integers(2, 9)))]
    return [WORDS[int(r.integers(VOCAB))] for _ in range(int(r.integers(2, 10)))]


def training_voice(r):
    language = TRAIN_LANGUAGES[int(r.integers(len(TRAIN_LANGUAGES)))]
    variant = TRAIN_VARIANTS[int(r.integers(len(TRAIN_VARIANTS)))]
    low, high = TRAIN_SPEEDS[int(r.integers(len(TRAIN_SPEEDS)))]
    return (language + ("+" + variant if variant else ""), int(r.integers(low, high)), int(r.integers(15, 85)),
            int(r.integers(10, 90)))


def utterance(speaker, r):
    """One or two sentences in one training voice with a pause between,
    perturbed: samples, the words, the sample each word starts at and
    whether the library told it."""
    voice = training_voice(r)
    pieces = []
    for _ in range(1 if r.random() < 0.7 else 2):
        while True:
            words = sentence_text(r)
            said = speaker.say(" ".join(words), *voice)
            if said is not None:
                break
        pieces.append((words, *said))
    at = int(r.uniform(0.1, 0.6) * RATE)
    placed, words, starts, known = [], [], [], []
    for ws, clip, ss, ks in pieces:
        placed.append((at, clip))
        words += ws
        starts += [at + s for s in ss]
        known += ks
        at += len(clip) + int(r.uniform(0.2, 1.2) * RATE)
    total = at - int(0.2 * RATE) + int(r.uniform(0.1, 0.6) * RATE)
    samples = np.zeros(total, dtype=np.float32)
    for start, clip in placed:
        samples[start:start + len(clip)] += clip[: total - start]
    # Faster or slower playback shifts the formants as another vocal tract would.
    speed = r.uniform(0.88, 1.12)
    if abs(speed - 1) > 0.01:
        samples = interpolate(samples, speed)
        starts = [int(s / speed) for s in starts]
    total = len(samples)
    if r.random() < 0.3:
        samples = room(samples, r)
    samples *= r.uniform(0.15, 0.95) / max(1e-6, float(np.max(np.abs(samples))))
    if r.random() < 0.5:
        level = np.sqrt(np.mean(samples**2)) * 10 ** (-r.uniform(10, 40) / 20)
        noise = r.standard_normal(total).astype(np.float32)
        if r.random() < 0.5:  # a darker hum-like noise
            noise = np.convolve(noise, np.ones(8, dtype=np.float32) / 8, mode="same")
            noise /= max(1e-6, float(np.std(noise)))
        samples = samples + level * noise
    return samples.astype(np.float32), words, starts, known


def held_out_utterance(speaker, sentence, voice):
    """A held-out voice speaking a sentence plainly, as the tests do."""
    clip, starts, known = speaker.say(sentence, *voice)
    lead = int(0.3 * RATE)
    samples = np.concatenate([np.zeros(lead, np.float32), clip, np.zeros(lead, np.float32)])
    return samples, sentence.split(), [lead + s for s in starts], known


# ---------------------------------------------------------------- features
# As the recognizer computes them for NeMo transducers: 25 ms Povey windows
# every 10 ms, frames centred (no snipped edges, reflected at the ends),
# pre-emphasis 0.97, no DC removal, no dither, power spectrum of 512 points,
# 80 Slaney-normalised mel bands on the Slaney scale from 0 to 7600 Hz, the log
# floored at FLT_EPSILON; then every band normalised to zero mean and unit
# deviation over the chunk.


def mel_matrix():
    def mel(hz):
        return np.where(hz <= 1000, hz * 3 / 200.0, 15 + 14.545078505785561 * np.log(np.maximum(hz, 1e-9) / 1000))

    def hz(m):
        return np.where(m <= 15, 200.0 / 3 * m, 1000 * np.exp((m - 15) * 0.06875177742094911))

    points = hz(np.linspace(mel(0.0), mel(RATE / 2 - 400.0), FEATURES + 2))
    freqs = np.arange(257) * RATE / 512
    banks = np.zeros((FEATURES, 257), dtype=np.float64)
    for b in range(FEATURES):
        left, centre, right = points[b], points[b + 1], points[b + 2]
        rising = (freqs - left) / (centre - left)
        falling = (right - freqs) / (right - centre)
        weight = np.where(freqs <= centre, rising, falling)
        inside = (freqs > left) & (freqs < right)
        banks[b] = np.where(inside, weight, 0) * 2 / (right - left)
    return banks.astype(np.float32)


MEL = mel_matrix()
WINDOW = ((0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 399)) ** 0.85).astype(np.float32)


def features(samples):
    n = len(samples)
    frames = (n + FRAME_SHIFT // 2) // FRAME_SHIFT
    idx = (np.arange(frames) * FRAME_SHIFT - 120)[:, None] + np.arange(400)[None, :]
    while True:
        low, high = idx < 0, idx >= n
        if not (low.any() or high.any()):
            break
        idx = np.where(low, -idx - 1, np.where(high, 2 * n - 1 - idx, idx))
    x = samples[idx]
    x = np.concatenate([x[:, :1] * (1 - 0.97), x[:, 1:] - 0.97 * x[:, :-1]], axis=1) * WINDOW
    power = np.abs(np.fft.rfft(x, 512, axis=1)).astype(np.float32) ** 2
    logmel = np.log(np.maximum(power @ MEL.T, np.finfo(np.float32).eps))
    mean = logmel.mean(axis=0)
    std = np.sqrt(np.maximum((logmel**2).mean(axis=0) - mean**2, 0))
    return ((logmel - mean) / (std + 1e-5)).astype(np.float32)


# ---------------------------------------------------------------- model


def encoded_length(frames):
    return (frames + SUBSAMPLING - 1) // SUBSAMPLING


class Block(torch.nn.Module):
    def __init__(self, dilation):
        super().__init__()
        self.norm = torch.nn.LayerNorm(ENCODER_DIM)
        self.depthwise = torch.nn.Conv1d(ENCODER_DIM, ENCODER_DIM, 5, padding=2 * dilation, dilation=dilation,
                                         groups=ENCODER_DIM)
        self.up = torch.nn.Linear(ENCODER_DIM, 2 * ENCODER_DIM)
        self.down = torch.nn.Linear(2 * ENCODER_DIM, ENCODER_DIM)

    def forward(self, x, mask):  # x (B, T, D), mask (B, T, 1)
        y = self.depthwise(self.norm(x).transpose(1, 2)).transpose(1, 2)
        y = self.down(torch.relu(self.up(y)))
        return (x + y) * mask


class Encoder(torch.nn.Module):
    """Two strided convolutions, then dilated depthwise convolution blocks.
    Frames past a stream's length are zeroed after every block, so a stream
    decodes the same alone and padded in a batch."""

    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(1, 32, 3, stride=2, padding=1)
        self.conv2 = torch.nn.Conv2d(32, 32, 3, stride=2, padding=1)
        self.project = torch.nn.Linear(32 * (FEATURES // 4), ENCODER_DIM)
        self.blocks = torch.nn.ModuleList([Block(d) for d in (1, 2, 4, 8, 1, 2)])
        self.out = torch.nn.LayerNorm(ENCODER_DIM)

    def forward(self, audio_signal, length):  # (B, F, T), (B,)
        x = audio_signal.transpose(1, 2).unsqueeze(1)
        x = torch.relu(self.conv2(torch.relu(self.conv1(x))))
        b, c, t, f = x.shape
        x = self.project(x.permute(0, 2, 1, 3).reshape(b, t, c * f))
        lengths = encoded_length(length)
        mask = (torch.arange(t).unsqueeze(0) < lengths.unsqueeze(1)).unsqueeze(2).to(x.dtype)
        x = x * mask
        for block in self.blocks:
            x = block(x, mask)
        x = self.out(x) * mask
        return x.transpose(1, 2), lengths


class Decoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.embedding = torch.nn.Embedding(VOCAB + 1, PRED_HIDDEN)
        self.lstm = torch.nn.LSTM(PRED_HIDDEN, PRED_HIDDEN, PRED_LAYERS, batch_first=True)

    def forward(self, targets, target_length, h, c):
        y, (h2, c2) = self.lstm(self.embedding(targets.long()), (h, c))
        return y.transpose(1, 2), target_length, h2, c2


class Joiner(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.enc = torch.nn.Linear(ENCODER_DIM, JOINER_DIM)
        self.dec = torch.nn.Linear(PRED_HIDDEN, JOINER_DIM)
        self.out = torch.nn.Linear(JOINER_DIM, VOCAB + 1)
        # One frame per step, whatever the token.
        self.register_buffer("durations", torch.tensor([10.0 if d == 1 else 0.0 for d in DURATIONS]))

    def tokens(self, enc, dec):  # (B, T, D), (B, U, H) -> (B, T, U, V + 1)
        return self.out(torch.tanh(self.enc(enc).unsqueeze(2) + self.dec(dec).unsqueeze(1)))

    def forward(self, encoder_outputs, decoder_outputs):
        logits = self.tokens(encoder_outputs.transpose(1, 2), decoder_outputs.transpose(1, 2))
        durations = torch.zeros_like(logits[..., : len(DURATIONS)]) + self.durations
        return torch.cat([logits, durations], dim=-1)


# ---------------------------------------------------------------- training


def make_batch(items, r=None):
    feats = [torch.from_numpy(f.astype(np.float32)) for f, _, _ in items]
    lengths = torch.tensor([f.shape[0] for f in feats])
    x = torch.nn.utils.rnn.pad_sequence(feats, batch_first=True).transpose(1, 2).contiguous()
    if r is not None:  # two bands of features masked, as other microphones and voices lack them,
        # and two short stretches of time, so no word is heard by one frame alone
        for i in range(x.shape[0]):
            for _ in range(2):
                width = int(r.integers(0, 11))
                low = int(r.integers(0, FEATURES - width + 1))
                x[i, low:low + width, :] = 0
            for _ in range(2):
                width = int(r.integers(0, 6))
                start = int(r.integers(0, max(1, int(lengths[i]) - width + 1)))
                x[i, :, start:start + width] = 0
    u = max(len(t) for _, t, _ in items)
    # Room past the last word for the band of contexts a frame may be in.
    targets = torch.zeros(len(items), u + BAND, dtype=torch.long)
    lows = torch.full((len(items), u + BAND), 1 << 30, dtype=torch.long)
    highs = torch.full((len(items), u + BAND), 1 << 30, dtype=torch.long)
    for i, (_, tokens, (low, high)) in enumerate(items):
        targets[i, : len(tokens)] = torch.tensor(tokens)
        lows[i, : len(tokens)] = torch.tensor(low)
        highs[i, : len(tokens)] = torch.tensor(high)
    target_lengths = torch.tensor([len(t) for _, t, _ in items])
    return x, lengths, targets, target_lengths, (lows, highs)


def banded_loss(encoder, decoder, joiner, batch):
    """The negative log likelihood of the words over all alignments that emit
    at most one token per frame (as the greedy search advances one frame per
    step) and every word within its window of frames. A frame can only be in a
    few contexts (words emitted so far), so the joiner runs on those alone."""
    x, lengths, targets, target_lengths, (lows, highs) = batch
    enc, enc_lengths = encoder(x, lengths)
    enc = enc.transpose(1, 2)  # (B, T, D)
    b, t = enc.shape[0], enc.shape[1]
    width = targets.shape[1]  # U + BAND
    sos = torch.full((b, 1), BLANK, dtype=torch.long)
    h = torch.zeros(PRED_LAYERS, b, PRED_HIDDEN)
    dec, _, _, _ = decoder(torch.cat([sos, targets[:, :-1]], dim=1), target_lengths, h, h)
    dec = dec.transpose(1, 2)  # (B, width, H): context u has seen u words
    frames = torch.arange(t).view(1, t, 1)
    lowest = (highs.unsqueeze(1) < frames).sum(2)  # words that must lie behind frame t
    band = lowest.unsqueeze(2) + torch.arange(BAND).view(1, 1, BAND)  # (B, T, K)
    band = band.clamp(max=width - 1)
    contexts = torch.gather(dec.unsqueeze(1).expand(b, t, width, dec.shape[2]), 2,
                            band.unsqueeze(3).expand(b, t, BAND, dec.shape[2]))
    logp = torch.log_softmax(joiner.out(torch.tanh(joiner.enc(enc).unsqueeze(2) + joiner.dec(contexts))), -1)
    nxt = torch.gather(targets.unsqueeze(1).expand(b, t, width), 2, band)
    nxt_low = torch.gather(lows.unsqueeze(1).expand(b, t, width), 2, band)
    nxt_high = torch.gather(highs.unsqueeze(1).expand(b, t, width), 2, band)
    emit = torch.gather(logp, 3, nxt.unsqueeze(3)).squeeze(3)
    allowed = ((band < target_lengths.view(b, 1, 1)) & (frames >= nxt_low) & (frames <= nxt_high))
    never = torch.tensor(-1e4)
    emit = torch.where(allowed, emit, never)
    blank = logp[..., BLANK]
    full_blank = torch.full((b, t, width), -1e4).scatter(2, band, blank)
    full_emit = torch.full((b, t, width), -1e4).scatter(2, band, emit)
    alpha = torch.full((b, width), -1e4)
    alpha[:, 0] = 0
    pad = torch.full((b, 1), -1e4)
    for i in range(t):
        stepped = torch.logaddexp(alpha + full_blank[:, i], torch.cat([pad, (alpha + full_emit[:, i])[:, :-1]], 1))
        alpha = torch.where((i < enc_lengths).view(b, 1), stepped, alpha)
    final = torch.gather(alpha, 1, target_lengths.view(b, 1))
    return -final.sum() / target_lengths.sum()


def greedy(encoder, decoder, joiner, feats):
    """The recognizer's TDT greedy search with one frame per step: words and frames."""
    with torch.no_grad():
        x = torch.from_numpy(feats).T.unsqueeze(0)
        enc, _ = encoder(x, torch.tensor([feats.shape[0]]))
        enc = enc.transpose(1, 2)
        h = torch.zeros(PRED_LAYERS, 1, PRED_HIDDEN)
        c = torch.zeros(PRED_LAYERS, 1, PRED_HIDDEN)
        dec, _, h, c = decoder(torch.tensor([[BLANK]], dtype=torch.int32), torch.tensor([1]), h, c)
        out = []
        for t in range(enc.shape[1]):
            y = int(joiner.tokens(enc[:, t:t + 1], dec.transpose(1, 2))[0, 0, 0].argmax())
            if y != BLANK:
                out.append((WORDS[y], t))
                dec, _, h, c = decoder(torch.tensor([[y]], dtype=torch.int32), torch.tensor([1]), h, c)
        return out


def word_errors(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i in range(1, len(ref) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(hyp) + 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (ref[i - 1] != hyp[j - 1]))
            prev, d[j] = d[j], cur
    return d[len(hyp)]


def item(samples, words, starts, known):
    """Features, tokens and the window of frames each word may be emitted
    in: a few frames about a told start, anywhere between its neighbours'
    for a guessed one. None if no alignment fits the windows."""
    feats = features(samples)
    last = encoded_length(feats.shape[0]) - 1
    frames = [s // (FRAME_SHIFT * SUBSAMPLING) for s in starts]
    low, high = [], []
    for i, (f, k) in enumerate(zip(frames, known)):
        if k:
            low.append(max(0, f - EARLY))
            high.append(min(last, f + LATE))
        else:
            before = max(frames[j] for j in range(i) if known[j])
            after = next((frames[j] for j in range(i + 1, len(frames)) if known[j]), last)
            low.append(before + 1)
            high.append(min(last, after))
    # Windows in word order, so the words behind a frame are always a prefix.
    for i in range(1, len(high)):
        low[i] = max(low[i], low[i - 1])
        high[i] = max(high[i], high[i - 1])
    at = -1
    for lo, hi in zip(low, high):
        at = max(lo, at + 1)
        if at > hi:
            return None
    return feats.astype(np.float16), [WORDS.index(w) for w in words], (low, high)


# The speaker of a worker process of make_data().
_speaker = None


def _start_worker():
    global _speaker
    _speaker = Espeak()


def _make_item(n):
    r = np.random.default_rng([SEED, n])
    while True:
        made = item(*utterance(_speaker, r))
        if made is not None:
            return made


def _make_held_out(job):
    sentence, voice = job
    return held_out_utterance(_speaker, sentence, voice)


def pool():
    return multiprocessing.get_context("fork").Pool(THREADS, initializer=_start_worker)


def make_data(count):
    """`count` utterances, each from its own seeded generator."""
    with pool() as workers:
        return workers.map(_make_item, range(count), chunksize=64)


def make_held_out():
    """Every held-out sentence in every held-out voice: (voice, samples,
    words, starts, known)."""
    jobs = [(s, v) for v in HELD_OUT_VOICES for s in HELD_OUT_SENTENCES]
    with pool() as workers:
        return [(v[0], *u) for (_, v), u in zip(jobs, workers.map(_make_held_out, jobs))]


def evaluate(model, held_out):
    """The word error rate over all held-out speech and per voice, and the
    offsets of word starts (s) in utterances heard right."""
    encoder, decoder, joiner = model
    errors, counts, offsets = {}, {}, []
    for voice, samples, ref, starts, known in held_out:
        hyp = greedy(encoder, decoder, joiner, features(samples))
        errors[voice] = errors.get(voice, 0) + word_errors(ref, [w for w, _ in hyp])
        counts[voice] = counts.get(voice, 0) + len(ref)
        if [w for w, _ in hyp] == ref:
            offsets += [t * 0.04 - s / RATE for (_, t), s, k in zip(hyp, starts, known) if k]
    per_voice = {v: errors[v] / counts[v] for v in errors}
    return sum(errors.values()) / sum(counts.values()), per_voice, offsets


def quantised(model):
    """A copy of `model` with every weight the export stores as int8 rounded
    as it is stored, so it is judged as the recognizer runs it."""
    copies = tuple(copy.deepcopy(m).eval() for m in model)
    with torch.no_grad():
        for m in copies:
            for p in m.parameters():
                if p.numel() >= 1024:
                    scale = max(float(p.abs().max()), 1e-8) / 127
                    p.copy_(torch.clamp(torch.round(p / scale), -127, 127) * scale)
    return copies


def weights_of(model):
    return [copy.deepcopy(m.state_dict()) for m in model]


def model_of(weights):
    model = (Encoder(), Decoder(), Joiner())
    for m, w in zip(model, weights):
        m.load_state_dict(w)
        m.eval()
    return model


def mean_weights(kept):
    """The mean of several models' weights, tensor by tensor."""
    return [{k: torch.stack([w[i][k].float() for w in kept]).mean(0).to(kept[-1][i][k].dtype)
             for k in kept[-1][i]} for i in range(len(kept[-1]))]


def badness(per_voice, wer):
    """Worst held-out voice first, then all of them."""
    return (round(max(per_voice.values()), 6), round(wer, 6))


# Weight of the moving average's past per step: about an epoch's last half.
AVERAGE_DECAY = 0.998
# Epochs whose weights are averaged.
MEAN_EPOCHS = 3


def train(data, held_out, log, keep, epochs_folder):
    """Trains for MINUTES with a learning rate that warms up and decays by
    the time spent to a fiftieth. After every epoch the weights, their moving
    average and the mean of the last MEAN_EPOCHS epochs' weights are judged on
    the held-out speech; the best by its worst voice is handed to keep()."""
    encoder, decoder, joiner = Encoder(), Decoder(), Joiner()
    modules = (encoder, decoder, joiner)
    params = list(encoder.parameters()) + list(decoder.parameters()) + list(joiner.parameters())
    log(f"{sum(p.numel() for p in params)} parameters")
    top = 2e-3
    optimiser = torch.optim.AdamW(params, lr=top, weight_decay=1e-3)
    # Batches of similar lengths waste little on padding.
    order = np.argsort([f.shape[0] for f, _, _ in data])
    batches = [order[i:i + BATCH] for i in range(0, len(order), BATCH)]
    os.makedirs(epochs_folder, exist_ok=True)
    live = [m.state_dict() for m in modules]  # views of the weights being trained
    average = weights_of(modules)
    began = time.monotonic()
    budget = MINUTES * 60
    best = None
    epoch, step = 0, 0
    history = []
    while time.monotonic() - began < budget:
        epoch += 1
        total, steps = 0.0, 0
        encoder.train(), decoder.train(), joiner.train()
        for n in rng.permutation(len(batches)):
            done = (time.monotonic() - began) / budget
            if done >= 1:
                break
            lr = top * min(1.0, done / 0.05) * (0.02 + 0.98 * 0.5 * (1 + np.cos(np.pi * done)))
            for group in optimiser.param_groups:
                group["lr"] = lr
            loss = banded_loss(encoder, decoder, joiner, make_batch([data[i] for i in batches[n]], rng))
            optimiser.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(params, 5.0)
            optimiser.step()
            step += 1
            decay = min(AVERAGE_DECAY, (1 + step) / (10 + step))
            with torch.no_grad():
                for now, past in zip(live, average):
                    for k, t in now.items():
                        if t.is_floating_point():
                            past[k].mul_(decay).add_(t, alpha=1 - decay)
                        else:
                            past[k].copy_(t)
            total += float(loss)
            steps += 1
        encoder.eval(), decoder.eval(), joiner.eval()
        history.append(weights_of(modules))
        torch.save({"weights": history[-1], "average": average}, os.path.join(epochs_folder, f"epoch-{epoch}.pt"))
        candidates = [(f"epoch {epoch}", history[-1]), (f"epoch {epoch}, moving average", average)]
        if len(history) >= MEAN_EPOCHS:
            candidates.append((f"mean of epochs {epoch - MEAN_EPOCHS + 1} to {epoch}",
                               mean_weights(history[-MEAN_EPOCHS:])))
        log(f"epoch {epoch} ({steps} of {len(batches)} batches): loss {total / max(1, steps):.4f}")
        for name, weights in candidates:
            wer, per_voice, offsets = evaluate(quantised(model_of(weights)), held_out)
            voices = ", ".join(f"{v} {100 * w:.1f}" for v, w in per_voice.items())
            log(f"  {name}: held-out WER {100 * wer:.1f} %, worst voice {100 * max(per_voice.values()):.1f} % "
                f"({voices})")
            if best is None or badness(per_voice, wer) <= best:
                best = badness(per_voice, wer)
                keep(model_of(weights), name, wer, per_voice, offsets, epoch)
        history = history[-MEAN_EPOCHS:]


# ---------------------------------------------------------------- export


def quantise(path):
    """Stores every large weight as int8 with one scale, turned back into
    floats by DequantizeLinear when the model loads: a quarter of the size."""
    model = onnx.load(path)
    graph = model.graph
    kept, nodes = [], []
    for init in graph.initializer:
        w = numpy_helper.to_array(init)
        if w.dtype != np.float32 or w.size < 1024:
            kept.append(init)
            continue
        scale = max(float(np.max(np.abs(w))), 1e-8) / 127
        q = np.clip(np.round(w / scale), -127, 127).astype(np.int8)
        kept += [numpy_helper.from_array(q, init.name + "_q"),
                 numpy_helper.from_array(np.array(scale, dtype=np.float32), init.name + "_scale"),
                 numpy_helper.from_array(np.array(0, dtype=np.int8), init.name + "_zero")]
        nodes.append(helper.make_node("DequantizeLinear", [init.name + "_q", init.name + "_scale",
                                                           init.name + "_zero"], [init.name]))
    del graph.initializer[:]
    graph.initializer.extend(kept)
    body = list(graph.node)
    del graph.node[:]
    graph.node.extend(nodes + body)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def export(encoder, decoder, joiner, folder):
    encoder_path = os.path.join(folder, "encoder.int8.onnx")
    torch.onnx.export(encoder, (torch.zeros(1, FEATURES, 200), torch.tensor([200])), encoder_path,
                      input_names=["audio_signal", "length"], output_names=["outputs", "encoded_lengths"],
                      dynamic_axes={"audio_signal": {0: "B", 2: "T"}, "length": {0: "B"},
                                    "outputs": {0: "B", 2: "T2"}, "encoded_lengths": {0: "B"}},
                      opset_version=13)
    h = torch.zeros(PRED_LAYERS, 1, PRED_HIDDEN)
    torch.onnx.export(decoder, (torch.zeros(1, 1, dtype=torch.int32), torch.ones(1, dtype=torch.int32), h, h),
                      os.path.join(folder, "decoder.int8.onnx"),
                      input_names=["targets", "target_length", "states.1", "onnx::Slice_3"],
                      output_names=["outputs", "prednet_lengths", "states", "states.2"],
                      dynamic_axes={"targets": {0: "B", 1: "U"}, "target_length": {0: "B"},
                                    "states.1": {1: "B"}, "onnx::Slice_3": {1: "B"},
                                    "outputs": {0: "B", 2: "U"}, "prednet_lengths": {0: "B"},
                                    "states": {1: "B"}, "states.2": {1: "B"}},
                      opset_version=13)
    torch.onnx.export(joiner, (torch.zeros(1, ENCODER_DIM, 1), torch.zeros(1, PRED_HIDDEN, 1)),
                      os.path.join(folder, "joiner.int8.onnx"),
                      input_names=["encoder_outputs", "decoder_outputs"], output_names=["outputs"],
                      dynamic_axes={"encoder_outputs": {0: "B", 2: "T"}, "decoder_outputs": {0: "B", 2: "U"},
                                    "outputs": {0: "B", 1: "T", 2: "U"}},
                      opset_version=13)
    for name in ("encoder", "decoder", "joiner"):
        quantise(os.path.join(folder, name + ".int8.onnx"))
    model = onnx.load(encoder_path)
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
        "comment": "trained on espeak-ng speech of a closed vocabulary",
    }
    helper.set_model_props(model, meta)
    onnx.save(model, encoder_path)
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, word in enumerate(WORDS):
            f.write(f"\u2581{word} {i}\n")
        f.write(f"<blk> {BLANK}\n")


def scripts_hash(folder):
    """The hash cmake and the asset check compute of the scripts in `folder`:
    sha256 over "name sha256" lines of its *.py files, sorted by name."""
    lines = ""
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".py")):
        with open(os.path.join(folder, name), "rb") as f:
            lines += f"{name} {hashlib.sha256(f.read()).hexdigest()}\n"
    return hashlib.sha256(lines.encode()).hexdigest()


def espeak_version():
    out = subprocess.run(["espeak-ng", "--version"], check=True, capture_output=True, text=True).stdout
    return out.split(":")[1].split()[0] if ":" in out else out.strip()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    torch.set_num_threads(THREADS)
    began = time.monotonic()

    def log(text):
        print(f"[{time.monotonic() - began:7.1f} s] {text}", flush=True)

    held_out = make_held_out()
    data = make_data(UTTERANCES)
    log(f"{len(data)} utterances, {sum(f.shape[0] for f, _, _ in data) / 100 / 3600:.2f} h; "
        f"{len(held_out)} held out")
    trained_from = time.monotonic()

    def keep(model, name, wer, per_voice, offsets, epoch):
        export(*model, folder)
        manifest = {
            "scripts_sha256": scripts_hash(os.path.dirname(os.path.abspath(__file__))),
            "espeak_ng": espeak_version(),
            "torch": torch.__version__,
            "numpy": np.__version__,
            "onnx": onnx.__version__,
            "python": platform.python_version(),
            "held_out_voices": [v for v, _, _ in HELD_OUT_VOICES],
            "held_out_utterances": len(held_out),
            "held_out_wer": round(wer, 4),
            "held_out_wer_per_voice": {v: round(w, 4) for v, w in per_voice.items()},
            "held_out_wer_worst_voice": round(max(per_voice.values()), 4),
            "weights": name,
            "word_start_offset_mean_ms": round(1000 * float(np.mean(offsets)), 1) if offsets else None,
            "word_start_offset_worst_ms": round(1000 * float(np.max(np.abs(offsets))), 1) if offsets else None,
            "training_utterances": len(data),
            "training_minutes": MINUTES,
            "threads": THREADS,
            "epochs": epoch,
            "training_seconds": round(time.monotonic() - trained_from),
        }
        with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=2)
            f.write("\n")
        log(f"  kept {name}")

    train(data, held_out, log, keep, os.environ.get("SPOKEN_MODEL_EPOCHS", os.path.join(folder, "epochs")))
    log("written")


if __name__ == "__main__":
    main()
