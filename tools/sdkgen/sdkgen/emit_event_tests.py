"""Emits the rows of the engine event table tests.

    tests/events/gen/engine_trigger_rows.h
        one row per entry of the two engine trigger classes: the event name,
        a text that gives every key a value other than its default, what the
        bridge's event must then carry, what it carries for "{}", and a text
        whose first checkable key has a kind its argument does not accept.
        tests/events/engine_trigger_table_test.cpp runs them.
    tests/events/gen/trigger_table_rows.h
        every row of the trigger centre, once per event name (the first class
        to serve it in the centre's order), with the error lines its class
        logs when the handler or an object on the way to it is null
        (null_logs). tests/events/trigger_lines_fresh_engine_test.cpp runs
        them.

Expectation texts are JSON objects:
    "eq"      {key: value} the payload holds exactly (twins included)
    "object"  [key] the payload holds an object there
    "array"   {key: n} the payload holds an array of n elements there
    "buffer"  [pointer or null, length]: the one raw buffer of the event
              (pointer null: the scratch block, not compared)
"""
import json

from sdkgen import common
from sdkgen import model_events

OUT = "tests/events/gen/engine_trigger_rows.h"
TABLE_OUT = "tests/events/gen/trigger_table_rows.h"
# The lines of a row's nullLogs array (see tests/events/trigger_table_row.h),
# which ends with a null.
MAX_NULL_LOGS = 2
ENGINE_CLASSES = ("TriggerIRtcEngineEventHandlerEvent", "TriggerIRtcEngineEventHandlerExEvent")

SAMPLE_ADDRESS = 4096
SAMPLE_LENGTH = 100
SAMPLE_ARRAY = 2
SAMPLE_COUNT = 5


def _banner():
    return common.banner("sdk/events/*.json")


def _scalar_sample(kind, index, arg):
    if kind == "int":
        return -3 - index
    if kind == "uint":
        return 4000000000 - index
    if kind == "uint16":
        return 65000 + index
    if kind == "int64":
        return -1234567890123 - index
    if kind in ("uint64", "size_t"):
        return 12345678901234 + index
    if kind == "enum":
        return 3 + index
    if kind == "bool":
        return False
    if kind == "text":
        return f"text-{index}"
    return None


def _payload_kind(entry, key):
    op = entry.op
    if op is None:
        return None
    for p in op.payload:
        if p.key == key:
            return p
    return None


def _row(entry):
    sample, eq, objects, arrays, buffer = {}, {}, [], {}, None
    d_eq, d_objects, d_arrays, d_buffer = {}, [], {}, None
    wrong = None
    counts = {k.count_of: k for k in entry.keys if k.count_of}
    lengths = {k.length_of: k for k in entry.keys if k.length_of}
    for i, k in enumerate(entry.keys):
        p = _payload_kind(entry, k.key)
        if k.kind in ("int", "uint", "uint16", "int64", "uint64", "size_t", "enum", "bool", "text"):
            value = _scalar_sample(k.kind, i, k.arg)
            default = k.default
            if k.count_of:
                value = SAMPLE_COUNT
                expected = SAMPLE_ARRAY
                d_expected = 10
            elif k.length_of:
                value = SAMPLE_LENGTH
                expected = SAMPLE_LENGTH
                d_expected = 10
            else:
                expected = value
                d_expected = default
            sample[k.key] = value
            eq[k.key] = expected
            d_eq[k.key] = d_expected
            if p is not None and p.twin:
                eq[p.twin] = str(expected)
                d_eq[p.twin] = str(d_expected)
            if wrong is None:
                wrong = {k.key: (1 if k.kind == "text" else "x")}
        elif k.kind == "record":
            if k.record == "RtcConnection":
                value = {"channelId": "room", "localUid": 77}
                sample[k.key] = value
                eq[k.key] = value
                d_eq[k.key] = {"channelId": "", "localUid": 0}
            else:
                sample[k.key] = {}
                objects.append(k.key)
                d_objects.append(k.key)
        elif k.kind == "record_array":
            sample[k.key] = [{} for _ in range(SAMPLE_ARRAY)]
            arrays[k.key] = SAMPLE_ARRAY
            d_arrays[k.key] = 10
            if wrong is None:
                wrong = {k.key: 1}
        elif k.kind == "raw_buffer":
            sample[k.key] = SAMPLE_ADDRESS
            eq[k.key] = SAMPLE_ADDRESS
            if p is not None and p.twin:
                eq[p.twin] = str(SAMPLE_ADDRESS)
            buffer = [SAMPLE_ADDRESS, SAMPLE_LENGTH]
            d_buffer = [None, 10]
            if wrong is None:
                wrong = {k.key: "x"}
        elif k.kind == "int_array":
            sample[k.key] = [1, 2]
        else:
            raise SystemExit(f"emit_event_tests: {entry.event}: no sample for kind '{k.kind}'")
    del counts, lengths
    expect = {"eq": eq, "object": objects, "array": arrays}
    defaults = {"eq": d_eq, "object": d_objects, "array": d_arrays}
    if buffer:
        expect["buffer"] = buffer
        defaults["buffer"] = d_buffer
    emits = entry.op is not None and entry.op.event == entry.event
    return {
        "event": entry.event,
        "sample": sample,
        "expect": expect,
        "defaults": defaults,
        "wrong": wrong,
        "emits": emits,
    }


