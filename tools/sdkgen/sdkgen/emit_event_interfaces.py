"""Emits the SDK's event-handler and observer interfaces and their check.

    src/vnt/include/sdk/gen/velmo_event_interfaces.h
        every interface of sdk/events as an abstract class: virtual operations
        in slot order, the interface's own default bodies, pure otherwise
    tests/events/gen/event_interfaces_test.cpp
        the virtual slot of every operation as the description orders it, the
        default bodies' answers, and that implementing the pure operations
        alone makes each interface instantiable
"""
import json

from sdkgen import common
from sdkgen import model_events

HEADER = "src/vnt/include/sdk/gen/velmo_event_interfaces.h"
TEST = "tests/events/gen/event_interfaces_test.cpp"

RECORDS_HEADER = "sdk/gen/velmo_records.h"
# Declares RefPtr and the counted music collections handed to the music
# content centre's callbacks.
REFPTR_HEADERS = ["sdk/velmo_ref_counted.h", "sdk/velmo_result_objects.h"]


def _banner(comment):
    return common.banner("sdk/events/*.json").replace("//", comment)


def _literal(value, ret):
    if ret == "bool":
        return "true" if value else "false"
    if ret == "const char*":
        return json.dumps(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise SystemExit(f"emit_event_interfaces: no C++ literal for {value!r} as {ret}")
    return str(value)


def _ns_open(ns):
    return "".join(f"namespace {part} {{\n" for part in ns.split("::"))


def _ns_close(ns):
    return "".join(f"}}  // namespace {part}\n" for part in reversed(ns.split("::")))


def _op_decl(op):
    const = " const" if op.const else ""
    if op.default_body == "pure":
        params = op.cpp_signature()
    else:
        # Default bodies ignore their arguments; the names stay as comments.
        params = ", ".join(f"{a.cpp} /*{a.name}*/" for a in op.args)
    head = f"virtual {op.cpp_ret()} {op.name}({params}){const}"
    if op.override:
        head = head[len("virtual "):] + " override"
    if op.default_body == "pure":
        return head + " = 0;"
    if op.default_body == "empty":
        return head + " {}"
    return head + f" {{ return {_literal(op.default_body[1], op.ret)}; }}"


def _uses_refptr(model):
    return any(a.type.startswith("RefPtr<") for i in model.interfaces for o in i.ops for a in o.args)


def emit_header(model):
    out = [_banner("//"), "//\n",
           "// The SDK calls these interfaces' operations through their virtual slots, so\n",
           "// the declaration order below is part of each interface's definition.\n",
           "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n",
           f'#include "{RECORDS_HEADER}"\n']
    if _uses_refptr(model):
        out += [f'#include "{h}"\n' for h in REFPTR_HEADERS]
    out.append("\n")
    for ns in sorted({i.namespace for i in model.interfaces}):
        out.append(_ns_open(ns))
        for i in model.interfaces:
            if i.namespace == ns:
                out.append(f"class {i.name};\n")
        out.append(_ns_close(ns) + "\n")
    current = None
    for i in model.interfaces:
        if i.namespace != current:
            if current is not None:
                out.append(_ns_close(current) + "\n")
            out.append(_ns_open(i.namespace) + "\n")
            current = i.namespace
        base = f" : public {i.base.name}" if i.base else ""
        out.append(f"class {i.name}{base} {{\n public:\n")
        inherited = {o.name for o in (i.base.all_ops if i.base else []) if not o.is_dtor}
        hidden = []
        for op in i.ops:
            if not op.is_dtor and not op.override and op.name in inherited and op.name not in hidden:
                hidden.append(op.name)
        for name in hidden:
            # Keep the base's overloads visible beside the new ones.
            out.append(f"  using {i.base.name}::{name};\n")
        for op in i.ops:
            if op.is_dtor:
                out.append(f"  virtual ~{i.name}() {{}}\n")
            else:
                out.append(f"  {_op_decl(op)}\n")
        out.append("};\n\n")
    if current is not None:
        out.append(_ns_close(current))
    return "".join(out).rstrip("\n") + "\n"


def _member_pointer(iface, op):
    const = " const" if op.const else ""
    types = ", ".join(op.cpp_types())
    return (f"static_cast<{op.cpp_ret()} ({iface.name}::*)({types}){const}>"
            f"(&{iface.name}::{op.name})")


def _label(op):
    if op.event is not None:
        return op.event
    return f"{op.interface.name}::{op.name}"


def _ident(text):
    return "".join(c if c.isalnum() else "_" for c in text)


def _min_class(iface):
    name = "Min" + iface.name
    pure = [o for o in iface.all_ops if not o.is_dtor and o.default_body == "pure"]
    lines = [f"class {name} : public {iface.name} {{\n public:\n"]
    named = [o.name for o in iface.all_ops if not o.is_dtor]
    for n in dict.fromkeys(o.name for o in pure):
        if named.count(n) > 1:
            lines.append(f"  using {iface.name}::{n};\n")
    for op in pure:
        const = " const" if op.const else ""
        body = "{}" if op.ret == "void" else f"{{ return {op.cpp_ret()}{{}}; }}"
        lines.append(f"  {op.cpp_ret()} {op.name}({', '.join(op.cpp_types())}){const} override {body}\n")
    lines.append("};\n")
    return name, "".join(lines)


def _call_args(op, decls):
    exprs = []
    for n, a in enumerate(op.args):
        if a.record is not None and a.record_form in ("&", "const&"):
            var = f"arg{n}"
            decls.append(f"{a.record} {var}{{}};")
            exprs.append(var)
        elif a.cpp.endswith("*"):
            exprs.append("nullptr")
        else:
            exprs.append(f"{a.cpp}{{}}")
    return ", ".join(exprs)


def _text_of(ret, expr):
    if ret == "const char*":
        return f"std::string({expr})"
    if ret == "bool":
        return f"std::string(({expr}) ? \"true\" : \"false\")"
    return f"std::to_string({expr})"


def emit_test(model):
    out = [_banner("//"),
           '#include <cstdint>\n#include <cstring>\n#include <functional>\n#include <string>\n#include <vector>\n\n',
           '#include <gtest/gtest.h>\n\n#include "sdk/gen/velmo_event_interfaces.h"\n\n',
           "namespace {\n\n"]
    # The operations name the records unqualified, as the header does.
    for ns in sorted({i.namespace for i in model.interfaces}):
        out.append(f"using namespace {ns};\n")
    out.append("\n")
    out.append(
        "struct SlotRow {\n  const char* op;\n  std::ptrdiff_t expected;\n  std::ptrdiff_t actual;\n};\n\n"
        "struct SlotCase {\n  const char* name;\n  std::function<std::vector<SlotRow>()> rows;\n};\n\n"
        "#if defined(__GNUC__) && !defined(_MSC_VER)\n"
        "#define TOVU_ITANIUM_MEMBER_POINTERS 1\n"
        "// A pointer to a virtual member holds 1 + the byte offset of its vtable slot.\n"
        "template <typename M>\nstd::ptrdiff_t slotOf(M member) {\n"
        "  struct Rep {\n    std::uintptr_t ptr;\n    std::ptrdiff_t adj;\n  } rep;\n"
        "  static_assert(sizeof(M) == sizeof(Rep), \"unexpected member pointer layout\");\n"
        "  std::memcpy(&rep, &member, sizeof rep);\n"
        "  return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));\n}\n#else\n"
        "template <typename M>\nstd::ptrdiff_t slotOf(M) {\n  return -1;\n}\n#endif\n\n")
    cases = []
    for i in model.interfaces:
        rows = []
        slot = 0
        own = set(map(id, i.ops))
        for op in i.all_ops:
            if op.is_dtor:
                slot += 2  # complete and deleting destructors
                continue
            if id(op) in own:
                rows.append(f'        {{"{_label(op)}", {slot}, slotOf({_member_pointer(i, op)})}},\n')
            slot += 1
        cases.append(f'    {{"{i.name}", [] {{\n      return std::vector<SlotRow>{{\n{"".join(rows)}      }};\n    }}}},\n')
    out.append("const SlotCase kSlotCases[] = {\n" + "".join(cases) + "};\n\n")
    out.append(
        "class EventInterfaceSlots : public ::testing::TestWithParam<SlotCase> {};\n\n"
        "TEST_P(EventInterfaceSlots, OperationsSitInDeclaredOrder) {\n"
        "#ifndef TOVU_ITANIUM_MEMBER_POINTERS\n  GTEST_SKIP() << \"slot numbers are read from Itanium member pointers\";\n#endif\n"
        "  for (const SlotRow& row : GetParam().rows()) {\n"
        "    EXPECT_EQ(row.actual, row.expected) << row.op;\n  }\n}\n\n"
        "INSTANTIATE_TEST_SUITE_P(AllInterfaces, EventInterfaceSlots, ::testing::ValuesIn(kSlotCases),\n"
        "                         [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });\n\n")
    # Implementations of the pure operations only: each must be complete.
    mins = {}
    for i in model.interfaces:
        name, text = _min_class(i)
        mins[i.name] = name
        out.append(text + "\n")
    defaults = []
    for i in model.interfaces:
        for op in i.all_ops:
            if op.is_dtor or not isinstance(op.default_body, tuple):
                continue
            decls = []
            args = _call_args(op, decls)
            call = f"static_cast<{i.name}&>(object).{op.name}({args})"
            body = " ".join([f"{mins[i.name]} object;"] + decls + [f"return {_text_of(op.ret, call)};"])
            expected = _literal(op.default_body[1], op.ret) if op.ret != "bool" else \
                json.dumps("true" if op.default_body[1] else "false")
            if op.ret == "const char*":
                expected = json.dumps(op.default_body[1])
            elif op.ret != "bool":
                expected = json.dumps(str(op.default_body[1]))
            label = _ident(f"{i.name}_{op.name}")
            defaults.append(f'    {{"{label}", [] {{ {body} }}, {expected}}},\n')
    out.append(
        "struct DefaultCase {\n  const char* name;\n  std::function<std::string()> answer;\n  const char* expected;\n};\n\n"
        "const DefaultCase kDefaultCases[] = {\n" + "".join(defaults) + "};\n\n"
        "class EventInterfaceDefaults : public ::testing::TestWithParam<DefaultCase> {};\n\n"
        "TEST_P(EventInterfaceDefaults, AnswerTheInterfaceDefault) {\n"
        "  EXPECT_EQ(GetParam().answer(), GetParam().expected);\n}\n\n"
        "INSTANTIATE_TEST_SUITE_P(AllDefaults, EventInterfaceDefaults, ::testing::ValuesIn(kDefaultCases),\n"
        "                         [](const ::testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });\n\n")
    out.append("}  // namespace\n")
    return "".join(out)


def emit(desc):
    model = model_events.build(desc)
    if not model.interfaces:
        return {}
    out = {HEADER: emit_header(model)}
    # The check compiles the header, which needs every record it names.
    if not model.records.missing:
        out[TEST] = emit_test(model)
    return out
