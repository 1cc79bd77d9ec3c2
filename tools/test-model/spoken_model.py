#!/usr/bin/python3
"""Trains a small transducer that really hears a closed set of English words
and writes it in the layout of the Parakeet model set: encoder.int8.onnx,
decoder.int8.onnx, joiner.int8.onnx and tokens.txt, with the metadata the
recognizer's loader reads (16 kHz, 80 log-mel features normalised per
feature, four-fold subsampling, greedy TDT decoding).

The speech is espeak-ng's, word by word with known pauses between the words,
in several voices, speeds and pitches, with noise and room-like echo added.
Every word is a token ("\u2581word"), so a word's time is the frame its token is
emitted at. The loss is a transducer loss over the alignments the recognizer's
greedy TDT search can take (at most one token per frame, one frame per step)
in which every word is emitted within a few frames of where it was placed, so
emissions land on word starts. The joiner's duration logits are a constant
that always picks one frame.

The weights are stored as int8 with one scale per tensor and turned back into
floats by DequantizeLinear as the model loads (the Debian packages hold no
ONNX quantiser); the activations stay float.

Only Debian packages: espeak-ng, python3-torch, python3-onnx, python3-numpy.
Seeded; the test voices stay out of training.

usage: spoken_model.py OUTPUT_FOLDER
"""
import concurrent.futures
import multiprocessing
import os
import subprocess
import sys
import time

# One BLAS thread under torch's own: BLAS threads of their own spin beside
# torch's and, on a busy machine, make training several times slower.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import onnx  # noqa: E402
import torch  # noqa: E402
from onnx import helper, numpy_helper  # noqa: E402

RATE = 16000
FEATURES = 80
SUBSAMPLING = 4
FRAME_SHIFT = 160
ENCODER_DIM = 144
PRED_HIDDEN = 64
PRED_LAYERS = 1
JOINER_DIM = 128
DURATIONS = [0, 1, 2, 3, 4]
THREADS = 8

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

# Voices and variants the training speaks in. The tests speak in others.
TRAIN_LANGUAGES = ["en", "en-us", "en-gb-scotland", "en-029", "en-gb-x-rp", "en-gb-x-gbcwmd"]
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "f1", "f2", "f3", "f4", "klatt", "klatt3"]
VOICE_SETS = 36
UTTERANCES = 5000
EPOCHS = 8
BATCH = 24
# A word may be emitted from one frame before to two frames after the frame
# its sound starts in.
EARLY, LATE = 1, 2
BAND = 3

SEED = 11
rng = np.random.default_rng(SEED)
torch.manual_seed(SEED)


# ---------------------------------------------------------------- speech