def _c(text):
    return json.dumps(text)


def _table_rows(model):
    out = [_banner(), "//\n// Every row of the trigger centre (see trigger_table_row.h).\n#pragma once\n\n"
           '#include "trigger_table_row.h"\n\n'
           "namespace tovu_events_test {\n\n"
           "// In the order the centre tries the classes, each class's rows in\n"
           "// registration order; a name that a fallback class shares with the class\n"
           "// before it is that class's row.\n"
           "inline const TriggerTableRow kTriggerTableRows[] = {\n"]
    seen = set()
    for tc in model.trigger_classes:
        if len(tc.null_logs) > MAX_NULL_LOGS:
            raise SystemExit(f"emit_event_tests: {tc.name}: more than {MAX_NULL_LOGS} null_logs")
        logs = "".join(f"{_c(line)}, " for line in tc.null_logs)
        for e in tc.entries:
            if e.event in seen:
                continue
            seen.add(e.event)
            out.append(f"    {{{_c(e.event)}, {{{logs}nullptr}}}},\n")
    out.append("};\n\n}  // namespace tovu_events_test\n")
    return "".join(out)


def emit(desc):
    model = model_events.build(desc)
    out = [_banner(), "//\n// Rows of the engine event table tests (see engine_trigger_row.h).\n#pragma once\n\n"
           '#include "engine_trigger_row.h"\n\n'
           "namespace tovu_events_test {\n\n"]
    for tc in model.trigger_classes:
        if tc.name not in ENGINE_CLASSES:
            continue
        array = "kPlainEngineRows" if tc.fallback_of is None else "kConnectionEngineRows"
        out.append(f"// {tc.name}, in registration order.\n")
        out.append(f"inline const EngineTriggerRow {array}[] = {{\n")
        for e in tc.entries:
            r = _row(e)
            wrong = _c(json.dumps(r["wrong"], sort_keys=True)) if r["wrong"] else "nullptr"
            out.append(f"    {{{_c(r['event'])},\n"
                       f"     {_c(json.dumps(r['sample'], sort_keys=True))},\n"
                       f"     {_c(json.dumps(r['expect'], sort_keys=True))},\n"
                       f"     {_c(json.dumps(r['defaults'], sort_keys=True))},\n"
                       f"     {wrong}, {'true' if r['emits'] else 'false'}}},\n")
        out.append("};\n\n")
    out.append("}  // namespace tovu_events_test\n")
    return {OUT: "".join(out), TABLE_OUT: _table_rows(model)}
