"""The event side of the SDK description: event interfaces, bridges, triggers.

Loads and checks sdk/events/*.json (format: sdk/events/README.md) and returns
plain objects for the emitters of the event interfaces, the event bridges, the
event triggers and the fake SDK.

    from sdkgen import model_events
    model = model_events.build(desc)        # desc = load.load(sdk_dir)

Every problem found raises SystemExit with the file and the place named, so a
bad row stops generation instead of producing wrong code.

Objects (all attributes are plain data; nothing here emits text except the
small C++ spelling helpers of Arg and Op):

EventModel
    interfaces        Interface objects, bases before derived ones, then by name
    interface(name)   one Interface by its C++ name
    bridges           Bridge objects, one per bridge (generated/hand or single)
    trigger_classes   TriggerClass objects in the order the trigger centre
                      tests their prefixes (the engine's plain class, then its
                      connection-aware fallback class, then the observers)
    events            {event name: Op} over every bridge event
    records           {record name: record dict} from sdk/records; its
                      .missing maps each record the events name but sdk/records
                      does not describe (yet) to the first place naming it

Interface
    name, namespace, base (Interface or None), event_prefix, file
    ops               own operations in declaration order (Op, dtor included)
    all_ops           the virtual operations of the interface in slot order:
                      the base chain's first, overrides replacing the base's op
    bridge            Bridge implementing this interface, or None
    triggers          TriggerClass firing this interface's callbacks, or None
    expect            totals the file states (dict, usually empty), already checked

Op
    interface         owning Interface
    is_dtor           True for the virtual destructor (no other field matters)
    name, ret, const, override
    args              [Arg]
    default_body      "pure", "empty" or ("returns", value)
    event             bridge event name or None
    bridge_body       "emit" | "default" | "hand" | "inherit"
    bridge_returns    value the generated body returns (None for void)
    skip_extra        True: appendExtraParams is not called
    payload           [PayloadKey]: the keys the event writes, in argument
                      order, followed by payload_extra
    payload_text      "empty" when the event carries zero bytes instead of an
                      object, else None
    buffers           [dict] raw buffers: ptr, length (C++-like expressions over
                      the arguments), optional note, unit ("bytes" or
                      "floats"), each (array argument), when ("json_array_off")
    reply             Reply or None
    async_            True: delivered from an asynchronous task in application
                      type 2
    note              free text for the hand-written body
    cpp_signature()   "const char* channel, uint32_t uid, int elapsed"
    cpp_types()       ["const char*", "uint32_t", "int"] (for member pointers)

Arg
    name (the JSON key), type (description C type), cpp (C++ spelling),
    record (record name or None), count (name of the count argument of an
    array), length (name of the length argument of a buffer), payload (kind),
    secret (a credential: logs show it masked, never in the clear)

PayloadKey
    key, kind, twin (key + "_str" for address/size kinds, else None),
    secret (the value must be masked wherever the payload is logged),
    source ("arg" or the member an extra key is taken from, e.g. player_id_)
    Payload kinds: unsigned, integer, boolean, string, object, array,
    address (number + "_str" twin of a pointer), size (number + "_str" twin of
    a 64-bit unsigned value), chart_list, music_list.

Reply
    type ("bool", "int", "int64"), default (a value, or ("inner", value) for
    "the inner observer's answer, value without one"), reads ([dict] of
    further reply keys)

Bridge
    interface         the Interface it implements (its most derived one)
    generated, hand   class names (hand None when there is no hand class)
    single            class name of a single-class bridge, else None
    members, ctor, extra_params, async_when_app_type_2: as in the file
    ops               the interface's all_ops without the destructor
    events            [Op] of ops that have an event, in slot order

TriggerClass
    name, interface, prefix, order, null_logs, fallback_of (class name)
    record_starts     {record: {member: value}} merged from the base chain
    entries           [TriggerEntry] in registration order

TriggerEntry
    event, op (Op or None for a trigger-only entry), special ("discard"),
    keys [TriggerKey]

TriggerKey
    key, kind, arg (Arg or None), record, flag (read only while
    ShouldReadBufferFromJson is set), length_of, count_of, reader,
    default (the value an absent key gives, by the general rules unless the
    row states one; None for records, buffers, arrays and collections),
    default_stated (True when the row gave it)
"""
import re

