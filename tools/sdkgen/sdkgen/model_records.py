"""Checked model of the record description (sdk/records/*.json).

    records = model_records.build(desc)      # desc from load.load()
    records.ordered                          # every Record, dependencies first
    records.by_name["RtcConnection"]         # one Record
    records.groups                           # {group: [Record, ...]} in file order

A Record has .name, .group, .members (Member list in declaration order),
.from_json / .to_json ("generated" or "hand"), .c_layout, and .layout()
(size, align, {member: offset}) computed from the C types, and .rule_tests
(whether the generated rule test covers it: by default only records whose
converters are both generated). A Member has .name,
.key, .kind, .type (a CType), .default (checked JSON default), .twin, .elem
(CType of array elements), .count / .array (paired member names), .bool_ok.

Validation is strict: an unknown field, kind or type, a count without its
array, a nested record that does not exist, or a default that does not fit
its member ends the run with a message naming the file, record and member.
"""
import re

from sdkgen import common

NAMESPACE = "velmo::rtc"

# name: (C++ spelling, size, signed, floating)
NUMBER_TYPES = {
    "int8_t": ("int8_t", 1, True, False),
    "uint8_t": ("uint8_t", 1, False, False),
    "int16_t": ("int16_t", 2, True, False),
    "uint16_t": ("uint16_t", 2, False, False),
    "int": ("int", 4, True, False),
    "int32_t": ("int32_t", 4, True, False),
    "uint32_t": ("uint32_t", 4, False, False),
    "int64_t": ("int64_t", 8, True, False),
    "uint64_t": ("uint64_t", 8, False, False),
    "size_t": ("size_t", 8, False, False),
    "float": ("float", 4, True, True),
    "double": ("double", 8, True, True),
}

KINDS = ["number", "enum", "bool", "text", "fixed_text", "address", "size", "nested", "pointer",
         "array", "count", "fixed_array", "optional", "opaque", "custom"]

FILE_FIELDS = {"namespace", "records", "note"}
RECORD_FIELDS = {"name", "members", "from_json", "to_json", "c_layout", "rule_tests", "note"}
MEMBER_FIELDS = {"name", "key", "type", "kind", "default", "twin", "elem", "count", "array", "bool_ok", "note"}

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
QUALIFIED = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")


DescriptionError = common.DescriptionError


def fail(where, message):
    common.fail(f"sdk/records: {where}", message)


class CType:
    """A parsed C type.

    cat is one of: number, bool, enum, text (const char*), fixed_text (char[N]),
    void_ptr (void*), iface_ptr (pointer to an SDK interface), record,
    record_ptr, elem_ptr (pointer to array elements: numbers, texts or
    addresses), fixed_array (T[N]).
    """

    def __init__(self, cat, spelling, name=None, n=None, inner=None, const=False):
        self.cat = cat
        self.spelling = spelling  # as written in the description
        self.name = name          # number type, record or interface name
        self.n = n                # array length
        self.inner = inner        # element CType of fixed_array / elem_ptr
        self.const = const

    def cpp(self):
        """C++ spelling of the type (without array bounds)."""
        if self.cat == "number":
            return NUMBER_TYPES[self.name][0]
        if self.cat == "bool":
            return "bool"
        if self.cat == "enum":
            return "int"
        if self.cat == "text":
            return "const char*"
        if self.cat == "fixed_text":
            return "char"
        if self.cat == "void_ptr":
            return "const void*" if self.const else "void*"
        if self.cat in ("iface_ptr", "record_ptr"):
            return ("const " if self.const else "") + self.name + "*"
        if self.cat == "record":
            return self.name
        if self.cat == "elem_ptr":
            return ("const " if self.const else "") + self.inner.cpp() + "*"
        if self.cat == "fixed_array":
            return self.inner.cpp()
        raise AssertionError(self.cat)

    def declare(self, member):
        """Declaration of a member of this type."""
        if self.cat == "fixed_text":
            return f"char {member}[{self.n}]"
        if self.cat == "fixed_array":
            return f"{self.inner.cpp()} {member}[{self.n}]"
        return f"{self.cpp()} {member}"

    def is_integer(self):
        return self.cat == "number" and not NUMBER_TYPES[self.name][3]


