"""Emits the generated API wrapper classes from sdk/apis and sdk/interfaces.

    src/vnt/src/gen/<class>.h           the class: members, virtual operations,
                                        one method per generated API row
    src/vnt/src/gen/<class>.cpp         construction, registration, destruction,
                                        the -4 rows
    src/vnt/src/gen/<class>_apis<N>.cpp the generated methods, a few dozen per file

Only the classes that sdk/apis/classes.json marks `"build": true` are
emitted: those the library builds a hand-written subclass for. Switching
another class on is that mark there (with the event bridges it owns,
`"bridges"`).

Every generated method follows one recipe: ask getInterface for the
interface (its two codes decide the early answers), read the parameters in
argument order (a missing or mistyped required key answers -2 before anything
is written), call the SDK operation, write "result" and the out-parameters,
release a counted reference, run postCall, release string holders, answer 0.
The steps themselves are the shared helpers of src/vnt/src/tovu_wrapper_runtime.h,
so a method is a few lines of calls.

A row may name hooks, virtual members that do nothing by default and that the
hand-written subclass overrides to add its own step (sdk/apis/README.md):
`"hooks": ["before"]` calls before<Method>(result, inputs...) just before the
SDK call (an answer other than 0 ends the method with that code),
`"hooks": ["after"]` calls after<Method>(result, ret, inputs...) once "result"
and the out-parameters are written, and `"hook": true` on an argument reads it
through read<Method>_<name>(in, value), whose default is the ordinary read.
An argument that is not read may be passed as null or a fixed whole number
(`"pass"`), and a 64-bit "result" may be written a second time as decimal
text (`"result_twin"`).

`render_class(model, cls, namespace, folder, include_prefix)` is also used by
the test emitter to build a fixture copy of a class in another namespace.
"""
import re

from sdkgen import common
from sdkgen import model_apis
from sdkgen.common import GeneratorError, Types

SOURCES = "sdk/apis/*.json, sdk/interfaces/*.json"
FOLDER = "src/vnt/src/gen"
NAMESPACE = "velmo::tovu::rtc"

# Generated methods per source file: small enough for two cores to share the
# engine's methods, large enough that the headers are parsed only a few times.
METHODS_PER_FILE = 40

RESULT_KIND = {"int": "Int", "uint": "Int", "int64": "Int", "uint64": "Int", "bool": "Bool", "string": "Text"}
RESULT_WRITER = {"int": "setResult", "int64": "setResult", "uint": "setResultUnsigned",
                 "uint64": "setResultUnsigned", "bool": "setResultBool", "string": "setResultText"}
# How a number parameter is held and read: (local type, reader).
NUMBER_READERS = {"int": ("int32_t", "i32"), "enum": ("int32_t", "i32"), "uint32": ("uint32_t", "u32"),
                  "int64": ("int64_t", "i64"), "uint64": ("uint64_t", "u64"), "size": ("uint64_t", "u64"),
                  "float": ("float", "f32"), "double": ("double", "f64")}
# Names the method body uses itself.
RESERVED = {"params", "result", "code", "in", "iface"}


def _fail(api, message):
    raise GeneratorError(f"{api.where}: {message}")


def _cpp_literal(value, api):
    if value is None:
        return "nullptr"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    _fail(api, f"no C++ literal for {value!r}")


def _local(arg):
    name = arg.name
    return name + "Value" if name in RESERVED else name


def hook_name(kind, method, arg=None):
    """before<Method>, after<Method>, read<Method>_<argument>."""
    name = kind + method[0].upper() + method[1:]
    return f"{name}_{arg.name}" if arg is not None else name