from sdkgen import common
import sys

TOP_FIELDS = {"name", "namespace", "base", "event_prefix", "bridge", "expect", "ops", "triggers"}
EXPECT_FIELDS = {"operations", "events", "hand", "skip_extra", "triggers"}
BRIDGE_FIELDS = {"generated", "hand", "single", "members", "ctor", "extra_params", "expect",
                 "async_when_app_type_2"}
OP_FIELDS = {"dtor", "name", "ret", "const", "override", "args", "default_body", "event",
             "foreign_prefix", "bridge_body", "bridge_returns", "skip_extra", "payload_extra",
             "payload_text", "buffers", "reply", "async", "note"}
ARG_FIELDS = {"name", "type", "count", "length", "payload", "secret", "note"}
BUFFER_FIELDS = {"ptr", "length", "note", "unit", "each", "when"}
REPLY_FIELDS = {"type", "default", "reads"}
TRIGGERS_FIELDS = {"class", "prefix", "order", "null_logs", "fallback_of", "record_starts", "entries"}
ENTRY_FIELDS = {"event", "op", "keys", "special"}
KEY_FIELDS = {"key", "kind", "record", "flag", "default", "length_of", "count_of", "reader"}

BRIDGE_BODIES = {"emit", "default", "hand", "inherit"}
PAYLOAD_KINDS = {"unsigned", "integer", "boolean", "string", "object", "array", "address", "size",
                 "chart_list", "music_list"}
READERS = {"getLocalVideoStats", "readDownlinkNetworkInfo", "pcm_frame"}
# Hand-written SDK classes that may travel by counted reference.
REFPTR_TARGETS = {"MusicChartCollection", "MusicCollection"}

SIGNED = {"int8_t", "int16_t", "int", "enum", "int64_t"}
UNSIGNED = {"uint8_t", "uint16_t", "uint32_t"}
WIDE_UNSIGNED = {"uint64_t", "size_t"}
BYTES = {"const uint8_t*", "unsigned char*", "const void*", "void*"}
SCALARS = SIGNED | UNSIGNED | WIDE_UNSIGNED | BYTES | {"bool", "float", "double", "const char*"}
RETURNS = {"void", "bool", "int", "uint32_t", "int64_t", "enum", "const char*"}

# Trigger key kinds and the C types they may fire.
KEY_KINDS = {
    "int": {"int", "int16_t"},
    "uint": {"uint32_t"},
    "uint16": {"uint16_t"},
    "int64": {"int64_t"},
    "uint64": {"uint64_t"},
    "size_t": {"size_t"},
    "enum": {"enum", "int"},
    "text": {"const char*"},
    "bool": {"bool"},
    "raw_buffer": BYTES,
    "record": None,
    "record_array": None,
    "int_array": None,
    "chart_collection": {"RefPtr<MusicChartCollection>"},
    "music_collection": {"RefPtr<MusicCollection>"},
}
# What an absent key gives when the row states nothing else.
KEY_DEFAULTS = {"int": 10, "uint": 10, "uint16": 10, "int64": 10, "uint64": 10, "size_t": 10,
                "enum": 0, "text": "10", "bool": True}

HEX_SUFFIX = re.compile(r"^[0-9a-f]{7}$")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


ModelError = common.DescriptionError


def _fail(where, msg):
    common.fail(f"sdk/events/{where}", msg)


def _check_fields(where, obj, allowed, required=()):
    common.check_fields(f"sdk/events/{where}", obj, allowed, required)


