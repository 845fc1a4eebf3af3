"""Emits the fake SDK's default classes from the call interfaces.

    debug/rtc/gen/fake_default_interfaces.h
    debug/rtc/gen/fake_default_interfaces.cpp

For every call interface of sdk/interfaces that is not declared by hand there
is one class `Default<Interface>` deriving from it. It implements every
operation of the interface and of its generated bases: the operation ignores
its arguments, writes none of its out-parameters and answers what
`model_apis.fake_default` says (0, false, a null pointer, an empty counted
reference or nothing). The one exception: operations of the interfaces marked
`"fake_fills": true` that take a string-holder slot put a new fake string holder
into it (`putFakeStringHolder`, hand-written in debug/rtc) and answer 0.

Operations of bases declared by hand (the reference counting of IRefCounted)
stay pure: each fake decides how it counts. The hand-written fakes in debug/rtc
derive from these classes and override only what differs.

Bodies live in the source file, one line each, so that the many operations are
compiled once and the header stays light for the files that include it.
"""
from sdkgen import model_apis
from sdkgen.common import Types as _Types, banner, ns_close as _ns_close, ns_open as _ns_open

HEADER = "debug/rtc/gen/fake_default_interfaces.h"
SOURCE = "debug/rtc/gen/fake_default_interfaces.cpp"
SOURCES = "sdk/interfaces/*.json, sdk/apis/*.json"


def default_name(iface):
    return "Default" + iface.name


def default_operations(iface):
    """Operations a default class implements, in slot order."""
    return [op for op in iface.slots() if not op.is_dtor and not op.interface.hand]


def _slot_param(op):
    for prm in op.params:
        if prm.ctype == "IStringHolder*&":
            return prm
    return None


def fills_string_holder(iface, op):
    return iface.fake_fills and _slot_param(op) is not None


def _signature(types, op, ns, qualifier=""):
    params = [types.param(p, ns) for p in op.params]
    if op.variadic:
        params.append("...")
    return f"{types.spell(op.ret, ns)} {qualifier}{op.name}({', '.join(params)})"


def _body(iface, op):
    if fills_string_holder(iface, op):
        return f"{{ return putFakeStringHolder({_slot_param(op).name}); }}"
    value = model_apis.fake_default(op)
    return "{}" if value is None else f"{{ return {value}; }}"


def _groups(model):
    by_ns = {}
    for iface in model.generated_interfaces():
        by_ns.setdefault(iface.namespace, []).append(iface)
    # Bases before the interfaces that derive from them.
    for group in by_ns.values():
        group.sort(key=_depth)
    # velmo::rtc first, as in the interface header.
    return sorted(by_ns.items(), key=lambda kv: (kv[0] != "velmo::rtc", kv[0]))


def _depth(iface):
    depth = 0
    while iface.base:
        depth += 1
        iface = iface.base
    return depth


class _Shape:
    """How the default class of `iface` is built among the generated ones.

    A default class whose interface has generated descendants is a class
    template over the interface it implements (`Default<Interface>T<Base>`,
    with `Default<Interface>` naming its own instance), so that the default
    classes of the descendants inherit its operations instead of repeating
    them. A default class whose interface has a generated base derives from
    that base's template and writes only the operations its interface
    declares."""

    def __init__(self, iface, generated):
        self.iface = iface
        self.base = iface.base if iface.base and iface.base.name in generated else None
        self.descendants = [d for d in generated.values() if d is not iface and _derives(d, iface)]
        self.templated = bool(self.descendants)
        name = default_name(iface)
        self.cls = f"{name}T" if self.templated else name
        self.owner = f"{name}T<Base>" if self.templated else name
        implemented = "Base" if self.templated else iface.name
        self.parent = f"{default_name(self.base)}T<{implemented}>" if self.base else implemented

    def operations(self):
        ops = default_operations(self.iface)
        if self.base:
            ops = [op for op in ops if op.interface is self.iface]
        return ops


def _derives(iface, ancestor):
    cur = iface.base
    while cur:
        if cur is ancestor:
            return True
        cur = cur.base
    return False


def _shapes(group, model):
    generated = {i.name: i for i in model.generated_interfaces()}
    return [_Shape(iface, generated) for iface in group]


def _header(model):
    types = _Types(model)
    out = [f"{banner(SOURCES)}"
           "//\n"
           "// Default implementations of the SDK call interfaces for the fake SDK:\n"
           "// every operation ignores its arguments, writes no out-parameter and\n"
           "// answers 0, false, a null pointer or nothing. The engine's and the music\n"
           "// content centre's string-returning operations put a fake string holder\n"
           "// into their slot. Reference counting is left to each fake. The default\n"
           "// class of an interface that others derive from is a template over the\n"
           "// interface it implements, so that theirs build on it.\n"
           "#pragma once\n\n"
           '#include "sdk/gen/velmo_call_interfaces.h"\n']
    for ns, group in _groups(model):
        out.append("\n" + _ns_open(ns))
        for shape in _shapes(group, model):
            template = "template <typename Base>\n" if shape.templated else ""
            out.append(f"\n{template}class {shape.cls} : public {shape.parent} {{\n public:\n")
            for op in shape.operations():
                out.append(f"  {_signature(types, op, ns)} override;\n")
            out.append("};\n")
            if shape.templated:
                out.append(f"using {default_name(shape.iface)} = {shape.cls}<{shape.iface.name}>;\n")
        out.append("\n" + _ns_close(ns))
    return "".join(out)


def _source(model):
    types = _Types(model)
    out = [f"{banner(SOURCES)}"
           '#include "gen/fake_default_interfaces.h"\n\n'
           '#include "fake_string_holder.h"\n']
    for ns, group in _groups(model):
        out.append("\n" + _ns_open(ns))
        if ns != "velmo::rtc" and any(fills_string_holder(i, op) for i in group for op in default_operations(i)):
            out.append("\nusing ::velmo::rtc::putFakeStringHolder;\n")
        shapes = _shapes(group, model)
        for shape in shapes:
            out.append("\n")
            template = "template <typename Base>\n" if shape.templated else ""
            for op in shape.operations():
                out.append(f"{template}{_signature(types, op, ns, shape.owner + '::')} {_body(shape.iface, op)}\n")
        instances = [f"template class {s.cls}<{d.name}>;\n"
                     for s in shapes if s.templated for d in [s.iface] + s.descendants]
        if instances:
            out.append("\n" + "".join(instances))
        out.append("\n" + _ns_close(ns))
    return "".join(out)


def emit(desc):
    if not desc.get("interfaces"):
        return {}
    model = model_apis.build(desc)
    if model.missing_records:
        # The interface header does not compile yet; emit_interfaces says why.
        return {}
    return {HEADER: _header(model), SOURCE: _source(model)}
