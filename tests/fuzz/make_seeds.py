#!/usr/bin/env python3
"""Writes the seed corpus of both fuzz targets (corpus/push, corpus/sequence).

The byte layout follows fuzz_input.h: a configuration of four bytes
(maxPairsPerBox, cellSize, threadCount, flags), then a scene: a size byte, a
copy byte, and boxes of one mode byte each followed by their coordinates.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261220)

# fuzz_input.h's tableCount, in order.
TABLE_COUNTS = [2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 127, 128, 129,
                191, 252, 255, 256, 257, 258, 320, 511, 513, 1025, 3000, 6000]
X_STEPS = [0.0, 1 / 64, 0.25, 0.5, 1.0, 3.0, 16.5, 100.0]
Z_STEPS = [0.0, 0.0, 1 / 64, 1.0, 4.0, 16.0, 0.0, 0.5]


def thread_byte(n):
    """The byte that readThreadCount turns into n (0 to 2, or -1)."""
    return 31 if n < 0 else n


def config(max_pairs=3, cell=3, threads=2, density=True, reserved=0):
    return bytes([max_pairs, cell, thread_byte(threads), (reserved << 1) | int(density)])


def cluster_box():
    mins = [rng.randrange(-40, 40) & 0xFF for _ in range(3)]
    return bytes([0] + mins + [rng.randrange(0, 64) for _ in range(3)])


def wide_box():
    return bytes([5]) + struct.pack("<3h3H", *[rng.randrange(-30000, 30000) for _ in range(3)],
                                    *[rng.randrange(0, 4000) for _ in range(3)])


def touching_box(back, relations):
    """Shares bounds with the box `back` places earlier; relations: 2 bits per axis."""
    return bytes([7, back - 1, relations] + [rng.randrange(0, 32) for _ in range(3)])


def unit_box():
    return bytes([11] + [rng.randrange(0, 256) for _ in range(3)] + [rng.randrange(0, 4) for _ in range(3)])


def raw_box(values):
    return bytes([13]) + struct.pack("<6d", *values)


def special_box():
    return bytes([14] + [rng.randrange(0, 20) for _ in range(6)])


def scene(boxes, count=None, x_step=0.0, z_step=0.0, any_value=False):
    """count None keeps the boxes as they are; otherwise a table count."""
    size = 0 if count is None else 96 + TABLE_COUNTS.index(count)
    copy = X_STEPS.index(x_step) | (Z_STEPS.index(z_step) << 3) | (0x80 if any_value else 0)
    return bytes([size, copy]) + b"".join(boxes)


def push_seeds():
    nan, inf = float("nan"), float("inf")
    yield "cluster_density", config() + scene([cluster_box() for _ in range(12)])
    yield "radix_tiled_shifted", config() + scene([cluster_box() for _ in range(10)], 320, 0.5)
    yield "equal_keys_many_pairs", config(max_pairs=243) + scene([cluster_box() for _ in range(20)], 257)
    yield "cap_inside_group", config(max_pairs=2, threads=1) + scene([cluster_box() for _ in range(9)], 17)
    yield "touching_faces", config(max_pairs=5) + scene(
        [cluster_box()] + [touching_box(1 + i % 3, rng.randrange(256)) for i in range(30)])
    yield "fixed_point_units", config(max_pairs=4, cell=0) + scene([unit_box() for _ in range(40)], 255)
    yield "many_runs_parallel", config(max_pairs=6, cell=1) + scene([cluster_box() for _ in range(30)],
                                                                    6000, 1.0, 1.0)
    yield "extreme_values", config(threads=1) + scene([special_box() for _ in range(16)], any_value=True)
    yield "raw_doubles", config() + scene([
        raw_box([nan, 0, 0, 1, 1, 1]), raw_box([0, 0, 0, inf, inf, inf]),
        raw_box([-inf, -1e308, 0, 1e308, 1, 2]), raw_box([5, 5, 5, 4, 4, 4]),
        raw_box([0.5, 0.5, 0.5, 2, 2, 2]), raw_box([33554431.9, 0, 0, 33554432.5, 1, 1])],
        any_value=True)
    yield "no_pair_slots", config(max_pairs=240) + scene([cluster_box() for _ in range(8)], 33)
    yield "negative_threads", config(threads=-1) + scene([cluster_box() for _ in range(5)])
    yield "one_box", config() + scene([cluster_box()])
    yield "cell_zero", config(cell=224, threads=0) + scene([cluster_box() for _ in range(9)], 65, 0.25)
    yield "cell_negative", config(cell=225) + scene([wide_box() for _ in range(30)])
    yield "cell_int_max", config(cell=229, threads=1) + scene([wide_box() for _ in range(20)])
    yield "wide_world_radix", config(max_pairs=5, cell=0) + scene([wide_box() for _ in range(300)])


def op_scene(chunk):
    """A new-scene step: its length byte counts 4-byte units, so pad up to one."""
    units = (len(chunk) + 3) // 4
    assert units < 256
    return bytes([0, units]) + chunk + bytes(4 * units - len(chunk))


def sequence_seeds():
    yield "threads_change", config() + op_scene(scene([cluster_box() for _ in range(12)], 257)) + \
        bytes([3, thread_byte(2), 3, 0, 3, 1, 4, 3, thread_byte(-1), 3, thread_byte(2), 4])
    yield "grow_and_shrink", config() + op_scene(scene([cluster_box() for _ in range(6)])) + \
        op_scene(scene([cluster_box() for _ in range(15)], 513)) + \
        op_scene(scene([cluster_box() for _ in range(4)])) + \
        op_scene(scene([wide_box() for _ in range(30)], 3000, 3.0, 1.0))
    yield "config_changes", config() + op_scene(scene([cluster_box() for _ in range(20)], 129)) + \
        bytes([2]) + config(max_pairs=240, cell=224, threads=0) + bytes([2]) + \
        config(max_pairs=243, cell=225, threads=2) + bytes([2]) + config(max_pairs=1, cell=1, threads=1, density=False)
    yield "extremes_then_clean", config(threads=1) + \
        op_scene(scene([special_box() for _ in range(10)], any_value=True)) + \
        op_scene(scene([cluster_box() for _ in range(10)])) + bytes([4, 3, thread_byte(2)])


for target, seeds in (("push", push_seeds()), ("sequence", sequence_seeds())):
    out = os.path.join(HERE, "corpus", target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
