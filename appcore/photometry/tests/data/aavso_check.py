# Checks AAVSO Extended Format files against the rules of the published
# format (version 1.2): the six parameters first, one observation a line with
# 15 fields split by the declared delimiter, "na" for what is missing, the
# field limits, MAG with a dot, CNAME on DIF rows, no blank lines. Prints
# "ok <rows>" per file, or the first fault and exits 1.
import sys

LIMITS = {"STARID": 30, "DATE": 16, "MAG": 8, "MERR": 6, "CNAME": 20, "CMAG": 8, "KNAME": 20,
          "KMAG": 8, "AMASS": 7, "GROUP": 5, "CHART": 20}
FIELDS = ["STARID", "DATE", "MAG", "MERR", "FILT", "TRANS", "MTYPE", "CNAME", "CMAG", "KNAME", "KMAG",
          "AMASS", "GROUP", "CHART", "NOTES"]
REQUIRED = ["TYPE", "OBSCODE", "SOFTWARE", "DELIM", "DATE", "OBSTYPE"]


def number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def check(path):
    raw = open(path, "rb").read()
    if b"\r\n" not in raw and raw:
        return "lines do not end in CR LF"
    lines = raw.decode("latin-1").split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    params = {}
    rows = 0
    for n, line in enumerate(lines, 1):
        if not line.strip():
            return "line %d: a blank line" % n
        if line.startswith("#"):
            if "=" in line and rows == 0:
                key, value = line[1:].split("=", 1)
                params[key.strip().upper()] = value
            continue
        if len(params) < 6 or [k for k in REQUIRED if k not in params]:
            return "line %d: data before the six parameters %s" % (n, sorted(params))
        delim = params["DELIM"]
        if len(delim) != 1 or not (32 <= ord(delim) <= 126):
            return "bad delimiter %r" % delim
        fields = line.split(delim)
        if len(fields) != 15:
            return "line %d: %d fields" % (n, len(fields))
        row = dict(zip(FIELDS, fields))
        for name, value in row.items():
            if value == "":
                return "line %d: %s empty (na is the placeholder)" % (n, name)
            if name in LIMITS and len(value) > LIMITS[name]:
                return "line %d: %s longer than %d: %r" % (n, name, LIMITS[name], value)
        if "." not in row["MAG"] or not number(row["MAG"].lstrip("<")):
            return "line %d: MAG %r" % (n, row["MAG"])
        if not number(row["DATE"]):
            return "line %d: DATE %r" % (n, row["DATE"])
        for name in ("MERR", "CMAG", "KMAG", "AMASS"):
            if row[name] != "na" and not number(row[name]):
                return "line %d: %s %r" % (n, name, row[name])
        if row["TRANS"].upper() not in ("YES", "NO"):
            return "line %d: TRANS %r" % (n, row["TRANS"])
        if row["MTYPE"].upper() not in ("STD", "DIF", "ABS"):
            return "line %d: MTYPE %r" % (n, row["MTYPE"])
        if row["MTYPE"].upper() == "DIF" and row["CNAME"] == "na":
            return "line %d: DIF without CNAME" % n
        rows += 1
    if params.get("TYPE", "").upper() != "EXTENDED":
        return "TYPE is %r" % params.get("TYPE")
    if params.get("DATE", "").upper() not in ("JD", "HJD", "EXCEL"):
        return "DATE is %r" % params.get("DATE")
    print("ok %d" % rows)
    return None


for p in sys.argv[1:]:
    fault = check(p)
    if fault:
        print("%s: %s" % (p, fault))
        sys.exit(1)
