"""Emits the table-driven tests of the generated wrapper classes.

    tests/wrappers/gen/recording_<interface>.h/.cpp  a recording double of an SDK
        interface: every operation appends its name and arguments to a call
        log, answers a fixed value per return type and fills out-parameters
    tests/wrappers/gen/<stem>_harness.h   the class under test on a subclass
        that implements getInterface and the pure operations trivially
    tests/wrappers/gen/<stem>_rows_test.cpp   one table row per API row and
        the checks over it (tests/wrappers/wrapper_test_support.h)
    tests/wrappers/gen/fixture_*          copies of classes the library does
        not build yet, in namespace velmo::tovu::fixture, so that every kind
        of parameter, out-parameter and holding the generator knows is
        compiled and exercised

The typical values, expected arguments and wrong-kind values of each row are
computed here from the same description the wrapper generator reads.
"""
from sdkgen import model_apis
from sdkgen import emit_wrappers
from sdkgen.common import Types, banner

SOURCES = "sdk/apis/*.json, sdk/interfaces/*.json, sdk/records/*.json"
FOLDER = "tests/wrappers/gen"
NS = "velmo::tovu::wrapper_test"
FIXTURE_NS = "velmo::tovu::fixture"

# Classes the library does not build yet, compiled here as fixtures: a counted
# holding with reference out-parameters and addresses, and a plain holding
# with character buffers and boolean out-parameters.
FIXTURES = {
    "velmo_rtc_IAudioDeviceManagerWrapperGen": "fixture_audio_device_manager",
}
LIBRARY_STEMS = {
    "velmo_rtc_IRtcEngineWrapperGen": "rtc_engine",
    "velmo_rtc_IRtcEngineExWrapperGen": "rtc_engine_ex",
    "velmo_media_IMediaEngineWrapperGen": "media_engine",
    "velmo_rtc_IMediaPlayerWrapperGen": "media_player",
    "velmo_rtc_IMediaPlayerCacheManagerWrapperGen": "media_player_cache_manager",
    "velmo_rtc_IVideoDeviceManagerWrapperGen": "video_device_manager",
    "velmo_rtc_IAudioDeviceManagerWrapperGen": "audio_device_manager",
    "velmo_rtc_ILocalSpatialAudioEngineWrapperGen": "local_spatial_audio",
    "velmo_rtc_IMediaRecorderWrapperGen": "media_recorder",
    "velmo_rtc_IMusicContentCenterWrapperGen": "music_content_center",
    "velmo_rtc_IH265TranscoderWrapperGen": "h265_transcoder",
}

# Values the doubles write into out-parameters (wrapper_test_support.h).
OUT_INT = 4242
OUT_INT64 = 1099511627776
OUT_HOLDER = "holder-text"
OUT_BUFFER = "buffer-text"
# The 64-bit answers of the doubles as decimal text (a row's result twin).
ANSWER_TEXT = {"int64": "1099511627781", "uint64": "18446744073709551615"}

INT_BASES = {"int", "int32_t", "enum"}


def _json(value):
    import json
    return json.dumps(value, separators=(",", ":"), sort_keys=False)


def _cstr(text):
    if '"' in text and ')j"' not in text:
        return f'R"j({text})j"'
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _snake(name):
    out = []
    for i, ch in enumerate(name):
        if ch.isupper() and i and not name[i - 1].isupper():
            out.append("_")
        out.append(ch.lower())
    return "".join(out)


# ---------------------------------------------------------------------------
# Recording doubles


def _op_label(op):
    return op.overload_name or op.name


def _recorder(types, prm):
    p = model_apis.parse_ctype(prm.ctype, types.model.interfaces, prm.ctype)
    n = prm.name
    if p.category == "scalar":
        if p.by != "value":
            return "argOut()"
        if p.base in INT_BASES or p.base == "int64_t":
            return f"argNumber({n})"
        if p.base in ("uint32_t", "uint64_t", "size_t"):
            return f"argUnsigned({n})"
        if p.base in ("float", "double"):
            return f"argFloating({n})"
        return f"argBool({n})"
    return {
        "text": f"argText({n})",
        "buffer": "argOut()",
        "address": f"argAddress({n})",
        "vector3": f"argVector3({n})",
        "interface_id": f"argNumber(static_cast<int>({n}))",
        "string_holder": "argOut()",
        "refptr": f"argAddress({n}.get())",
        "interface": f"argAddress({n})",
    }.get(p.category) or (f"argRecordPointer({n})" if p.by == "pointer" else f"argRecord({n})")


