"""Emits the SDK call interfaces as abstract C++ classes, and a layout test.

    src/vnt/include/sdk/gen/velmo_call_interfaces.h
    tests/fake/gen/call_interface_slots_test.cpp

The header declares every call interface of sdk/interfaces that is not marked
"hand", with its operations as pure virtual functions in the described order
(the destructor where it stands). The slot order is part of the interfaces'
contract with any SDK build, so the test asks the compiler where chosen
operations landed in the virtual table and compares with the order the
description gives, bases declared by hand included.
"""
import sys

from sdkgen import common
from sdkgen.common import banner
from sdkgen import model_apis

HEADER = "src/vnt/include/sdk/gen/velmo_call_interfaces.h"
TEST = "tests/fake/gen/call_interface_slots_test.cpp"

# Hand-written basics (IRefCounted, RefPtr, IStringHolder and the small result
# interfaces) that the declarations use.
HAND_HEADERS = [
    "sdk/velmo_ref_counted.h",
    "sdk/velmo_string_holder.h",
    "sdk/velmo_result_objects.h",
]
RECORDS_HEADER = "sdk/gen/velmo_records.h"

SOURCES = "sdk/interfaces/*.json, sdk/apis/*.json"


# Kept under their former names for the emitters that import them from here.
_ns_open = common.ns_open
_ns_close = common.ns_close
_Types = common.Types


def _signature(types, op, ns):
    params = [types.param(p, ns) for p in op.params]
    if op.variadic:
        params.append("...")
    return f"{types.spell(op.ret, ns)} {op.name}({', '.join(params)})"


def _declare(types, iface):
    ns = iface.namespace
    lines = []
    base = f" : public {types.qualify(iface.base.name, ns)}" if iface.base else ""
    lines.append(f"class {iface.name}{base} {{")
    lines.append(" public:")
    for st in iface.statics:
        export = "TOVU_API " if st.export else ""
        lines.append(f"  static {export}{_signature(types, st, ns)};")
    for op in iface.ops:
        if op.is_dtor:
            lines.append(f"  virtual ~{iface.name}() {{}}")
        else:
            tag = f"  // {op.overload_name}" if op.overloaded else ""
            lines.append(f"  virtual {_signature(types, op, ns)} = 0;{tag}")
    lines.append("};")
    return "\n".join(lines) + "\n"


def _header(model):
    types = _Types(model)
    ifaces = model.generated_interfaces()
    out = [f"{banner(SOURCES)}"
           "//\n"
           "// The SDK call interfaces. Operations are declared in the order every SDK\n"
           "// build agrees on; callers and implementations rely on that order, so a\n"
           "// change belongs in sdk/interfaces and nowhere else.\n"
           "#ifndef VELMO_CALL_INTERFACES_H\n"
           "#define VELMO_CALL_INTERFACES_H\n\n"
           "#include <cstddef>\n#include <cstdint>\n\n"]
    out.append('#include "tovu_export.h"\n')
    out.append(f'#include "{RECORDS_HEADER}"\n')
    for h in HAND_HEADERS:
        out.append(f'#include "{h}"\n')
    out.append("\n")
    by_ns = {}
    for iface in ifaces:
        by_ns.setdefault(iface.namespace, []).append(iface)
    # velmo::rtc first: the media interfaces use its types.
    out.append(_ns_open("velmo::rtc"))
    out.append("\n// Event-handler and observer interfaces; declared with the event interfaces.\n")
    for name in sorted(model_apis.HANDLER_INTERFACES):
        out.append(f"class {name};\n")
    out.append("\n")
    if model.interface_ids:
        out.append("// What queryInterface is asked for; other values are valid and yield nothing.\n")
        out.append("enum InterfaceId {\n")
        for name, value in model.interface_ids:
            out.append(f"  {name} = {value},\n")
        out.append("};\n\n")
    for iface in by_ns.get("velmo::rtc", []):
        out.append(f"class {iface.name};\n")
    out.append("\n")
    for iface in by_ns.get("velmo::rtc", []):
        out.append(_declare(types, iface) + "\n")
    out.append(_ns_close("velmo::rtc"))
    for ns, group in sorted(by_ns.items()):
        if ns == "velmo::rtc":
            continue
        out.append("\n" + _ns_open(ns) + "\n")
        for iface in group:
            out.append(_declare(types, iface) + "\n")
        out.append(_ns_close(ns))
    out.append("\n#endif  // VELMO_CALL_INTERFACES_H\n")
    return "".join(out)


