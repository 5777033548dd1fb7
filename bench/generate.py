#!/usr/bin/env python3
"""Generates the benchmark's data, the same bytes for the same arguments.

  generate.py folder DIR COUNT (--total BYTES | --min BYTES --max BYTES) [--kind mixed|random] [--manifest FILE]
  generate.py manifest FILE ENTRIES
  generate.py tiny-blocks FILE OBJECT BLOCKS
  generate.py update DIR FILES ARCHIVE_BYTES EDITS CHANGE_BYTES

`folder` writes COUNT files under DIR, in a few levels of folders, either
summing to about --total bytes (a few large files among many middling ones)
or each between --min and --max bytes. "mixed" content is half random text,
half repeated words, so that bzip2 works about as hard as on game data;
"random" content does not compress. With --manifest it also writes a
files.xml listing every file as critical with its MD5 (sizes are the files'
own, since nothing is compressed for it).

`manifest` writes a files.xml of ENTRIES entries, four in five critical,
one in fifty `once`, for reading only: its objects do not exist.

`tiny-blocks` writes FILE, BLOCKS copies of ten bytes, and OBJECT, its bzip2
stream with one block for each copy.

`update` writes a game in DIR/v1 and two next versions of it beside it:
FILES small files (a few KiB, half text-like, half binary-like records) and
one archive of ARCHIVE_BYTES (records of random bytes among records of text
and repeated words). Each next version edits EDITS of the small files (a few
bytes changed, a few inserted); DIR/v2-overwrite also has CHANGE_BYTES of
the archive overwritten with new random bytes, DIR/v2-insert has as many
new random bytes inserted in its middle. Every file of v1 and every
unchanged file of a next version has one fixed modification time, every
edited file a later one, as a build tree copied forward would have them.
"""
import argparse
import base64
import hashlib
import os
import random

WORDS = b"map texture sound level player data "
TIMESTAMP = "6b000000"


