#!/usr/bin/env python3
"""Writes the seed corpus of both fuzz targets (corpus/push, corpus/sequence).

The byte layout follows fuzz_input.h: a configuration of four bytes
(maxPairsPerBox, cellSize, threadCount, flags), a tiling byte, then boxes of
one mode byte each followed by their coordinates.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261220)


def thread_byte(n):
    """The byte that fuzz_input.h's readThreadCount turns into n (-1 for -1)."""
    if n < 0:
        return 31
    return n if n < 5 else 192 + (n - 5)


def config(max_pairs=3, cell=3, threads=4, density=True, reserved=0):
    return bytes([max_pairs, cell, thread_byte(threads), (reserved << 1) | int(density)])


def cluster_box():
    mins = [rng.randrange(-40, 40) & 0xFF for _ in range(3)]
    return bytes([0] + mins + [rng.randrange(0, 64) for _ in range(3)])


def wide_box():
    return bytes([1]) + struct.pack("<3h3H", *[rng.randrange(-30000, 30000) for _ in range(3)],
                                    *[rng.randrange(0, 4000) for _ in range(3)])


def raw_box(values):
    return bytes([2]) + struct.pack("<6d", *values)


def special_box():
    return bytes([3] + [rng.randrange(0, 20) for _ in range(6)])


def scene(tiling, boxes):
    return bytes([tiling]) + b"".join(boxes)


def push_seeds():
    nan, inf = float("nan"), float("inf")
    yield "cluster_density", config() + scene(0, [cluster_box() for _ in range(12)])
    yield "radix_tiled_shifted", config(threads=8) + scene(6 | (4 << 3), [cluster_box() for _ in range(10)])
    yield "equal_keys_many_pairs", config(max_pairs=243, threads=16) + scene(7, [cluster_box() for _ in range(20)])
    yield "extreme_values", config(threads=3) + scene(0, [special_box() for _ in range(16)])
    yield "raw_doubles", config(threads=2) + scene(0, [
        raw_box([nan, 0, 0, 1, 1, 1]), raw_box([0, 0, 0, inf, inf, inf]),
        raw_box([-inf, -1e308, 0, 1e308, 1, 2]), raw_box([5, 5, 5, 4, 4, 4]),
        raw_box([0.5, 0.5, 0.5, 2, 2, 2]), raw_box([33554431.9, 0, 0, 33554432.5, 1, 1])])
    yield "no_pair_slots", config(max_pairs=240) + scene(3, [cluster_box() for _ in range(8)])
    yield "negative_threads", config(threads=-1) + scene(0, [cluster_box() for _ in range(5)])
    yield "one_box", config() + scene(0, [cluster_box()])
    yield "cell_zero", config(cell=224, threads=5) + scene(5, [cluster_box() for _ in range(9)])
    yield "cell_negative", config(cell=225, threads=6) + scene(0, [wide_box() for _ in range(30)])
    yield "cell_int_max", config(cell=229, threads=7) + scene(0, [wide_box() for _ in range(20)])
    yield "wide_world_radix", config(max_pairs=5, cell=0, threads=12) + scene(0, [wide_box() for _ in range(300)])


def op_scene(limit, tiling, boxes):
    chunk = scene(tiling, boxes)
    chunk = chunk[: 1 + 255 * 8]
    # The target reads 1 + 8 * v bytes of scene: pad up to that.
    v = (len(chunk) - 1 + 7) // 8
    chunk += bytes(1 + 8 * v - len(chunk))
    return bytes([0, limit, v]) + chunk


def sequence_seeds():
    yield "threads_change", config(threads=2) + op_scene(255, 6, [cluster_box() for _ in range(12)]) + \
        bytes([3, thread_byte(16), 3, 0, 3, 1, 4, 3, thread_byte(9), 4])
    yield "grow_and_shrink", config(threads=4) + op_scene(10, 0, [cluster_box() for _ in range(6)]) + \
        op_scene(255, 7, [cluster_box() for _ in range(15)]) + op_scene(20, 0, [cluster_box() for _ in range(4)]) + \
        op_scene(255, 6, [wide_box() for _ in range(30)])
    yield "config_changes", config() + op_scene(200, 5, [cluster_box() for _ in range(20)]) + \
        bytes([2]) + config(max_pairs=240, cell=224, threads=0) + bytes([2]) + config(max_pairs=243, cell=225, threads=15) + \
        bytes([2]) + config(max_pairs=1, cell=1, threads=1, density=False)
    yield "extremes_then_clean", config(threads=3) + op_scene(100, 0, [special_box() for _ in range(10)]) + \
        op_scene(100, 0, [cluster_box() for _ in range(10)]) + bytes([4, 3, thread_byte(7)])


for target, seeds in (("push", push_seeds()), ("sequence", sequence_seeds())):
    out = os.path.join(HERE, "corpus", target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
