"""Checked model of the SDK call interfaces (sdk/interfaces) and API rows (sdk/apis).

    from sdkgen import model_apis
    model = model_apis.build(desc)          # desc as returned by load.load()

`build` validates everything it reads and raises `DescriptionError` naming the
file and the entry at fault. It returns an `ApiModel`:

    model.interfaces        {name: Interface}, every call interface
    model.interface_ids     [(enumerator, number)] of InterfaceId, by number
    model.classes           [WrapperClass] in the order of sdk/apis/classes.json
    model.apis(name)        [Api] registered under that API name (one per class)
    model.api(name, cls)    the Api of that name in one class (cls: class name)
    model.records           {record name: (namespace, {member: raw member})} of sdk/records
    model.missing_records   record names used here that sdk/records does not describe
    model.loose             [Api] rows of files whose class is null: names no wrapper
                            registers that the API engine still treats (masking)
    model.named_rows()      {API name: Api} of the rows that state inject, mask or
                            route (one row per name)

Interface      name, namespace, base (Interface or None), hand (declared by hand),
               interface_id, ops (own entries: Operation or Destructor, in order),
               statics (static member functions: Operation with .export, which
               the library exports), fake_fills (the fake's default class
               fills string-holder slots),
               slots() (every entry of the base chain first), slot_count()
Operation      name, ret (C type), params ([Param]), api (the defining row: the
               one Api calling it whose name's method part is the operation's
               name; it gives the parameters of an operation without args, or
               None), overload (seven-hex-digit suffix of an overload, None for
               the overload called by the name without one), overloaded,
               overload_name (identifying API name of an overload: interface
               name without its I, operation, suffix), variadic, interface
Param          name, ctype (C type of the declaration)
WrapperClass   name (generated class, or the manager's name), hand_class,
               manager (True for the player and recorder managers), interface,
               holding ("engine", "plain", "counted"), apis (registration order:
               first the rows the generated class registers, then those the
               hand-written class registers), generated (rows of forms
               "generated" and "unsupported"), pure ([PureSlot] in slot order),
               hand (rows of form "hand"), build (the library builds it: its
               generated layer is emitted), bridges ([(member, bridge class)]),
               counts ({form: rows}, "generated" counting "unsupported" too)
PureSlot       method, api (the Api bound to it, or None when no API name is)
Api            name, cls (WrapperClass), form ("generated" | "unsupported" |
               "pure" | "hand"), op (Operation or None), interface, method,
               unsupported (answers -4 without doing anything), args ([Arg] in
               the SDK operation's argument order), keys ([Arg] read from the
               parameters but not passed as such), result (JSON kind of
               "result"), writes (further keys a hand-written row writes),
               inputs (args read from the parameters), outputs (args written
               back), note, inject (injector function name or None), mask
               ([masker function name]), route ("MediaPlayer", "MediaRecorder"
               or None), hooks ({"before", "after"} of a generated row),
               result_twin (key of the decimal text a generated row writes
               beside a 64-bit "result", or None), unlocked (the call runs
               without the wrapper's call mutex: it hands an observer to the
               SDK or takes one back, which may wait for callbacks whose
               handlers call the wrapper)
Arg            name, key (JSON key or None), ctype, kind (JSON kind required:
               "number", "boolean", "string", "object", "array"), value (how the
               C value is made: "int", "enum", "uint32", "int64", "uint64",
               "size", "float", "double", "bool", "text", "record", "address",
               "buffer", "string_holder", "vector3"), record (record name or
               None), by ("value", "const_ref", "ref", "pointer"), optional,
               default, bool_ok, any_kind, twin, size, out (JSON key written, or
               None), start, format_arg, passes (what the row passes when the
               argument is not read: free text on a hand-written row; "null" or
               a whole number on a generated one, see generated_pass), note, hook (a generated row reads
               it through an overridable read hook)

The fake SDK uses Operation.ret, Operation.params and fake_default(op); the
generated wrappers use WrapperClass.generated/pure and Api.args/result.
"""
import re

# The shared checks and C types; the names stay importable from here.
from sdkgen.common import (ADDRESSES, HANDLER_INTERFACES, SCALARS, CType, DescriptionError,  # noqa: E402,F401
                           check_fields as _fields, fail as _fail, parse_ctype)

# ---------------------------------------------------------------------------
# C types

