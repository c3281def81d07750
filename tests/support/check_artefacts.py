#!/usr/bin/python3
"""Checks the files the support tests wrote with tools that share no code with them.

Usage: check_artefacts.py FOLDER GROUP...  (FOLDER/GROUP/manifest.txt lists the checks; the
line format is described in tests/support/Artefacts.h). Every named group must have a
non-empty manifest; the exit code is 1 when any check fails.
"""
import os
import re
import subprocess
import sys
import time
import zipfile
import zlib

from PIL import Image


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_zip(base, fields):
    """unzip -t, zipinfo and zipfile: integrity, names (UTF-8 flag exactly on non-ASCII
    names), contents and times."""
    archive = os.path.join(base, fields[0])
    pairs = list(zip(fields[1::2], fields[2::2]))
    tested = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
    if tested.returncode != 0:
        return f"unzip -t failed: {tested.stdout.strip()} {tested.stderr.strip()}"
    # zipinfo decodes a name as UTF-8 only when the entry's flag says so (else code page 437).
    listed = subprocess.run(["zipinfo", "-1", archive], capture_output=True,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    listed_names = listed.stdout.decode("utf-8", "replace").splitlines()
    if listed.returncode != 0 or listed_names != [entry for entry, _ in pairs]:
        return f"zipinfo lists {listed_names}, expected {[entry for entry, _ in pairs]}"
    with zipfile.ZipFile(archive) as z:
        if z.testzip() is not None:
            return "zipfile: damaged member"
        names = z.namelist()
        if names != [entry for entry, _ in pairs]:
            return f"entries {names}, expected {[entry for entry, _ in pairs]}"
        for info in z.infolist():
            if bool(info.flag_bits & 0x800) != (not info.filename.isascii()):
                return f"{info.filename}: UTF-8 flag {bool(info.flag_bits & 0x800)}"
        for info, (entry, source) in zip(z.infolist(), pairs):
            source = os.path.join(base, source)
            if info.compress_type != zipfile.ZIP_DEFLATED:
                return f"{entry}: method {info.compress_type}"
            if z.read(entry) != read(source):
                return f"{entry}: contents differ from {source}"
            local = time.localtime(os.path.getmtime(source))
            expected = local[:5] + (local.tm_sec // 2 * 2,)
            if info.date_time != expected:
                return f"{entry}: time {info.date_time}, file's local time {expected}"
    return None


def check_deflate(base, fields):
    stream, source = (os.path.join(base, f) for f in fields)
    try:
        inflated = zlib.decompress(read(stream), -15)
    except zlib.error as e:
        return f"zlib: {e}"
    return None if inflated == read(source) else "inflated bytes differ from the source"


def check_png(base, fields):
    path = os.path.join(base, fields[0])
    width, height, depth, entries = (int(f) for f in fields[1:5])
    checked = subprocess.run(["pngcheck", "-v", path], capture_output=True, text=True)
    if checked.returncode != 0:
        return f"pngcheck: {checked.stdout.strip()}"
    header = re.search(r"(\d+) x (\d+) image, (\d+)-bit palette", checked.stdout)
    if not header or tuple(int(g) for g in header.groups()) != (width, height, depth):
        return f"pngcheck header: {checked.stdout.strip()}"
    palette = re.search(r"(\d+) palette entr", checked.stdout)
    if not palette or int(palette.group(1)) != entries:
        return f"pngcheck palette: {checked.stdout.strip()}"
    with Image.open(path) as image:
        image.load()
        if image.size != (width, height) or image.mode != "P":
            return f"PIL: {image.size} {image.mode}"
        if len(fields) > 5:
            expected = read(os.path.join(base, fields[5]))
            actual = image.convert("RGB").tobytes()
            if actual != expected:
                first = next(i for i in range(min(len(actual), len(expected)))
                             if actual[i] != expected[i]) if len(actual) == len(expected) else -1
                return f"PIL pixels differ (first differing byte {first})"
    return None


CHECKS = {"zip": check_zip, "deflate": check_deflate, "png": check_png}


def main():
    folder, groups = sys.argv[1], sys.argv[2:]
    failures = count = 0
    for group in groups:
        base = os.path.join(folder, group)
        manifest = os.path.join(base, "manifest.txt")
        lines = open(manifest, encoding="utf-8").read().splitlines() if os.path.exists(manifest) else []
        if not lines:
            print(f"{group}: no checks listed in {manifest}")
            failures += 1
        for line in lines:
            kind, *fields = line.split("\t")
            problem = CHECKS[kind](base, fields)
            count += 1
            print(f"{'FAIL' if problem else 'ok  '} {group} {kind} {fields[0]}"
                  + (f": {problem}" if problem else ""))
            failures += problem is not None
    print(f"{count} checks, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