def _filler(types, prm):
    p = model_apis.parse_ctype(prm.ctype, types.model.interfaces, prm.ctype)
    n = prm.name
    if p.category == "scalar" and p.by != "value":
        value = {"bool": "true", "float": "0.5f", "double": "0.5"}.get(p.base)
        if value is None:
            value = "kOutInt64" if p.base in ("int64_t", "uint64_t", "size_t") else "kOutInt"
        return f"if ({n}) *{n} = {value};" if p.by == "pointer" else f"{n} = {value};"
    if p.category == "buffer":
        return f"if ({n}) std::strcpy({n}, kOutBufferText);"
    if p.category == "string_holder":
        return f"{n} = new CountingStringHolder(kOutHolderText, &holderReleases);"
    return None


def _answer(types, op):
    ret = op.ret
    if ret == "void":
        return None
    p = model_apis.parse_ctype(ret, types.model.interfaces, ret)
    if p.category == "scalar" and p.by == "value":
        if p.base in INT_BASES:
            return "kIntAnswer"
        return {"uint32_t": "kUintAnswer", "int64_t": "kInt64Answer", "uint64_t": "kUint64Answer",
                "size_t": "kUint64Answer", "bool": "true", "float": "0.5f", "double": "0.5"}[p.base]
    if p.category == "text":
        return "kTextAnswer"
    if p.category == "refptr":
        return "{}"
    if p.by == "pointer" or p.category in ("address", "interface"):
        return "nullptr"
    return "{}"


def _double(types, iface, base_double=None, derived=()):
    """The recording double of `iface`.

    When another double is made for an interface that derives from `iface`,
    this one is a class template over the interface it implements, so that
    the derived double inherits these overrides instead of repeating them;
    `derived` names those interfaces. `base_double` is the template of the
    double of `iface`'s base, when there is one: then only the operations
    `iface` itself declares are written here."""
    cls = f"Recording{iface.name}"
    qualified = f"::{iface.namespace}::{iface.name}"
    templated = bool(derived)
    counted = False
    cur = iface
    while cur:
        if cur.name == "IRefCounted":
            counted = True
        cur = cur.base
    ops = []
    for op in iface.slots():
        if op.is_dtor or op.interface.hand:
            continue
        if base_double and op.interface is not iface:
            continue  # inherited from the base's double
        ops.append(op)
    if templated:
        owner = f"{cls}T<Base>"
        decl = [f"// Implements Base, which is {qualified} or an interface derived from it.\n"
                f"template <typename Base>\nclass {cls}T : public Base {{\n public:\n"]
    elif base_double:
        owner = cls
        decl = [f"class {cls} : public {base_double}<{qualified}> {{\n public:\n"]
    else:
        owner = cls
        decl = [f"class {cls} : public {qualified} {{\n public:\n"]
    body = []
    if counted and not base_double:
        decl.append("  void AddRef() override { refs.add(); }\n"
                    "  int32_t Release() override { return refs.release(); }\n"
                    "  bool HasReferences() const override { return refs.count() > 0; }\n\n")
    for op in ops:
        params = [types.param(p, NS) for p in op.params]
        if op.variadic:
            params.append("...")
        ret = types.spell(op.ret, NS)
        sig = f"{op.name}({', '.join(params)})"
        decl.append(f"  {ret} {sig} override;\n")
        lines = [f"template <typename Base>\n{ret} {owner}::{sig} {{" if templated else f"{ret} {owner}::{sig} {{"]
        recs = [_recorder(types, p) for p in op.params]
        if op.variadic:
            last = op.params[-1].name
            lines.append("  va_list varArgs;")
            lines.append(f"  va_start(varArgs, {last});")
            lines.append(f"  const std::string formatted = formatText({last}, varArgs);")
            lines.append("  va_end(varArgs);")
            recs.append("json(formatted)")
        lines.append(f'  log.add("{_op_label(op)}", json::array({{{", ".join(recs)}}}));')
        fills = [f for f in (_filler(types, p) for p in op.params) if f]
        if fills:
            lines.append("  if (fillOutputs) {")
            lines += [f"    {f}" for f in fills]
            lines.append("  }")
        answer = _answer(types, op)
        if answer is not None:
            lines.append(f"  return {answer};")
        lines.append("}\n")
        body.append("\n".join(lines))
    if not base_double:
        decl.append("\n  CallLog log;\n  bool fillOutputs = true;\n  int holderReleases = 0;\n")
        if counted:
            decl.append("  RefCounter refs;\n")
    decl.append("};\n")
    if templated:
        decl.append(f"\nusing {cls} = {cls}T<{qualified}>;\n")
        for d in (iface,) + tuple(derived):
            body.append(f"template class {cls}T<::{d.namespace}::{d.name}>;\n")
    return cls, "".join(decl), "\n".join(body)