# Records that appear in declarations; their existence is checked against
# sdk/records once that description holds them.
RESULT_KINDS = {"int", "uint", "int64", "uint64", "bool", "string", "array", "none"}
RET_RESULT = {"int": "int", "enum": "int", "int32_t": "int", "uint32_t": "uint", "int64_t": "int64",
              "uint64_t": "uint64", "bool": "bool", "const char*": "string"}


# ---------------------------------------------------------------------------
# Interfaces

class Destructor:
    name = "~"
    is_dtor = True

    def __init__(self, interface):
        self.interface = interface


class Param:
    def __init__(self, name, ctype):
        self.name = name
        self.ctype = ctype


class Operation:
    is_dtor = False

    def __init__(self, interface, name, ret, overload, variadic):
        self.interface = interface
        self.name = name
        self.ret = ret
        self.overload = overload
        self.overloaded = False
        self.variadic = variadic
        self.api = None
        self.params = []
        self._inline = None

    @property
    def overload_name(self):
        """The API name that identifies an overloaded operation (the interface's
        name without its leading I, the operation, the overload's suffix), or None."""
        if not self.overloaded:
            return None
        family = self.interface.name[1:] if self.interface.name.startswith("I") else self.interface.name
        return f"{family}_{self.name}" + (f"_{self.overload}" if self.overload else "")

    def __repr__(self):
        return f"{self.interface.name}::{self.name}"


class Interface:
    def __init__(self, raw, file):
        self.file = file
        self.name = raw["name"]
        self.namespace = raw["namespace"]
        self.base_name = raw.get("base")
        self.base = None
        self.hand = bool(raw.get("hand", False))
        self.fake_fills = bool(raw.get("fake_fills", False))
        self.interface_id = raw.get("interface_id")
        self.expected_slots = raw.get("slots")
        self.enums = raw.get("enums", [])
        self.statics = []
        self.ops = []

    def slots(self):
        chain = self.base.slots() if self.base else []
        return chain + self.ops

    def slot_count(self):
        return len(self.slots())

    def operations(self):
        return [op for op in self.ops if not op.is_dtor]

    def find(self, name, overload=None):
        """Own operation `name`; for overloads, the one identified by `overload`
        (the suffix, None for the overload that has none)."""
        cands = [op for op in self.ops if not op.is_dtor and op.name == name]
        if len(cands) > 1:
            cands = [op for op in cands if op.overload == overload]
        return cands[0] if len(cands) == 1 else None

    def find_in_chain(self, name, overload=None):
        iface = self
        while iface:
            op = iface.find(name, overload)
            if op:
                return op
            iface = iface.base
        return None


IFACE_FIELDS = ["name", "namespace", "base", "hand", "interface_id", "slots", "enums", "statics", "ops",
                "fake_fills"]
OP_FIELDS = ["name", "ret", "args", "overload", "variadic", "dtor"]


def _load_interfaces(raw_section):
    interfaces = {}
    for file, raw in raw_section.items():
        where = f"sdk/interfaces/{file}.json"
        _fields(where, raw, IFACE_FIELDS, ["name", "namespace", "ops"])
        if raw["name"] != file:
            _fail(where, f"file holds interface {raw['name']}")
        if raw["namespace"] not in ("velmo::rtc", "velmo::media"):
            _fail(where, f"unknown namespace {raw['namespace']}")
        interfaces[file] = Interface(raw, where)
    for iface in interfaces.values():
        raw = raw_section[iface.name]
        if iface.base_name:
            if iface.base_name not in interfaces:
                _fail(iface.file, f"unknown base {iface.base_name}")
            iface.base = interfaces[iface.base_name]
        seen = set()
        for i, rop in enumerate(raw["ops"]):
            w = f"{iface.file} ops[{i}]"
            if rop.get("dtor"):
                _fields(w, rop, ["dtor"])
                iface.ops.append(Destructor(iface))
                continue
            if "api" in rop:
                _fail(w, "an operation names no API: the row named after it gives its parameters")
            _fields(w, rop, OP_FIELDS, ["name", "ret"])
            if "overload" in rop and not (isinstance(rop["overload"], str)
                                          and re.fullmatch(r"[0-9a-f]{7}", rop["overload"])):
                _fail(w, "overload is the seven-hex-digit suffix of the API names that call it")
            op = Operation(iface, rop["name"], rop["ret"], rop.get("overload"), bool(rop.get("variadic", False)))
            key = (op.name, op.overload)
            if key in seen:
                _fail(w, f"{op.name} declared twice without distinct overload suffixes")
            seen.add(key)
            op._inline = rop.get("args")
            iface.ops.append(op)
        for i, rst in enumerate(raw.get("statics", [])):
            w = f"{iface.file} statics[{i}]"
            _fields(w, rst, ["name", "ret", "args", "export"], ["name", "ret", "args"])
            st = Operation(iface, rst["name"], rst["ret"], None, False)
            st._inline = rst["args"]
            st.export = bool(rst.get("export", False))
            iface.statics.append(st)
        names = [op.name for op in iface.operations()]
        for op in iface.operations():
            op.overloaded = names.count(op.name) > 1
            if not op.overloaded and op.overload:
                _fail(iface.file, f"{op.name} is not overloaded: no overload suffix")
            if op.overloaded:
                idx = [j for j, o in enumerate(iface.ops) if not o.is_dtor and o.name == op.name]
                if idx != list(range(idx[0], idx[0] + len(idx))):
                    _fail(iface.file, f"overloads of {op.name} must stand next to each other")
        dtors = sum(1 for op in iface.ops if op.is_dtor)
        if dtors > 1:
            _fail(iface.file, "more than one destructor")
    for iface in interfaces.values():
        # a cycle in the bases would loop forever below
        seen, cur = set(), iface
        while cur:
            if cur.name in seen:
                _fail(iface.file, "cyclic base")
            seen.add(cur.name)
            cur = cur.base
    return interfaces