class _Method:
    """The C++ text of one generated method."""

    def __init__(self, types, cls, api, qualified):
        self.types = types
        self.cls = cls
        self.api = api
        self.qualified = qualified
        self.decls = []
        self.reads = []
        self.call_args = []
        self.writes = []
        self.after = []
        # Hooks: the values read, as the before and after hooks receive them
        # ("type name"), and the read hooks' declarations and default bodies.
        self.hook_params = []
        self.hook_args = []
        self.read_decls = []
        self.read_defs = []

    def _read(self, arg, ctype, var, reader):
        """The read of one parameter: `reader` itself, or its read hook."""
        if not arg.hook:
            self.reads.append(reader)
            return
        name = hook_name("read", self.api.method, arg)
        self.read_decls.append(f"  virtual bool {name}(const wrap::Params& in, {ctype}& value);\n")
        if reader.count(f", {var}") != 1:
            _fail(self.api, f"no read hook for {arg.name}")
        body = reader.replace(f", {var}", ", value", 1)
        self.read_defs.append(f"bool {self.qualified}::{name}(const wrap::Params& in, {ctype}& value) {{\n"
                              f"  return {body};\n}}\n")
        self.reads.append(f"{name}(in, {var})")

    def _hooked(self, ctype, var, by_ref=False):
        self.hook_params.append(f"const {ctype}& {var}" if by_ref else f"{ctype} {var}")
        self.hook_args.append(var)

    def _need(self, arg):
        if not arg.optional:
            return ""
        if arg.any_kind:
            return ", wrap::Need::OptionalAnyKind"
        if arg.bool_ok:
            return ", wrap::Need::OptionalBoolOk"
        return ", wrap::Need::Optional"

    def _record_type(self, arg):
        return self.types.qualify(arg.record, NAMESPACE)

    def _record_starts(self, arg, var):
        starts = {}
        for source in (arg.start, arg.default if arg.optional else None):
            if isinstance(source, dict):
                starts.update(source)
        for member, value in starts.items():
            if isinstance(value, (dict, list)):
                _fail(self.api, f"start value of {arg.record}.{member} must be a scalar")
            self.decls.append(f"  {var}.{member} = {_cpp_literal(value, self.api)};")

    def _input(self, arg):
        api = self.api
        var = _local(arg)
        need = self._need(arg)
        key = arg.key
        value = arg.value
        default = _cpp_literal(arg.default, api) if arg.optional and arg.kind != "object" else None
        if arg.twin:
            # a byte length whose decimal text wins over the number
            self.decls.append(f"  size_t {var} = 0;")
            self._read(arg, "size_t", var, f'in.size("{key}", "{arg.twin}", {var})')
            self._hooked("size_t", var)
            self.call_args.append(var)
        elif value in NUMBER_READERS:
            ctype, reader = NUMBER_READERS[value]
            self.decls.append(f"  {ctype} {var} = {default or 0};")
            self._read(arg, ctype, var, f'in.{reader}("{key}", {var}{need})')
            self._hooked(ctype, var)
            self.call_args.append(var)
        elif value == "bool":
            self.decls.append(f"  bool {var} = {default or 'false'};")
            self._read(arg, "bool", var, f'in.boolean("{key}", {var}{need})')
            self._hooked("bool", var)
            self.call_args.append(var)
        elif value == "text":
            self.decls.append(f"  const char* {var} = {default or 'nullptr'};")
            self._read(arg, "const char*", var, f'in.text("{key}", {var}{need})')
            self._hooked("const char*", var)
            self.call_args.append('"%s", ' + var if arg.format_arg else var)
        elif value == "address":
            if arg.parsed.category == "refptr":
                _fail(api, "a counted reference cannot come from the parameters")
            self.decls.append(f"  void* {var} = {default or 'nullptr'};")
            self._read(arg, "void*", var, f'in.address("{key}", {var}{need})')
            self._hooked("void*", var)
            self.call_args.append(f"static_cast<{self.types.spell(arg.ctype, NAMESPACE)}>({var})")
        elif value == "record":
            self.decls.append(f"  {self._record_type(arg)} {var};")
            self._record_starts(arg, var)
            self._read(arg, self._record_type(arg), var, f'in.record("{key}", {var}{need})')
            self._hooked(self._record_type(arg), var, by_ref=True)
            self.call_args.append(f"&{var}" if arg.by == "pointer" else var)
            if arg.out:
                self.writes.append(f'  wrap::setRecord(result, "{arg.out}", {var});')
        else:
            _fail(api, f"generated rows cannot read a {value} parameter")
        if arg.parsed.category == "interface_id":
            self.call_args[-1] = f"static_cast<{self.types.qualify('InterfaceId', NAMESPACE)}>({var})"

    def _output(self, arg):
        api = self.api
        var = _local(arg)
        p = arg.parsed
        out = arg.out
        if p.category == "scalar":
            ctype = "int" if p.base == "enum" else p.base
            if ctype == "bool":
                start = _cpp_literal(arg.start, api) if arg.start is not None else "false"
                writer = f'  wrap::setBool(result, "{out}", {var});'
            elif ctype in ("int", "int32_t", "uint32_t", "int64_t"):
                start = _cpp_literal(arg.start, api) if arg.start is not None else "0"
                writer = f'  wrap::setInt(result, "{out}", {var});'
            else:
                _fail(api, f"no writer for an out-parameter of type {arg.ctype}")
            self.decls.append(f"  {ctype} {var} = {start};")
            self.call_args.append(f"&{var}" if p.by == "pointer" else var)
            self.writes.append(writer)
        elif p.category == "record":
            self.decls.append(f"  {self._record_type(arg)} {var};")
            self._record_starts(arg, var)
            self.call_args.append(f"&{var}" if p.by == "pointer" else var)
            self.writes.append(f'  wrap::setRecord(result, "{out}", {var});')
        elif p.category == "string_holder":
            self.decls.append(f"  {self.types.qualify('IStringHolder', NAMESPACE)}* {var} = nullptr;")
            self.call_args.append(var)
            self.writes.append(f'  wrap::setHolderText(result, "{out}", {var});')
            self.after.append(f"  wrap::releaseHolder({var});")
        elif p.category == "buffer":
            if not arg.size:
                _fail(api, "a character buffer states its size")
            self.decls.append(f"  char {var}[{arg.size}] = {{}};")
            self.call_args.append(var)
            self.writes.append(f'  wrap::setBufferText(result, "{out}", {var}, sizeof {var});')
        else:
            _fail(api, f"no writer for an out-parameter of type {arg.ctype}")

    def text(self):
        api = self.api
        head = f"int {self.qualified}::{api.method}"
        if api.form == "unsupported":
            return f"{head}(const json& /*params*/, json& /*result*/) {{ return TOVU_ERR_NOT_SUPPORTED; }}\n"
        for arg in api.args:
            if arg.key is not None:
                self._input(arg)
            elif arg.out is not None:
                self._output(arg)
            elif arg.passes is not None:
                self.call_args.append(model_apis.generated_pass(arg))
            else:
                _fail(api, "argument neither read nor written")
        kind = RESULT_KIND.get(api.result)
        if kind is None:
            _fail(api, f"a generated row cannot answer a {api.result} result")
        iface_type = self.types.qualify(api.op.interface.name, NAMESPACE)
        counted = self.cls.holding == "counted"
        lines = [f"{head}(const json& {'params' if self.reads else '/*params*/'}, json& result) {{",
                 "  int code = 0;",
                 f"  if (!checkInterface(result, wrap::ResultKind::{kind}, code)) return code;"]
        if self.reads:
            lines.append("  const wrap::Params in(params);")
        lines += self.decls
        if self.reads:
            cond = "\n      || ".join(f"!{r}" for r in self.reads)
            lines.append(f"  if ({cond}) {{\n    return TOVU_ERR_INVALID_PARAMS;\n  }}")
        holder = f"{self.types.qualify('RefPtr', NAMESPACE)}<{iface_type}>" if counted else f"{iface_type}*"
        lines.append(f"  {holder} iface = getInterface(nullptr, nullptr);")
        lines.append(f"  if (!iface) return wrap::interfaceLost(wrap::ResultKind::{kind}, result);")
        if "before" in api.hooks:
            args = ", ".join(["result"] + self.hook_args)
            lines.append(f"  if (const int stop = {hook_name('before', api.method)}({args})) return stop;")
        call = f"iface->{api.op.name}({', '.join(self.call_args)})"
        if "after" in api.hooks or api.result_twin:
            lines.append(f"  const {self.types.spell(api.op.ret, NAMESPACE)} ret = {call};")
            lines.append(f"  wrap::{RESULT_WRITER[api.result]}(result, ret);")
            if api.result_twin:
                lines.append(f'  wrap::setDecimalText(result, "{api.result_twin}", ret);')
        else:
            lines.append(f"  wrap::{RESULT_WRITER[api.result]}(result, {call});")
        lines += self.writes
        if "after" in api.hooks:
            args = ", ".join(["result", "ret"] + self.hook_args)
            lines.append(f"  {hook_name('after', api.method)}({args});")
        if counted:
            lines.append("  iface = nullptr;")
        lines.append("  postCall(result);")
        lines += self.after
        lines.append("  return 0;")
        lines.append("}")
        return "\n".join(lines) + "\n"

    def hook_declarations(self):
        """The hooks of this row as the class declares them (call text() first)."""
        api = self.api
        out = []
        # The default bodies use nothing: the names stay as comments.
        unnamed = [re.sub(r"(\w+)$", r"/*\1*/", p) for p in self.hook_params]
        if "before" in api.hooks:
            params = ", ".join(["json& /*result*/"] + unnamed)
            out.append(f"  virtual int {hook_name('before', api.method)}({params}) {{ return 0; }}\n")
        if "after" in api.hooks:
            ret = self.types.spell(api.op.ret, NAMESPACE)
            params = ", ".join(["json& /*result*/", f"{ret} /*ret*/"] + unnamed)
            out.append(f"  virtual void {hook_name('after', api.method)}({params}) {{}}\n")
        return out + self.read_decls


