#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the bundled example and
small cases like those of the end-to-end tests. Run from anywhere; rewrites
fuzz/corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


def read(*parts):
    with open(os.path.join(EXAMPLES, *parts), "rb") as f:
        return f.read()


def record(name, rom, bankswitch=b"", startup=b""):
    return name.ljust(40) + rom.ljust(8) + bankswitch.ljust(8) + startup.ljust(8)


def piece(data):
    return struct.pack("<H", len(data)) + data


def run_input(db, menu, images):
    return piece(db) + piece(menu) + b"".join(piece(i) for i in images)


DATABASES = {
    "example": read("QZ7ROMDB.TXT"),
    "checks": (b"Some Game\tROMA\tBANK1\tSTART1\t1a2b3c4d\n"
               b"lower\tgame_1\tbank\tstart\tABCDEF01\r\n\r\n"
               b"G\tABCDEFGHIJ\t-\t-\t123456789\n"
               b"     \nGame\tGAME\n"
               b"G\tBAD.ROM\tBANK\tSTART\t1\n"
               b"G\tROM\t1A2B3C4D\n"
               b"G\tG\t-\t-\t  1234567\n"
               b"Game\0\tGAME\t-\t-\t8\0\0Next\tNEXT\t-\t-\t9"),
    "stop_line": b"One\tONE\t-\t-\t1\n\tTWO\t-\t-\t2\n",
}

RUNS = {
    "example": run_input(read("QZ7ROMDB.TXT"), read("MENU.QZ7"),
                         [read("GAMES", n + ".BIN")
                          for n in ("SPACEWAR", "MAZE", "ROBOTANK")]),
    "new_lines": run_input(
        b"Alpha\tALPHA\t-\t-\t00000001\n",
        record(b"Gamma", b"gamma", b"bank", b"start") + b"\n" +
        record(b"", b"DELTA") + b"\n" + b"cut short",
        [b"gamma image", b"delta"]),
    "non_games": run_input(
        b"", record(b"Sep", b"--------") + record(b"", b"") +
        record(b"Dup", b"DUP") + record(b"Dup again", b"DUP", b"B", b"S"),
        [b"\0" * 10, b"dup image"]),
}


def write_corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write_corpus("romdb_load", DATABASES)
write_corpus("check_run", RUNS)