def parse_type(spelling, records, where):
    s = " ".join(spelling.split())
    m = re.match(r"^(.*?)\s*\[\s*(\d+)\s*\]$", s)
    if m:
        n = int(m.group(2))
        if n <= 0:
            fail(where, f"array bound of '{spelling}' must be positive")
        if m.group(1) == "char":
            return CType("fixed_text", spelling, n=n)
        inner = parse_type(m.group(1), records, where)
        if inner.cat in ("fixed_array", "fixed_text"):
            fail(where, f"nested arrays are not supported: '{spelling}'")
        return CType("fixed_array", spelling, n=n, inner=inner)
    if s in NUMBER_TYPES:
        return CType("number", spelling, name=s)
    if s == "bool":
        return CType("bool", spelling)
    if s == "enum":
        return CType("enum", spelling)
    if s in ("const char*", "const char *"):
        return CType("text", spelling)
    if s in ("void*", "void *", "const void*", "const void *"):
        return CType("void_ptr", spelling, const=s.startswith("const"))
    if s.endswith("*"):
        base = s[:-1].strip()
        if base in ("const char*", "const char *"):
            return CType("elem_ptr", spelling, inner=CType("text", "const char*"))
        const = base.startswith("const ")
        if const:
            base = base[len("const "):].strip()
        if base in ("void*",):
            return CType("elem_ptr", spelling, inner=CType("void_ptr", "void*"), const=const)
        if base in NUMBER_TYPES or base == "bool":
            return CType("elem_ptr", spelling, inner=parse_type(base, records, where), const=const)
        if base in records:
            return CType("record_ptr", spelling, name=base, const=const)
        if QUALIFIED.match(base):
            return CType("iface_ptr", spelling, name=base, const=const)
        fail(where, f"unknown pointer type '{spelling}'")
    if IDENT.match(s) and s in records:
        return CType("record", spelling, name=s)
    fail(where, f"unknown C type '{spelling}' (records must be described in sdk/records)")


class Member:
    def __init__(self, raw, record, index):
        self.raw = raw
        self.record = record
        self.index = index
        self.name = raw["name"]
        self.key = raw.get("key", self.name)
        self.kind = raw["kind"]
        self.type = None
        self.elem = None
        self.twin = raw.get("twin")
        self.count = raw.get("count")
        self.array = raw.get("array")
        self.bool_ok = raw.get("bool_ok", False)
        self.default = raw.get("default")
        self.has_default = "default" in raw

    @property
    def where(self):
        return f"{self.record.group}.json: {self.record.name}.{self.name}"


