"""Reference model of the JSON conversion rules, and the test rows built on it.

rows(record, records) answers (name, inputs text, expected text or None)
triples: the documents are decoded one after the other into a default-built
record, which is then encoded; None means the decoding must fail (a malformed
decimal twin). The expectations come from decode()/encode() below, a second,
independent statement of the rules in Python, so that the generated C++ and
the runtime are checked against the description rather than against
themselves.

Record values are dicts from member name to a Python value: int or float
(numbers, enums, addresses and sizes; 0 is a null address), bool, str or None
(texts), dict (nested records, pointed-to records or None), list (arrays and
fixed arrays; None for a null array), None for an empty optional.
"""
import copy
import json
import math
import struct

from sdkgen import model_records as mr


class DecodeFailed(Exception):
    pass


FLT_MAX = 3.4028234663852886e38


def _is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _wrap(v, bits, signed):
    v &= (1 << bits) - 1
    if signed and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def _sat_int64(d):
    if d >= 9223372036854775808.0:
        return (1 << 63) - 1
    if d < -9223372036854775808.0:
        return -(1 << 63)
    return int(d)


def convert_number(t, v):
    """A JSON number (or a boolean, where accepted) converted to C type t."""
    if isinstance(v, bool):
        v = int(v)
    name = "int" if t.cat == "enum" else t.name
    _, size, signed, floating = mr.NUMBER_TYPES[name]
    bits = size * 8
    if floating:
        x = float(v)
        if name == "float":
            if math.isfinite(x) and abs(x) > FLT_MAX:
                return math.copysign(math.inf, x)
            return struct.unpack("<f", struct.pack("<f", x))[0]
        return x
    if isinstance(v, int):
        return _wrap(v, bits, signed)
    d = float(v)
    if signed:
        hi, lo = (1 << (bits - 1)) - 1, -(1 << (bits - 1))
        if d >= float(hi):
            return hi
        if d <= float(lo):
            return lo
        return int(d)
    if bits == 64 and d >= 9223372036854775808.0:
        return (1 << 64) - 1 if d >= 18446744073709551616.0 else int(d)
    return _wrap(_sat_int64(d), bits, False)


def parse_twin(text):
    i = 0
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    negative = False
    if i < len(text) and text[i] in "+-":
        negative = text[i] == "-"
        i += 1
    start = i
    while i < len(text) and "0" <= text[i] <= "9":
        i += 1
    if i == start:
        raise DecodeFailed()
    value = int(text[start:i])
    if value > (1 << 64) - 1:
        raise DecodeFailed()
    return ((1 << 64) - value) % (1 << 64) if negative else value


def _decode_elem(t, e, records, bool_ok, fresh):
    """(accepted, value) of one array entry."""
    c = t.cat
    if c == "record":
        value = mr.record_default(records.by_name[t.name], records.by_name)
        if isinstance(e, dict):
            decode(records.by_name[t.name], value, e, records)
        return True, value
    if c == "text":
        return (True, e) if isinstance(e, str) else (False, None)
    if c == "void_ptr":
        return (True, convert_number(mr.CType("number", "uint64_t", name="uint64_t"), e)) if _is_num(e) else (False, 0)
    if c == "bool":
        return (True, e) if isinstance(e, bool) else (False, False)
    if _is_num(e) or (bool_ok and isinstance(e, bool)):
        return True, convert_number(t, e)
    return False, fresh