class Arg:
    def __init__(self, where, raw, records):
        _check_fields(where, raw, ARG_FIELDS, ("name", "type"))
        self.name = raw["name"]
        self.type = raw["type"]
        self.count = raw.get("count")
        self.length = raw.get("length")
        self.secret = raw.get("secret", False)
        self.note = raw.get("note")
        if self.secret and self.type != "const char*":
            _fail(where, f"argument '{self.name}': only texts are marked secret")
        if not IDENT.match(self.name):
            _fail(where, f"bad argument name '{self.name}'")
        self.record, self.record_form = _record_form(self.type)
        if self.type not in SCALARS and self.record is None and not self.type.startswith("RefPtr<"):
            _fail(where, f"argument '{self.name}': unknown C type '{self.type}'")
        if self.type.startswith("RefPtr<"):
            target = self.type[len("RefPtr<"):-1]
            if not self.type.endswith(">") or target not in REFPTR_TARGETS:
                _fail(where, f"argument '{self.name}': RefPtr of unknown class '{self.type}'")
        if self.record is not None:
            records.need(self.record, where)
        if self.count is not None and self.record_form not in ("const*", "*"):
            _fail(where, f"argument '{self.name}': 'count' needs a record pointer")
        if self.length is not None and self.type not in BYTES:
            _fail(where, f"argument '{self.name}': 'length' needs a byte pointer")
        self.payload = raw.get("payload") or self._derived_payload()
        if self.payload not in PAYLOAD_KINDS:
            _fail(where, f"argument '{self.name}': unknown payload kind '{self.payload}'")
        if self.type.startswith("RefPtr<") and "payload" not in raw:
            _fail(where, f"argument '{self.name}': a counted reference needs an explicit payload kind")

    def _derived_payload(self):
        t = self.type
        if t == "bool":
            return "boolean"
        if t in SIGNED:
            return "integer"
        if t in UNSIGNED:
            return "unsigned"
        if t in WIDE_UNSIGNED:
            return "size"
        if t == "const char*":
            return "string"
        if t in BYTES:
            return "address"
        if self.record is not None:
            return "array" if self.count is not None else "object"
        return None

    @property
    def cpp(self):
        """The argument's C++ type spelling (enumerations travel as int)."""
        return "int" if self.type == "enum" else self.type


def _record_form(ctype):
    m = re.match(r"^(const )?([A-Z][A-Za-z0-9_]*)(&|\*)$", ctype)
    if not m:
        return None, None
    return m.group(2), ("const" if m.group(1) else "") + m.group(3)


class PayloadKey:
    def __init__(self, key, kind, source="arg", note=None, secret=False):
        self.key = key
        self.secret = secret
        self.kind = kind
        self.twin = key + "_str" if kind in ("address", "size") else None
        self.source = source
        self.note = note


class Reply:
    def __init__(self, where, raw, ret):
        _check_fields(where, raw, REPLY_FIELDS, ("type", "default"))
        self.type = raw["type"]
        accepted = {"bool": {"bool"}, "int": {"int", "uint32_t", "enum"}, "int64": {"int64_t"}}
        if self.type not in accepted:
            _fail(where, f"unknown reply type '{self.type}'")
        if ret not in accepted[self.type]:
            _fail(where, f"reply type '{self.type}' does not fit the return type '{ret}'")
        d = raw["default"]
        if isinstance(d, dict):
            if set(d) != {"inner"}:
                _fail(where, "a reply default object must be {\"inner\": value}")
            self.default = ("inner", d["inner"])
        else:
            self.default = d
        self.reads = raw.get("reads", [])