# ---------------------------------------------------------------------------
# API rows

class Arg:
    def __init__(self, raw, where, interfaces):
        self.where = where
        self.name = raw.get("name", raw.get("key"))
        self.key = raw.get("key")
        self.ctype = raw["type"]
        self.parsed = parse_ctype(self.ctype, interfaces, where)
        self.default = raw.get("default")
        self.optional = "default" in raw
        self.bool_ok = bool(raw.get("bool_ok", False))
        self.any_kind = bool(raw.get("any_kind", False))
        self.twin = raw.get("twin")
        self.size = raw.get("size")
        self.out = raw.get("out")
        self.start = raw.get("start")
        self.format_arg = bool(raw.get("format_arg", False))
        self.passes = raw.get("pass")
        self.note = raw.get("note")
        self.hook = bool(raw.get("hook", False))
        self.record = self.parsed.base if self.parsed.category == "record" else None
        self.by = self.parsed.by
        self.value = self._value()
        self.kind = raw.get("kind") or self._kind()
        if not self.name:
            _fail(where, "an argument needs a name or a key")
        if raw.get("kind") and raw["kind"] != self._kind():
            if not (raw["kind"] == "array" and self.parsed.by in ("pointer", "value")):
                _fail(where, f"kind {raw['kind']} does not fit C type {self.ctype}")

    def _value(self):
        p = self.parsed
        if p.category == "scalar":
            return SCALARS[p.base][1]
        return {"text": "text", "buffer": "buffer", "address": "address", "record": "record",
                "string_holder": "string_holder", "vector3": "vector3", "interface": "address",
                "refptr": "address", "interface_id": "int"}.get(p.category, p.category)

    def _kind(self):
        p = self.parsed
        if p.category == "scalar":
            return SCALARS[p.base][0]
        return {"text": "string", "record": "object", "vector3": "array"}.get(p.category, "number")

    @property
    def is_input(self):
        return self.key is not None

    @property
    def is_output(self):
        return self.out is not None


class Api:
    def __init__(self, raw, cls, where, interfaces):
        self.where = where
        self.name = raw["name"]
        self.cls = cls
        self.form = raw["form"]
        self.op_name = raw.get("op")
        self.overload = raw.get("overload")
        self.interface_name = raw.get("interface")
        self.method = raw.get("method")
        # {"class": wrapper class, "key": routing key}: the object this row makes.
        self.creates = raw.get("creates")
        self.unsupported = bool(raw.get("unsupported", False)) or self.form == "unsupported"
        self.args = [Arg(a, f"{where} args[{i}]", interfaces) for i, a in enumerate(raw.get("args", []))]
        self.keys = [Arg(a, f"{where} keys[{i}]", interfaces) for i, a in enumerate(raw.get("keys", []))]
        self.result = raw.get("result", "int")
        self.writes = raw.get("writes", [])
        self.note = raw.get("note")
        self.inject = raw.get("inject")
        self.mask = raw.get("mask", [])
        self.route = raw.get("route")
        self.hooks = set(raw.get("hooks", []))
        self.result_twin = raw.get("result_twin")
        self.unlocked = bool(raw.get("unlocked", False))
        self.op = None
        self.interface = None

    @property
    def middle(self):
        """The method part of the API name (between the prefix and the suffix)."""
        rest = self.name.split("_", 1)[1]
        m = re.fullmatch(r"(\w+?)_([0-9a-f]{7})", rest)
        return m.group(1) if m else rest

    @property
    def suffix(self):
        m = re.search(r"_([0-9a-f]{7})$", self.name)
        return m.group(1) if m else None

    @property
    def inputs(self):
        return [a for a in self.args if a.is_input]

    @property
    def outputs(self):
        return [a for a in self.args if a.is_output]

    def __repr__(self):
        return f"Api({self.name})"