def decode(rec, value, j, records):
    """Decodes JSON value j into the record value (in place)."""
    obj = j if isinstance(j, dict) else {}
    u64 = mr.CType("number", "uint64_t", name="uint64_t")
    for m in rec.members:
        k, t = m.kind, m.type
        present = m.key in obj
        v = obj.get(m.key)
        if k in ("number", "enum"):
            if present and _is_num(v):
                value[m.name] = convert_number(t, v)
        elif k == "bool":
            if present and isinstance(v, bool):
                value[m.name] = v
        elif k == "text":
            if present and isinstance(v, str):
                value[m.name] = v
        elif k == "fixed_text":
            if present and isinstance(v, str) and v:
                value[m.name] = v.encode("utf-8")[: t.n - 1].decode("utf-8", "ignore")
        elif k == "address":
            value[m.name] = convert_number(u64, v) if present and _is_num(v) else 0
        elif k == "size":
            twin = obj.get(m.twin)
            if isinstance(twin, str):
                value[m.name] = parse_twin(twin)
            elif present and _is_num(v):
                value[m.name] = convert_number(u64, v)
        elif k == "nested":
            if present and isinstance(v, dict):
                fresh = mr.record_default(records.by_name[t.name], records.by_name)
                decode(records.by_name[t.name], fresh, v, records)
                value[m.name] = fresh
        elif k == "pointer":
            if present and isinstance(v, dict):
                fresh = mr.record_default(records.by_name[t.name], records.by_name)
                decode(records.by_name[t.name], fresh, v, records)
                value[m.name] = fresh
        elif k == "array":
            if present and isinstance(v, list) and v:
                zero = mr._effective_elem(m.elem, None, records.by_name) if m.elem.cat != "void_ptr" else 0
                decoded = [_decode_elem(m.elem, e, records, m.bool_ok, zero) for e in v]
                value[m.name] = [ev if ok else zero for ok, ev in decoded]
                value[m.count] = len(v)
            else:
                value[m.name] = None
                value[m.count] = 0
        elif k == "fixed_array":
            if present and isinstance(v, list) and v:
                arr = value[m.name]
                for i, e in enumerate(v[: t.n]):
                    ok, ev = _decode_elem(m.elem, e, records, m.bool_ok, arr[i])
                    if ok:
                        arr[i] = ev
        elif k == "optional":
            if not present:
                continue
            if t.cat in ("number", "enum") and _is_num(v):
                value[m.name] = convert_number(t, v)
            elif t.cat == "bool" and isinstance(v, bool):
                value[m.name] = v
            elif t.cat == "text" and isinstance(v, str):
                value[m.name] = v
    return value


def _number_json(t, v):
    if t.cat == "bool":
        return bool(v)
    if t.cat == "number" and mr.NUMBER_TYPES[t.name][3]:
        return float(v)
    return int(v)


def _elem_json(t, e, records):
    c = t.cat
    if c == "record":
        return encode(records.by_name[t.name], e, records)
    if c == "text":
        return e if e is not None else ""
    if c == "void_ptr":
        return int(e or 0)
    return _number_json(t, e)


def encode(rec, value, records):
    """The JSON object (None when nothing is written) of a record value."""
    out = {}
    for m in rec.members:
        k, t, v = m.kind, m.type, value[m.name]
        if k in ("number", "enum", "count"):
            out[m.key] = _number_json(t, v)
        elif k == "bool":
            out[m.key] = bool(v)
        elif k in ("text", "fixed_text"):
            out[m.key] = v if v is not None else ""
        elif k in ("address", "size"):
            out[m.key] = int(v or 0)
            out[m.twin] = str(int(v or 0))
        elif k == "nested":
            out[m.key] = encode(records.by_name[t.name], v, records)
        elif k == "pointer":
            if v is not None:
                out[m.key] = encode(records.by_name[t.name], v, records)
        elif k == "array":
            count = value[m.count]
            out[m.key] = [_elem_json(m.elem, e, records) for e in v[:count]] if v and count > 0 else []
        elif k == "fixed_array":
            out[m.key] = [_elem_json(m.elem, e, records) for e in v]
        elif k == "optional":
            if v is not None:
                out[m.key] = v if t.cat == "text" else _number_json(t, v)
    return out or None


