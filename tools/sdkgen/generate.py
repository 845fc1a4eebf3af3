#!/usr/bin/env python3
"""Generates the C++ sources and tests from the SDK description in sdk/.

    python3 tools/sdkgen/generate.py          rewrite every generated file
    python3 tools/sdkgen/generate.py --check  exit 1 when a generated file is stale

Every module sdkgen/emit_*.py contributes files: emit(desc) returns a mapping
from a path relative to the repository root to the file's text.
"""
import argparse
import importlib
import os
import pkgutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from sdkgen import load  # noqa: E402


def collect(desc):
    import sdkgen
    outputs = {}
    for info in sorted(pkgutil.iter_modules(sdkgen.__path__), key=lambda m: m.name):
        if not info.name.startswith("emit_"):
            continue
        module = importlib.import_module("sdkgen." + info.name)
        for path, text in module.emit(desc).items():
            if path in outputs:
                raise SystemExit(f"{info.name}: {path} is generated twice")
            outputs[path] = text
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="only compare, write nothing")
    args = parser.parse_args()

    desc = load.load(os.path.join(ROOT, "sdk"))
    outputs = collect(desc)

    stale = []
    for path, text in sorted(outputs.items()):
        full = os.path.join(ROOT, path)
        current = None
        if os.path.exists(full):
            with open(full, "r", encoding="utf-8", newline="") as f:
                current = f.read()
        if current == text:
            continue
        stale.append(path)
        if not args.check:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)

    # Generated files that no emitter produces any more.
    orphans = []
    for base in load.GENERATED_DIRS:
        folder = os.path.join(ROOT, base)
        if not os.path.isdir(folder):
            continue
        for dirpath, _, files in os.walk(folder):
            for name in files:
                rel = os.path.relpath(os.path.join(dirpath, name), ROOT).replace(os.sep, "/")
                if rel not in outputs:
                    orphans.append(rel)
                    if not args.check:
                        os.remove(os.path.join(ROOT, rel))

    if args.check:
        if stale or orphans:
            for path in stale:
                print(f"stale: {path}")
            for path in orphans:
                print(f"not generated any more: {path}")
            print("Run python3 tools/sdkgen/generate.py and commit the result.")
            return 1
        print(f"{len(outputs)} generated files are current")
        return 0
    print(f"{len(outputs)} files generated, {len(stale)} rewritten, {len(orphans)} removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