def _double_stem(iface):
    return f"recording_{_snake(iface.name[1:])}"


def _double_files(types, iface, base_iface=None, derived=()):
    base_double = f"Recording{base_iface.name}T" if base_iface else None
    cls, decl, body = _double(types, iface, base_double, derived)
    stem = _double_stem(iface)
    ns_open = "".join(f"namespace {p} {{\n" for p in NS.split("::"))
    ns_close = "".join(f"}}  // namespace {p}\n" for p in reversed(NS.split("::")))
    base_include = f'#include "gen/{_double_stem(base_iface)}.h"\n' if base_iface else ""
    header = (f"{banner(SOURCES)}//\n"
              f"// {cls}: a {iface.name} that records every operation it receives.\n"
              "#pragma once\n\n#include <cstdint>\n\n"
              f"{base_include}"
              '#include "sdk/gen/velmo_call_interfaces.h"\n'
              '#include "wrapper_test_support.h"\n\n'
              f"{ns_open}\n{decl}\n{ns_close}")
    source = (f"{banner(SOURCES)}"
              f'#include "gen/{stem}.h"\n\n#include <cstdarg>\n#include <cstring>\n#include <string>\n\n'
              f"{ns_open}\n{body}\n{ns_close}")
    return cls, stem, {f"{FOLDER}/{stem}.h": header, f"{FOLDER}/{stem}.cpp": source}


# ---------------------------------------------------------------------------
# Harness: the class under test on a trivial subclass