class Op:
    def __init__(self, interface, where, raw, records):
        self.interface = interface
        _check_fields(where, raw, OP_FIELDS)
        self.is_dtor = raw.get("dtor", False)
        if self.is_dtor:
            if set(raw) != {"dtor"}:
                _fail(where, "a destructor entry holds only {\"dtor\": true}")
            self.name = "~" + interface.name
            self.args = []
            self.event = None
            return
        for r in ("name", "args", "default_body", "event", "bridge_body"):
            if r not in raw:
                _fail(where, f"missing field '{r}'")
        self.name = raw["name"]
        where = f"{where} ({self.name})"
        self.where = where
        self.ret = raw.get("ret", "void")
        self.const = raw.get("const", False)
        self.override = raw.get("override", False)
        if self.ret not in RETURNS and _record_form(self.ret + "&")[0] is None:
            _fail(where, f"unknown return type '{self.ret}'")
        if self.ret not in RETURNS:
            records.need(self.ret, where)
        self.args = [Arg(where, a, records) for a in raw["args"]]
        names = [a.name for a in self.args]
        if len(set(names)) != len(names):
            _fail(where, "argument names repeat")
        for a in self.args:
            for ref, label in ((a.count, "count"), (a.length, "length")):
                if ref is None:
                    continue
                other = next((b for b in self.args if b.name == ref), None)
                if other is None or other.type not in SIGNED | UNSIGNED | WIDE_UNSIGNED:
                    _fail(where, f"'{label}' of '{a.name}' must name an integer argument")
        body = raw["default_body"]
        if body in ("pure", "empty"):
            if body == "empty" and self.ret != "void":
                _fail(where, "an empty default body needs a void result")
            self.default_body = body
        elif isinstance(body, dict) and set(body) == {"returns"}:
            if self.ret == "void":
                _fail(where, "a void operation returns nothing")
            self.default_body = ("returns", body["returns"])
        else:
            _fail(where, f"bad default_body {body!r}")
        self.event = raw["event"]
        self.foreign_prefix = raw.get("foreign_prefix", False)
        self.bridge_body = raw["bridge_body"]
        if self.bridge_body not in BRIDGE_BODIES:
            _fail(where, f"unknown bridge_body '{self.bridge_body}'")
        if self.bridge_body == "emit" and self.event is None:
            _fail(where, "an emitting body needs an event")
        if self.bridge_body == "inherit" and self.default_body == "pure":
            _fail(where, "a pure operation cannot be inherited by the bridge")
        self.bridge_returns = raw.get("bridge_returns")
        if self.ret == "void" and "bridge_returns" in raw:
            _fail(where, "a void operation returns nothing")
        if self.ret != "void" and self.bridge_body in ("emit", "default", "hand") and "bridge_returns" not in raw:
            _fail(where, "the generated body of a non-void operation needs 'bridge_returns'")
        self.skip_extra = raw.get("skip_extra", False)
        self.payload_text = raw.get("payload_text")
        if self.payload_text not in (None, "empty"):
            _fail(where, "payload_text is \"empty\" or absent")
        self.buffers = raw.get("buffers", [])
        for i, b in enumerate(self.buffers):
            _check_fields(f"{where} buffer {i}", b, BUFFER_FIELDS, ("ptr", "length"))
        self.reply = Reply(where, raw["reply"], self.ret) if "reply" in raw else None
        self.async_ = raw.get("async", False)
        self.note = raw.get("note")
        if self.event is None:
            for f in ("skip_extra", "payload_extra", "payload_text", "buffers", "reply", "async"):
                if f in raw:
                    _fail(where, f"'{f}' needs an event")
        self.payload = [] if self.payload_text == "empty" else [PayloadKey(a.name, a.payload, secret=a.secret) for a in self.args]
        for x in raw.get("payload_extra", []):
            _check_fields(where, x, {"key", "kind", "from", "note"}, ("key", "kind", "from"))
            if x["kind"] not in PAYLOAD_KINDS:
                _fail(where, f"unknown payload kind '{x['kind']}'")
            self.payload.append(PayloadKey(x["key"], x["kind"], x["from"], x.get("note")))
        keys = [p.key for p in self.payload]
        if len(set(keys)) != len(keys):
            _fail(where, "payload keys repeat")

    def cpp_types(self):
        return [a.cpp for a in self.args]

    def cpp_signature(self):
        return ", ".join(f"{a.cpp} {a.name}" for a in self.args)

    def cpp_ret(self):
        return "int" if getattr(self, "ret", "void") == "enum" else getattr(self, "ret", "void")

    def __repr__(self):
        return f"<Op {self.interface.name}::{self.name}>"


class Interface:
    def __init__(self, file, raw, records):
        where = file + ".json"
        _check_fields(where, raw, TOP_FIELDS, sorted(TOP_FIELDS - {"expect"}))
        self.file = file
        self.name = raw["name"]
        if self.name != file:
            _fail(where, f"the interface '{self.name}' must live in {self.name}.json")
        self.namespace = raw["namespace"]
        if not re.match(r"^[a-z]+(::[a-z]+)*$", self.namespace):
            _fail(where, f"bad namespace '{self.namespace}'")
        self.base_name = raw["base"]
        self.base = None
        self.event_prefix = raw["event_prefix"]
        self.raw_bridge = raw["bridge"]
        self.raw_triggers = raw["triggers"]
        # Totals are computed; a file may still state some, which are checked.
        self.expect = raw.get("expect", {})
        _check_fields(where + " expect", self.expect, EXPECT_FIELDS)
        self.ops = [Op(self, f"{where} op {i}", o, records) for i, o in enumerate(raw["ops"])]
        if sum(o.is_dtor for o in self.ops) > 1:
            _fail(where, "more than one destructor")
        self.bridge = None
        self.triggers = None
        self.all_ops = None

    def chain(self):
        out, i = [], self
        while i is not None:
            out.append(i)
            i = i.base
        return list(reversed(out))

    def __repr__(self):
        return f"<Interface {self.name}>"


