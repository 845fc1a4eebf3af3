"""Emits the SDK records, their JSON converters and their table-driven tests.

    src/vnt/include/sdk/gen/velmo_records.h       every record struct, with its
                                                  from_json/to_json declarations
                                                  and layout checks
    src/vnt/src/gen/records_<group>_json.cpp      the generated converters
    tests/model/gen/record_rules.h                 the rule test's row type
    tests/model/gen/record_rules_test.cpp          the rule test itself
    tests/model/gen/records_<group>_test.cpp       the rows of one group

The rows are derived from the description: each feeds one or more JSON
documents to the decoder of a default-built record and compares the record's
encoding with the text that rules.py, the reference model of the conversion
rules, predicts.
"""
import json

from sdkgen import common
from sdkgen import model_records as mr
from sdkgen import record_rules as rules

HEADER = "src/vnt/include/sdk/gen/velmo_records.h"


def emit(desc):
    records = mr.build(desc)
    out = {}
    sources = [records.files[g] for g in sorted(records.files)]
    out[HEADER] = _header(records, sources)
    for group, recs in sorted(records.groups.items()):
        if not recs:
            continue
        out[f"src/vnt/src/gen/records_{group}_json.cpp"] = _converters(records, group, recs)
        out[f"tests/model/gen/records_{group}_test.cpp"] = _tests(records, group, recs)
    if records.ordered:
        out["tests/model/gen/record_rules.h"] = _rules_header(sources)
        out["tests/model/gen/record_rules_test.cpp"] = _rules_test(sources)
    return out


def _banner(sources):
    return common.banner(", ".join(sources))


# ---------------------------------------------------------------------------
# C++ literals


def _cpp_number(t, v):
    name = t.name if t.cat == "number" else "int"
    spelling, size, signed, floating = mr.NUMBER_TYPES[name]
    if floating:
        text = repr(float(v))
        if "e" not in text and "." not in text:
            text += ".0"
        return text + ("f" if name == "float" else "")
    v = int(v)
    if signed and size == 8 and v == -(1 << 63):
        return "(-9223372036854775807ll - 1)"
    if signed and size == 4 and v == -(1 << 31):
        return "(-2147483647 - 1)"
    if size == 8:
        return f"{v}ll" if signed else f"{v}ull"
    if not signed and size == 4:
        return f"{v}u"
    return str(v)


def _cpp_string(s):
    out = []
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c in '\\"':
            out.append("\\" + c)
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append(f"\\{ch:03o}")
    return '"' + "".join(out) + '"'


def _cpp_value(kind, t, v, records):
    """C++ initializer of a member value (effective default form)."""
    if kind in ("opaque", "custom"):
        return "{}"
    if kind == "optional":
        if v is None:
            return "{}"
        return "{true, " + _cpp_value(None, t, v, records) + "}"
    c = t.cat
    if c == "fixed_array":
        return "{" + ", ".join(_cpp_value(None, t.inner, e, records) for e in v) + "}"
    if c == "record":
        rec = records.by_name[t.name]
        return "{" + ", ".join(_cpp_value(m.kind, m.type, v[m.name], records) for m in rec.members) + "}"
    if c in ("number", "enum"):
        return _cpp_number(t, v)
    if c == "bool":
        return "true" if v else "false"
    if c == "fixed_text":
        return _cpp_string(v) if v else "{}"
    return "nullptr"


def _member_decl(m, records):
    t = m.type
    decl = t.declare(m.name)
    if m.kind == "optional":
        decl = f"velmo::Optional<{t.cpp()}> {m.name}"
    if m.kind in ("opaque", "custom"):
        return decl + "{};"
    if t.cat in ("record", "fixed_array", "fixed_text") and m.kind != "optional":
        if not m.has_default:
            return decl + "{};"
        value = _cpp_value(m.kind, t, mr.effective_default(m, records), records)
        if t.cat == "fixed_text" and value != "{}":
            value = "{" + value + "}"
        return decl + value + ";"
    if m.kind == "optional":
        return decl + _cpp_value("optional", t, m.default, records) + ";"
    return decl + " = " + _cpp_value(m.kind, t, mr.effective_default(m, records), records) + ";"


# ---------------------------------------------------------------------------
# Header


def _interfaces(records):
    names = set()
    for rec in records.ordered:
        for m in rec.members:
            for t in (m.type, m.type.inner):
                if t is not None and t.cat == "iface_ptr":
                    names.add(t.name)
    return sorted(names)