class PureSlot:
    def __init__(self, method, api):
        self.method = method
        self.api = api


class WrapperClass:
    def __init__(self, raw, where, interfaces):
        self.where = where
        self.name = raw["name"]
        self.manager = bool(raw.get("manager", False))
        self.hand_class = raw.get("hand_class")
        self.holding = raw.get("holding")
        self.registration = raw.get("registration", "file")
        self.build = bool(raw.get("build", False))
        self.bridges = [tuple(b) for b in raw.get("bridges", [])]
        self.counts = {}
        self.pure_methods = raw.get("pure", [])
        self.interface = None
        if not self.manager:
            if raw.get("interface") not in interfaces:
                _fail(where, f"unknown interface {raw.get('interface')}")
            self.interface = interfaces[raw["interface"]]
            if self.holding not in ("engine", "plain", "counted"):
                _fail(where, "holding is engine, plain or counted")
            if not self.hand_class:
                _fail(where, "a generated class names its hand_class")
        if self.registration not in ("file", "interface"):
            _fail(where, "registration is file or interface")
        self.rows = []
        self.apis = []
        self.generated = []
        self.pure = []
        self.hand = []

    def by_name(self, name):
        for api in self.rows:
            if api.name == name:
                return api
        return None


CLASS_FIELDS = ["name", "hand_class", "interface", "holding", "registration", "pure", "manager", "build",
                "bridges"]
ROW_FIELDS = ["name", "form", "op", "overload", "interface", "method", "unsupported", "args", "keys",
              "result", "writes", "note", "inject", "mask", "route", "hooks", "result_twin", "creates",
              "unlocked"]
LOOSE_FIELDS = ["name", "form", "inject", "mask", "route", "note"]
ARG_FIELDS = ["name", "key", "type", "kind", "default", "bool_ok", "any_kind", "twin", "size", "out",
              "start", "format_arg", "pass", "note", "hook"]
FORMS = ["generated", "unsupported", "pure", "hand"]
ROUTES = ["MediaPlayer", "MediaRecorder"]
HOOKS = ["before", "after"]


def _check_row_facts(api):
    """The facts the API engine's tables hold: injector, maskers, routing."""
    w = api.where
    if api.inject is not None and not (isinstance(api.inject, str) and re.fullmatch(r"inject[A-Z]\w*", api.inject)):
        _fail(w, "inject names an injector function (inject...)")
    if not isinstance(api.mask, list) or not all(isinstance(m, str) and re.fullmatch(r"mask[A-Z]\w*", m)
                                                 for m in api.mask):
        _fail(w, "mask lists masker functions (mask...)")
    if len(set(api.mask)) != len(api.mask):
        _fail(w, "a masker is listed twice")
    if api.route is not None:
        if api.route not in ROUTES:
            _fail(w, f"route is one of {', '.join(ROUTES)}")
        if api.name.split("_", 1)[0] == api.route:
            _fail(w, "a route repeats the name's own prefix")