class Bridge:
    def __init__(self, interface, raw):
        where = interface.file + ".json bridge"
        _check_fields(where, raw, BRIDGE_FIELDS)
        self.interface = interface
        self.single = raw.get("single")
        self.generated = raw.get("generated")
        self.hand = raw.get("hand")
        if self.single:
            if self.generated or self.hand:
                _fail(where, "a single-class bridge names no generated or hand class")
        elif not self.generated:
            _fail(where, "a bridge names its generated class, or its single class")
        # Bridges carry the event prefix as their name: the connection-aware
        # engine interface is served by the plain interface's bridge names.
        stem = interface.event_prefix
        for cls, want in ((self.generated, stem + "Gen"), (self.hand, stem), (self.single, stem)):
            if cls is not None and cls != want:
                _fail(where, f"class '{cls}' should be named '{want}'")
        self.members = raw.get("members", [])
        self.ctor = raw.get("ctor", [])
        self.extra_params = raw.get("extra_params", [])
        self.async_when_app_type_2 = raw.get("async_when_app_type_2", False)
        self.expect = raw.get("expect")
        self.ops = [o for o in interface.all_ops if not o.is_dtor]
        self.events = [o for o in self.ops if o.event is not None]
        for o in self.ops:
            if o.bridge_body == "hand" and not self.hand:
                _fail(where, f"{o.name} is left to a hand-written class that this bridge does not have")
            if self.single and o.bridge_body != "emit":
                _fail(where, f"{o.name}: a single class emits every callback")
        if self.expect is not None:
            _check_fields(where + " expect", self.expect, {"events", "hand", "skip_extra"})
            _check_totals(where, self.expect, {
                "events": len(self.events),
                "hand": sum(o.bridge_body == "hand" for o in self.ops),
                "skip_extra": sum(o.skip_extra for o in self.events)})

    @property
    def built_class(self):
        """The class that wrappers build and register."""
        return self.single or self.hand or self.generated


class TriggerKey:
    def __init__(self, where, raw, arg, records):
        _check_fields(where, raw, KEY_FIELDS, ("key", "kind"))
        self.key = raw["key"]
        self.kind = raw["kind"]
        self.arg = arg
        self.record = raw.get("record")
        self.flag = raw.get("flag", False)
        self.length_of = raw.get("length_of")
        self.count_of = raw.get("count_of")
        self.reader = raw.get("reader")
        where = f"{where} key '{self.key}'"
        if self.kind not in KEY_KINDS:
            _fail(where, f"unknown kind '{self.kind}'")
        if self.flag and self.kind not in ("record", "record_array"):
            _fail(where, "only records and record arrays depend on the buffer flag")
        if (self.record is not None) != (self.kind in ("record", "record_array")):
            _fail(where, "'record' names the record of a record or record-array key, and only then")
        if self.record is not None:
            records.need(self.record, where)
        if self.reader is not None and self.reader not in READERS:
            _fail(where, f"unknown reader '{self.reader}'")
        if "default" in raw:
            if self.kind not in KEY_DEFAULTS:
                _fail(where, "only scalar keys state a default")
            self.default = raw["default"]
            self.default_stated = True
        else:
            self.default = KEY_DEFAULTS.get(self.kind)
            self.default_stated = False
        if arg is not None:
            allowed = KEY_KINDS[self.kind]
            if allowed is not None and arg.type not in allowed:
                _fail(where, f"kind '{self.kind}' cannot fire the argument type '{arg.type}'")
            if self.kind == "record" and (arg.record != self.record or arg.count is not None):
                _fail(where, f"the argument is '{arg.type}', not one {self.record}")
            if self.kind == "record_array" and (arg.record != self.record or arg.count is None):
                _fail(where, f"the argument is '{arg.type}', not an array of {self.record}")
            if self.kind == "int_array":
                _fail(where, "int arrays only occur in trigger-only entries")


