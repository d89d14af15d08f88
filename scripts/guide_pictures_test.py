#!/usr/bin/env python3
"""The builder's guide's pictures as `make guide` makes them, into a directory of the test's
own: every screen shows the lines its caption names (guide_pictures.py checks each and fails
otherwise), the editor's shows its cursor, and no two pictures are the same.

Usage: scripts/guide_pictures_test.py TVWRITER
"""

import hashlib
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import guide_pictures  # noqa: E402


def main():
    tvwriter = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tvwriter-guide-test-") as tmp:
        out = pathlib.Path(tmp) / "pictures"
        done = subprocess.run([sys.executable, str(HERE / "guide_pictures.py"), tvwriter, str(out)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"guide_pictures.py failed:\n{done.stdout}{done.stderr}")
        pictures = sorted(out.glob("*.png"))
        names = {p.stem for p in pictures}
        expected = {stage[0] for stage in guide_pictures.STAGES} | {"scope-line", "scope-sync-burst", "scope-vertical"}
        if names != expected:
            sys.exit(f"pictures {sorted(names)}, not {sorted(expected)}")
        seen = {}
        for p in pictures:
            digest = hashlib.sha256(p.read_bytes()).hexdigest()
            if digest in seen:
                sys.exit(f"{p.name} and {seen[digest]} are the same picture")
            seen[digest] = p.name
        if not guide_pictures.top_left_lit(out / "editor.png"):
            sys.exit("editor.png shows no cursor at the top left")
    print(f"{len(pictures)} pictures, each of its own")


if __name__ == "__main__":
    main()
