#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets (not part of the build).

Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


def pack(v):
    """The few MessagePack forms the seeds need."""
    if isinstance(v, bool):
        return b"\xc3" if v else b"\xc2"
    if isinstance(v, int):
        if 0 <= v < 128:
            return bytes([v])
        if -32 <= v < 0:
            return struct.pack("b", v)
        if v < 0:
            return b"\xd3" + struct.pack(">q", v)
        return b"\xcf" + struct.pack(">Q", v)
    if isinstance(v, float):
        return b"\xcb" + struct.pack(">d", v)
    if isinstance(v, str):
        s = v.encode()
        return (bytes([0xA0 | len(s)]) if len(s) < 32 else b"\xd9" + bytes([len(s)])) + s
    if isinstance(v, bytes):
        return b"\xc4" + bytes([len(v)]) + v
    if isinstance(v, list):
        return bytes([0x90 | len(v)]) + b"".join(pack(x) for x in v)
    if isinstance(v, dict):
        return bytes([0x80 | len(v)]) + b"".join(pack(k) + pack(x) for k, x in v.items())
    raise TypeError(v)


def write(folder, name, data):
    path = os.path.join(HERE, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def file_replies():
    # mode bit 0: size is the block's total + size, bit 1: offset is the block's start + offset
    def seed(name, size, offset, result, mode=0, **extra):
        reply = {"result": result, **extra}
        write("corpus_file_replies", name, struct.pack("<Bqq", mode, size, offset) + pack(reply))

    seed("get_first_block", 6, 0, [1, 3, 6, b"abc"])
    seed("get_last_block", 6, 3, [1, 6, 6, b"def"], token="0123456789abcdef")
    seed("get_end_empty", 3, 3, [1, 3, 3, b""])
    seed("get_empty_early", 6, 3, [1, 3, 6, b""])
    seed("get_past_size", 4, 2, [1, 5, 4, b"abc"])
    seed("get_negative_offset", 2, -1, [1, 1, 2, b"ab"])
    seed("get_top_of_range", I64_MAX, I64_MAX - 1, [1, I64_MAX, I64_MAX, b"a"])
    seed("get_wraps", I64_MAX, I64_MAX, [1, I64_MIN, I64_MAX, b"ab"])
    seed("get_relative_exact", 0, 0, [7, 10, 20, b"0123456789"], mode=3)
    seed("get_relative_gap", 0, 1, [7, 10, 20, b"0123456789"], mode=3)
    seed("get_text_data", 3, 0, [1, 3, 3, "abc"])
    seed("get_short", 3, 0, [1, 3, 3])
    seed("status", 0, 0, [2500, 45000.5, 45000.25, -1.25, 32])
    seed("status_int_times", 0, 0, [0, 45000, 0, -109205, 0])
    seed("status_size_too_big", 0, 0, [2**31, 1.0, 1.0, 1.0, 32])
    seed("status_nan_times", 0, 0, [1, math.nan, math.inf, -math.inf, -1])
    write("corpus_file_replies", "error", struct.pack("<Bqq", 0, 0, 0) + pack({"error": "File not found"}))


def entry_rules():
    def seed(name, *fields):
        write("corpus_entry_rules", name, "\0".join(fields).encode())

    log = "TarvelVers.log"
    seed("plain", "Bin\\Tarvel.exe", log, "WS01")
    seed("slashes_unicode", "Data/Old files/Отчёт 2024.xls", log, "WS01", "D:\\Программы\\Tarvel\\")
    seed("unc_folder", "Bin\\x.dll", log, "WS01", "\\\\srv\\share\\Tarvel\\")
    seed("slash_folder", "Bin\\x", log, "WS01", "D:/Tarvel/")
    seed("parent", "Bin\\..\\..\\x", log, "WS01")
    seed("rooted", "\\Windows\\x", log, "WS01")
    seed("drive", "C:x", log, "WS01")
    seed("dot_step", "a\\.\\b", log, "WS01")
    seed("stream", "a.txt:evil", log, "WS01")
    seed("device", "Bin\\COM\u00b9.txt", log, "WS01")
    seed("trailing_dot", "Bin\\x. ", log, "WS01")
    seed("trailing_separator", "Bin\\", log, "WS01")
    seed("empty_step", "Bin//x", log, "WS01")
    seed("control", "a\x01b|c", log, "WS01")
    seed("log_folder", "tarvelvers.LOG\\x", log, "WS01")
    seed("def_here", "Config(WS01).DEF", log, "WS01")
    seed("def_elsewhere", "Bin\\Config(WS02).def", log, "WS01")
    seed("def_cyrillic", "Настройки(ПК-01).Def", log, "ПК-01")
    seed("empty", "", log, "")


def datetime():
    def seed(name, value, ticks=0, ms=0, parts=(1899, 12, 30, 0, 0, 0, 0), sep=ord(":")):
        data = struct.pack("<dqq7iH", value, ticks, ms, *parts, sep)
        write("corpus_datetime", name, data)

    day = 86_400_000
    seed("typical", 45000.5, 133_500_000_000_000_000, 3_888_000_000_000, (2024, 2, 29, 23, 59, 59, 999))
    seed("before_epoch", -0.5, 0, -1, (1899, 12, 29, 12, 0, 0, 0), ord("."))
    seed("file_time_start", -109205.0, 0, -109205 * day, (1601, 1, 1, 0, 0, 0, 0))
    seed("just_before_1601", -109205.0 - 1e-9, 9_999, -109205 * day - 1, (1600, 12, 31, 23, 59, 59, 999))
    seed("end_of_9999", 2958465.99999999, 2_650_467_743_999_999_999, 2958466 * day - 1, (9999, 12, 31, 23, 59, 59, 999))
    seed("past_9999", 2958466.0, I64_MAX, 2958466 * day, (10000, 1, 1, 0, 0, 0, 0))
    seed("first_day", -693593.0, -1, -693593 * day, (1, 1, 1, 0, 0, 0, 0))
    seed("half_ms", 0.5 / day, 5_000, 0, (2023, 2, 29, 0, 0, 0, 0))
    seed("far_ms", 1e-3, 2**62, -9 * 10**18, (1, 12, 31, 23, 59, 59, 999))
    seed("ms_int64_min", 0.0, 0, I64_MIN)  # once overflowed in MillisecondsToDateTime
    seed("not_finite", math.nan, 0, 0, (0, 0, 0, 0, 0, 0, 0))
    seed("infinite", -math.inf, I64_MIN, I64_MAX, (-1, 13, 32, 24, 60, 60, 1000))
    seed("huge", 1e300, 0, 0, (2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1))
    seed("tiny", 5e-324, 0, 0, (-(2**31),) * 7, 0xFFFF)


if __name__ == "__main__":
    file_replies()
    entry_rules()
    datetime()