class TriggerEntry:
    def __init__(self, where, raw, op, records):
        _check_fields(where, raw, ENTRY_FIELDS, ("event", "op", "keys"))
        self.event = raw["event"]
        self.op = op
        self.special = raw.get("special")
        if (op is None) != (self.special == "discard"):
            _fail(where, "an entry fires an operation, or is the special \"discard\" entry")
        where = f"{where} ({self.event})"
        if op is not None:
            names = [k["key"] for k in raw["keys"]]
            if names != [a.name for a in op.args]:
                _fail(where, f"keys {names} differ from the arguments of {op.name} {[a.name for a in op.args]}")
            self.keys = [TriggerKey(where, k, a, records) for k, a in zip(raw["keys"], op.args)]
        else:
            self.keys = [TriggerKey(where, k, None, records) for k in raw["keys"]]
        by_key = {k.key: k for k in self.keys}
        for k in self.keys:
            if k.length_of is not None and getattr(by_key.get(k.length_of), "kind", None) != "raw_buffer":
                _fail(where, f"'{k.key}' is the length of '{k.length_of}', which is no raw buffer")
            if k.count_of is not None and getattr(by_key.get(k.count_of), "kind", None) != "record_array":
                _fail(where, f"'{k.key}' is the count of '{k.count_of}', which is no record array")
        for k in self.keys:
            if k.kind == "raw_buffer" and not any(x.length_of == k.key for x in self.keys):
                _fail(where, f"raw buffer '{k.key}' has no length key")


class TriggerClass:
    def __init__(self, interface, raw, records):
        where = interface.file + ".json triggers"
        _check_fields(where, raw, TRIGGERS_FIELDS, ("class", "prefix", "order", "null_logs", "entries"))
        self.interface = interface
        self.name = raw["class"]
        if self.name != "Trigger" + interface.name + "Event":
            _fail(where, f"class '{self.name}' should be named 'Trigger{interface.name}Event'")
        self.prefix = raw["prefix"]
        if self.prefix != interface.event_prefix + "_":
            _fail(where, f"prefix '{self.prefix}' differs from the event prefix")
        self.order = raw["order"]
        self.null_logs = raw["null_logs"]
        self.fallback_of = raw.get("fallback_of")
        starts = {}
        for i in interface.chain():
            if i.raw_triggers:
                starts.update(i.raw_triggers.get("record_starts", {}))
        self.record_starts = starts
        for rec in starts:
            records.need(rec, where)
        self.entries = []
        seen = set()
        for i, e in enumerate(raw["entries"]):
            ew = f"{where} entry {i}"
            if not isinstance(e, dict) or "event" not in e:
                _fail(ew, "an entry needs an event")
            if e["event"] in seen:
                _fail(ew, f"event '{e['event']}' is registered twice")
            seen.add(e["event"])
            if not e["event"].startswith(self.prefix):
                _fail(ew, f"event '{e['event']}' does not start with '{self.prefix}'")
            op = _resolve_trigger_op(ew, interface, e)
            self.entries.append(TriggerEntry(ew, e, op, records))
        for entry in self.entries:
            for k in entry.keys:
                if k.kind in ("record", "record_array") and k.reader is None and k.record not in starts:
                    _fail(where, f"{entry.event}: record '{k.record}' has no record_starts entry")


def _resolve_trigger_op(where, interface, e):
    if e.get("op") is None:
        return None
    chain_ops = interface.all_ops
    by_event = [o for o in chain_ops if not o.is_dtor and o.event == e["event"]]
    if by_event:
        op = by_event[0]
    else:
        named = [o for o in chain_ops if not o.is_dtor and o.name == e["op"]]
        if len(named) != 1:
            _fail(where, f"operation '{e['op']}' is {'ambiguous' if named else 'unknown'}")
        op = named[0]
        if op.event is not None:
            _fail(where, f"{op.name} emits '{op.event}', so its trigger uses that name")
        if e["event"] != interface.event_prefix + "_" + op.name:
            _fail(where, f"a trigger of a silent operation is named '{interface.event_prefix}_{op.name}'")
    if op.name != e["op"]:
        _fail(where, f"event '{e['event']}' belongs to {op.name}, not {e['op']}")
    return op


def _check_totals(where, expect, actual):
    for key, want in expect.items():
        if actual.get(key) != want:
            _fail(where, f"stated total {key} = {want}, described {actual.get(key)}")


def _same_signature(a, b):
    return a.name == b.name and a.cpp_types() == b.cpp_types() and a.const == b.const


