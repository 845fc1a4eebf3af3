#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the SDK description.

    python3 tools/fuzz/make_corpus.py OUT_DIR

OUT_DIR/call_api:     "<api name>\\n<count byte><parameters>" for every API
OUT_DIR/trigger_event: "<event name>\\n<data>" for every event
OUT_DIR/log_masking:  parameter texts with secrets, keys plain and escaped

Parameters and data are plausible objects built from the described
arguments: the fuzzer starts from texts the calls accept.
"""
import glob
import hashlib
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SDK = os.path.join(ROOT, "sdk")


def sample(arg_type):
    t = (arg_type or "").replace("const ", "").strip()
    if t in ("bool",):
        return True
    if t in ("float", "double"):
        return 1.5
    if t in ("char*", "const char*") or t.endswith("char*"):
        return "text"
    if t.endswith("[3]"):
        return [1.0, 2.0, 3.0]
    if t.endswith("&") and t[0].isupper():
        return {}
    if t in ("int", "enum", "uint32_t", "int64_t", "uint64_t", "size_t", "uint8_t", "int32_t", "uint16_t",
             "unsigned int", "long"):
        return 1
    return 0


def write(folder, name, content):
    os.makedirs(folder, exist_ok=True)
    digest = hashlib.sha1(content).hexdigest()[:16]
    with open(os.path.join(folder, name + "-" + digest), "wb") as f:
        f.write(content)


def load(pattern):
    for path in sorted(glob.glob(os.path.join(SDK, pattern))):
        with open(path, encoding="utf-8") as f:
            yield json.load(f)


def api_corpus(out):
    for doc in load("apis/*.json"):
        for api in doc.get("apis", []):
            name = api.get("name")
            if not name:
                continue
            params = {a["key"]: sample(a.get("type")) for a in api.get("args", []) if a.get("key")}
            text = json.dumps(params, separators=(",", ":")).encode()
            write(out, name, name.encode() + b"\n" + bytes([1]) + text)
            write(out, name, name.encode() + b"\n" + bytes([0]))


def event_corpus(out):
    for doc in load("events/*.json"):
        for op in doc.get("ops", []):
            event = op.get("event")
            if not event:
                continue
            data = {a["name"]: sample(a.get("type")) for a in op.get("args", []) if a.get("name")}
            write(out, event, event.encode() + b"\n" + json.dumps(data, separators=(",", ":")).encode())


MASKING_SEEDS = [
    '{"token":"abcd123456789012345678wxyz","channelId":"c","uid":1}',
    '{"tok\\u0065n":"abcd123456789012345678wxyz","uid":0}',
    '{"context":{"appId":"0123456789abcdef0123456789abcdef"}}',
    '{"app\\u0049d":"0123456789abcdef","token":"short"}',
    '{"config":{"encryptionMode":1,"encryptionKey":"k","encryptionKdfSalt":[1,2,3]}}',
    '{"config":{"passwd":"hunter2","uid":3}}',
    '{"note":"\\"token\\":\\"x\\"","token":"y"}',
    '[{"token":"a"},{"token":"b"},{"token":"c"}]',
]


def masking_corpus(out):
    for i, seed in enumerate(MASKING_SEEDS):
        write(out, "seed%d" % i, seed.encode())


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    api_corpus(os.path.join(out, "call_api"))
    event_corpus(os.path.join(out, "trigger_event"))
    masking_corpus(os.path.join(out, "log_masking"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
