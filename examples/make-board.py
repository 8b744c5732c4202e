#!/usr/bin/env python3
"""Writes the sample board's binary files: the member file VORNAXIL.DAT (82-byte records)
and the host's node file SFNODE.DAT. Run from examples/; the outputs are committed."""
import struct

OFFSET = 90_000_000


def record(name, level, status, ratio, expire=0.0, exp_level=0, exp_status=0, marker=b"99",
           end_mark=0.0, mode=b"N", bank=-1.0, reserved=b"   "):
    return struct.pack("<30shhhddd2s3sdcd", name.ljust(30).encode("cp437"), level, status,
                       ratio, expire, OFFSET + exp_level, OFFSET + exp_status, marker,
                       reserved, end_mark, mode, bank)


def emptied():
    return struct.pack("<30shhhddd2s3sdcd", b" " * 30, 0, 0, 0, 0.0, 0.0, 0.0, b"00", b"   ",
                       0.0, b"N", -1.0)


members = [
    record("MARTA QUILL", 99, 3, 999),                       # 1: the sysop, no ratio
    record("ANN LEE", 20, 1, 3),                             # 2: a verified member (the demo)
    record("BOB RAY", 30, 2, 3, mode=b"Y", bank=5000.0),     # 3: a download bank of 5000 KB
    emptied(),                                               # 4: its member moved away
    record("CAROL DIAZ", 20, 1, 3, expire=20270601.0,        # 5: drops to level 10 in June
           exp_level=10, exp_status=0),
    record("DAVE KIM", 10, 0, 2),                            # 6: awaiting verification
    bytes(82),                                               # 7: never written
    record("ELLA PARK", 10, 1, 2),                           # 8: user 6's record, to be moved
]
for m in members:
    assert len(m) == 82
with open("board/DOORS/VXL/VORNAXIL.DAT", "wb") as f:
    f.write(b"".join(members))

notice_dir = b"C:\\SF\\MSGS\\"
node = bytearray(256)
node[0:6] = b"NODE 1"
node[47] = len(notice_dir)
node[48:48 + len(notice_dir)] = notice_dir
with open("board/SF/SFNODE.DAT", "wb") as f:
    f.write(bytes(node))