class _ClassText:
    def __init__(self, model, cls, namespace, bridges, include_prefix, file_stem):
        self.model = model
        self.cls = cls
        self.ns = namespace
        self.bridges = bridges
        self.prefix = include_prefix
        self.stem = file_stem
        self.types = Types(model)
        self.iface = cls.interface
        self.iface_type = self.types.qualify(self.iface.name, NAMESPACE)
        self.engine_type = self.types.qualify("IRtcEngine", NAMESPACE) + "*"
        self.counted = cls.holding == "counted"
        refptr = self.types.qualify("RefPtr", NAMESPACE)
        self.ref_type = f"{refptr}<{self.iface_type}>" if self.counted else f"{self.iface_type}*"

    def _banner(self, what):
        return common.banner(SOURCES) + f"//\n{what}"

    def _ns_open(self):
        return "".join(f"namespace {p} {{\n" for p in self.ns.split("::"))

    def _ns_close(self):
        return "".join(f"}}  // namespace {p}\n" for p in reversed(self.ns.split("::")))

    def header(self):
        c = self.cls
        name = c.name
        lines = [self._banner(
            f"// {name}: the generated layer of the wrapper of {self.iface.name}. The\n"
            f"// hand-written {c.hand_class} derives from it, supplies getInterface, the\n"
            f"// pure operations and the hooks it needs, and registers the pure and\n"
            f"// hand-written API names (registerHandWrittenApis) after this class has\n"
            f"// registered the generated ones.\n"),
            "#pragma once\n\n#include <memory>\n\n"
            '#include "sdk/gen/velmo_call_interfaces.h"\n'
            '#include "tovu_api_wrapper_base.h"\n'
            + ('#include "tovu_event_handler.h"\n' if self.bridges else '')
            + '#include "tovu_json.h"\n'
            '#include "tovu_wrapper_runtime.h"\n\n']
        lines.append(self._ns_open())
        if self.bridges:
            lines.append("\n")
            for _, bridge in self.bridges:
                lines.append(f"class {bridge};\n")
        lines.append(f"\nclass {name} : public ApiWrapperBase {{\n public:\n")
        arg2 = f"{self.ref_type} sdkInterface"
        lines.append(f"  // Neither pointer is owned{'; the counted interface keeps one reference' if self.counted else ''}.\n")
        lines.append(f"  {name}({self.engine_type} rtcEngine, {arg2});\n")
        lines.append(f"  ~{name}() override;\n\n")
        lines.append("  // Runs after a generated method has written all its results.\n")
        lines.append("  virtual void postCall(json& result);\n")
        lines.append("  // The interface to call, or null. queryResult gets the code of a failed\n"
                     "  // query, errorCode the code of a query that could not be made; either\n"
                     "  // pointer may be null.\n")
        lines.append(f"  virtual {self.ref_type} getInterface(int* queryResult, int* errorCode) = 0;\n")
        if self.bridges:
            lines.append("  // Closes the handler list of every bridge below.\n")
            lines.append("  void closeEventHandlers() override;\n")

        if c.pure:
            lines.append(f"\n  // Left to {c.hand_class}, in slot order.\n")
            for slot in c.pure:
                lines.append(f"  virtual int {slot.method}(const json& params, json& result) = 0;\n")
        lines.append("\n  // One method per generated API name, in registration order.\n")
        for api in c.generated:
            lines.append(f"  int {api.method}(const json& params, json& result);\n")
        lines.append("\n protected:\n")
        lines.append(f"  using ApiMethod = int ({name}::*)(const json&, json&);\n\n")
        hooks = []
        for api in c.generated:
            if api.form != "generated":
                continue
            method = _Method(self.types, c, api, name)
            method.text()
            hooks += method.hook_declarations()
        if hooks:
            lines.append(f"  // Hooks of the generated methods, for {c.hand_class} to fill: before<Method>\n"
                         "  // runs just before the SDK call (an answer other than 0 ends the method with\n"
                         "  // that code), after<Method> once \"result\" and the out-parameters are\n"
                         "  // written, read<Method>_<argument> reads that argument (by default as\n"
                         "  // every other).\n")
            lines += hooks
            lines.append("\n")
        lines.append("  // Binds an API name to a method of this object; a virtual method runs the\n"
                     "  // override of the object's class. The first binding of a name wins.\n")
        lines.append("  bool registerMethod(const char* apiName, ApiMethod method, bool unlocked = false);\n")
        lines.append(f"  // Binds the API names of the pure operations; for {c.hand_class}'s constructor.\n")
        lines.append("  void registerPureApis();\n")
        lines.append(f"  // Binds the pure operations' names, then the hand-written rows' names to\n"
                     f"  // Hand's methods in file order; for {c.hand_class}'s constructor.\n")
        lines.append("  template <class Hand>\n  void registerHandWrittenApis() {\n    registerPureApis();\n")
        if c.hand:
            # Bound as Hand's own member pointers on the Hand object: a cast to
            # this class's member pointer type would call across a base offset.
            flagged = any(api.unlocked for api in c.hand)
            lines.append("    using HandMethod = int (Hand::*)(const json&, json&);\n"
                         "    struct HandBinding {\n      const char* name;\n      HandMethod method;\n"
                         + ("      bool unlocked;\n" if flagged else "") + "    };\n"
                         "    static const HandBinding kHandApis[] = {\n")
            for api in c.hand:
                flag = (", true" if api.unlocked else ", false") if flagged else ""
                lines.append(f'        {{"{api.name}", &Hand::{api.method}{flag}}},\n')
            lines.append("    };\n    Hand* hand = static_cast<Hand*>(this);\n"
                         "    for (const HandBinding& b : kHandApis) {\n"
                         "      const HandMethod method = b.method;\n"
                         "      RegisterApi(b.name, [hand, method](const json& params, json& result) {"
                         " return (hand->*method)(params, result); }" + (", b.unlocked" if flagged else "") + ");\n    }\n")
        lines.append("  }\n\n")
        lines.append(f"  {self.engine_type} rtc_engine_;\n")
        lines.append(f"  {self.ref_type} sdk_interface_;\n")
        if self.bridges:
            lines.append("  // Owned, and let go through releaseBridge; a subclass may put a bridge of\n"
                         "  // its own in place of one (reset).\n")
            for member, bridge in self.bridges:
                lines.append(f"  BridgePtr<{bridge}> {member};\n")
        lines.append("\n private:\n")
        lines.append("  void RegisterApis();\n")
        lines.append("  // Steps 1 to 3 of every generated method: true when the method goes on.\n")
        lines.append("  bool checkInterface(json& result, wrap::ResultKind kind, int& code);\n")
        lines.append("};\n\n")
        lines.append(self._ns_close())
        return "".join(lines)

    def main_source(self):
        c = self.cls
        name = c.name
        out = [self._banner(f"// Construction, registration and destruction of {name}.\n"),
               f'#include "{self.prefix}{self.stem}.h"\n\n']
        for _, bridge in self.bridges:
            out.append(f'#include "gen/{bridge}.h"\n')
        out.append('#include "velmo_tovu.h"\n\n')
        out.append(self._ns_open())
        out.append("\n")
        init = ", ".join(["rtc_engine_(rtcEngine)", "sdk_interface_(sdkInterface)"])
        out.append(f"{name}::{name}({self.engine_type} rtcEngine, {self.ref_type} sdkInterface)\n    : {init} {{\n")
        out.append("  RegisterApis();\n")
        for member, bridge in self.bridges:
            out.append(f"  {member}.reset(new {bridge}(true));\n")
        out.append("}\n\n")
        out.append(f"{name}::~{name}() {{\n")
        if self.bridges:
            out.append("  // In creation order; unregistering them from the SDK is the subclass's job.\n")
        for member, _ in self.bridges:
            out.append(f"  {member}.reset();\n")
        out.append("}\n\n")
        if self.bridges:
            out.append(f"void {name}::closeEventHandlers() {{\n")
            for member, _ in self.bridges:
                out.append(f"  if ({member}) {member}->closeEventHandlers();\n")
            out.append("}\n\n")
        out.append(f"void {name}::postCall(json& /*result*/) {{}}\n\n")
        out.append(f"bool {name}::registerMethod(const char* apiName, ApiMethod method, bool unlocked) {{\n"
                   "  // One handler type for every binding keeps the table to a single\n"
                   "  // instantiation of the handler wrapper.\n"
                   "  struct BoundMethod {\n"
                   f"    {name}* self;\n"
                   "    ApiMethod method;\n"
                   "    int operator()(const json& params, json& result) const { return (self->*method)(params, result); }\n"
                   "  };\n"
                   "  return RegisterApi(apiName, BoundMethod{this, method}, unlocked);\n}\n\n")
        # The tables are local to the functions that read them: no name of
        # this file can meet another generated file's in a unity build.
        # A table whose rows include one that runs without the call mutex
        # (its row says "unlocked") carries the flag in every row.
        def bindings(table, loop, entries):
            flagged = any(unlocked for _, _, unlocked in entries)
            text = ["  struct Binding {\n    const char* name;\n    ApiMethod method;\n"
                    + ("    bool unlocked;\n" if flagged else "") + "  };\n",
                    f"  static const Binding {table}[] = {{\n"]
            for api_name, method, unlocked in entries:
                flag = (", true" if unlocked else ", false") if flagged else ""
                text.append(f'      {{"{api_name}", &{name}::{method}{flag}}},\n')
            if not entries:
                text.append("      {nullptr, nullptr},\n")
            text.append("  };\n")
            text.append(loop)
            text.append(f"  for (const Binding& b : {table}) {{\n"
                        f"    if (b.name) registerMethod(b.name, b.method{', b.unlocked' if flagged else ''});\n  }}\n}}\n\n")
            return "".join(text)
        pure = [s for s in c.pure if s.api is not None]
        out.append(f"void {name}::RegisterApis() {{\n"
                   + bindings("kGeneratedApis", "  ResetApiTable();\n",
                              [(api.name, api.method, api.unlocked) for api in c.generated]))
        out.append(f"void {name}::registerPureApis() {{\n"
                   + bindings("kPureApis", "", [(sl.api.name, sl.method, sl.api.unlocked) for sl in pure]))
        out.append(f"bool {name}::checkInterface(json& result, wrap::ResultKind kind, int& code) {{\n"
                   "  int queryResult = 0;\n  int errorCode = 0;\n")
        if self.counted:
            out.append("  // The counted reference is dropped at the end of this statement, before\n"
                       "  // the codes are acted on, so no early answer keeps it.\n")
        out.append("  const bool present = static_cast<bool>(getInterface(&queryResult, &errorCode));\n"
                   "  return wrap::interfaceReady(present, queryResult, errorCode, kind, result, code);\n}\n")
        read_defs = []
        for api in c.generated:
            if api.form == "generated":
                method = _Method(self.types, c, api, name)
                method.text()
                read_defs += method.read_defs
        if read_defs:
            out.append("\n// The read hooks' default: the ordinary read.\n")
            out += read_defs
        unsupported = [a for a in c.generated if a.form == "unsupported"]
        if unsupported:
            out.append("\n// Not supported on this platform: no interface, no parameter, nothing written.\n")
            for api in unsupported:
                out.append(_Method(self.types, c, api, name).text())
        out.append("\n" + self._ns_close())
        return "".join(out)

    def method_sources(self):
        c = self.cls
        methods = [a for a in c.generated if a.form == "generated"]
        chunks = [methods[i:i + METHODS_PER_FILE] for i in range(0, len(methods), METHODS_PER_FILE)]
        files = []
        for n, chunk in enumerate(chunks, 1):
            out = [self._banner(f"// Generated API methods of {c.name}, part {n} of {len(chunks)}.\n"),
                   f'#include "{self.prefix}{self.stem}.h"\n\n#include "velmo_tovu.h"\n\n']
            out.append(self._ns_open())
            for api in chunk:
                out.append("\n" + _Method(self.types, c, api, c.name).text())
            out.append("\n" + self._ns_close())
            files.append("".join(out))
        return files