def mixed_bytes(rng, size):
    """Blocks of up to 1 MiB: random text in the first half, repeated words after it."""
    out = bytearray()
    while len(out) < size:
        length = min(size - len(out), 1 << 20)
        text = base64.b64encode(rng.randbytes(length * 3 // 8 + 3))[: length // 2]
        out += text + (WORDS * (length // len(WORDS) + 1))[: length - len(text)]
    return bytes(out)


def sizes_by_total(count, total):
    weights = [1 + (i % 5) + (60 if i % 37 == 0 else 0) for i in range(count)]
    scale = total / sum(weights)
    return [max(1, int(w * scale)) for w in weights]


def relative_path(i):
    return f"dir{i % 7}/sub{i % 3}/file{i}.dat"


def manifest_text(entries):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<files>", f'  <header timestamp="{TIMESTAMP}"/>']
    for name, path, digest, size, once in entries:
        windows_path = path.replace("/", "\\")
        once_attribute = ' once=""' if once else ""
        lines.append(f'  <{name} path="{windows_path}" hash="{digest}" size="{size}"{once_attribute}/>')
    lines.append("</files>")
    return "\n".join(lines) + "\n"


def write_folder(args):
    rng = random.Random(f"{args.count}:{args.total}:{args.min}:{args.max}:{args.kind}")
    if args.total:
        sizes = sizes_by_total(args.count, args.total)
    else:
        sizes = [rng.randint(args.min, args.max) for _ in range(args.count)]
    entries = []
    for i, size in enumerate(sizes):
        path = relative_path(i)
        data = mixed_bytes(rng, size) if args.kind == "mixed" else rng.randbytes(size)
        target = os.path.join(args.dir, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        entries.append(("critical", path, hashlib.md5(data).hexdigest(), size, False))
    if args.manifest:
        with open(args.manifest, "w", encoding="utf-8") as f:
            f.write(manifest_text(entries))


def write_manifest(args):
    rng = random.Random(args.entries)
    entries = []
    for i in range(args.entries):
        name = "file" if i % 5 == 4 else "critical"
        path = f"data/pack{i % 97}/sub{i % 13}/asset_{i:06d}.dat"
        entries.append((name, path, "%032x" % rng.getrandbits(128), rng.randint(100, 5_000_000), i % 50 == 7))
    with open(args.file, "w", encoding="utf-8") as f:
        f.write(manifest_text(entries))


def write_tiny_blocks(args):
    """A file of `blocks` copies of ten bytes and its bzip2 object with one
    block for each copy, as a hand-made encoder may write it (bzip2 itself
    fills each block with at least 100 kB)."""
    import bz2

    chunk = b"0123456789"
    packed = bz2.compress(chunk, 9)
    bits = bin(int.from_bytes(packed, "big"))[2:].zfill(len(packed) * 8)
    end_marker = bin(0x177245385090)[2:].zfill(48)
    # The stream: a header of 32 bits, the block, the end marker, the
    # combined CRC of 32 bits, then padding to a byte.
    end = next(len(bits) - pad for pad in range(8) if bits[len(bits) - pad - 80:len(bits) - pad - 32] == end_marker)
    block = bits[32:end - 80]
    crc = int(block[48:80], 2)
    combined = 0
    for _ in range(args.blocks):
        combined = (((combined << 1) | (combined >> 31)) & 0xFFFFFFFF) ^ crc
    stream = bin(int.from_bytes(b"BZh9", "big"))[2:].zfill(32) + block * args.blocks + end_marker + f"{combined:032b}"
    stream += "0" * (-len(stream) % 8)
    os.makedirs(os.path.dirname(args.file) or ".", exist_ok=True)
    with open(args.file, "wb") as f:
        f.write(chunk * args.blocks)
    with open(args.object, "wb") as f:
        f.write(int(stream, 2).to_bytes(len(stream) // 8, "big"))


# The modification times of the versions: fixed, so that tools comparing
# times (rsync's quick check, publish's state) see the same trees each time.
V1_TIME = 1_700_000_000
V2_TIME = V1_TIME + 86_400
VOCABULARY = [b"level", b"spawn", b"texture", b"sound", b"volume", b"player", b"enemy", b"speed",
              b"true", b"false", b"mesh", b"light", b"shadow", b"script", b"trigger", b"door"]


def text_like(rng, size):
    """Lines of settings: a few words and a number each, as configuration and scripts read."""
    out = bytearray()
    while len(out) < size:
        words = b"_".join(rng.choice(VOCABULARY) for _ in range(rng.randint(1, 3)))
        out += b"%s = %d\n" % (words, rng.randint(0, 100_000))
    return bytes(out[:size])


def binary_like(rng, size):
    """Fixed-size records of small integers, with a few random bytes in each, as game data tables are."""
    out = bytearray()
    while len(out) < size:
        out += rng.randint(0, 40).to_bytes(2, "little") + rng.randint(0, 1000).to_bytes(4, "little")
        out += bytes(6) + rng.randbytes(4)
    return bytes(out[:size])


def archive_bytes(rng, size):
    """Records of 4 to 64 KiB behind a small header: two in five random bytes
    (already compressed content), the rest text and repeated words."""
    out = bytearray()
    while len(out) < size:
        length = rng.randint(4096, 65536)
        body = rng.randbytes(length) if rng.random() < 0.4 else mixed_bytes(rng, length)
        out += b"REC" + len(out).to_bytes(8, "little") + length.to_bytes(4, "little") + body
    return bytes(out[:size])


def edited(rng, data):
    """A few bytes changed at one place and a few inserted at another."""
    data = bytearray(data)
    at = rng.randrange(len(data) - 4)
    data[at:at + 4] = rng.randbytes(4)
    at = rng.randrange(len(data))
    data[at:at] = rng.randbytes(rng.randint(1, 8))
    return bytes(data)


def write_tree(root, files, mtimes):
    for path, data in files.items():
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        os.utime(target, (mtimes[path], mtimes[path]))


def write_update(args):
    rng = random.Random(f"update:{args.files}:{args.archive_bytes}:{args.edits}:{args.change_bytes}")
    files = {}
    for i in range(args.files):
        size = rng.randint(2048, 8192)
        if i % 2:
            files[f"data/set{i % 9}/table{i}.bin"] = binary_like(rng, size)
        else:
            files[f"scripts/part{i % 7}/config{i}.txt"] = text_like(rng, size)
    archive_path = "paks/world.pak"
    files[archive_path] = archive_bytes(rng, args.archive_bytes)
    write_tree(os.path.join(args.dir, "v1"), files, dict.fromkeys(files, V1_TIME))

    small = sorted(path for path in files if path != archive_path)
    changed = {path: edited(rng, files[path]) for path in rng.sample(small, args.edits)}
    archive = files[archive_path]
    new = rng.randbytes(args.change_bytes)
    at = len(archive) * 3 // 8
    variants = {
        "v2-overwrite": archive[:at] + new + archive[at + len(new):],
        "v2-insert": archive[:len(archive) // 2] + new + archive[len(archive) // 2:],
    }
    for name, archive_version in variants.items():
        version = dict(files, **changed)
        version[archive_path] = archive_version
        mtimes = {path: V2_TIME if path in changed or path == archive_path else V1_TIME for path in version}
        write_tree(os.path.join(args.dir, name), version, mtimes)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    folder = commands.add_parser("folder")
    folder.add_argument("dir")
    folder.add_argument("count", type=int)
    folder.add_argument("--total", type=int, default=0)
    folder.add_argument("--min", type=int, default=1024)
    folder.add_argument("--max", type=int, default=65536)
    folder.add_argument("--kind", choices=("mixed", "random"), default="mixed")
    folder.add_argument("--manifest")
    folder.set_defaults(run=write_folder)
    manifest = commands.add_parser("manifest")
    manifest.add_argument("file")
    manifest.add_argument("entries", type=int)
    manifest.set_defaults(run=write_manifest)
    tiny = commands.add_parser("tiny-blocks")
    tiny.add_argument("file")
    tiny.add_argument("object")
    tiny.add_argument("blocks", type=int)
    tiny.set_defaults(run=write_tiny_blocks)
    update = commands.add_parser("update")
    update.add_argument("dir")
    update.add_argument("files", type=int)
    update.add_argument("archive_bytes", type=int)
    update.add_argument("edits", type=int)
    update.add_argument("change_bytes", type=int)
    update.set_defaults(run=write_update)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