def _header(records, sources):
    lines = [_banner(sources).rstrip("\n"),
             "//",
             "// The SDK's records as the bridge sees them: members in declaration order",
             "// with the C types of the SDK, default member initialisers giving the values",
             "// every user builds before decoding, and beside each struct its two JSON",
             "// converters (found by argument-dependent lookup, as the JSON library",
             "// expects). Records marked for the C boundary have their layout checked.",
             "#pragma once",
             "",
             "#include <cstddef>",
             "#include <cstdint>",
             "",
             "#include <nlohmann/json_fwd.hpp>",
             "",
             '#include "sdk/velmo_optional.h"',
             ""]
    ifaces = _interfaces(records)
    qualified = [n for n in ifaces if "::" in n]
    for name in qualified:
        parts = name.split("::")
        lines.append(" ".join(f"namespace {p} {{" for p in parts[:-1]) + f" class {parts[-1]}; "
                     + "}" * (len(parts) - 1))
    if qualified:
        lines.append("")
    lines += ["namespace velmo {", "namespace rtc {", ""]
    local = [n for n in ifaces if "::" not in n]
    for name in local:
        lines.append(f"class {name};")
    if local:
        lines.append("")
    for rec in records.ordered:
        lines.append(f"struct {rec.name};")
    lines.append("")
    for rec in records.ordered:
        lines.append(f"struct {rec.name} {{")
        for m in rec.members:
            lines.append("  " + _member_decl(m, records))
        lines.append("};")
        lines.append(f"void from_json(const nlohmann::json& j, {rec.name}& out);")
        lines.append(f"void to_json(nlohmann::json& j, const {rec.name}& in);")
        if rec.c_layout:
            size, _, offsets = rec.layout(records.by_name)
            lines.append(f'static_assert(sizeof({rec.name}) == {size}, "layout of {rec.name}");')
            for m in rec.members:
                lines.append(f"static_assert(offsetof({rec.name}, {m.name}) == {offsets[m.name]}, "
                             f'"layout of {rec.name}::{m.name}");')
        lines.append("")
    lines += ["}  // namespace rtc", "}  // namespace velmo", ""]
    return "\n".join(lines)


# ---------------------------------------------------------------------------
# Converters


def _q(s):
    return json.dumps(s)


def _read(m, rec):
    k, key, t = m.kind, _q(m.key), m.type
    field = f"out.{m.name}"
    if k in ("number", "enum", "bool", "text", "nested"):
        return f"tovu::jsonGetIfPresent(j, {key}, {field});"
    if k == "fixed_text":
        return f"tovu::readFixedText(j, {key}, {field});"
    if k == "address":
        return f"tovu::readAddress(j, {key}, {field});"
    if k == "size":
        return f"tovu::readSize(j, {key}, {_q(m.twin)}, {field});"
    if k == "pointer":
        return f"tovu::readRecordPointer(j, {key}, {field});"
    if k == "array":
        flag = "<true>" if m.bool_ok else ""
        return f"tovu::readArray{flag}(j, {key}, {field}, out.{m.count});"
    if k == "fixed_array":
        flag = "<true>" if m.bool_ok else ""
        return f"tovu::readFixedArray{flag}(j, {key}, {field});"
    if k == "optional":
        return f"tovu::jsonGetOptional(j, {key}, {field});"
    if k == "count":
        return f"// {m.name}: set with {m.array}"
    return f"// {m.name}: not converted"


def _write(m, rec):
    k, key = m.kind, _q(m.key)
    field = f"in.{m.name}"
    if k in ("number", "enum", "bool", "text", "nested", "count"):
        return f"tovu::jsonSet(j, {key}, {field});"
    if k == "fixed_text":
        return f"tovu::writeFixedText(j, {key}, {field});"
    if k == "address":
        return f"tovu::writeAddress(j, {key}, {_q(m.twin)}, {field});"
    if k == "size":
        return f"tovu::writeSize(j, {key}, {_q(m.twin)}, {field});"
    if k == "pointer":
        return f"tovu::writeRecordPointer(j, {key}, {field});"
    if k == "array":
        return f"tovu::writeArray(j, {key}, {field}, in.{m.count});"
    if k == "fixed_array":
        return f"tovu::writeFixedArray(j, {key}, {field});"
    if k == "optional":
        return f"tovu::writeOptional(j, {key}, {field});"
    return f"// {m.name}: not converted"


