"""Emits the generated event bridge classes.

    src/vnt/src/gen/<Class>.h, <Class>.cpp (and <Class>_2.cpp, ... for big
    classes)
        for every bridge of sdk/events: its generated class (`...Gen`), or its
        single class, on the SDK interface and, virtually, EventHandlerList.
        Default bodies return the row's value; emitting bodies write one key
        per argument through the bridge runtime (src/vnt/src/tovu_bridge_runtime.h)
        and deliver the event. Bodies left to a hand-written class return the
        row's value here.

Namespace velmo::tovu::rtc; SDK types are spelt ::velmo::rtc::...
"""
import json
import re

from sdkgen import common
from sdkgen import model_events

GEN_DIR = "src/vnt/src/gen"
# Emitting bodies per source file: small files compile in parallel and keep
# the biggest translation unit short.
BODIES_PER_FILE = 48

SDK_NS = "::velmo::rtc::"


def _banner():
    return common.banner("sdk/events/*.json")


def _qualify(ctype):
    """C++ spelling with SDK classes and records qualified."""
    return re.sub(r"\b(I?[A-Z][A-Za-z0-9_]*)\b", lambda m: SDK_NS + m.group(1), ctype)


def _arg_cpp(arg):
    return _qualify(arg.cpp)


def _ret_cpp(op):
    return _qualify(op.cpp_ret())


def _signature(op, named=True):
    if named:
        return ", ".join(f"{_arg_cpp(a)} {a.name}" for a in op.args)
    return ", ".join(f"{_arg_cpp(a)} /*{a.name}*/" for a in op.args)


def _literal(value, op):
    ret = op.ret
    if ret == "bool":
        if not isinstance(value, bool):
            raise SystemExit(f"emit_bridges: {op!r}: bool result {value!r}")
        return "true" if value else "false"
    if ret == "const char*":
        return json.dumps(value)
    if ret in ("int", "uint32_t", "int64_t", "enum"):
        if isinstance(value, bool) or not isinstance(value, int):
            raise SystemExit(f"emit_bridges: {op!r}: integer result {value!r}")
        suffix = "u" if ret == "uint32_t" else ("ll" if ret == "int64_t" else "")
        return f"{value}{suffix}"
    if isinstance(value, dict):
        # A record result: its members, the rest default.
        rec = _qualify(ret)
        sets = "".join(f" r.{k} = {_plain(v)};" for k, v in value.items())
        return None, f"{rec} r{{}};{sets} return r;"
    raise SystemExit(f"emit_bridges: {op!r}: no literal for {value!r}")