def _check_arg(arg, api):
    w = arg.where
    p = arg.parsed
    if p.category == "void":
        _fail(w, "an argument cannot be void")
    if arg.optional:
        d = arg.default
        if d is not None:
            if arg.kind == "number" and (isinstance(d, bool) or not isinstance(d, (int, float))):
                _fail(w, f"default {d!r} is not a number")
            if arg.kind == "boolean" and not isinstance(d, bool):
                _fail(w, f"default {d!r} is not a boolean")
            if arg.kind == "string" and not isinstance(d, str):
                _fail(w, f"default {d!r} is not a string")
            if arg.kind == "object" and not isinstance(d, dict):
                _fail(w, f"default {d!r} is not an object")
        elif arg.kind not in ("string", "number", "object"):
            _fail(w, "only texts, addresses and records default to null")
        if arg.key is None:
            _fail(w, "an optional argument is read from a key")
    if arg.bool_ok and (arg.kind != "number" or arg.value not in ("int", "uint32", "enum")):
        _fail(w, "bool_ok is for integer parameters")
    if arg.any_kind and arg.kind not in ("object", "string") and arg.value != "address":
        _fail(w, "any_kind is for records, texts and addresses")
    if arg.any_kind and arg.kind != "object" and not arg.optional:
        _fail(w, "a text or address of any kind is optional")
    if arg.twin and arg.value not in ("size", "uint64"):
        _fail(w, "a twin is for 64-bit sizes")
    if arg.twin and api.form == "generated" and (arg.value != "size" or arg.optional):
        _fail(w, "a generated row reads a twin for a required size_t")
    if arg.format_arg and arg.kind != "string":
        _fail(w, "format_arg is for texts")
    if p.category == "buffer" and arg.out and api.form == "generated" and not arg.size:
        _fail(w, "a character buffer gives its size")
    if arg.out is not None:
        if p.by not in ("pointer", "ref") and p.category not in ("string_holder",):
            _fail(w, f"out-parameter {arg.name} must be a pointer or reference")
    if arg.start is not None and not arg.out and arg.kind != "object":
        _fail(w, "start values are for records and out-parameters")
    if arg.start is not None and arg.kind == "object" and not isinstance(arg.start, dict):
        _fail(w, "the start of a record is an object of member values")
    if api.form == "generated":
        if arg.passes is not None:
            if arg.key is not None or arg.out is not None:
                _fail(w, "an argument is read, written or passed")
            if not generated_pass(arg):
                _fail(w, "a generated row passes null (pointers, texts) or a whole number (integers)")
        elif arg.key is None and arg.out is None:
            _fail(w, "argument neither read nor written")
        if arg.key is not None and arg.out is not None and arg.kind != "object":
            _fail(w, "generated in/out arguments are records")
    elif arg.key is None and arg.out is None and arg.passes is None:
        _fail(w, "say what a hand-written row passes (pass)")


def generated_pass(arg):
    """What a generated row passes for an argument it neither reads nor writes,
    as C++ text, or None when the generated recipe cannot pass it."""
    value = arg.passes
    if value == "null" and arg.parsed.category in ("address", "interface", "text"):
        return "nullptr"
    if isinstance(value, str) and re.fullmatch(r"-?[0-9]+", value) and arg.value in ("int", "enum", "uint32"):
        return value
    return None


def _load_apis(raw_section, interfaces):
    if "classes" not in raw_section:
        if raw_section:
            _fail("sdk/apis", "classes.json is missing")
        return [], []
    where = "sdk/apis/classes.json"
    _fields(where, raw_section["classes"], ["classes"], ["classes"])
    classes = []
    by_name = {}
    loose = []
    for i, rc in enumerate(raw_section["classes"]["classes"]):
        w = f"{where} classes[{i}]"
        _fields(w, rc, CLASS_FIELDS, ["name"])
        cls = WrapperClass(rc, w, interfaces)
        if cls.name in by_name:
            _fail(w, f"class {cls.name} listed twice")
        by_name[cls.name] = cls
        classes.append(cls)
    for file, raw in raw_section.items():
        if file == "classes":
            continue
        fw = f"sdk/apis/{file}.json"
        _fields(fw, raw, ["class", "apis"], ["class", "apis"])
        if raw["class"] is None:
            for i, rr in enumerate(raw["apis"]):
                w = f"{fw} {rr.get('name', f'apis[{i}]')}"
                _fields(w, rr, LOOSE_FIELDS, ["name", "form"])
                if rr["form"] != "none":
                    _fail(w, "a row that no class registers has the form none")
                api = Api(rr, None, w, interfaces)
                _check_row_facts(api)
                loose.append(api)
            continue
        if raw["class"] not in by_name:
            _fail(fw, f"unknown class {raw['class']}")
        cls = by_name[raw["class"]]
        for i, rr in enumerate(raw["apis"]):
            w = f"{fw} {rr.get('name', f'apis[{i}]')}"
            _fields(w, rr, ROW_FIELDS, ["name", "form"])
            for j, ra in enumerate(rr.get("args", []) + rr.get("keys", [])):
                _fields(f"{w} argument {j}", ra, ARG_FIELDS, ["type"])
            if rr["form"] not in FORMS:
                _fail(w, f"form is one of {', '.join(FORMS)}")
            api = Api(rr, cls, w, interfaces)
            if not re.fullmatch(r"[A-Z]\w*_\w+", api.name):
                _fail(w, "malformed API name")
            if api.result not in RESULT_KINDS:
                _fail(w, f"result is one of {', '.join(sorted(RESULT_KINDS))}")
            if cls.by_name(api.name):
                _fail(w, f"{api.name} registered twice in {cls.name}")
            _check_row_facts(api)
            if not isinstance(rr.get("hooks", []), list) or not api.hooks <= set(HOOKS):
                _fail(w, f"hooks lists some of {', '.join(HOOKS)}")
            if (api.hooks or any(a.hook for a in api.args)) and api.form != "generated":
                _fail(w, "only a generated row has hooks")
            cls.rows.append(api)
    return classes, loose