def render_class(model, cls, namespace, bridges, folder, include_prefix, file_stem=None):
    """{path: text} of one generated class."""
    stem = file_stem or cls.name
    text = _ClassText(model, cls, namespace, bridges, include_prefix, stem)
    files = {f"{folder}/{stem}.h": text.header(), f"{folder}/{stem}.cpp": text.main_source()}
    for n, source in enumerate(text.method_sources(), 1):
        files[f"{folder}/{stem}_apis{n}.cpp"] = source
    return files


def _check_bridges(desc, model):
    """Every bridge a built class names is a bridge class that sdk/events generates."""
    from sdkgen import model_events
    events = model_events.build(desc)
    known = set()
    for b in events.bridges:
        known.update(n for n in (b.generated, b.single) if n)
    for cls in enabled_classes(model):
        for member, bridge in cls.bridges:
            if bridge not in known:
                raise GeneratorError(f"{cls.where}: {member}: no generated bridge {bridge}")


def enabled_classes(model):
    """The classes the library builds, in the order of classes.json."""
    return [c for c in model.classes if c.build]


def emit(desc):
    if not desc.get("apis"):
        return {}
    model = model_apis.build(desc)
    if model.missing_records:
        return {}
    _check_bridges(desc, model)
    files = {}
    for cls in enabled_classes(model):
        files.update(render_class(model, cls, NAMESPACE, cls.bridges, FOLDER, "gen/"))
    for cls in model.classes:
        if cls.manager:
            files[f"{FOLDER}/{cls.name}Apis.h"] = _render_manager_apis(cls)
    return files


