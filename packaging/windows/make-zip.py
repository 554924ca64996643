#!/usr/bin/env python3
"""Packs the Windows program for administrators: ZelvoSvc.exe, an INI to
start from (the annotated example), the provider examples and a short text,
in one folder "Zelvo" of the zip, every text file with CR LF line ends and
every entry with one fixed time, so that the same inputs give the same zip.
Usage: make-zip.py SOURCE_DIR ZELVOSVC_EXE ZIP_PATH"""
import glob
import os
import sys
import zipfile


def text(path):
    return open(path, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    source, exe, out = sys.argv[1:4]
    files = [("ZelvoSvc.exe", open(exe, "rb").read()),
             ("ZelvoSvc.ini", text(f"{source}/examples/ZelvoSvc.ini.example")),
             ("README-Windows.txt", text(f"{source}/packaging/windows/README-Windows.txt"))]
    files += [("examples/" + os.path.basename(p), text(p))
              for p in sorted(glob.glob(f"{source}/examples/*.ini"))]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            entry = zipfile.ZipInfo("Zelvo/" + name, (2026, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
