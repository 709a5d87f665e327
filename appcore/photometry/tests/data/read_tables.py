# Reads photometry tables with the csv module (';') and prints, per file, its
# key lines and star rows as fields joined by 0x1F; fails on a star row whose
# field count differs from the column line's.
import csv
import sys

for path in sys.argv[1:]:
    with open(path, newline="", encoding="latin-1") as f:
        rows = list(csv.reader(f, delimiter=";"))
    head = [i for i, r in enumerate(rows) if r and r[0] == "Name"]
    if len(head) != 1:
        sys.exit("%s: no single column line" % path)
    h = head[0]
    width = len(rows[h])
    for r in rows[h + 1:]:
        if len(r) != width:
            sys.exit("%s: %d fields under %d columns: %r" % (path, len(r), width, r))
    print("FILE " + path.rsplit("/", 1)[-1])
    for r in rows:
        print("\x1f".join(r))