def _link(interfaces):
    by_name = {i.name: i for i in interfaces}
    for i in interfaces:
        if i.base_name is not None:
            if i.base_name not in by_name:
                _fail(i.file + ".json", f"unknown base '{i.base_name}'")
            i.base = by_name[i.base_name]
    ordered, state = [], {}

    def visit(i):
        if state.get(i.name) == 1:
            _fail(i.file + ".json", "bases form a cycle")
        if state.get(i.name) == 2:
            return
        state[i.name] = 1
        if i.base:
            visit(i.base)
        state[i.name] = 2
        ordered.append(i)

    for i in sorted(interfaces, key=lambda x: x.name):
        visit(i)
    for i in ordered:
        slots = list(i.base.all_ops) if i.base else []
        for op in i.ops:
            if op.is_dtor:
                if any(o.is_dtor for o in slots):
                    _fail(i.file + ".json", "a derived interface inherits the destructor's place")
                slots.append(op)
                continue
            same = [n for n, o in enumerate(slots) if not o.is_dtor and _same_signature(o, op)]
            if op.override:
                if not same:
                    _fail(op.where, "overrides nothing in its bases")
                slots[same[0]] = op
            else:
                if same:
                    _fail(op.where, "repeats an inherited operation; mark it \"override\"")
                slots.append(op)
        own = [o for o in slots if not o.is_dtor]
        sigs = [(o.name, tuple(o.cpp_types()), o.const) for o in own]
        if len(set(sigs)) != len(sigs):
            _fail(i.file + ".json", "two operations share one signature")
        i.all_ops = slots
    return ordered


def _check_events(i):
    where = i.file + ".json"
    for op in i.ops:
        if op.is_dtor or op.event is None:
            continue
        ev = op.event
        if op.foreign_prefix:
            prefix = ev.split("_", 1)[0]
            if prefix == i.event_prefix:
                _fail(op.where, "foreign_prefix is set but the prefix is the interface's own")
        else:
            prefix = i.event_prefix
            if not ev.startswith(prefix + "_"):
                _fail(op.where, f"event '{ev}' does not start with '{prefix}_'")
        rest = ev[len(prefix) + 1:]
        if rest != op.name:
            if not rest.startswith(op.name + "_") or not HEX_SUFFIX.match(rest[len(op.name) + 1:]):
                _fail(op.where, f"event '{ev}' is not '{prefix}_{op.name}' with an optional 7-digit suffix")
    _check_totals(where, {k: v for k, v in i.expect.items() if k != "triggers"}, {
        "operations": len(i.all_ops),
        "events": sum(1 for o in i.ops if not o.is_dtor and o.event is not None),
        "hand": sum(1 for o in i.ops if not o.is_dtor and o.bridge_body == "hand"),
        "skip_extra": sum(1 for o in i.ops if not o.is_dtor and o.skip_extra)})


# --- record defaults ---------------------------------------------------------

class RecordSet(dict):
    """The described records by name, noting every record the events name
    that is not described (yet): such names are reported, and the emitters
    leave out what cannot compile without them."""

    def __init__(self, desc):
        super().__init__()
        for fname, content in sorted(desc.get("records", {}).items()):
            for rec in content.get("records", []) if isinstance(content, dict) else []:
                if isinstance(rec, dict) and "name" in rec:
                    self[rec["name"]] = rec
        self.missing = {}

    def need(self, name, where):
        if name not in self:
            self.missing.setdefault(name, where)


def _is_zero(v):
    if v is None or v is False or v == 0 or v == "":
        return True
    if isinstance(v, list):
        return all(_is_zero(x) for x in v)
    if isinstance(v, dict):
        return all(_is_zero(x) for x in v.values())
    return False


def _effective_defaults(records, name, seen=()):
    """{member: value} of a default-built record, nested records expanded."""
    rec = records[name]
    out = {}
    for m in rec.get("members", []):
        kind = m.get("kind")
        if kind in ("opaque", "custom", "count"):
            continue
        value = m.get("default")
        mtype = m.get("type", "")
        if kind == "nested" and mtype in records and mtype not in seen:
            inner = _effective_defaults(records, mtype, seen + (name,))
            if isinstance(value, dict):
                inner.update(value)
            value = inner
        out[m["name"]] = value
    return out