def _converters(records, group, recs):
    lines = [_banner([records.files[group]]).rstrip("\n"),
             '#include "sdk/gen/velmo_records.h"',
             "",
             '#include "model/tovu_json_convert.h"',
             "",
             "namespace velmo {",
             "namespace rtc {",
             "",
             "using json = nlohmann::json;",
             ""]
    for rec in recs:
        if rec.from_json == "generated":
            lines.append(f"void from_json(const json& j, {rec.name}& out) {{")
            for m in rec.members:
                lines.append("  " + _read(m, rec))
            lines.append("}")
            lines.append("")
        if rec.to_json == "generated":
            lines.append(f"void to_json(json& j, const {rec.name}& in) {{")
            lines.append("  tovu::prepareEncodeTarget(j);")
            for m in rec.members:
                lines.append("  " + _write(m, rec))
            lines.append("}")
            lines.append("")
    lines += ["}  // namespace rtc", "}  // namespace velmo", ""]
    return "\n".join(lines)


# ---------------------------------------------------------------------------
# Tests


def _rules_header(sources):
    return _banner(sources) + """//
// One row: JSON documents decoded one after the other into one default-built
// record (each document stays alive, as decoded texts and storage borrow from
// it), then the record's encoding compared with the expected text.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_json.h"

namespace velmo {
namespace rtc {
namespace rule_test {

using json = nlohmann::json;
using DecodeEncodeFn = std::string (*)(std::vector<json>& docs, bool& failed);

struct RecordRuleCase {
  const char* name;
  DecodeEncodeFn run;
  const char* inputs;    // a JSON array of documents
  const char* expected;  // compact encoding; null when the decoding must fail
};

template <typename R>
std::string decodeThenEncode(std::vector<json>& docs, bool& failed) {
  R record{};
  {
    velmo::tovu::DecodeScope scope;
    for (json& doc : docs) from_json(doc, record);
    failed = scope.failed();
  }
  json out;
  to_json(out, record);
  return velmo::tovu::jsonDump(out);
}

// Failures name the row, not its bytes.
inline void PrintTo(const RecordRuleCase& row, std::ostream* os) { *os << row.name; }

class RecordRuleTest : public ::testing::TestWithParam<RecordRuleCase> {};

std::string recordRuleName(const ::testing::TestParamInfo<RecordRuleCase>& info);

}  // namespace rule_test
}  // namespace rtc
}  // namespace velmo
"""


def _rules_test(sources):
    return _banner(sources) + """#include "record_rules.h"

#include <cstring>

namespace velmo {
namespace rtc {
namespace rule_test {

std::string recordRuleName(const ::testing::TestParamInfo<RecordRuleCase>& info) { return info.param.name; }

TEST_P(RecordRuleTest, DecodesThenEncodes) {
  const RecordRuleCase& row = GetParam();
  json inputs;
  ASSERT_TRUE(velmo::tovu::jsonParse(row.inputs, std::strlen(row.inputs), inputs)) << row.inputs;
  ASSERT_TRUE(inputs.is_array());
  std::vector<json> docs;
  for (json& doc : inputs) docs.push_back(std::move(doc));
  bool failed = false;
  const std::string encoded = row.run(docs, failed);
  if (row.expected == nullptr) {
    EXPECT_TRUE(failed) << "decoding " << row.inputs << " must fail";
  } else {
    EXPECT_FALSE(failed) << "decoding " << row.inputs << " must not fail";
    EXPECT_EQ(encoded, row.expected) << "after decoding " << row.inputs;
  }
}

}  // namespace rule_test
}  // namespace rtc
}  // namespace velmo
"""


def _c_literal(text):
    if ')json"' not in text and text.isascii():
        return 'R"json(' + text + ')json"'
    return _cpp_string(text)


def _tests(records, group, recs):
    lines = [_banner([records.files[group]]).rstrip("\n"),
             '#include "record_rules.h"',
             "",
             "namespace velmo {",
             "namespace rtc {",
             "namespace rule_test {",
             "namespace {",
             "",
             "const RecordRuleCase kRows[] = {"]
    count = 0
    for rec in recs:
        for name, inputs, expected in rules.rows(rec, records):
            exp = "nullptr" if expected is None else _c_literal(expected)
            lines.append(f"    {{{_q(name)}, &decodeThenEncode<{rec.name}>, {_c_literal(inputs)}, {exp}}},")
            count += 1
    lines += ["};", "", "}  // namespace", ""]
    suite = "".join(p.capitalize() for p in group.split("_"))
    if count:
        lines.append(f"INSTANTIATE_TEST_SUITE_P({suite}, RecordRuleTest, ::testing::ValuesIn(kRows), recordRuleName);")
    lines += ["", "}  // namespace rule_test", "}  // namespace rtc", "}  // namespace velmo", ""]
    return "\n".join(lines)
