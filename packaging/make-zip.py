#!/usr/bin/env python3
"""Writes a zip of the named files, relative to the current folder, with
the same bytes for the same files: members in the order given, every
member dated --mtime (seconds since 1970, UTC; zip's floor is 1980), the
mode 0644 and no extra fields (no access or creation times, no owner).

  make-zip.py --mtime SECONDS --out ARCHIVE FILE...
"""
import argparse
import os
import sys
import time
import zipfile


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mtime", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("files", nargs="+")
    a = p.parse_args()
    stamp = time.gmtime(max(a.mtime, 315532800))[:6]  # 1980-01-01
    tmp = a.out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name in a.files:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            info.create_system = 3  # Unix, for the mode above
            with open(name, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