def _compare_starts(where, records, rec_name, starts):
    actual = _effective_defaults(records, rec_name)
    for member, want in starts.items():
        if member not in actual:
            _fail(where, f"record '{rec_name}' has no member '{member}' (trigger start value {want!r})")
        got = actual[member]
        if isinstance(want, dict):
            if not isinstance(got, dict):
                _fail(where, f"{rec_name}.{member} is no nested record")
            for k, v in want.items():
                if k not in got:
                    _fail(where, f"{rec_name}.{member} has no member '{k}'")
                if not _value_equal(got[k], v):
                    _fail(where, f"{rec_name}.{member}.{k}: records give {got[k]!r}, triggers start from {v!r}")
            rest = {k: v for k, v in got.items() if k not in want}
            if not _is_zero(rest):
                _fail(where, f"{rec_name}.{member}: other members are not zero by default: {rest}")
        elif not _value_equal(got, want):
            _fail(where, f"{rec_name}.{member}: records give {got!r}, triggers start from {want!r}")
    rest = {k: v for k, v in actual.items() if k not in starts}
    if not _is_zero(rest):
        bad = sorted(k for k, v in rest.items() if not _is_zero(v))
        _fail(where, f"record '{rec_name}': members {bad} are not zero by default, triggers expect zero")


def _value_equal(a, b):
    if _is_zero(a) and _is_zero(b):
        return True
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    return a == b


# --- the model ---------------------------------------------------------------

class EventModel:
    def __init__(self, interfaces, records):
        self.interfaces = interfaces
        self._by_name = {i.name: i for i in interfaces}
        self.records = records
        self.bridges = [i.bridge for i in interfaces if i.bridge is not None]
        self.trigger_classes = sorted((i.triggers for i in interfaces if i.triggers is not None),
                                      key=lambda t: (t.order, t.fallback_of is not None))
        self.events = {}
        for b in self.bridges:
            for op in b.events:
                self.events[op.event] = op

    def interface(self, name):
        return self._by_name[name]


def build(desc):
    raw = desc.get("events", {})
    records = RecordSet(desc)
    interfaces = []
    for file, content in sorted(raw.items()):
        interfaces.append(Interface(file, content, records))
    interfaces = _link(interfaces)
    for i in interfaces:
        _check_events(i)
    # A bridge implements the most derived interface of its chain; every
    # interface belongs to exactly one bridge chain.
    owner = {}
    for i in interfaces:
        if i.raw_bridge is not None:
            i.bridge = Bridge(i, i.raw_bridge)
            for c in i.chain():
                if c.name in owner:
                    _fail(i.file + ".json", f"{c.name} is implemented by two bridges")
                owner[c.name] = i.bridge
    for i in interfaces:
        if i.name not in owner:
            _fail(i.file + ".json", "no bridge implements this interface")
    seen_events = {}
    for b in (i.bridge for i in interfaces if i.bridge):
        for op in b.events:
            if op.event in seen_events:
                _fail(op.interface.file + ".json", f"event '{op.event}' is emitted twice")
            seen_events[op.event] = op
    orders = {}
    for i in interfaces:
        if i.raw_triggers is not None:
            i.triggers = TriggerClass(i, i.raw_triggers, records)
            if "triggers" in i.expect:
                _check_totals(i.file + ".json", {"triggers": i.expect["triggers"]},
                              {"triggers": len(i.triggers.entries)})
            orders.setdefault(i.triggers.order, []).append(i.triggers)
        elif "triggers" in i.expect:
            _fail(i.file + ".json", "states a trigger total but has no triggers")
    for order, classes in orders.items():
        plain = [c for c in classes if c.fallback_of is None]
        if len(plain) != 1 or any(c.fallback_of != plain[0].name for c in classes if c.fallback_of):
            _fail("", f"trigger order {order} is taken by {[c.name for c in classes]}")
    if sorted(orders) != list(range(1, len(orders) + 1)):
        _fail("", f"trigger orders {sorted(orders)} are not 1..{len(orders)}")
    for i in interfaces:
        if i.triggers:
            for rec, starts in i.triggers.record_starts.items():
                if rec in records:
                    _compare_starts(i.file + ".json record_starts", records, rec, starts)
    if records.missing:
        names = ", ".join(sorted(records.missing))
        print(f"model_events: records not described yet: {names}", file=sys.stderr)
    return EventModel(interfaces, records)