def _resolve(classes, interfaces):
    for cls in classes:
        for api in cls.rows:
            w = api.where
            if cls.manager and api.form != "hand":
                _fail(w, "a manager registers hand-written rows only")
            iface = interfaces.get(api.interface_name) if api.interface_name else cls.interface
            if api.interface_name and api.interface_name not in interfaces:
                _fail(w, f"unknown interface {api.interface_name}")
            api.interface = iface
            if api.op_name is not None:
                if iface is None:
                    _fail(w, "no interface to find the operation in")
                if api.overload is not None and not (isinstance(api.overload, str)
                                                     and re.fullmatch(r"[0-9a-f]{7}", api.overload)):
                    _fail(w, "overload is the seven-hex-digit suffix of the overload called")
                ident = api.overload if api.overload is not None else api.suffix
                op = iface.find_in_chain(api.op_name, ident)
                if op is None:
                    _fail(w, f"{iface.name} has no operation {api.op_name}"
                             + (f" (overload {ident})" if ident else ""))
                api.op = op
            if api.result_twin is not None and api.form != "generated":
                _fail(w, "only a generated row names a result twin")
            if api.form == "unsupported":
                if api.op or api.args or api.keys:
                    _fail(w, "an unsupported row calls nothing and reads nothing")
            if api.form == "generated" and api.op is None:
                _fail(w, "a generated row calls an operation")
            if api.unsupported and api.form != "unsupported" and (api.op or api.args):
                _fail(w, "a row that answers -4 calls nothing")
            for arg in api.args + api.keys:
                _check_arg(arg, api)
                if arg.hook and arg.key is None:
                    _fail(arg.where, "a read hook reads a key")
            if api.form == "generated":
                # A read hook decides on its key itself, and a value of any
                # kind is never refused, so their places are free.
                keyed = [a for a in api.args if a.key is not None and not a.hook and not a.any_kind]
                seen_optional = False
                for a in keyed:
                    if a.optional:
                        seen_optional = True
                    elif seen_optional:
                        _fail(w, f"required {a.key} after an optional key")
                expected = RET_RESULT.get(api.op.ret)
                if expected != api.result:
                    _fail(w, f"result {api.result} does not fit {api.op.ret}")
                if api.result_twin is not None and (not isinstance(api.result_twin, str)
                                                    or api.result not in ("int64", "uint64")):
                    _fail(w, "a result twin is the text key of a 64-bit result")
                if api.op.variadic and not any(a.format_arg for a in api.args):
                    _fail(w, "a variadic operation is called with a fixed format")
            keys = [a.key for a in api.args + api.keys if a.key]
            dup = {k for k in keys if keys.count(k) > 1}
            if dup:
                _fail(w, f"key(s) read twice: {', '.join(sorted(dup))}")
    # the operations' parameter lists: stated in the interface file, or taken
    # from the one row that defines it: a row calling it and named after it
    defining = {}
    for cls in classes:
        for api in cls.rows:
            if api.op is not None and api.middle == api.op.name:
                defining.setdefault(api.op, []).append(api)
    for iface in interfaces.values():
        for st in iface.statics:
            for j, ra in enumerate(st._inline):
                _fields(f"{iface.file} {st.name} args[{j}]", ra, ["name", "type"], ["name", "type"])
                parse_ctype(ra["type"], interfaces, f"{iface.file} {st.name}")
            st.params = [Param(ra["name"], ra["type"]) for ra in st._inline]
        for op in iface.operations():
            w = f"{iface.file} {op.name}"
            parse_ctype(op.ret, interfaces, w)
            rows = defining.get(op, [])
            if op._inline is None:
                if not rows:
                    _fail(w, f"{op!r}{_overload_tag(op)} has no args and no row named after it calls it")
                if len(rows) > 1:
                    _fail(w, f"{op!r}{_overload_tag(op)} is defined by more than one row: "
                             + ", ".join(a.name for a in rows))
                op.api = rows[0]
                op.params = [Param(a.name, a.ctype) for a in op.api.args]
            else:
                if rows:
                    _fail(w, f"{op!r}{_overload_tag(op)} states args, and row {rows[0].name} defines it too")
                params = []
                for j, ra in enumerate(op._inline):
                    _fields(f"{w} args[{j}]", ra, ["name", "type"], ["name", "type"])
                    parse_ctype(ra["type"], interfaces, f"{w} args[{j}]")
                    params.append(Param(ra["name"], ra["type"]))
                op.params = params
            names = [p.name for p in op.params]
            if len(set(names)) != len(names):
                _fail(w, "parameter names repeat")
        for op in iface.operations():
            same = [o for o in iface.operations() if o.name == op.name and o is not op]
            for other in same:
                if [p.ctype for p in other.params] == [p.ctype for p in op.params]:
                    _fail(iface.file, f"overloads of {op.name} have the same parameter types")
    # every row whose operation's parameters come from elsewhere must agree with them
    for cls in classes:
        for api in cls.rows:
            if api.op and api.op.api is not api:
                mine = [a.ctype for a in api.args]
                theirs = [p.ctype for p in api.op.params]
                if mine != theirs:
                    _fail(api.where, f"arguments {mine} differ from {api.op!r} {theirs}")


