#!/usr/bin/env python3
# check_modules.py APPCORE_DIR
# Checks every include of every file in appcore against appcore/modules.txt:
# a module includes its own headers, those of the modules it lists, and (its
# tests) those its tests list; any other arrow is a named "upward" exception.
# The lists form no cycle, every folder with sources is a module with one
# include root, and every exception is still made. Prints one line per fault.
import os
import re
import sys

SOURCE_EXTS = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main(appcore):
    faults = []
    listfile = os.path.join(appcore, "modules.txt")
    order, uses, test_uses, upward = [], {}, {}, {}
    for n, raw in enumerate(open(listfile, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        where = "modules.txt:%d" % n
        kind, rest = line[0], line[1:]
        if kind == "module" and len(rest) >= 2:
            folder, used = rest[0], rest[2:]
            if folder in uses:
                faults.append("%s: %s listed twice" % (where, folder))
            for u in used:
                if u not in uses:
                    faults.append("%s: %s uses %s, which is not a module above it in the list"
                                  " (the lists must form no cycle)" % (where, folder, u))
            order.append(folder)
            uses[folder] = set(used)
        elif kind == "tests" and len(rest) >= 1:
            if rest[0] not in uses:
                faults.append("%s: tests of %s, which is no module" % (where, rest[0]))
            test_uses.setdefault(rest[0], set()).update(rest[1:])
        elif kind == "upward" and len(rest) == 2:
            upward[(rest[0], rest[1])] = where
        else:
            faults.append("%s: cannot read '%s'" % (where, raw.strip()))

    rank = {m: i for i, m in enumerate(order)}
    roots = {}
    for m in order:
        root = m.rsplit("/", 1)[-1]
        if root in roots:
            faults.append("modules.txt: %s and %s share the include root %s" % (roots[root], m, root))
        roots[root] = m

    def module_of(rel):
        best = None
        for m in order:
            if (rel == m or rel.startswith(m + "/")) and (best is None or len(m) > len(best)):
                best = m
        return best

    # Every folder with sources or headers is a module, with one include root.
    for dp, dn, fn in os.walk(appcore):
        dn[:] = sorted(d for d in dn if d != "data")
        rel = os.path.relpath(dp, appcore)
        if os.path.basename(dp) in ("src", "include"):
            folder = os.path.dirname(rel)
            if folder not in uses:
                faults.append("appcore/%s: a module folder missing from modules.txt" % folder)
            if os.path.basename(dp) == "include":
                root = folder.rsplit("/", 1)[-1]
                for entry in sorted(os.listdir(dp)):
                    if entry != root:
                        faults.append("appcore/%s/%s: the module's headers belong under include/%s/"
                                      % (rel, entry, root))

    seen = set()
    for dp, dn, fn in os.walk(appcore):
        dn[:] = sorted(d for d in dn if d != "data")
        for f in sorted(fn):
            if not f.endswith(SOURCE_EXTS):
                continue
            path = os.path.join(dp, f)
            rel = os.path.relpath(path, appcore)
            mod = module_of(rel)
            if mod is None:
                continue
            is_test = os.path.relpath(rel, mod).startswith("tests/")
            allowed = set(uses[mod])
            if is_test:
                allowed |= test_uses.get(mod, set())
            with open(path, encoding="utf-8", errors="replace") as text:
                for n, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    target = None
                    if header.startswith("../"):
                        target = module_of(os.path.normpath(os.path.join(os.path.dirname(rel), header)))
                    elif "/" in header and header.split("/", 1)[0] in roots:
                        owner = roots[header.split("/", 1)[0]]
                        if os.path.exists(os.path.join(appcore, owner, "include", header)):
                            target = owner
                    if target is None or target == mod or target in allowed:
                        continue
                    if (rel, header) in upward:
                        seen.add((rel, header))
                        continue
                    faults.append("appcore/%s:%d: includes %s of %s, which %s may not use (modules.txt)"
                                  % (rel, n, header, target, mod + (" tests" if is_test else "")))

    for (rel, header), where in sorted(upward.items()):
        mod = module_of(rel)
        owner = roots.get(header.split("/", 1)[0])
        if (rel, header) not in seen:
            if mod is not None and owner is not None and owner in uses.get(mod, ()):
                faults.append("%s: %s may use %s anyway: no exception needed" % (where, rel, owner))
            else:
                faults.append("%s: %s no longer includes %s: drop the exception" % (where, rel, header))
        elif mod in rank and owner in rank and rank[owner] < rank[mod]:
            faults.append("%s: %s is below %s: list it instead" % (where, owner, mod))

    for fault in faults:
        print("FAIL: " + fault, file=sys.stderr)
    print("appcore modules: %d, exceptions: %d" % (len(order), len(upward)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_modules.py APPCORE_DIR")
    sys.exit(main(sys.argv[1]))
