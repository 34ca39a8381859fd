#!/usr/bin/env python3
"""Writes seed packages for update_package_fuzz into the folder named as the first argument:
small release packages with keep lists, and the arrangements that once got past the check."""
import io
import stat
import sys
import zipfile
from pathlib import Path

KEEP = "config/user.ini\nshortcut\nkeep\ndata\n"


def package(entries, keep=KEEP):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, content, mode in entries + [("rmpt.cmq", keep, None)]:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            zf.writestr(info, content)
    return out.getvalue()


SEEDS = {
    "release": [("a.exe", "program", 0o100755), ("lang/zh.txt", "zh", None)],
    "through_file": [("x", "1", None), ("x/y", "2", None)],
    "folder_then_file": [("lib2/x.so", "1", None), ("lib2", "2", None)],
    "link_entry": [("lib.so", "lib.so.1", stat.S_IFLNK | 0o777), ("lib.so/x", "x", None)],
    "held": [("update/evil", "x", None), ("package.zip/readme.txt", "x", None)],
    "kept_link": [("shortcut/target.txt", "x", None), ("data/to_outside/inner.txt", "x", None)],
    "kept_hard_link": [("keep/hard.txt", "new", None), ("link_file", "new", None)],
    "kept_folder": [("data", "x", None), ("keep", "x", None)],
    "climb": [("../outside/target.txt", "x", None), ("/tmp/x", "x", None)],
    "unkept_becomes_folder": [("lib/x.so", "x", None), ("old.txt/y", "y", None)],
}


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, entries in SEEDS.items():
        (folder / (name + ".zip")).write_bytes(package(entries))


if __name__ == "__main__":
    main()
