"""The description's validation errors: each case breaks the small description
(data/sdk) in one place and names the message that must say so."""
import unittest

import support
from sdkgen import common, model_apis, model_events, model_records


def row(desc, name):
    for r in desc["apis"]["thing"]["apis"]:
        if r["name"] == name:
            return r
    raise KeyError(name)


def arg(desc, name, key):
    for a in row(desc, name)["args"]:
        if a.get("key", a.get("name")) == key:
            return a
    raise KeyError(key)


JOIN = "Thing_join_5d6e7f8"
LEVEL = "Thing_setLevel_1a2b3c4"
CLOCK = "Thing_getClock"
ATTACH = "Thing_attach_4d5e6f7"
SEND = "Thing_send_8a9b0c1"
STOP = "Thing_stop_9c8d7e6"

# (label, change of the description, fragment of the message)
CASES = [
    ("unknown row field", lambda d: row(d, LEVEL).update(colour=1), r"unknown field\(s\) colour"),
    ("unknown argument field", lambda d: arg(d, LEVEL, "level").update(size_hint=1), r"unknown field\(s\) size_hint"),
    ("missing form", lambda d: row(d, LEVEL).pop("form"), "missing field form"),
    ("unknown form", lambda d: row(d, LEVEL).update(form="inline"), "form is one of"),
    ("unknown class", lambda d: d["apis"]["thing"].update({"class": "Nobody"}), "unknown class Nobody"),
    ("row twice", lambda d: d["apis"]["thing"]["apis"].append(dict(row(d, LEVEL))), "registered twice"),
    ("malformed name", lambda d: row(d, CLOCK).update(name="getClock"), "malformed API name"),
    ("unknown operation", lambda d: row(d, CLOCK).update(op="getTime"), "has no operation getTime"),
    ("result kind", lambda d: row(d, LEVEL).update(result="float"), "result is one of"),
    ("result against the operation", lambda d: row(d, LEVEL).update(result="bool"), "does not fit int"),
    ("unknown hook", lambda d: row(d, LEVEL).update(hooks=["during"]), "hooks lists some of"),
    ("hooks of a pure row", lambda d: row(d, ATTACH).update(hooks=["after"]), "only a generated row has hooks"),
    ("read hook without a key", lambda d: arg(d, JOIN, "handler").update(hook=True),
     "a read hook reads a key"),
    ("required after optional", lambda d: row(d, LEVEL)["args"].reverse(), "required level after an optional key"),
    ("any kind on a number", lambda d: arg(d, LEVEL, "level").update(any_kind=True), "any_kind is for records, texts and addresses"),
    ("required text of any kind", lambda d: arg(d, JOIN, "channelId").update(any_kind=True),
     "a text or address of any kind is optional"),
    ("generated pass of free text", lambda d: arg(d, JOIN, "handler").update({"pass": "the bridge"}),
     "a generated row passes null"),
    ("hand row says nothing of a parameter", lambda d: arg(d, ATTACH, "observer").pop("pass"),
     "say what a hand-written row passes"),
    ("result twin of an int", lambda d: row(d, LEVEL).update(result_twin="result_str"),
     "a result twin is the text key of a 64-bit result"),
    ("result twin of a pure row", lambda d: row(d, ATTACH).update(result_twin="result_str"),
     "only a generated row names a result twin"),
    ("unsupported row that reads", lambda d: row(d, "Thing_ping").update(args=[{"key": "x", "type": "int"}]),
     "an unsupported row calls nothing and reads nothing"),
    ("unsupported C type", lambda d: arg(d, LEVEL, "level").update(type="long double"), "unsupported C type"),
    ("injector name", lambda d: row(d, ATTACH).update(inject="addEvent"), "inject names an injector"),
    ("masker twice", lambda d: row(d, JOIN).update(mask=["maskToken", "maskToken"]), "a masker is listed twice"),
    ("twin of an optional size", lambda d: arg(d, SEND, "length").update(default=0),
     "a generated row reads a twin for a required size_t"),
    ("twin of a number", lambda d: arg(d, LEVEL, "level").update(twin="level_str"), "a twin is for 64-bit sizes"),
    ("unknown route", lambda d: row(d, JOIN).update(route="Elsewhere"), "route is one of"),
    ("facts stated twice", lambda d: d["apis"].update(unregistered={"class": None, "apis": [
        {"name": JOIN, "form": "none", "mask": ["maskToken"]}]}), "are stated on"),
    ("pure name without operation", lambda d: d["apis"]["classes"]["classes"][0].update(pure=["vanish"]),
     "pure operation vanish is neither a row nor an operation"),
    ("slot count", lambda d: d["interfaces"]["IThing"].update(slots=7), "7 operations stated, 9 declared"),
    ("operation without args or a defining row", lambda d: d["apis"]["thing"]["apis"].remove(row(d, CLOCK)),
     r"IThing::getClock has no args and no row named after it calls it"),
    ("operation defined by two rows", lambda d: d["apis"]["thing"]["apis"].append(
        dict(row(d, LEVEL), name="Thing_setLevel_9999999")),
     r"IThing::setLevel is defined by more than one row: Thing_setLevel_1a2b3c4, Thing_setLevel_9999999"),
    ("overload defined by no row", lambda d: d["apis"]["thing"]["apis"].remove(row(d, STOP)),
     r"IThing::stop \(overload 9c8d7e6\) has no args and no row named after it calls it"),
    ("parameters stated twice", lambda d: d["interfaces"]["IThing"]["ops"][1].update(
        args=[{"name": "level", "type": "int"}, {"name": "boost", "type": "bool"}]),
     r"IThing::setLevel states args, and row Thing_setLevel_1a2b3c4 defines it too"),
    ("row calls an overload that is not there", lambda d: row(d, STOP).update(name="Thing_stop_1111111"),
     r"IThing has no operation stop \(overload 1111111\)"),
    ("overload named by an API name", lambda d: d["interfaces"]["IThing"]["ops"][7].update(overload="Thing_stop_9c8d7e6"),
     "overload is the seven-hex-digit suffix"),
    ("two overloads without suffix", lambda d: d["interfaces"]["IThing"]["ops"][7].pop("overload"),
     "stop declared twice without distinct overload suffixes"),
    ("suffix of an operation that is not overloaded", lambda d: d["interfaces"]["IThing"]["ops"][1].update(
        overload="1a2b3c4"), "setLevel is not overloaded: no overload suffix"),
    ("interface operation naming its row", lambda d: d["interfaces"]["IThing"]["ops"][1].update(api=LEVEL),
     "an operation names no API: the row named after it gives its parameters"),
]