def _harness(types, cls, class_ns, class_header, double_cls, double_stem, stem):
    name = cls.name
    iface_type = types.qualify(cls.interface.name, NS)
    counted = cls.holding == "counted"
    ref_type = f"::velmo::rtc::RefPtr<{iface_type}>" if counted else f"{iface_type}*"
    base = f"::{class_ns}::{name}"
    test_cls = f"Test_{name}"
    harness = f"Harness_{name}"
    if cls.holding == "engine":
        ctor_args = "sdk, nullptr"
        # The engine object serves the extension interfaces as well.
        provided = "rtc_engine_" if cls.interface.name == "IRtcEngine" else f"static_cast<{iface_type}*>(rtc_engine_)"
    elif counted:
        ctor_args = f"nullptr, ::velmo::rtc::RefPtr<{iface_type}>(sdk)"
        provided = "sdk_interface_"
    else:
        ctor_args = "nullptr, sdk"
        provided = "sdk_interface_"
    pure = "".join(f"  int {s.method}(const json&, json&) override {{ return kPureAnswer; }}\n" for s in cls.pure)
    ns_open = "".join(f"namespace {p} {{\n" for p in NS.split("::"))
    ns_close = "".join(f"}}  // namespace {p}\n" for p in reversed(NS.split("::")))
    refs = "sdk_.refs.count()" if counted else "0"
    return (f"{banner(SOURCES)}//\n"
            f"// {name} on a subclass whose getInterface answers what a test sets and\n"
            f"// whose pure operations answer kPureAnswer, over a {double_cls}.\n"
            "#pragma once\n\n"
            f'#include "{class_header}"\n#include "gen/{double_stem}.h"\n#include "wrapper_test_support.h"\n\n'
            f"{ns_open}\n"
            f"class {test_cls} : public {base} {{\n public:\n"
            f"  explicit {test_cls}({double_cls}* sdk) : {base}({ctor_args}) {{ registerPureApis(); }}\n\n"
            f"  {ref_type} getInterface(int* queryResult, int* errorCode) override {{\n"
            "    ++getInterfaceCalls;\n"
            "    if (queryResult && queryResultToGive != 0) *queryResult = queryResultToGive;\n"
            "    if (errorCode && errorCodeToGive != 0) *errorCode = errorCodeToGive;\n"
            "    if (!present) return nullptr;\n"
            f"    return {provided};\n  }}\n\n"
            f"{pure}\n"
            f"  using {base}::registerMethod;\n"
            f"  using {base}::rtc_engine_;\n  using {base}::sdk_interface_;\n"
            + "".join(f"  using {base}::{m};\n" for m, _ in (cls.bridges if cls.build else []))
            + "\n  bool present = true;\n  int queryResultToGive = 0;\n  int errorCodeToGive = 0;\n"
            "  int getInterfaceCalls = 0;\n};\n\n"
            f"class {harness} : public Harness {{\n public:\n"
            f"  int call(const char* api, json& params, json& result) override {{ return wrapper_.CallApi(api, params, result); }}\n"
            "  CallLog& log() override { return sdk_.log; }\n"
            "  void setInterface(bool present, int queryResult, int errorCode) override {\n"
            "    wrapper_.present = present;\n    wrapper_.queryResultToGive = queryResult;\n"
            "    wrapper_.errorCodeToGive = errorCode;\n  }\n"
            "  int getInterfaceCalls() const override { return wrapper_.getInterfaceCalls; }\n"
            "  void setFillOutputs(bool fill) override { sdk_.fillOutputs = fill; }\n"
            "  int holderReleases() const override { return sdk_.holderReleases; }\n"
            f"  int references() const override {{ return {refs}; }}\n\n"
            f"  {double_cls}& sdk() {{ return sdk_; }}\n  {test_cls}& wrapper() {{ return wrapper_; }}\n\n"
            " private:\n"
            f"  {double_cls} sdk_;\n  {test_cls} wrapper_{{&sdk_}};\n}};\n\n"
            f"{ns_close}")


# ---------------------------------------------------------------------------
# Row tables


class _RecordIndex:
    """Per record: the first member a typical JSON object can set and check."""

    def __init__(self, desc):
        self.members = {}
        for raw in desc.get("records", {}).values():
            for rec in raw.get("records", []) if isinstance(raw, dict) else []:
                generated = rec.get("from_json", "generated") == "generated" and \
                    rec.get("to_json", "generated") == "generated"
                self.members[rec["name"]] = (generated, rec.get("members", []))

    def typical(self, record):
        generated, members = self.members.get(record, (False, []))
        if not generated:
            return {}
        for m in members:
            key = m.get("key", m["name"])
            kind = m.get("kind")
            ctype = m.get("type", "")
            if kind == "number" and ctype in ("int", "int32_t", "int16_t", "uint16_t", "uint32_t", "int64_t"):
                return {key: 21 if m.get("default") != 21 else 22}
            if kind == "enum":
                return {key: 3 if m.get("default") != 3 else 4}
            if kind == "bool":
                return {key: not bool(m.get("default", False))}
            if kind == "text":
                return {key: "record-text"}
        return {}


