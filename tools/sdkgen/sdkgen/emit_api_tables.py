"""Emits the API engine's fixed tables from the rows of sdk/apis.

    src/vnt/src/gen/api_tables_gen.cpp

Per API name, as its one row states it (a name two classes register states its
facts on one of them; names no class registers live in a file whose class is
null):

    "inject": "injectEvent"          g_extended_params_funcs: the injector that
                                     writes the caller's addresses into the
                                     parameters
    "mask": ["maskAppId", ...]       g_log_mask_funcs: the maskers run, in order,
                                     on the log copy of the parameters
    "route": "MediaPlayer"           g_media_player_routed_apis (or
                                     g_media_recorder_routed_apis): the name goes
                                     to that manager whatever its prefix

The injectors and maskers are hand-written functions declared in
src/vnt/src/tovu_api_tables.h; the tables name them. Entries are sorted by API
name so that a new row changes one line.
"""
from sdkgen import model_apis
from sdkgen.common import banner

PATH = "src/vnt/src/gen/api_tables_gen.cpp"
SOURCES = "sdk/apis/*.json"
ROUTE_TABLES = {"MediaPlayer": "g_media_player_routed_apis", "MediaRecorder": "g_media_recorder_routed_apis"}


def emit(desc):
    if not desc.get("apis"):
        return {}
    model = model_apis.build(desc)
    rows = model.named_rows()
    names = sorted(rows)
    out = [f"{banner(SOURCES)}//\n"
           "// The API engine's fixed tables: the rows' \"inject\", \"mask\" and \"route\".\n",
           '#include "tovu_api_tables.h"\n\nnamespace velmo {\nnamespace tovu {\n\n']
    injected = [n for n in names if rows[n].inject]
    out.append(f"// {len(injected)} APIs receive the caller's addresses.\n")
    out.append("const std::unordered_map<std::string, ExtendedParamsFunc> g_extended_params_funcs = {\n")
    for n in injected:
        out.append(f'    {{"{n}", {rows[n].inject}}},\n')
    out.append("};\n\n")
    masked = [n for n in names if rows[n].mask]
    out.append(f"// {len(masked)} APIs carry secrets that the log hides.\n")
    out.append("const std::unordered_map<std::string, std::vector<LogMaskFunc>> g_log_mask_funcs = {\n")
    for n in masked:
        out.append(f'    {{"{n}", {{{", ".join(rows[n].mask)}}}}},\n')
    out.append("};\n")
    for route, table in ROUTE_TABLES.items():
        routed = [n for n in names if rows[n].route == route]
        out.append(f"\n// Routed to the {route} manager whatever their prefix.\n")
        out.append(f"const std::unordered_set<std::string> {table} = {{\n")
        for n in routed:
            out.append(f'    "{n}",\n')
        out.append("};\n")
    out.append("\n}  // namespace tovu\n}  // namespace velmo\n")
    return {PATH: "".join(out)}