class ApiRowErrors(unittest.TestCase):
    def test_the_small_description_is_valid(self):
        model = model_apis.build(support.small_description())
        cls = model.classes[0]
        self.assertEqual(cls.counts, {"generated": 8, "unsupported": 1, "pure": 1, "hand": 1})
        self.assertEqual([s.method for s in cls.pure], ["attach"])

    def test_operations_take_their_parameters_from_the_row_named_after_them(self):
        model = model_apis.build(support.small_description())
        ops = {(op.name, op.overload): op for op in model.interfaces["IThing"].operations()}
        self.assertEqual([p.name for p in ops[("setLevel", None)].params], ["level", "boost"])
        self.assertIs(ops[("setLevel", None)].api, model.api("Thing_setLevel_1a2b3c4", "velmo_rtc_IThingWrapperGen"))
        # each overload by its suffix; the one without suffix is called by the bare name
        self.assertEqual(ops[("stop", "9c8d7e6")].api.name, STOP)
        self.assertEqual([p.name for p in ops[("stop", "9c8d7e6")].params], ["force"])
        self.assertEqual(ops[("stop", None)].api.name, "Thing_stop")
        self.assertEqual(ops[("stop", None)].params, [])
        # the identifying name the generated declarations and tests show
        self.assertEqual([ops[("stop", "9c8d7e6")].overload_name, ops[("stop", None)].overload_name,
                          ops[("setLevel", None)].overload_name], [STOP, "Thing_stop", None])

    def test_a_row_names_the_overload_its_own_suffix_does_not(self):
        desc = support.small_description()
        desc["apis"]["thing"]["apis"].append({"name": "Thing_halt", "form": "hand", "op": "stop",
                                              "overload": "9c8d7e6", "args": [{"key": "force", "type": "bool"}]})
        halt = model_apis.build(desc).api("Thing_halt", "velmo_rtc_IThingWrapperGen")
        self.assertEqual((halt.op.name, halt.op.overload, halt.op.api.name), ("stop", "9c8d7e6", STOP))

    def test_each_fault_is_named(self):
        for label, change, fragment in CASES:
            with self.subTest(label):
                desc = support.small_description()
                change(desc)
                with self.assertRaises(common.DescriptionError) as caught:
                    model_apis.build(desc)
                message = str(caught.exception)
                self.assertRegex(message, fragment)
                self.assertTrue(message.startswith("sdk/"), message)