def _plain(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    return json.dumps(v)


def _return_stmt(op, value):
    lit = _literal(value, op)
    if isinstance(lit, tuple):
        return lit[1]
    return f"return {lit};"


def _snake(name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


def _class_name(bridge):
    return bridge.single or bridge.generated


def _event_const(op):
    return "kEvent_" + re.sub(r"[^A-Za-z0-9]", "_", op.event)


# --- bodies --------------------------------------------------------------------

def _payload_lines(op):
    lines = []
    by_name = {a.name: a for a in op.args}
    for p in op.payload:
        if p.source != "arg":
            raise SystemExit(f"emit_bridges: {op!r}: payload key '{p.key}' from '{p.source}' needs a hand-written body")
        a = by_name[p.key]
        k = json.dumps(p.key)
        deref = "*" if a.record_form in ("*", "const*") and a.count is None else ""
        if p.kind == "unsigned":
            lines.append(f"bridge::putUnsigned(tovu_event, {k}, {a.name});")
        elif p.kind == "integer":
            lines.append(f"bridge::putInteger(tovu_event, {k}, {a.name});")
        elif p.kind == "boolean":
            lines.append(f"bridge::putBool(tovu_event, {k}, {a.name});")
        elif p.kind == "string":
            lines.append(f"bridge::putString(tovu_event, {k}, {a.name});")
        elif p.kind == "address":
            lines.append(f"bridge::putAddress(tovu_event, {k}, {a.name});")
        elif p.kind == "size":
            lines.append(f"bridge::putSize(tovu_event, {k}, {a.name});")
        elif p.kind == "object":
            if deref:
                # A null record pointer is written as an empty object.
                lines.append(f"if ({a.name}) to_json(bridge::putSlot(tovu_event, {k}), *{a.name}); "
                             f"else bridge::putSlot(tovu_event, {k}) = json::object();")
            else:
                lines.append(f"to_json(bridge::putSlot(tovu_event, {k}), {a.name});")
        elif p.kind == "array":
            lines.append(f"json& tovu_{a.name} = bridge::putArray(tovu_event, {k});")
            lines.append(f"for (uint64_t tovu_i = 0, tovu_n = bridge::arrayCount({a.name}, {a.count}); tovu_i < tovu_n; ++tovu_i) "
                         f"to_json(bridge::appendSlot(tovu_{a.name}), {a.name}[tovu_i]);")
        else:
            raise SystemExit(f"emit_bridges: {op!r}: payload kind '{p.kind}' needs a hand-written body")
    return lines


def _buffer_lines(op):
    if not op.buffers:
        return [], "bridge::EventBuffers()"
    by_name = {a.name: a for a in op.args}
    ptrs, lens = [], []
    for b in op.buffers:
        if b.get("each") or b.get("when"):
            raise SystemExit(f"emit_bridges: {op!r}: per-element or conditional buffers need a hand-written body")
        ptr, length = b["ptr"], b["length"]
        if ptr not in by_name or length not in by_name:
            raise SystemExit(f"emit_bridges: {op!r}: buffer expressions beyond plain arguments need a hand-written body")
        ptrs.append(f"const_cast<void*>(static_cast<const void*>({ptr}))")
        la = by_name[length]
        if la.type in model_events.WIDE_UNSIGNED:
            lens.append(f"bridge::lowBits({length})")
        else:
            lens.append(f"bridge::clampLength({length})")
    n = len(ptrs)
    return ([f"void* tovu_buffer_data[{n}] = {{{', '.join(ptrs)}}};",
             f"uint32_t tovu_buffer_length[{n}] = {{{', '.join(lens)}}};",
             f"bridge::EventBuffers tovu_buffers;",
             f"tovu_buffers.data = tovu_buffer_data;",
             f"tovu_buffers.length = tovu_buffer_length;",
             f"tovu_buffers.count = {n};"], "tovu_buffers")


def _emit_body(cls, op):
    lines = []
    secrets = [p.key for p in op.payload if p.secret]
    if op.payload_text == "empty":
        raise SystemExit(f"emit_bridges: {op!r}: an empty payload text needs a hand-written body")
    lines.append("json tovu_event = json::object();")
    lines += _payload_lines(op)
    if not op.skip_extra:
        lines.append("appendExtraParams(tovu_event);")
    buf_lines, buf_arg = _buffer_lines(op)
    lines += buf_lines
    reply = "nullptr"
    if op.reply is not None:
        if isinstance(op.reply.default, tuple) or op.reply.reads:
            raise SystemExit(f"emit_bridges: {op!r}: this reply needs a hand-written body")
        lines.append("bridge::ReplyBuffer tovu_reply;")
        reply = "&tovu_reply"
    secret_arg = "nullptr"
    if secrets:
        keys = ", ".join(json.dumps(s) for s in secrets)
        lines.append(f"static const char* const kTovuSecrets[] = {{{keys}, nullptr}};")
        secret_arg = "kTovuSecrets"
    call = f"bridge::emitEvent(*this, {_event_const(op)}, tovu_event"
    if reply != "nullptr" or buf_arg != "bridge::EventBuffers()" or secret_arg != "nullptr":
        call += f", {reply}, {buf_arg}, {secret_arg}"
    lines.append(call + ");")
    if op.reply is not None:
        fn = {"bool": "replyBool", "int": "replyInt", "int64": "replyInt64"}[op.reply.type]
        lines.append(f"return bridge::{fn}(tovu_reply, {_literal(op.reply.default, op)});")
    elif op.ret != "void":
        lines.append(_return_stmt(op, op.bridge_returns))
    const = " const" if op.const else ""
    body = "".join(f"  {l}\n" for l in lines)
    return f"{_ret_cpp(op)} {cls}::{op.name}({_signature(op)}){const} {{\n{body}}}\n"


def _inline_decl(op):
    """Declaration of a body that does not emit: written in the class."""
    const = " const" if op.const else ""
    head = f"{_ret_cpp(op)} {op.name}({_signature(op, named=False)}){const} override"
    if op.ret == "void":
        return head + " {}"
    return head + f" {{ {_return_stmt(op, op.bridge_returns)} }}"


# --- files ---------------------------------------------------------------------

def _header(bridge):
    cls = _class_name(bridge)
    iface = bridge.interface
    out = [_banner(), "//\n"]
    if bridge.single:
        out.append(f"// {cls}: the one bridge class of {iface.name}; every callback emits its event.\n")
    else:
        out.append(f"// {cls}: the generated bridge of {iface.name}. Callbacks that need more than\n"
                   f"// one key per argument are left to the hand-written {bridge.hand}, which is the\n"
                   f"// class that wrappers build.\n")
    out.append("#pragma once\n\n#include <cstdint>\n\n"
               '#include "sdk/gen/velmo_event_interfaces.h"\n'
               '#include "tovu_event_handler.h"\n'
               '#include "tovu_json.h"\n\n'
               "namespace velmo {\nnamespace tovu {\nnamespace rtc {\n\n")
    out.append(f"class {cls} : public {SDK_NS}{iface.name}, public virtual EventHandlerList {{\n public:\n")
    out.append("  // The handler list is a virtual base, so the most derived class builds it:\n"
               "  // empty, without a maximum, not registered. The flag says this layer may be\n"
               "  // that class; it changes nothing else.\n")
    out.append(f"  explicit {cls}(bool initHandlerList = true);\n")
    out.append(f"  ~{cls}() override;\n\n")
    inherited_names = {o.name for o in bridge.ops}
    for op in bridge.ops:
        if op.bridge_body == "inherit":
            continue
        if op.bridge_body == "emit":
            const = " const" if op.const else ""
            out.append(f"  {_ret_cpp(op)} {op.name}({_signature(op)}){const} override;\n")
        else:
            out.append(f"  {_inline_decl(op)}\n")
    out.append("\n  // Adds the keys of this bridge to a finished event, just before it is\n"
               "  // serialised; nothing here.\n"
               "  virtual void appendExtraParams(json& event) {}\n")
    out.append("};\n\n}  // namespace rtc\n}  // namespace tovu\n}  // namespace velmo\n")
    del inherited_names
    return "".join(out)


def _sources(bridge):
    cls = _class_name(bridge)
    emitting = [op for op in bridge.ops if op.bridge_body == "emit"]
    chunks = [emitting[i:i + BODIES_PER_FILE] for i in range(0, len(emitting), BODIES_PER_FILE)] or [[]]
    files = {}
    for n, chunk in enumerate(chunks):
        out = [_banner(), f'#include "gen/{cls}.h"\n\n']
        if chunk:
            out.append('#include "sdk/gen/velmo_records.h"\n#include "tovu_bridge_runtime.h"\n\n')
        out.append("namespace velmo {\nnamespace tovu {\nnamespace rtc {\n\n")
        if chunk:
            out.append("namespace {\n\n")
            for op in chunk:
                out.append(f"constexpr const char {_event_const(op)}[] = {json.dumps(op.event)};\n")
            out.append("\n}  // namespace\n\n")
        if n == 0:
            out.append(f"{cls}::{cls}(bool /*initHandlerList*/) {{}}\n\n{cls}::~{cls}() {{}}\n\n")
        for op in chunk:
            out.append(_emit_body(cls, op) + "\n")
        out.append("}  // namespace rtc\n}  // namespace tovu\n}  // namespace velmo\n")
        suffix = "" if n == 0 else f"_{n + 1}"
        files[f"{GEN_DIR}/{cls}{suffix}.cpp"] = "".join(out).replace("\n\n}  // namespace rtc", "\n}  // namespace rtc")
    return files


def _aggregate(model):
    out = [_banner(), "//\n// Every generated bridge class.\n#pragma once\n\n"]
    for b in model.bridges:
        out.append(f'#include "gen/{_class_name(b)}.h"\n')
    return "".join(out)


def emit(desc):
    model = model_events.build(desc)
    files = {}
    for bridge in model.bridges:
        cls = _class_name(bridge)
        files[f"{GEN_DIR}/{cls}.h"] = _header(bridge)
        files.update(_sources(bridge))
    files[f"{GEN_DIR}/event_bridges_gen.h"] = _aggregate(model)
    return files