def _itanium_slots(iface):
    """{operation: virtual-table index}; a virtual destructor takes two entries."""
    index = {}
    n = 0
    for op in iface.slots():
        if op.is_dtor:
            n += 2
        else:
            index[op] = n
            n += 1
    return index


def _chosen(iface):
    ops = iface.operations()
    if not ops:
        return []
    chosen = [ops[0]] if len(ops) == 1 else [ops[0], ops[-1]]
    for op in ops:
        if op.overloaded and op not in chosen:
            chosen.append(op)
    return chosen


def _test(model):
    types = _Types(model)
    rows = []
    for iface in model.generated_interfaces():
        slots = _itanium_slots(iface)
        q = f"::{iface.namespace}::{iface.name}"
        for op in _chosen(iface):
            params = [types.param_type(p, "velmo::tovu_test") for p in op.params]
            if op.variadic:
                params.append("...")
            ret = types.spell(op.ret, "velmo::tovu_test")
            pointer = f"static_cast<{ret} ({q}::*)({', '.join(params)})>(&{q}::{op.name})"
            label = f"{iface.name}_{op.name}" + (f"_{op.overload_name.rsplit('_', 1)[-1]}" if op.overloaded else "")
            rows.append(f'    {{"{label}", slotOf({pointer}), {slots[op]}}},')
    body = "\n".join(rows)
    return f"""{banner(SOURCES)}//
// Where chosen operations of every call interface sit in the virtual table.
// The description fixes the order; a base declared by hand with another
// shape, or a declaration out of order, moves these slots.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "sdk/gen/velmo_call_interfaces.h"

// The pointer-to-member layout read below is the Itanium C++ ABI of x86-64,
// which both the Linux and the MinGW builds use.
#if defined(__GNUC__) && defined(__x86_64__)

namespace {{

struct SlotCase {{
  const char* name;
  std::ptrdiff_t actual;
  std::ptrdiff_t expected;
}};

// A pointer to a virtual member holds 1 + the byte offset of its slot.
template <typename F>
std::ptrdiff_t slotOf(F f) {{
  struct Rep {{
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  }};
  static_assert(sizeof(F) == sizeof(Rep), "unexpected member pointer size");
  Rep rep;
  std::memcpy(&rep, &f, sizeof rep);
  if ((rep.ptr & 1) == 0) return -1;
  return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}}

const SlotCase kCases[] = {{
{body}
}};

class CallInterfaceSlots : public ::testing::TestWithParam<SlotCase> {{}};

TEST_P(CallInterfaceSlots, OperationSitsInItsSlot) {{
  EXPECT_EQ(GetParam().actual, GetParam().expected) << GetParam().name;
}}

INSTANTIATE_TEST_SUITE_P(Described, CallInterfaceSlots, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SlotCase>& info) {{
                           return std::string(info.param.name);
                         }});

}}  // namespace

#endif
"""


def emit(desc):
    if not desc.get("interfaces"):
        return {}
    model = model_apis.build(desc)
    if model.missing_records:
        # The header does not compile before these are described, so no test
        # that includes it is generated until then.
        print("call interfaces: records not described in sdk/records: " + ", ".join(model.missing_records),
              file=sys.stderr)
        return {HEADER: _header(model)}
    return {HEADER: _header(model), TEST: _test(model)}