def _row(api, records):
    """The table row of one generated API."""
    typical, minimal, args, default_args, mistyped, required, outputs = {}, {}, [], [], [], [], {}
    formatted = None
    for i, a in enumerate(api.args):
        if a.key is None and a.out is None:
            fixed = model_apis.generated_pass(a)
            passed = 0 if fixed == "nullptr" and a.parsed.category != "text" else (
                None if fixed == "nullptr" else int(fixed))
            args.append(passed)
            default_args.append(passed)
            continue
        if a.key is None:
            p = a.parsed
            if p.category == "record":
                args.append({})
                default_args.append({})
                outputs[a.out] = {}
            else:
                args.append("out")
                default_args.append("out")
                if p.category == "string_holder":
                    outputs[a.out] = OUT_HOLDER
                elif p.category == "buffer":
                    outputs[a.out] = OUT_BUFFER
                elif p.base == "bool":
                    outputs[a.out] = True
                elif p.base in ("int64_t", "uint64_t", "size_t"):
                    outputs[a.out] = OUT_INT64
                else:
                    outputs[a.out] = OUT_INT
            continue
        v = a.value
        if v in ("int", "enum"):
            value = 7 + i
            if a.optional and a.default == value:
                value += 50
            wrong = "x"
        elif v == "uint32":
            value, wrong = 3000000000 + i, "x"
        elif v == "int64":
            value, wrong = 5000000000 + i, "x"
        elif v in ("uint64", "size"):
            value, wrong = 6000000000 + i, "x"
        elif v == "float":
            value, wrong = 1.5 + i, "x"
        elif v == "double":
            value, wrong = 2.25 + i, "x"
        elif v == "bool":
            value = (not a.default) if a.optional else (i % 2 == 0)
            wrong = 1
        elif v == "text":
            value = f"50% %s %d %n {a.key}" if a.format_arg else f"text-{a.key}"
            wrong = None if a.any_kind else 5
        elif v == "address":
            value, wrong = 4096 + 16 * i, (None if a.any_kind else "x")
        elif v == "record":
            value = records.typical(a.record)
            wrong = None if a.any_kind else "x"
        else:
            raise emit_wrappers.GeneratorError(f"{api.where}: no typical value for {v}")
        typical[a.key] = value
        if not a.optional:
            minimal[a.key] = value
            required.append(a.key)
        if wrong is not None:
            mistyped.append([a.key, wrong])
        passed = "%s" if a.format_arg else value
        if a.format_arg:
            formatted = value
        args.append(passed)
        if a.optional:
            d = a.default
            if v == "record":
                d = {}
            elif v == "address" and d is None:
                d = 0  # the doubles record addresses as numbers
            default_args.append(d)
        else:
            default_args.append(passed)
        if a.out:
            outputs[a.out] = {}
    if api.result_twin:
        outputs[api.result_twin] = ANSWER_TEXT[api.result]
    if api.op.variadic:
        args.append(formatted)
        default_args.append(formatted)
    return {
        "typical": typical, "minimal": minimal, "args": args, "defaultArgs": default_args,
        "mistyped": mistyped, "required": required, "outputs": outputs,
    }


# The classes the library builds are also driven through the exported C
# functions. A class whose calls name the object they are for gets one made
# first, by the row that "creates" it (with an empty record for each of that
# row's keys), and is reached by the routing key the row names.
def _api_engine_routing(model, cls):
    for api in model.named_rows().values():
        made = api.creates
        if made and made.get("class") == cls.name:
            params = {a.key: {} for a in api.args if a.key}
            return (api.name, made["key"], _json(params)) if params else (api.name, made["key"])
    return None