def espeak(word, voice, speed, pitch):
    """One word at 16 kHz, its surrounding silence trimmed."""
    out = subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "--stdout", word],
                         check=True, capture_output=True).stdout
    rate = int.from_bytes(out[24:28], "little")
    at = out.find(b"data") + 8
    pcm = np.frombuffer(out[at:at + (len(out) - at) // 2 * 2], dtype="<i2").astype(np.float32) / 32768.0
    loud = np.nonzero(np.abs(pcm) > 0.02)[0]
    pcm = pcm[loud[0]:loud[-1] + 1] if len(loud) else pcm[:0]
    return interpolate(pcm, rate / RATE)


def interpolate(samples, step):
    """Linear interpolation by `step` source samples per output sample, as the
    tests resample espeak-ng's output."""
    pos = np.arange(0, len(samples) - 1, step)
    i = pos.astype(np.int64)
    f = (pos - i).astype(np.float32)
    return samples[i] * (1 - f) + samples[i + 1] * f


def voice_sets():
    sets = []
    for n in range(VOICE_SETS):
        language = TRAIN_LANGUAGES[n % len(TRAIN_LANGUAGES)]
        variant = TRAIN_VARIANTS[int(rng.integers(len(TRAIN_VARIANTS)))]
        voice = language + ("+" + variant if variant else "")
        sets.append((voice, int(rng.integers(120, 230)), int(rng.integers(20, 80))))
    return sets


def synthesise(sets):
    jobs = [(s, w) for s in range(len(sets)) for w in WORDS]
    clips = {}
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        for (s, w), clip in zip(jobs, pool.map(lambda j: espeak(j[1], *sets[j[0]]), jobs)):
            clips[(s, w)] = clip
    return clips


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


def utterance_text(r):
    kind = r.random()
    if kind < 0.4:
        words = SENTENCES[int(r.integers(len(SENTENCES)))].split()
        if r.random() < 0.3:
            start = int(r.integers(len(words)))
            words = words[start:start + int(r.integers(2, 7))]
        return words
    if kind < 0.6:
        return [DIGITS[int(r.integers(10))] for _ in range(int(r.integers(2, 9)))]
    return [WORDS[int(r.integers(VOCAB))] for _ in range(int(r.integers(2, 10)))]


def utterance(clips, sets, r):
    """Samples, the words, and the sample each word starts at."""
    s = int(r.integers(len(sets)))
    words = utterance_text(r)
    speed = r.uniform(0.9, 1.1)
    parts, starts = [], []
    at = int(r.uniform(0.15, 0.5) * RATE)
    for w in words:
        clip = clips[(s, w)]
        if abs(speed - 1) > 0.01:
            clip = interpolate(clip, speed)
        starts.append(at)
        parts.append((at, clip))
        at += len(clip) + int(r.uniform(0.03, 0.5) * RATE)
    total = at + int(r.uniform(0.15, 0.5) * RATE)
    samples = np.zeros(total, dtype=np.float32)
    for start, clip in parts:
        samples[start:start + len(clip)] += clip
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
    return samples.astype(np.float32), words, starts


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
        self.blocks = torch.nn.ModuleList([Block(d) for d in (1, 2, 4, 8, 1)])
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


def make_batch(items):
    feats = [torch.from_numpy(f) for f, _, _ in items]
    lengths = torch.tensor([f.shape[0] for f in feats])
    x = torch.nn.utils.rnn.pad_sequence(feats, batch_first=True).transpose(1, 2).contiguous()
    u = max(len(t) for _, t, _ in items)
    # Room past the last word for the band of contexts a frame may be in.
    targets = torch.zeros(len(items), u + BAND, dtype=torch.long)
    starts = torch.full((len(items), u + BAND), 1 << 30, dtype=torch.long)
    for i, (_, tokens, frames) in enumerate(items):
        targets[i, : len(tokens)] = torch.tensor(tokens)
        starts[i, : len(tokens)] = torch.tensor(frames)
    target_lengths = torch.tensor([len(t) for _, t, _ in items])
    return x, lengths, targets, target_lengths, starts


def banded_loss(encoder, decoder, joiner, batch):
    """The negative log likelihood of the words over all alignments that emit
    at most one token per frame (as the greedy search advances one frame per
    step) and every word within its window of frames. A frame can only be in a
    few contexts (words emitted so far), so the joiner runs on those alone."""
    x, lengths, targets, target_lengths, starts = batch
    enc, enc_lengths = encoder(x, lengths)
    enc = enc.transpose(1, 2)  # (B, T, D)
    b, t = enc.shape[0], enc.shape[1]
    width = targets.shape[1]  # U + BAND
    sos = torch.full((b, 1), BLANK, dtype=torch.long)
    h = torch.zeros(PRED_LAYERS, b, PRED_HIDDEN)
    dec, _, _, _ = decoder(torch.cat([sos, targets[:, :-1]], dim=1), target_lengths, h, h)
    dec = dec.transpose(1, 2)  # (B, width, H): context u has seen u words
    frames = torch.arange(t).view(1, t, 1)
    lowest = ((starts + LATE).unsqueeze(1) < frames).sum(2)  # words that must lie behind frame t
    band = lowest.unsqueeze(2) + torch.arange(BAND).view(1, 1, BAND)  # (B, T, K)
    band = band.clamp(max=width - 1)
    contexts = torch.gather(dec.unsqueeze(1).expand(b, t, width, dec.shape[2]), 2,
                            band.unsqueeze(3).expand(b, t, BAND, dec.shape[2]))
    logp = torch.log_softmax(joiner.out(torch.tanh(joiner.enc(enc).unsqueeze(2) + joiner.dec(contexts))), -1)
    nxt = torch.gather(targets.unsqueeze(1).expand(b, t, width), 2, band)
    nxt_start = torch.gather(starts.unsqueeze(1).expand(b, t, width), 2, band)
    emit = torch.gather(logp, 3, nxt.unsqueeze(3)).squeeze(3)
    allowed = ((band < target_lengths.view(b, 1, 1)) & (frames >= nxt_start - EARLY) & (frames <= nxt_start + LATE))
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


def item(samples, words, starts):
    feats = features(samples)
    frames = [s // (FRAME_SHIFT * SUBSAMPLING) for s in starts]
    return feats, [WORDS.index(w) for w in words], frames


# What the workers of make_data() read; they are forked after it is set.
_speech = None


def _make_item(n):
    clips, sets = _speech
    return item(*utterance(clips, sets, np.random.default_rng([SEED, n])))


def make_data(clips, sets, count):
    """`count` utterances, each from its own seeded generator, made by
    THREADS processes."""
    global _speech
    _speech = (clips, sets)
    with multiprocessing.get_context("fork").Pool(THREADS) as pool:
        return pool.map(_make_item, range(count), chunksize=64)


def train(clips, sets, log):
    data = make_data(clips, sets, UTTERANCES)
    log(f"{len(data)} utterances, {sum(f.shape[0] for f, _, _ in data) / 100 / 3600:.2f} h")
    encoder, decoder, joiner = Encoder(), Decoder(), Joiner()
    params = list(encoder.parameters()) + list(decoder.parameters()) + list(joiner.parameters())
    log(f"{sum(p.numel() for p in params)} parameters")
    optimiser = torch.optim.AdamW(params, lr=2e-3, weight_decay=1e-3)
    # Batches of similar lengths waste little on padding.
    order = np.argsort([f.shape[0] for f, _, _ in data])
    batches = [order[i:i + BATCH] for i in range(0, len(order), BATCH)]
    steps = EPOCHS * len(batches)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=2e-3, total_steps=steps, pct_start=0.1)
    for epoch in range(EPOCHS):
        total = 0.0
        for n in rng.permutation(len(batches)):
            loss = banded_loss(encoder, decoder, joiner, make_batch([data[i] for i in batches[n]]))
            optimiser.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(params, 5.0)
            optimiser.step()
            schedule.step()
            total += float(loss)
        log(f"epoch {epoch + 1}: loss {total / len(batches):.4f}")
    return encoder.eval(), decoder.eval(), joiner.eval()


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


def evaluate(encoder, decoder, joiner, clips, sets, log):
    errors = words = 0
    offsets = []
    for n in range(100):
        samples, ref, starts = utterance(clips, sets, np.random.default_rng([SEED + 1, n]))
        hyp = greedy(encoder, decoder, joiner, features(samples))
        errors += word_errors(ref, [w for w, _ in hyp])
        words += len(ref)
        if [w for w, _ in hyp] == ref:
            offsets += [t * 0.04 - s / RATE for (_, t), s in zip(hyp, starts)]
    log(f"held-out voices: WER {100 * errors / words:.1f} %, word start offset mean "
        f"{1000 * np.mean(offsets):.0f} ms, worst {1000 * np.max(np.abs(offsets)):.0f} ms")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    torch.set_num_threads(THREADS)
    began = time.monotonic()

    def log(text):
        print(f"[{time.monotonic() - began:6.1f} s] {text}", flush=True)

    sets = voice_sets()
    clips = synthesise(sets)
    log(f"{len(WORDS)} words in {len(sets)} voices")
    encoder, decoder, joiner = train(clips, sets, log)
    if os.environ.get("SPOKEN_MODEL_EVALUATE"):
        held = [("en-us-nyc+f5", 170, 50), ("en-gb-x-gbclan+m6", 160, 40), ("en-us+m7", 175, 55)]
        evaluate(encoder, decoder, joiner, synthesise(held), held, log)
    export(encoder, decoder, joiner, folder)
    log("written")


if __name__ == "__main__":
    main()