class Record:
    def __init__(self, raw, group, index):
        self.raw = raw
        self.group = group
        self.index = index
        self.name = raw["name"]
        self.from_json = raw.get("from_json", "generated")
        self.to_json = raw.get("to_json", "generated")
        self.c_layout = raw.get("c_layout", False)
        generated = self.from_json == "generated" and self.to_json == "generated"
        self.rule_tests = raw.get("rule_tests", generated)
        self.members = []
        self._layout = None

    @property
    def where(self):
        return f"{self.group}.json: {self.name}"

    def member(self, name):
        for m in self.members:
            if m.name == name:
                return m
        return None

    def value_deps(self):
        """Records that must be complete before this one (held by value)."""
        deps = []
        for m in self.members:
            t = m.type
            if t.cat == "record":
                deps.append(t.name)
            elif t.cat == "fixed_array" and t.inner.cat == "record":
                deps.append(t.inner.name)
        return deps

    def has_custom(self):
        return any(m.kind == "custom" for m in self.members)

    def layout(self, records):
        """(size, align, {member: offset}) with natural alignment, 64-bit
        pointers and 32-bit int and enum, as on both target platforms."""
        if self._layout is None:
            offset, align, offsets = 0, 1, {}
            for m in self.members:
                size, a = type_layout(m, m.type, records)
                offset = (offset + a - 1) // a * a
                offsets[m.name] = offset
                offset += size
                align = max(align, a)
            size = max(1, (offset + align - 1) // align * align)
            self._layout = (size, align, offsets)
        return self._layout


def type_layout(member, t, records):
    if member is not None and member.kind == "optional":
        size, a = type_layout(None, t, records)
        value_at = max(1, a)
        return ((value_at + size + a - 1) // a * a, a)
    if t.cat == "number":
        n = NUMBER_TYPES[t.name][1]
        return (n, n)
    if t.cat == "bool":
        return (1, 1)
    if t.cat == "enum":
        return (4, 4)
    if t.cat in ("text", "void_ptr", "iface_ptr", "record_ptr", "elem_ptr"):
        return (8, 8)
    if t.cat == "fixed_text":
        return (t.n, 1)
    if t.cat == "fixed_array":
        size, a = type_layout(None, t.inner, records)
        return (size * t.n, a)
    if t.cat == "record":
        size, a, _ = records[t.name].layout(records)
        return (size, a)
    raise AssertionError(t.cat)


class Records:
    def __init__(self):
        self.by_name = {}
        self.groups = {}
        self.ordered = []
        self.files = {}

    def __iter__(self):
        return iter(self.ordered)

    def __getitem__(self, name):
        return self.by_name[name]

    def __contains__(self, name):
        return name in self.by_name


def _check_fields(obj, allowed, where):
    common.check_fields(f"sdk/records: {where}", obj, allowed)


def build(desc):
    """Validates desc["records"] and answers a Records."""
    out = Records()
    raw_records = []
    for group, content in sorted(desc.get("records", {}).items()):
        where = f"{group}.json"
        _check_fields(content, FILE_FIELDS, where)
        ns = content.get("namespace", NAMESPACE)
        if ns != NAMESPACE:
            fail(where, f"namespace must be {NAMESPACE}")
        if not isinstance(content.get("records"), list):
            fail(where, "'records' must be a list")
        out.groups[group] = []
        out.files[group] = f"sdk/records/{group}.json"
        for index, raw in enumerate(content["records"]):
            _check_fields(raw, RECORD_FIELDS, f"{where}: record #{index}")
            name = raw.get("name")
            if not isinstance(name, str) or not IDENT.match(name):
                fail(f"{where}: record #{index}", "missing or invalid name")
            if name in out.by_name:
                fail(where, f"record {name} is described twice ({out.by_name[name].group}.json)")
            rec = Record(raw, group, index)
            out.by_name[name] = rec
            out.groups[group].append(rec)
            raw_records.append(rec)

    for rec in raw_records:
        _build_members(rec, out.by_name)
    for rec in raw_records:
        _check_pairs(rec)
        for m in rec.members:
            m.default = _check_default(m, m.type, m.default, out.by_name, m.where, top=True)
    out.ordered = _order(raw_records, out.by_name)
    for rec in out.ordered:
        if rec.c_layout:
            rec.layout(out.by_name)
    return out


def _build_members(rec, records):
    raw = rec.raw
    for field in ("from_json", "to_json"):
        if raw.get(field, "generated") not in ("generated", "hand"):
            fail(rec.where, f"'{field}' must be \"generated\" or \"hand\"")
    if not isinstance(raw.get("c_layout", False), bool):
        fail(rec.where, "'c_layout' must be true or false")
    if not isinstance(rec.rule_tests, bool):
        fail(rec.where, "'rule_tests' must be true or false")
    members = raw.get("members")
    if not isinstance(members, list) or not members:
        fail(rec.where, "'members' must be a non-empty list")
    names, keys = set(), set()
    for index, mraw in enumerate(members):
        _check_fields(mraw, MEMBER_FIELDS, f"{rec.where}: member #{index}")
        for field in ("name", "type", "kind"):
            if not isinstance(mraw.get(field), str):
                fail(f"{rec.where}: member #{index}", f"missing '{field}'")
        m = Member(mraw, rec, index)
        if not IDENT.match(m.name):
            fail(m.where, "invalid member name")
        if m.name in names:
            fail(m.where, "member named twice")
        names.add(m.name)
        if m.kind not in KINDS:
            fail(m.where, f"unknown kind '{m.kind}' (kinds: {', '.join(KINDS)})")
        m.type = parse_type(mraw["type"], records, m.where)
        if m.kind not in ("opaque", "custom", "count"):
            if m.key in keys:
                fail(m.where, f"JSON key '{m.key}' used twice")
            keys.add(m.key)
        _check_kind(m, records)
        rec.members.append(m)
    if rec.has_custom() and (rec.from_json != "hand" or rec.to_json != "hand"):
        fail(rec.where, "a record with a custom member needs hand-written from_json and to_json")


def _check_kind(m, records):
    t, k = m.type, m.kind
    allowed_extra = {
        "size": {"twin"}, "address": {"twin"}, "array": {"elem", "count", "bool_ok"},
        "fixed_array": {"elem", "bool_ok"}, "count": {"array"},
    }.get(k, set())
    for field in ("twin", "elem", "count", "array", "bool_ok"):
        if field in m.raw and field not in allowed_extra:
            fail(m.where, f"'{field}' does not apply to kind {k}")
    if "key" in m.raw and not isinstance(m.raw["key"], str):
        fail(m.where, "'key' must be a string")
    if k in ("size", "address") and m.twin is None:
        m.twin = m.key + "_str"
    if m.twin is not None and not isinstance(m.twin, str):
        fail(m.where, "'twin' must be a string")
    if not isinstance(m.bool_ok, bool):
        fail(m.where, "'bool_ok' must be true or false")

    def need(ok, what):
        if not ok:
            fail(m.where, f"kind {k} needs {what}, not '{t.spelling}'")

    if k == "number":
        need(t.cat == "number", "an integer or floating type")
    elif k == "enum":
        need(t.cat == "enum", "the type enum")
    elif k == "bool":
        need(t.cat == "bool", "bool")
    elif k == "text":
        need(t.cat == "text", "const char*")
    elif k == "fixed_text":
        need(t.cat == "fixed_text", "char[N]")
    elif k == "address":
        need(t.cat in ("void_ptr", "iface_ptr"), "void* or an interface pointer")
    elif k == "size":
        need(t.cat == "number" and t.name in ("size_t", "uint64_t"), "size_t or uint64_t")
    elif k == "nested":
        need(t.cat == "record", "a record")
    elif k == "pointer":
        need(t.cat == "record_ptr", "a pointer to a record")
    elif k == "array":
        need(t.cat in ("record_ptr", "elem_ptr"), "a pointer to the elements")
        elem = CType("record", t.name, name=t.name) if t.cat == "record_ptr" else t.inner
        if "elem" in m.raw:
            e = m.raw["elem"]
            expected = {"record": elem.name, "text": "text", "void_ptr": "void*"}.get(elem.cat, elem.name)
            if elem.cat == "bool":
                expected = "bool"
            if e != expected:
                fail(m.where, f"'elem' is '{e}' but the type says '{expected}'")
        m.elem = elem
        if m.bool_ok and not (elem.cat == "number"):
            fail(m.where, "'bool_ok' applies to number elements only")
        if not isinstance(m.count, str):
            fail(m.where, "an array needs 'count', the member that holds its element count")
    elif k == "count":
        need(t.is_integer(), "an integer type")
        if not isinstance(m.array, str):
            fail(m.where, "a count needs 'array', the array member it counts")
    elif k == "fixed_array":
        need(t.cat == "fixed_array", "T[N]")
        elem = t.inner
        if elem.cat not in ("number", "bool", "record"):
            fail(m.where, f"fixed arrays hold numbers, booleans or records, not '{elem.spelling}'")
        if "elem" in m.raw and m.raw["elem"] != (elem.name if elem.cat != "bool" else "bool"):
            fail(m.where, f"'elem' is '{m.raw['elem']}' but the type says '{elem.spelling}'")
        m.elem = elem
        if m.bool_ok and elem.cat != "number":
            fail(m.where, "'bool_ok' applies to number elements only")
    elif k == "optional":
        need(t.cat in ("number", "bool", "enum", "text"), "a number, bool, enum or const char* value type")
    elif k in ("opaque", "custom"):
        pass


def _check_pairs(rec):
    for m in rec.members:
        if m.kind == "array":
            c = rec.member(m.count)
            if c is None or c.kind != "count" or c.array != m.name:
                fail(m.where, f"count member '{m.count}' must exist with kind count and \"array\": \"{m.name}\"")
        if m.kind == "count":
            a = rec.member(m.array)
            if a is None or a.kind != "array" or a.count != m.name:
                fail(m.where, f"array member '{m.array}' must exist with kind array and \"count\": \"{m.name}\"")


def _int_range(t):
    _, size, signed, _ = NUMBER_TYPES[t.name]
    bits = size * 8
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _check_default(m, t, value, records, where, top=False):
    """Answers the checked default of member m (None when omitted)."""
    if not m.has_default:
        return None
    return _check_member_value(m, value, records, where)


def _check_member_value(m, value, records, where):
    kind, t = m.kind, m.type
    if kind in ("opaque", "custom"):
        if value not in (None, 0):
            fail(where, "opaque and custom members are zero-initialised; give no default")
        return None
    if kind in ("pointer", "array", "address"):
        if value is not None:
            fail(where, f"a {kind} member starts null; its default must be null")
        return None
    if kind == "count":
        if value != 0:
            fail(where, "a count starts at 0")
        return 0
    if kind == "optional":
        return None if value is None else _check_value(t, value, records, where)
    if kind == "fixed_array":
        if isinstance(value, list):
            if len(value) != t.n:
                fail(where, f"a fixed array default lists all {t.n} elements (or gives one value for every element)")
            return [_check_value(t.inner, v, records, where) for v in value]
        return [_check_value(t.inner, value, records, where)] * t.n
    return _check_value(t, value, records, where)


def _check_value(t, value, records, where):
    c = t.cat
    if c == "number":
        if not _is_number(value):
            fail(where, f"default {value!r} is not a number")
        if NUMBER_TYPES[t.name][3]:
            return float(value)
        if not isinstance(value, int):
            fail(where, f"default {value!r} of an integer member must be an integer")
        lo, hi = _int_range(t)
        if not lo <= value <= hi:
            fail(where, f"default {value} does not fit {t.name}")
        return value
    if c == "enum":
        if not isinstance(value, int) or isinstance(value, bool) or not -(1 << 31) <= value < (1 << 31):
            fail(where, f"default {value!r} of an enum must be a 32-bit integer")
        return value
    if c == "bool":
        if not isinstance(value, bool):
            fail(where, f"default {value!r} of a bool must be true or false")
        return value
    if c == "text":
        if value is not None:
            fail(where, "a text starts null (it points into a document)")
        return None
    if c == "fixed_text":
        if not isinstance(value, str) or len(value.encode("utf-8")) > t.n - 1 or "\0" in value:
            fail(where, f"default of a char[{t.n}] must be a string of at most {t.n - 1} bytes")
        return value
    if c in ("void_ptr", "iface_ptr", "record_ptr", "elem_ptr"):
        if value is not None:
            fail(where, "a pointer starts null")
        return None
    if c == "record":
        if not isinstance(value, dict):
            fail(where, f"default of a {t.name} is an object naming the members that differ")
        rec = records[t.name]
        out = {}
        for k, v in value.items():
            sub = rec.member(k)
            if sub is None:
                fail(where, f"{t.name} has no member '{k}'")
            out[k] = _check_member_value(sub, v, records, f"{where}.{k}")
        return out
    fail(where, f"no default for '{t.spelling}'")


def _order(recs, by_name):
    """Dependencies first, otherwise in file and table order."""
    done, visiting, out = set(), set(), []

    def visit(rec):
        if rec.name in done:
            return
        if rec.name in visiting:
            fail(rec.where, "records hold each other by value in a cycle")
        visiting.add(rec.name)
        for dep in rec.value_deps():
            visit(by_name[dep])
        visiting.discard(rec.name)
        done.add(rec.name)
        out.append(rec)

    for rec in recs:
        visit(rec)
    return out


def effective_default(m, records):
    """The value of member m in a default-built record, as a Python value:
    numbers, bools, None (null pointers, empty optionals), strings (fixed
    texts), dicts (records: every member), lists (fixed arrays)."""
    return _effective(m.kind, m.type, m.default, records, m.has_default)


def record_default(rec, records, overrides=None):
    """Every member of a default-built rec, with an override object applied."""
    out = {}
    overrides = overrides or {}
    for m in rec.members:
        if m.name in overrides:
            out[m.name] = _effective(m.kind, m.type, overrides[m.name], records, True)
        else:
            out[m.name] = effective_default(m, records)
    return out


def _effective(kind, t, value, records, given):
    if kind in ("opaque", "custom"):
        return None
    if kind == "optional":
        return value if given else None
    if kind in ("pointer", "array", "address"):
        return None
    if kind == "count":
        return 0
    if t.cat == "fixed_array":
        if given and value is not None:
            return [_effective_elem(t.inner, v, records) for v in value]
        return [_effective_elem(t.inner, None, records) for _ in range(t.n)]
    return _effective_elem(t, value if given else None, records)


def _effective_elem(t, value, records):
    c = t.cat
    if c == "record":
        return record_default(records[t.name], records, value or {})
    if value is not None:
        return value
    if c == "number":
        return 0.0 if NUMBER_TYPES[t.name][3] else 0
    if c == "enum":
        return 0
    if c == "bool":
        return False
    if c == "fixed_text":
        return ""
    return None
