#!/usr/bin/env python3
"""Writes a board whose member file holds RECORDS members (default 65,536) and whose caller,
user number 0, finds the slot emptied and the record in the very last slot, so the call's
lookup searches the whole file. Usage: lookup_gen.py OUT_DIR [RECORDS]"""
import os
import struct
import sys

OFFSET = 90_000_000
FORMAT = "<30shhhddd2s3sdcd"
CALLER = "LAST SLOT CALLER"


def record(name, level, marker=b"99"):
    return struct.pack(FORMAT, name.ljust(30).encode(), level, 1, 3, 0.0, float(OFFSET),
                       float(OFFSET), marker, b"   ", 0.0, b"N", -1.0)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 65536
    os.makedirs(os.path.join(out, "HOST"), exist_ok=True)
    with open(os.path.join(out, "VORNAXIL.DAT"), "wb") as f:
        f.write(struct.pack(FORMAT, b" " * 30, 0, 0, 0, 0.0, 0.0, 0.0, b"00", b"   ", 0.0,
                            b"N", -1.0))
        f.write(b"".join(record("MEMBER %05d" % i, 10 + i % 3 * 10) for i in range(2, count)))
        f.write(record(CALLER, 20))
    with open(os.path.join(out, "VORNAXIL.CFG"), "wb") as f:
        f.write(b"RATIO=3\r\nVERIFIED=10\r\n")
    with open(os.path.join(out, "HOST", "DAILYLMT.DAT"), "wb") as f:
        f.write(b"10,60,30,3,,,1000000,0,0,0,Y\r\n20,60,30,5,,,2000000,0,0,0,Y\r\n")
    node = bytearray(256)
    node[47] = 5
    node[48:53] = b"MSGS/"
    with open(os.path.join(out, "HOST", "SFNODE.DAT"), "wb") as f:
        f.write(bytes(node))
    os.makedirs(os.path.join(out, "MSGS"), exist_ok=True)
    door = ["0", CALLER, "*", "LAST", "0", "1", "60", "HOST/GEN/", "HOST/", "FALSE", "20",
            "7", "12", "0", "60", "12-21-2026", "N", "Y", "0", "0", "23:59", "1", "0", "1",
            "0", "0", "0", "0", "1500", "3000", "207-555-0100", "Harbour Town, ME"]
    with open(os.path.join(out, "DOOR.SYS"), "wb") as f:
        f.write("".join(line + "\r\n" for line in door).encode())


if __name__ == "__main__":
    main()
