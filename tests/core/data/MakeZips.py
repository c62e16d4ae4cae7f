#!/usr/bin/env python3
"""Writes the zip files that the wrapper tests read, with Python's zipfile and Info-ZIP's zip, so
the tests meet archives made by other programs. Run from this folder; the output is deterministic.

Entry contents: Sample(n) below, a pattern the tests rebuild, or zeros for the 64 MiB cases."""

import io
import os
import struct
import subprocess
import tempfile
import zipfile

MiB = 1024 * 1024
Limit = 64 * MiB
When = (2024, 1, 1, 0, 0, 0)


def Sample(n, seed=0):
    return bytes((i * 7 + seed) % 251 for i in range(n))


def Zip(entries):
    """entries: (name, bytes) pairs, written deflated in this order."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=When)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return bytearray(out.getvalue())


def Patch(data, local_offset, central_offset, value):
    """Sets a 32-bit field of the first entry in both its local header and its central record."""
    struct.pack_into("<I", data, local_offset, value)
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, central + central_offset, value)
    return data


def DeclareSize(data, size):
    return Patch(data, 22, 24, size)


def DeclareCrc(data, crc):
    return Patch(data, 14, 16, crc)


def Write(name, data, folder="zip"):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# The 64 MiB cases live apart, so the small zips can seed a fuzzer without inflating 64 MiB a run.
os.makedirs("zip", exist_ok=True)
os.makedirs("zip-64mib", exist_ok=True)

Write("disk-and-mac-junk.zip", Zip([("a.vimble", Sample(1000)), ("__MACOSX/._a.vimble", Sample(82, 1))]))
Write("two-disks.zip", Zip([("a.vimble", Sample(100)), ("b.VIMBLE", Sample(100, 2))]))
Write("only-mac-junk.zip", Zip([("dir/._a.vimble", Sample(100))]))
Write("no-disk.zip", Zip([("notes.txt", b"nothing here"), ("a.vimble.txt", Sample(10))]))
Write("exactly-64-mib.zip", Zip([("a.vimble", bytes(Limit))]), "zip-64mib")
Write("64-mib-and-a-byte.zip", Zip([("a.vimble", bytes(Limit + 1))]), "zip-64mib")
Write("64-mib-and-a-byte-declared-1000.zip", DeclareSize(Zip([("a.vimble", bytes(Limit + 1))]), 1000), "zip-64mib")
Write("declared-64-mib-and-a-byte.zip", DeclareSize(Zip([("a.vimble", Sample(1000))]), Limit + 1))
Write("bad-crc.zip", DeclareCrc(Zip([("a.vimble", Sample(1000))]), 0x12345678))

# Info-ZIP's zip, as a user would make one: a folder holding the disk and a note beside it.
with tempfile.TemporaryDirectory() as folder:
    os.makedirs(os.path.join(folder, "from alice"))
    with open(os.path.join(folder, "from alice", "Holiday.vimble"), "wb") as f:
        f.write(Sample(5000, 3))
    with open(os.path.join(folder, "from alice", "read me.txt"), "wb") as f:
        f.write(b"A disk for you.\n")
    for path in ("from alice", os.path.join("from alice", "Holiday.vimble"), os.path.join("from alice", "read me.txt")):
        os.utime(os.path.join(folder, path), (1704067200, 1704067200))
    target = os.path.abspath(os.path.join("zip", "info-zip.zip"))
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["zip", "-X", "-q", "-r", target, "from alice"], cwd=folder, check=True)
    # The same forced into zip64: zip64 end records, and the sizes and offsets in extra fields.
    target = os.path.abspath(os.path.join("zip", "info-zip-zip64.zip"))
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["zip", "-X", "-q", "-fz", "-r", target, "from alice"], cwd=folder, check=True)