def _overload_tag(op):
    return f" (overload {op.overload or 'without suffix'})" if op.overloaded else ""


def _method_names(cls):
    scope = [a for a in cls.rows if a.form != "hand"]
    counts = {}
    for a in scope:
        counts[a.middle] = counts.get(a.middle, 0) + 1
    for a in cls.rows:
        if a.method:
            continue
        if a.form != "hand" and counts[a.middle] > 1 and a.suffix:
            a.method = f"{a.middle}_{a.suffix}"
        else:
            a.method = a.middle
    methods = [a.method for a in scope]
    dup = {m for m in methods if methods.count(m) > 1}
    if dup:
        _fail(cls.where, f"method names repeat: {', '.join(sorted(dup))}")


def _order(cls):
    gen = [a for a in cls.rows if a.form in ("generated", "unsupported")]
    if cls.registration == "interface":
        slots = cls.interface.slots()
        position = {}
        last = 0.0
        for i, a in enumerate(gen):
            if a.op is not None:
                last = float(slots.index(a.op))
            else:
                # rows that call nothing follow the row before them in their table
                last += 1e-3
            position[a.name] = (last, i)
        gen.sort(key=lambda a: position[a.name])
    cls.generated = gen
    cls.hand = [a for a in cls.rows if a.form == "hand"]
    cls.apis = gen + [a for a in cls.rows if a.form in ("pure", "hand")]


def _check_class(cls):
    w = cls.where
    counts = {f: sum(1 for a in cls.rows if a.form == f) for f in FORMS}
    counts["generated"] += counts["unsupported"]
    cls.counts = counts
    if cls.manager and (cls.build or cls.bridges):
        _fail(w, "a manager is hand-written: nothing to build")
    if cls.bridges and not cls.build:
        _fail(w, "bridges belong to a class the library builds")
    for b in cls.bridges:
        if len(b) != 2 or not all(isinstance(x, str) for x in b):
            _fail(w, "a bridge is [member, bridge class]")
    pure_rows = {a.method: a for a in cls.rows if a.form == "pure"}
    if cls.manager:
        if cls.pure_methods or pure_rows:
            _fail(w, "a manager has no pure operations")
        return
    if len(set(cls.pure_methods)) != len(cls.pure_methods):
        _fail(w, "a pure operation is listed twice")
    # The listed operations first, in the listed order, then the pure rows
    # that the list leaves out, in file order: a pure row needs no listing.
    listed = set(cls.pure_methods)
    slots = list(cls.pure_methods) + [m for m in pure_rows if m not in listed]
    for m in slots:
        api = pure_rows.get(m)
        if api is None and cls.interface.find_in_chain(m) is None:
            _fail(w, f"pure operation {m} is neither a row nor an operation of {cls.interface.name}")
        cls.pure.append(PureSlot(m, api))