def _api_engine_suite(cls, short, tables, routed=None):
    if not cls.build:
        return ""
    fixture = f"{short}ThroughTheApiEngine"
    if routed:
        create, key = routed[:2]
        create_args = f", {_cstr(routed[2])}" if len(routed) > 2 else ""
        setup = ("  static void SetUpTestSuite() {\n    engine_ = CreateTovuApiEngine(nullptr);\n"
                 f"    routing_ = new std::string(createRouting(engine_, {_cstr(create)}, {_cstr(key)}{create_args}));\n  }}\n"
                 "  static void TearDownTestSuite() {\n    DestroyTovuApiEngine(engine_);\n    engine_ = nullptr;\n"
                 "    delete routing_;\n    routing_ = nullptr;\n  }\n"
                 "  static void* engine_;\n  static std::string* routing_;\n};\n\n"
                 f"void* {fixture}::engine_ = nullptr;\nstd::string* {fixture}::routing_ = nullptr;\n\n"
                 f"TEST_P({fixture}, Answers) {{ checkThroughApiEngine(engine_, GetParam(), *routing_); }}\n\n")
    else:
        setup = ("  static void SetUpTestSuite() { engine_ = CreateTovuApiEngine(nullptr); }\n"
                 "  static void TearDownTestSuite() {\n    DestroyTovuApiEngine(engine_);\n    engine_ = nullptr;\n  }\n"
                 "  static void* engine_;\n};\n\n"
                 f"void* {fixture}::engine_ = nullptr;\n\n"
                 f"TEST_P({fixture}, Answers) {{ checkThroughApiEngine(engine_, GetParam()); }}\n\n")
    out = [f"class {fixture} : public ::testing::TestWithParam<RowCase> {{\n protected:\n", setup]
    for prefix, var, rows in tables:
        if var.endswith("OfThisClass") and rows:
            out.insert(0, f"const RowCase {var}[] = {{\n" + "\n".join(rows) + "\n};\n\n")
        if rows:
            out.append(f"INSTANTIATE_TEST_SUITE_P({prefix}, {fixture}, ::testing::ValuesIn({var}),\n"
                       "                         [](const ::testing::TestParamInfo<RowCase>& info) { return rowName(info.param); });\n")
    out.append("\n")
    return "".join(out)


def _rows_test(cls, stem, harness_header, records, routed=frozenset(), routing=None):
    name = cls.name
    harness = f"Harness_{name}"
    short = name.replace("velmo_rtc_", "").replace("velmo_media_", "").replace("WrapperGen", "")
    gen_rows, unsupported_rows, pure_rows = [], [], []
    # A -4 row whose name the API engine routes to a manager answers there
    # instead; through the API engine, the manager's own table covers it.
    engine_unsupported_rows = []
    for api in cls.generated:
        label = api.name.replace(f"{api.name.split('_', 1)[0]}_", "", 1)
        if api.form == "unsupported":
            row = (f'    {{{_cstr(label)}, {_cstr(api.name)}, RowForm::Unsupported, "", "{{}}", "{{}}", '
                   f'"[]", "[]", "[]", "[]", "int", "{{}}"}},')
            unsupported_rows.append(row)
            if api.name not in routed:
                engine_unsupported_rows.append(row)
            continue
        r = _row(api, records)
        fields = [_cstr(label), _cstr(api.name), "RowForm::Generated", _cstr(_op_label(api.op)),
                  _cstr(_json(r["typical"])), _cstr(_json(r["minimal"])), _cstr(_json(r["args"])),
                  _cstr(_json(r["defaultArgs"])), _cstr(_json(r["mistyped"])), _cstr(_json(r["required"])),
                  _cstr(api.result), _cstr(_json(r["outputs"]))]
        gen_rows.append("    {" + ", ".join(fields) + "},")
    for slot in cls.pure:
        if slot.api is None:
            continue
        label = slot.api.name.replace(f"{slot.api.name.split('_', 1)[0]}_", "", 1)
        pure_rows.append(f'    {{{_cstr(label)}, {_cstr(slot.api.name)}, RowForm::Pure, "", "{{}}", "{{}}", '
                         f'"[]", "[]", "[]", "[]", "int", "{{}}"}},')

    def table(var, rows):
        if not rows:
            return ""
        return f"const RowCase {var}[] = {{\n" + "\n".join(rows) + "\n};\n\n"

    def suite(fixture, var, rows, tests):
        if not rows:
            return ""
        out = [f"class {fixture} : public ::testing::TestWithParam<RowCase> {{\n protected:\n  {harness} h_;\n}};\n\n"]
        for test, check in tests:
            out.append(f"TEST_P({fixture}, {test}) {{ {check}(h_, GetParam()); }}\n")
        out.append(f"\nINSTANTIATE_TEST_SUITE_P(Rows, {fixture}, ::testing::ValuesIn({var}),\n"
                   "                         [](const ::testing::TestParamInfo<RowCase>& info) { return rowName(info.param); });\n\n")
        return "".join(out)

    # Table names carry the class's: a unity build may put two classes' row
    # tests in one translation unit.
    gen_var, unsupported_var, pure_var = (f"k{short}GeneratedRows", f"k{short}UnsupportedRows",
                                          f"k{short}PureRows")
    body = (table(gen_var, gen_rows) + table(unsupported_var, unsupported_rows)
            + table(pure_var, pure_rows)
            + suite(f"{short}GeneratedRows", gen_var, gen_rows, [
                ("Registered", "checkRegistered"), ("TypicalCall", "checkTypicalCall"),
                ("Defaults", "checkDefaults"), ("MissingKeys", "checkMissingKeys"),
                ("MistypedKeys", "checkMistypedKeys"), ("WithoutInterface", "checkWithoutInterface"),
                ("ErrorCode", "checkErrorCode")])
            + suite(f"{short}UnsupportedRows", unsupported_var, unsupported_rows,
                    [("AnswerNotSupported", "checkRegistered")])
            + suite(f"{short}PureRows", pure_var, pure_rows, [("ReachTheSubclass", "checkRegistered")])
            + _api_engine_suite(cls, short, [("Generated", gen_var, gen_rows),
                                             ("Unsupported", unsupported_var if engine_unsupported_rows == unsupported_rows
                                              else f"{unsupported_var}OfThisClass", engine_unsupported_rows),
                                             ("Pure", pure_var, pure_rows)],
                               routing))
    counts = (f"// {len(gen_rows)} generated rows, {len(unsupported_rows)} in the -4 form, "
              f"{len(pure_rows)} bound to pure operations.\n")
    return (f"{banner(SOURCES)}//\n"
            f"// Every API row of {name}, driven through its table.\n{counts}"
            f'#include <gtest/gtest.h>\n\n#include "{harness_header}"\n\n'
            "namespace velmo {\nnamespace tovu {\nnamespace wrapper_test {\nnamespace {\n\n"
            f"{body}"
            "}  // namespace\n}  // namespace wrapper_test\n}  // namespace tovu\n}  // namespace velmo\n")


