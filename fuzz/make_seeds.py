#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the bundled example and
small cases like those of the end-to-end and unit tests. Run from anywhere; rewrites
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
    "end_marks": b"One\tONE\t-\t-\t1\r\n\x1aTwo\tTWO\t-\t-\t2\r\n\x1a",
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


def utf16(text, byteorder):
    """`text` in UTF-16 with its byte-order mark, as Notepad saves it."""
    return text.decode("ascii").encode("utf-16-" + byteorder).join(
        [b"\xff\xfe" if byteorder == "le" else b"\xfe\xff", b""])


# The database, NUL NUL, then the new-entries file.
ROBOT = b"Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t92942585"
APPENDS = {
    "example": b"Maze\tMAZE\t-\t-\t8fcc79c8\r\n\0\0" + ROBOT + b"\r\n",
    "duplicates-and-end-mark": (
        b"A\tA1\t-\t-\t1\nB\tB1\tBS\tST\t2\x1a\0\0C\tC1\t-\t-\t00000003\r\n"
        b"D\tD1\tX\tY\t00000002\r\nE\tE1\t-\t-\t3\r\n\r\n"),
    "refused": (b"\r\nA\tA1\t-\t-\t1\n\0\0B\tB\t-\t-\t2\r\n\tC\tC\t-\t-\t3\r\n"
                b"D\tD\t-\t-\t4"),
    "utf16le": b"Maze\tMAZE\t-\t-\t8fcc79c8\n\0\0" + utf16(
        ROBOT + b"\r\nPixel\tPIXEL_1\t-\t-\t0badcafe\r\n", "le"),
    "utf16be-not-ascii": b"\0\0" + utf16(ROBOT + b"\r\n", "be") +
                         "Caf\u00e9\tCAFE\t-\t-\t0000cafe".encode("utf-16-be"),
    "utf8-mark": (b"Maze\tMAZE\t-\t-\t8fcc79c8\r\r\0\0\xef\xbb\xbf"
                  b"Forty Characters Of Name To Fill Column + more\tFORTY\t-\t-"
                  b"\t00004040\r\n"),
    "cr-only-unterminated": (b"Maze\tMAZE\t-\t-\t8fcc79c8\r\0\0" + ROBOT +
                             b"   \rPixel\tPIXEL_1\t-\t-\t0badcafe \x1a"),
    "cut-short": b"\0\0" + ROBOT + b"\n\n  \nPixel\tPIXEL_1\t-\t-\t0bad \x1a",
    "utf16le-without-mark": b"\0\0" + utf16(ROBOT + b"\r\n", "le")[2:],
    "nul-padding": b"\0\0" + ROBOT + b"\r\nPixel\tPIX" + b"\0" * 64,
    "doubled-utf8-mark": b"\0\0\xef\xbb\xbf\xef\xbb\xbf" + ROBOT + b"\r\n",
    "mark-only-database": b"\xef\xbb\xbf\r\n\0\0" + ROBOT + b"\r\n",
    "utf16-database": utf16(b"Maze\tMAZE\t-\t-\t8fcc79c8\r\n", "le")[:-1] +
                      b"\0\0" + ROBOT + b"\r\n",
    "typed-checksums": (b"\0\0A\tA\t-\t-\t-1234567\r\nB\tB\t-\t-\t0x12345\r\n"
                        b"C\tC\t-\t-\t 1234567\r\nD\tD\t-\t-\t1234567\r\n"),
}


# The old and the new name parted by a tab, NUL NUL, the menu, NUL NUL,
# then the new-entries file.
RENAMES = {
    "example": b"ROBOTANK\trobot_2\0\0" + read("MENU.QZ7") + b"\0\0" + ROBOT +
               b"\r\n",
    "refused-name": b"PIXEL-1\tPIXEL-2\0\0" + record(b"Pixel", b"PIXEL-1"),
    "pixel": (b"pixel-1\tPIXELONE\0\0" + record(b"Pixel", b"PIXEL-1") +
              record(b"Other", b"PIXELONE") + record(b"Sep", b"--------") +
              b"\0\0Pixel\t\t\t\t\tPIXEL-1\t\t-\t\t-\t\t0badf00d\r\n"
              b"P\tpixel-1\t\t\t-\t-\t1\rQ\tPIXEL-1"),
    "text-editor-menu": (b"MAZE\tMAZE_2\0\0" + record(b"Maze", b"MAZE") +
                         b"\r\n" + record(b"B", b"B") + b"\r\n\0\0\xff\xfe"),
}


def write_corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# The check of a folder takes the check run's inputs, and a new-entries
# file after four images.
CHECKS = dict(RUNS)
CHECKS["new_entries"] = run_input(
    b"Alpha\tALPHA\t-\t-\t00000001\n\tStop\tSTOP\t-\t-\t2\nLost\tL\t-\t-\t3\n",
    record(b"Alpha", b"ALPHA") + record(b"Beta", b"beta", b"BANK") +
    record(b"Copy", b"COPY") + record(b"Alpha again", b"alpha") + b"\n",
    [b"alpha image", b"", b"alpha image", b"\0"]) + piece(
        b"Beta\t\t\t\t\tBETA\t\t-\t\t-\t\t0badcafe\r\n"
        b"Bad\tA.B\t-\t-\r\nAlpha\tALPHA\t-\t-\t00000001")

write_corpus("romdb_load", DATABASES)
write_corpus("check_run", RUNS)
write_corpus("check_folder", CHECKS)
write_corpus("append_plan", APPENDS)
write_corpus("rename_plan", RENAMES)