def dump(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


# ---------------------------------------------------------------------------
# Sample inputs


def _typical_int(t, index, default):
    name = "int" if t.cat == "enum" else t.name
    _, size, signed, _ = mr.NUMBER_TYPES[name]
    v = 11 + 3 * index
    if size == 1:
        v %= 100
    if v == default:
        v += 1
    return v


def _typical(m, index, default):
    """A JSON value that decodes to something other than the default, or None."""
    t, k = m.type, m.kind
    c = t.cat
    if k in ("number", "enum", "optional") and c in ("number", "enum"):
        if c == "number" and mr.NUMBER_TYPES[t.name][3]:
            return 0.5 + index if default != 0.5 + index else 1.25 + index
        return _typical_int(t, index, default)
    if c == "bool" and k in ("bool", "optional"):
        return not bool(default)
    if c == "text" and k in ("text", "optional"):
        return f"{m.name}-{index}"
    if k == "fixed_text":
        return f"{m.name}-{index}"
    return None


def _sample_object(rec, records):
    """A small object that changes one member of rec, or {}."""
    defaults = mr.record_default(rec, records.by_name)
    for i, m in enumerate(rec.members):
        v = _typical(m, i, defaults[m.name])
        if v is not None:
            return {m.key: v}
    return {}


def _mistyped(m):
    c = m.type.cat
    if c in ("number", "enum"):
        return str(_typical_int(m.type, m.index, None)) if c == "enum" or not mr.NUMBER_TYPES[m.type.name][3] else "1.5"
    if c == "bool":
        return 1
    return 5


def rows(rec, records):
    """Test rows of one record: none unless the record asks for them, and none
    for records with hand-converted members."""
    if not rec.rule_tests or rec.has_custom():
        return []
    out = []
    names = set()
    base = mr.record_default(rec, records.by_name)

    def add(name, docs):
        assert name not in names, name
        names.add(name)
        value = copy.deepcopy(base)
        try:
            for doc in docs:
                decode(rec, value, doc, records)
            expected = dump(encode(rec, value, records))
        except DecodeFailed:
            expected = None
        out.append((f"{rec.name}_{name}", dump(docs), expected))

    add("Defaults", [])
    add("EmptyObject", [{}])
    add("NotAnObject", [[1, 2]])
    seen_types = set()
    for i, m in enumerate(rec.members):
        k, t, key, d = m.kind, m.type, m.key, base[m.name]
        n = m.name
        first_of_type = (k, t.spelling) not in seen_types
        seen_types.add((k, t.spelling))
        if k in ("number", "enum"):
            typ = _typical(m, i, d)
            add(f"{n}_Value", [{key: typ}])
            add(f"{n}_Mistyped", [{key: _mistyped(m)}])
            add(f"{n}_BooleanIsNotANumber", [{key: True}])
            floating = t.cat == "number" and mr.NUMBER_TYPES[t.name][3]
            if not floating:
                add(f"{n}_Truncated", [{key: typ + 0.9}])
            if first_of_type:
                if floating:
                    add(f"{n}_FromInteger", [{key: 3}])
                    add(f"{n}_Precision", [{key: 0.1}])
                else:
                    name = "int" if t.cat == "enum" else t.name
                    _, size, signed, _ = mr.NUMBER_TYPES[name]
                    add(f"{n}_Negative", [{key: -1}])
                    add(f"{n}_NegativeTruncated", [{key: -2.9}])
                    add(f"{n}_SaturatedHigh", [{key: 1e20}])
                    if signed:
                        add(f"{n}_SaturatedLow", [{key: -1e20}])
                    if size < 8:
                        add(f"{n}_ReducedToWidth", [{key: (1 << (size * 8)) + 4464 + 5}])
                    else:
                        add(f"{n}_Exact64Bit", [{key: (1 << 53) + 1}])
        elif k == "bool":
            add(f"{n}_Value", [{key: not d}])
            add(f"{n}_NumberIsNotABoolean", [{key: 1}])
            add(f"{n}_Mistyped", [{key: "true"}])
        elif k == "text":
            add(f"{n}_Value", [{key: f"{n}-{i}"}])
            add(f"{n}_Mistyped", [{key: 5}])
            add(f"{n}_KeptWhenMissing", [{key: f"{n}-{i}"}, {}])
        elif k == "fixed_text":
            add(f"{n}_Value", [{key: f"{n}-{i}"}])
            add(f"{n}_Truncated", [{key: "x" * (t.n + 10)}])
            add(f"{n}_EmptyKeeps", [{key: "abc"}, {key: ""}])
            add(f"{n}_Mistyped", [{key: 5}])
        elif k == "address":
            add(f"{n}_Value", [{key: 4096}])
            add(f"{n}_Largest", [{key: (1 << 64) - 1}])
            add(f"{n}_TextIsNoAddress", [{key: "12"}])
            add(f"{n}_TwinIsNotRead", [{m.twin: "12"}])
            add(f"{n}_AlwaysAssigned", [{key: 4096}, {}])
        elif k == "size":
            add(f"{n}_Number", [{key: 7}])
            add(f"{n}_TwinWins", [{key: 5, m.twin: "9"}])
            add(f"{n}_TwinWithBlankAndTail", [{m.twin: " 42abc"}])
            add(f"{n}_TwinLargest", [{m.twin: "18446744073709551615"}])
            add(f"{n}_TwinSigns", [{m.twin: "+5"}, {m.twin: "-1"}])
            add(f"{n}_TwinNotAStringIgnored", [{key: 7, m.twin: 9}])
            add(f"{n}_TwinWithoutDigitsFails", [{m.twin: "abc"}])
            add(f"{n}_TwinEmptyFails", [{m.twin: ""}])
            add(f"{n}_TwinTooLargeFails", [{m.twin: "18446744073709551616"}])
        elif k == "nested":
            nested = records.by_name[t.name]
            sample = _sample_object(nested, records)
            add(f"{n}_FreshDefaults", [{key: {}}])
            if sample:
                add(f"{n}_Value", [{key: sample}])
                add(f"{n}_ReplacedWhole", [{key: sample}, {key: {}}])
            add(f"{n}_Mistyped", [{key: 5}])
        elif k == "pointer":
            nested = records.by_name[t.name]
            sample = _sample_object(nested, records)
            add(f"{n}_Object", [{key: sample}])
            add(f"{n}_Mistyped", [{key: 5}])
            add(f"{n}_KeptWhenMissing", [{key: sample}, {}])
        elif k == "array":
            e = m.elem
            add(f"{n}_Empty", [{key: [], m.count: 4}])
            add(f"{n}_NotAnArray", [{key: {}}])
            add(f"{n}_AlwaysAssigned", [{key: [{}] if e.cat == "record" else [1]}, {}])
            if e.cat == "record":
                sample = _sample_object(records.by_name[e.name], records)
                add(f"{n}_Elements", [{key: [{}, 5, sample], m.count: 9}])
            elif e.cat == "text":
                add(f"{n}_Elements", [{key: ["a", 5, ""], m.count: 9}])
            else:
                add(f"{n}_Elements", [{key: [1, 2.9, "x", True, -1], m.count: 9}])
        elif k == "count":
            add(f"{n}_NeverRead", [{key: 9}])
        elif k == "fixed_array":
            e = m.elem
            if e.cat == "record":
                sample = _sample_object(records.by_name[e.name], records)
                add(f"{n}_First", [{key: [sample]}])
                add(f"{n}_NotAnObjectGivesDefault", [{key: [sample, sample]}, {key: [5]}])
                add(f"{n}_Longer", [{key: [sample] * (t.n + 2)}])
            else:
                add(f"{n}_First", [{key: [1, 2, 3][: t.n]}])
                add(f"{n}_Longer", [{key: list(range(1, t.n + 9))}])
                add(f"{n}_Kinds", [{key: [1, 2][: t.n]}, {key: ["x", True, 300][: t.n]}])
                add(f"{n}_Widened", [{key: [0.1, 2.9][: t.n]}])
            add(f"{n}_EmptyKeeps", [{key: [{}] if e.cat == "record" else [1]}, {key: []}])
            add(f"{n}_Mistyped", [{key: {}}])
        elif k == "optional":
            typ = _typical(m, i, None)
            add(f"{n}_Value", [{key: typ}])
            add(f"{n}_Mistyped", [{key: _mistyped(m) if t.cat != "text" else 5}])
            add(f"{n}_KeptWhenMissing", [{key: typ}, {}])
            if t.cat == "text":
                add(f"{n}_EmptyText", [{key: ""}])
    return out
