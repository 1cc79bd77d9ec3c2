#!/usr/bin/python3
"""Writes a tiny language model for brund-llama-server, in GGUF.

A llama architecture small enough to load and answer in milliseconds: two
layers, width 64, four attention heads, a 16384-token training context (the
chat engine's context size, so the server need not shrink it). The weights
are fixed random numbers, so the file is the same on every run, with one
pattern in them: the layers add only a little to each token's embedding,
and the output layer maps the embedding of a token to the next token of a
chain. So the answer to every chat prompt (whose template ends in a
newline) is "Hello world." followed by the end-of-turn token, under greedy
decoding and under the sampling the runtime asks for alike.

The vocabulary is byte-level BPE as GPT-2 writes it: one token for each
printable ASCII byte, newline and tab, a few merges of common pairs, the
tokens of the answer, and the ChatML control tokens with a ChatML chat
template. The same file serves the embeddings endpoint (--embedding
--pooling last): the layers' share makes the vector depend on the whole
text, not only on its last token.

Needs the gguf package of the llama.cpp sources on PYTHONPATH.

    tiny_llama.py [--megabytes N] [--long-answer] <output.gguf>

--megabytes widens the layers (the feed-forward twice the width) until the
file holds at least N MB, for timing the engine on a model that computes
for real; --long-answer has "Hello world." go on with 48 more tokens, one of
each printable character in vocabulary order, before the end-of-turn token,
for timing the tokens of an answer.
"""
import argparse
import math

import numpy as np
import gguf

LAYERS = 2
WIDTH = 64
HEADS = 4
FEED_FORWARD = 128
CONTEXT = 16384

CONTROL_TOKENS = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
ANSWER = ["Hello", "Ġworld", "."]
# Each token of the chain is followed by the next one, with this lead in logit
# over every other token.
CHAIN = ["Ċ"] + ANSWER + ["<|im_end|>"]
LEAD = 24.0
# The tokens --long-answer adds before the end of the turn.
LONG_ANSWER_EXTRA = 48
# The layers' output relative to the embedding.
LAYER_SCALE = 0.15
MERGES = ["Ġ t", "Ġ a", "h e", "i n", "r e", "o n", "Ġt he", "e r", "Ġ s", "a t", "e n", "Ġ o",
          "Ġ w", "Ġ c", "i s", "o r", "a n", "e s", "Ġ b"]

CHAT_TEMPLATE = (
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}")


def byte_level_symbol(byte: int) -> str:
    """GPT-2's printable stand-in for a byte: itself when it is printable, else 256 upwards."""
    printable = (list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) +
                 list(range(ord("®"), ord("ÿ") + 1)))
    if byte in printable:
        return chr(byte)
    others = [b for b in range(256) if b not in printable]
    return chr(256 + others.index(byte))


def vocabulary() -> tuple[list[str], list[int], list[str]]:
    tokens = [byte_level_symbol(b) for b in [ord("\t"), ord("\n")] + list(range(ord(" "), ord("~") + 1))]
    types = [gguf.TokenType.NORMAL] * len(tokens)
    merges = []
    for merge in MERGES:
        left, right = merge.split(" ")
        merged = left + right
        assert left in tokens and right in tokens, merge
        if merged not in tokens:
            tokens.append(merged)
            types.append(gguf.TokenType.NORMAL)
        merges.append(merge)
    tokens += [token for token in ANSWER if token not in tokens]
    types += [gguf.TokenType.NORMAL] * (len(tokens) - len(types))
    tokens += CONTROL_TOKENS
    types += [gguf.TokenType.CONTROL] * len(CONTROL_TOKENS)
    return tokens, types, merges


def width_for(megabytes: int) -> int:
    """The width, a multiple of 64, whose two layers of 10 * width^2 float32 weights reach the size."""
    width = math.sqrt(megabytes * 1e6 / (LAYERS * 10 * 4))
    return max(WIDTH, 64 * math.ceil(width / 64))


def write(path: str, width: int = WIDTH, feed_forward: int = FEED_FORWARD, long_answer: bool = False) -> None:
    rng = np.random.default_rng(20261227)
    tokens, types, merges = vocabulary()

    writer = gguf.GGUFWriter(path, "llama")
    writer.add_name("tiny-llama")
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(width)
    writer.add_block_count(LAYERS)
    writer.add_feed_forward_length(feed_forward)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_rope_dimension_count(width // HEADS)
    writer.add_rope_freq_base(10000.0)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)

    writer.add_tokenizer_model("gpt2")
    writer.add_tokenizer_pre("gpt-2")
    writer.add_token_list(tokens)
    writer.add_token_types(types)
    writer.add_token_merges(merges)
    writer.add_bos_token_id(tokens.index("<|endoftext|>"))
    writer.add_eos_token_id(tokens.index("<|im_end|>"))
    writer.add_add_bos_token(False)
    writer.add_chat_template(CHAT_TEMPLATE)

    def weights(*shape: int, scale: float = 1.0) -> np.ndarray:
        # Of order one per output when the input is.
        return (scale * rng.standard_normal(shape) / np.sqrt(shape[-1])).astype(np.float32)

    # Embeddings of root-mean-square one, those of the chain's tokens
    # orthogonal, so that each selects its own successor alone.
    embedding = rng.standard_normal((len(tokens), width))
    chain_tokens = CHAIN
    if long_answer:
        extra = [t for t in tokens[2:] if t not in CHAIN and types[tokens.index(t)] == gguf.TokenType.NORMAL]
        chain_tokens = CHAIN[:-1] + extra[:LONG_ANSWER_EXTRA] + CHAIN[-1:]
    chain = [tokens.index(token) for token in chain_tokens]
    embedding[chain] = np.linalg.qr(embedding[chain].T)[0].T
    embedding /= np.sqrt(np.mean(embedding**2, axis=1, keepdims=True))
    output = weights(len(tokens), width, scale=0.1)
    for current, following in zip(chain, chain[1:]):
        output[following] = LEAD * embedding[current] / width

    # numpy shapes are ggml's dimensions reversed: (rows, columns) = (outputs, inputs).
    writer.add_tensor("token_embd.weight", embedding.astype(np.float32))
    for layer in range(LAYERS):
        block = f"blk.{layer}."
        writer.add_tensor(block + "attn_norm.weight", np.ones(width, dtype=np.float32))
        for name in ["attn_q", "attn_k", "attn_v"]:
            writer.add_tensor(block + name + ".weight", weights(width, width))
        writer.add_tensor(block + "attn_output.weight", weights(width, width, scale=LAYER_SCALE))
        writer.add_tensor(block + "ffn_norm.weight", np.ones(width, dtype=np.float32))
        writer.add_tensor(block + "ffn_gate.weight", weights(feed_forward, width))
        writer.add_tensor(block + "ffn_up.weight", weights(feed_forward, width))
        writer.add_tensor(block + "ffn_down.weight", weights(width, feed_forward, scale=LAYER_SCALE))
    writer.add_tensor("output_norm.weight", np.ones(width, dtype=np.float32))
    writer.add_tensor("output.weight", output)

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Writes a tiny language model in GGUF.")
    parser.add_argument("--megabytes", type=int, default=0)
    parser.add_argument("--long-answer", action="store_true")
    parser.add_argument("output")
    arguments = parser.parse_args()
    if arguments.megabytes > 0:
        size = width_for(arguments.megabytes)
        write(arguments.output, size, 2 * size, arguments.long_answer)
    else:
        write(arguments.output, long_answer=arguments.long_answer)
