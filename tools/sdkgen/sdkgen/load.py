"""Loads the SDK description: every JSON file below sdk/, grouped by folder.

desc["records"], desc["interfaces"], desc["apis"], desc["events"] each map a
file's name (without .json) to its parsed content. Each emitter validates the
part it reads; sdkgen/model_*.py modules turn the raw content into checked
objects.
"""
import json
import os

# Folders that hold only generated files; files there that no emitter
# produces are removed by generate.py.
GENERATED_DIRS = [
    "src/vnt/include/sdk/gen",
    "src/vnt/src/gen",
    "debug/rtc/gen",
    "debug/rtc/event_triggers/gen",
    "tests/model/gen",
    "tests/fake/gen",
    "tests/wrappers/gen",
    "tests/events/gen",
]

SECTIONS = ["records", "interfaces", "apis", "events"]


def _load_folder(folder):
    out = {}
    if not os.path.isdir(folder):
        return out
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        path = os.path.join(folder, name)
        with open(path, "r", encoding="utf-8") as f:
            try:
                out[name[:-5]] = json.load(f)
            except json.JSONDecodeError as e:
                raise SystemExit(f"{path}: {e}")
    return out


def load(sdk_dir):
    return {section: _load_folder(os.path.join(sdk_dir, section)) for section in SECTIONS}