class ApiModel:
    def __init__(self, interfaces, classes):
        self.interfaces = interfaces
        self.classes = classes
        ids = []
        for iface in interfaces.values():
            for enum in iface.enums:
                if enum.get("name") == "InterfaceId":
                    ids = [tuple(v) for v in enum["values"]]
        self.interface_ids = sorted(ids, key=lambda v: v[1])

    def apis(self, name):
        return [a for cls in self.classes for a in cls.rows if a.name == name]

    def named_rows(self):
        out = {}
        for api in [a for cls in self.classes for a in cls.rows] + self.loose:
            if api.inject is None and not api.mask and api.route is None:
                continue
            if api.name in out:
                _fail(api.where, f"the facts of {api.name} are stated on {out[api.name].where} already")
            out[api.name] = api
        return out

    def api(self, name, cls_name):
        for cls in self.classes:
            if cls.name == cls_name:
                return cls.by_name(name)
        return None

    def generated_interfaces(self):
        """Interfaces the call-interface header declares, bases before users."""
        out = []

        def visit(iface):
            if iface in out:
                return
            if iface.base:
                visit(iface.base)
            out.append(iface)
        for name in sorted(self.interfaces):
            visit(self.interfaces[name])
        return [i for i in out if not i.hand]


def _check_interfaces(interfaces):
    for iface in interfaces.values():
        if iface.expected_slots is not None and iface.slot_count() != iface.expected_slots:
            _fail(iface.file, f"{iface.expected_slots} operations stated, {iface.slot_count()} declared")
        if iface.hand and iface.ops and any(not o.is_dtor and o._inline is None for o in iface.ops):
            _fail(iface.file, "a hand-declared interface lists its parameters itself")
        ids = [i.interface_id for i in interfaces.values() if i.interface_id is not None]
        if len(set(ids)) != len(ids):
            _fail("sdk/interfaces", "an interface id is used twice")
    for iface in interfaces.values():
        for enum in iface.enums:
            _fields(f"{iface.file} enums", enum, ["name", "values"], ["name", "values"])
        if iface.interface_id is not None:
            named = {v[1]: v[0] for e in _all_enums(interfaces) for v in e["values"]}
            if iface.interface_id not in named:
                _fail(iface.file, f"interface id {iface.interface_id} has no InterfaceId enumerator")


def _all_enums(interfaces):
    return [e for i in interfaces.values() for e in i.enums if e.get("name") == "InterfaceId"]


def _record_index(desc):
    """{record name: (namespace, {member name: member})} from sdk/records, when present."""
    index = {}
    for raw in desc.get("records", {}).values():
        if not isinstance(raw, dict):
            continue
        ns = raw.get("namespace", "velmo::rtc")
        for rec in raw.get("records", []):
            if isinstance(rec, dict) and "name" in rec:
                index[rec["name"]] = (rec.get("namespace", ns), {m.get("name"): m for m in rec.get("members", [])
                                                               if isinstance(m, dict)})
    return index


def _check_records(classes, interfaces, records):
    """Returns the records named here that sdk/records does not describe (yet);
    members named in start values of described records must exist."""
    missing = set()
    if not records:
        return missing

    def check_type(ctype, where):
        p = parse_ctype(ctype, interfaces, where)
        if p.category == "record" and p.base not in records:
            missing.add(p.base)
        return p
    for cls in classes:
        for api in cls.rows:
            for arg in api.args + api.keys:
                p = check_type(arg.ctype, arg.where)
                if p.category == "record" and isinstance(arg.start, dict) and p.base in records:
                    members = records[p.base][1]
                    for m in arg.start:
                        if m not in members:
                            _fail(arg.where, f"{p.base} has no member {m}")
    for iface in interfaces.values():
        for op in iface.operations():
            check_type(op.ret, f"{iface.file} {op.name}")
            for prm in op.params:
                check_type(prm.ctype, f"{iface.file} {op.name}")
    return missing


def build(desc):
    """Validates sdk/interfaces and sdk/apis of `desc` and returns the ApiModel."""
    interfaces = _load_interfaces(desc.get("interfaces", {}))
    classes, loose = _load_apis(desc.get("apis", {}), interfaces)
    _resolve(classes, interfaces)
    for cls in classes:
        _method_names(cls)
        _order(cls)
        _check_class(cls)
    _check_interfaces(interfaces)
    records = _record_index(desc)
    missing = _check_records(classes, interfaces, records)
    model = ApiModel(interfaces, classes)
    model.loose = loose
    model.named_rows()
    model.records = records
    model.missing_records = sorted(missing)
    return model


def fake_default(op):
    """The value the fake SDK answers when its description lists nothing else, as C++ text
    (None for void): 0, false, a null pointer or an empty counted reference."""
    ret = op.ret
    if ret == "void":
        return None
    if ret == "bool":
        return "false"
    if ret.startswith("RefPtr<"):
        return ret + "()"
    if ret.endswith("*"):
        return "nullptr"
    return "0"
