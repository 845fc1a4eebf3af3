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
src/vnt/src/tovu_api_tables.h; the tables name them. Each table is a constant
array sorted by API name (the lookup is a binary search, and a new row changes
one line), checked sorted at compile time.
"""
from sdkgen import model_apis
from sdkgen.common import banner

PATH = "src/vnt/src/gen/api_tables_gen.cpp"
SOURCES = "sdk/apis/*.json"
ROUTE_TABLES = {"MediaPlayer": "g_media_player_routed_apis", "MediaRecorder": "g_media_recorder_routed_apis"}


def table(out, entry, rows_name, table_name, rows):
    """The array `rows_name` of `rows` (entry texts) and the table over it."""
    if not rows:
        out.append(f"const ApiNameTable<{entry}> {table_name};\n")
        return
    out.append(f"constexpr {entry} {rows_name}[] = {{\n")
    out.extend(f"    {row},\n" for row in rows)
    out.append("};\n")
    out.append(f'static_assert(sortedByApiName({rows_name}), "sorted by API name");\n')
    out.append(f"const ApiNameTable<{entry}> {table_name}({rows_name});\n")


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
    table(out, "ExtendedParamsEntry", "kInjectedApiRows", "g_extended_params_funcs",
          [f'{{"{n}", {rows[n].inject}}}' for n in injected])
    masked = [n for n in names if rows[n].mask]
    out.append(f"\n// {len(masked)} APIs carry secrets that the log hides.\n")
    table(out, "LogMaskEntry", "kMaskedApiRows", "g_log_mask_funcs",
          [f'{{"{n}", {{{{{", ".join(rows[n].mask)}}}}}}}' for n in masked])
    for route, table_name in ROUTE_TABLES.items():
        routed = [n for n in names if rows[n].route == route]
        out.append(f"\n// Routed to the {route} manager whatever their prefix.\n")
        table(out, "const char*", f"k{route}RoutedApiRows", table_name, [f'"{n}"' for n in routed])
    out.append("\n}  // namespace tovu\n}  // namespace velmo\n")
    return {PATH: "".join(out)}