class SharedChecks(unittest.TestCase):
    def test_every_model_raises_the_shared_error(self):
        self.assertIs(model_apis.DescriptionError, common.DescriptionError)
        self.assertIs(model_events.ModelError, common.DescriptionError)
        self.assertIs(model_records.DescriptionError, common.DescriptionError)

    def test_field_checks(self):
        with self.assertRaisesRegex(common.DescriptionError, r"^here: expected an object, got list$"):
            common.check_fields("here", [], {"a"})
        with self.assertRaisesRegex(common.DescriptionError, r"^here: unknown field\(s\) b, c$"):
            common.check_fields("here", {"a": 1, "b": 2, "c": 3}, {"a"})
        with self.assertRaisesRegex(common.DescriptionError, r"^here: missing field a$"):
            common.check_fields("here", {}, {"a"}, ["a"])
        common.check_fields("here", {"a": 1}, {"a"}, ["a"])

    def test_event_and_record_faults_name_their_folder(self):
        with self.assertRaisesRegex(common.DescriptionError, r"^sdk/events/"):
            model_events.build({"events": {"IBroken": {"colour": 1}}, "records": {}})
        with self.assertRaisesRegex(common.DescriptionError, r"^sdk/records: "):
            model_records.build({"records": {"broken": {"colour": 1}}})

    def test_event_totals_are_computed_and_stated_ones_checked(self):
        import copy
        import os
        from sdkgen import load
        desc = load.load(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(support.HERE))), "sdk"))
        model_events.build(copy.deepcopy(desc))
        desc["events"]["IFaceInfoObserver"]["expect"] = {"operations": 7}
        with self.assertRaisesRegex(common.DescriptionError, r"stated total operations = 7, described 2"):
            model_events.build(desc)

    def test_c_types(self):
        cases = [("int", "scalar", "value"), ("const char*", "text", "value"), ("char*", "buffer", "pointer"),
                 ("const Conn&", "record", "const_ref"), ("int*", "scalar", "pointer"),
                 ("IRtcEngineEventHandler*", "interface", "pointer"), ("IStringHolder*&", "string_holder", "ref")]
        for text, category, by in cases:
            with self.subTest(text):
                t = common.parse_ctype(text, {}, "here")
                self.assertEqual((t.category, t.by), (category, by))
        for text in ("unsigned long", "const int", "IRtcEngineEventHandler&", "RefPtr<INobody>"):
            with self.subTest(text), self.assertRaises(common.DescriptionError):
                common.parse_ctype(text, {}, "here")


if __name__ == "__main__":
    unittest.main()
