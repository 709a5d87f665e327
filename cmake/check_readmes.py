#!/usr/bin/env python3
# check_readmes.py SOURCE_DIR
# The roads of the README and of appcore's module READMEs must be true: in each
# paragraph, list item or table row, a `file.cpp` (or .h) must exist, and every
# `Name` or `Class::Member` that follows it must be written in that file.
# Prints one line per fault.
import os
import re
import sys

CODE = (".cpp", ".c", ".h", ".inc")
IDENT = re.compile(r"^~?[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)*$")


def blocks(text):
    block = []
    for line in text.splitlines():
        starts = line.startswith(("- ", "* ", "|")) or re.match(r"^\d+\. ", line)
        if not line.strip() or starts or line.startswith("#"):
            if block:
                yield " ".join(block)
            block = [line] if line.strip() else []
        else:
            block.append(line)
    if block:
        yield " ".join(block)


def resolve(src, readme_dir, token, seen):
    bases = [readme_dir]
    for last in seen:
        d = os.path.dirname(last)
        while d.startswith(src) and d != src:
            bases.append(d)
            d = os.path.dirname(d)
    bases.append(src)
    for b in bases:
        for sub in ("", "src"):
            p = os.path.normpath(os.path.join(b, sub, token))
            if os.path.isfile(p):
                return p
    # An include path: drivers/camera.h is some folder's include/drivers/camera.h.
    if "/" in token:
        for dp, dn, fn in os.walk(src):
            dn[:] = [d for d in dn if d not in (".git", "tests") and not d.startswith("build")]
            if dp.endswith("/include"):
                p = os.path.join(dp, token)
                if os.path.isfile(p):
                    return p
    # A bare name: the one file of that name under the README's folder.
    if "/" not in token:
        hits = []
        for dp, dn, fn in os.walk(readme_dir):
            dn[:] = [d for d in dn if d != ".git" and not d.startswith("build")]
            if token in fn:
                hits.append(os.path.join(dp, token))
        if len(hits) == 1:
            return hits[0]
    return None


def check(src, readme, faults):
    readme_dir = os.path.dirname(readme)
    text = open(readme, encoding="utf-8").read()
    for block in blocks(text):
        files, names = [], []
        for token in re.findall(r"`([^`]+)`", block):
            token = token.strip()
            if token.endswith(CODE) and not re.search(r"[ *<>]", token):
                found = resolve(src, readme_dir, token, files)
                if not found:
                    faults.append("%s: no file %s" % (os.path.relpath(readme, src), token))
                else:
                    files.append(found)
            elif IDENT.match(token) and re.search(r"[A-Z_]|::", token):
                names.append(token)
        if not files:
            continue
        bodies = [open(f, encoding="utf-8", errors="replace").read() for f in files]
        for token in names:
            parts = token.split("::")
            word = re.compile(r"(?<![A-Za-z0-9_~])%s(?![A-Za-z0-9_])" % re.escape(parts[-1]))
            cls = re.compile(r"(?<![A-Za-z0-9_])%s(?![A-Za-z0-9_])" % re.escape(parts[-2])) if len(parts) > 1 else None
            if not any(word.search(b) and (cls is None or cls.search(b)) for b in bodies):
                faults.append("%s: %s is in none of %s" % (os.path.relpath(readme, src), token,
                              ", ".join(os.path.relpath(f, src) for f in files)))


def main(src):
    src = os.path.abspath(src)
    faults = []
    readmes = [os.path.join(src, "README.md"), os.path.join(src, "drivers", "README.md")]
    for dp, dn, fn in os.walk(os.path.join(src, "appcore")):
        dn[:] = sorted(d for d in dn if d not in ("data", "tests"))
        if "README.md" in fn:
            readmes.append(os.path.join(dp, "README.md"))
    for r in readmes:
        check(src, r, faults)
    for f in faults:
        print("FAIL: " + f, file=sys.stderr)
    print("READMEs checked: %d" % len(readmes))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