def _render_manager_apis(cls):
    """The base of a hand-written manager: binds the manager's own rows (the
    names it creates and destroys objects by) to its methods of the rows'
    operation names."""
    rows = [a for a in cls.rows if a.form == "hand"]
    out = [common.banner(SOURCES) + f"//\n// The API names of {cls.name}'s own rows, bound to its methods.\n",
           "#pragma once\n\n#include \"tovu_api_wrapper_base.h\"\n#include \"tovu_json.h\"\n\n",
           "namespace velmo {\nnamespace tovu {\nnamespace rtc {\n\n",
           f"template <class Manager>\nclass {cls.name}Apis : public ApiWrapperBase {{\n protected:\n",
           f"  // Binds the {len(rows)} rows of the description to Manager's methods, in file\n"
           "  // order; for the manager's constructor.\n",
           "  void registerManagerApis() {\n"
           "    using Method = int (Manager::*)(const json&, json&);\n"
           "    struct Binding {\n      const char* name;\n      Method method;\n    };\n"
           "    static const Binding kApis[] = {\n"]
    for api in rows:
        out.append(f'        {{"{api.name}", &Manager::{api.method or api.op_name}}},\n')
    out.append("    };\n    Manager* self = static_cast<Manager*>(this);\n"
               "    for (const Binding& b : kApis) {\n"
               "      const Method method = b.method;\n"
               "      RegisterApi(b.name, [self, method](const json& params, json& result) {"
               " return (self->*method)(params, result); });\n    }\n  }\n};\n\n"
               "}  // namespace rtc\n}  // namespace tovu\n}  // namespace velmo\n")
    return "".join(out)