def emit(desc):
    if not desc.get("apis"):
        return {}
    model = model_apis.build(desc)
    if model.missing_records:
        return {}
    types = Types(model)
    records = _RecordIndex(desc)
    routed = frozenset(n for n, api in model.named_rows().items() if api.route)
    files = {}
    doubles = {}
    targets = []
    for cls in emit_wrappers.enabled_classes(model):
        stem = LIBRARY_STEMS.get(cls.name) or _snake(cls.name)
        targets.append((cls, stem, emit_wrappers.NAMESPACE, f"gen/{cls.name}.h"))
    by_name = {c.name: c for c in model.classes}
    for name, stem in FIXTURES.items():
        if by_name[name].build:
            continue  # the library builds it; its own table covers it
        cls = by_name[name]
        files.update(emit_wrappers.render_class(model, cls, FIXTURE_NS, [], FOLDER, "gen/", f"{stem}_wrapper_gen"))
        targets.append((cls, stem, FIXTURE_NS, f"gen/{stem}_wrapper_gen.h"))
    # One double per interface; a double whose interface derives from another
    # one's builds on it.
    ifaces = {}
    for cls, _, _, _ in targets:
        ifaces.setdefault(cls.interface.name, cls.interface)
    for name, iface in ifaces.items():
        base = iface.base if iface.base and iface.base.name in ifaces else None
        derived = tuple(d for d in ifaces.values() if d.base is iface)
        dcls, dstem, dfiles = _double_files(types, iface, base, derived)
        doubles[name] = (dcls, dstem)
        files.update(dfiles)
    for cls, stem, class_ns, header in targets:
        dcls, dstem = doubles[cls.interface.name]
        harness_header = f"gen/{stem}_harness.h"
        files[f"{FOLDER}/{stem}_harness.h"] = _harness(types, cls, class_ns, header, dcls, dstem, stem)
        files[f"{FOLDER}/{stem}_rows_test.cpp"] = _rows_test(cls, stem, harness_header, records, routed,
                                                                _api_engine_routing(model, cls))
    return files
