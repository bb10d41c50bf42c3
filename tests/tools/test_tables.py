"""tools/make_tables.py: the committed tables are its output, and they carry the
data set's numbers exactly."""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "make_tables.py"
DATA = REPO / "data" / "partials.json"
CPP = Path("engine") / "PartialTable.cpp"
JS = Path("web") / "js" / "table.js"
COMMONJS_LINE = "if (typeof module !== 'undefined') module.exports = TAVLO_TABLE;"


def run_tool(*args):
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)],
                          capture_output=True, text=True)


def flatten(tab):
    return [v for anchor in tab for layer in anchor for row in layer for v in row]


def data_set():
    with open(DATA, encoding="utf-8") as f:
        return json.load(f)


def js_object(text):
    """The TAVLO_TABLE object of table.js, keys in their order."""
    lines = [line for line in text.splitlines() if line.startswith("var TAVLO_TABLE = ")]
    if len(lines) != 1:
        raise AssertionError("expected one TAVLO_TABLE line, found %d" % len(lines))
    body = lines[0][len("var TAVLO_TABLE = "):]
    if not body.endswith(";"):
        raise AssertionError("TAVLO_TABLE line does not end in ';'")
    return json.loads(body[:-1], object_pairs_hook=lambda pairs: pairs)


def cpp_array(text, name):
    """The numbers in the initializer of the C++ array `name`, as floats."""
    match = re.search(r"\b%s\[[^=]*=\s*\{(.*?)\n\};" % name, text, re.S)
    if match is None:
        raise AssertionError("no definition of %s" % name)
    body = re.sub(r"//[^\n]*", "", match.group(1))
    return [float(t) for t in re.findall(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", body)]


class GeneratedFilesTest(unittest.TestCase):
    def test_committed_tables_are_the_generators_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = run_tool("--out", tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            for rel in (CPP, JS):
                with self.subTest(file=str(rel)):
                    self.assertEqual((Path(tmp) / rel).read_bytes(), (REPO / rel).read_bytes(),
                                     "%s is stale: run python3 tools/make_tables.py" % rel)

    def test_output_depends_on_the_data_set_only(self):
        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            self.assertEqual(run_tool("--out", one).returncode, 0)
            self.assertEqual(run_tool("--out", two, "--data", DATA).returncode, 0)
            for rel in (CPP, JS):
                self.assertEqual((Path(one) / rel).read_bytes(), (Path(two) / rel).read_bytes())


class NumbersReadBackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = data_set()
        cls.js_text = (REPO / JS).read_text(encoding="ascii")
        cls.cpp_text = (REPO / CPP).read_text(encoding="ascii")

    def test_page_table_holds_the_same_doubles(self):
        obj = js_object(self.js_text)
        self.assertEqual([key for key, _ in obj], ["notes", "tab", "Bc"])
        values = dict(obj)
        cases = [("notes", values["notes"], self.data["notes"]),
                 ("Bc", values["Bc"], self.data["Bc"]),
                 ("tab", flatten(values["tab"]), flatten(self.data["tab"]))]
        for name, got, expected in cases:
            with self.subTest(name):
                self.assertEqual([float(v) for v in got], expected)
        self.assertEqual(len(values["tab"]), 13)
        self.assertEqual(sum(len(layer) for anchor in values["tab"] for layer in anchor), 2600)

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_script_engine_reads_the_same_doubles(self):
        script = ("const t = require(process.argv[1]);"
                  "process.stdout.write(JSON.stringify([t.notes, t.tab.flat(3), t.Bc]));")
        result = subprocess.run(["node", "-e", script, str(REPO / JS)],
                                capture_output=True, text=True, check=True)
        notes, tab, bc = json.loads(result.stdout)
        self.assertEqual([float(v) for v in notes], self.data["notes"])
        self.assertEqual([float(v) for v in tab], flatten(self.data["tab"]))
        self.assertEqual([float(v) for v in bc], self.data["Bc"])

    def test_engine_table_holds_the_same_doubles(self):
        cases = [("kAnchorNotes", self.data["notes"]),
                 ("kPartialTable", flatten(self.data["tab"]))]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual(cpp_array(self.cpp_text, name), expected)

    def test_engine_table_includes_its_header(self):
        self.assertIn('#include "engine/PartialTable.h"', self.cpp_text)
        header = (REPO / "engine" / "PartialTable.h").read_text(encoding="ascii")
        self.assertTrue(header.startswith("#pragma once"))
        for declaration in ("extern const double kAnchorNotes[kNumAnchors];",
                            "extern const double kPartialTable[kNumAnchors][kNumLayers]"
                            "[kNumPartials][kNumPartialFields];"):
            self.assertIn(declaration, header)


class PageScriptFormatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = (REPO / JS).read_text(encoding="ascii")
        cls.lines = cls.text.splitlines()

    def test_comment_statement_and_module_line(self):
        end = self.lines.index(" */")
        self.assertEqual(self.lines[0], "/*")
        self.assertTrue(self.lines[end + 1].startswith("var TAVLO_TABLE = {"))
        self.assertEqual(self.lines[end + 2:], [COMMONJS_LINE])
        self.assertTrue(self.text.endswith(COMMONJS_LINE + "\n"))

    def test_comment_says_what_the_file_is(self):
        comment = "\n".join(self.lines[:self.lines.index(" */")])
        for phrase in ("Tavlo - measured string data.", "tools/make_tables.py",
                       "data/partials.json", "do not edit", "modelled",
                       "not measured from a recording"):
            with self.subTest(phrase):
                self.assertIn(phrase, comment)

    def test_plain_ascii(self):
        (REPO / JS).read_bytes().decode("ascii")
        (REPO / CPP).read_bytes().decode("ascii")


class BadDataTest(unittest.TestCase):
    """The generator refuses a malformed data set and writes nothing."""

    def mutate(self, change):
        data = data_set()
        change(data)
        return data

    CASES = [
        ("missing key", lambda d: d.pop("Bc")),
        ("short row", lambda d: d["tab"][3][1][7].pop()),
        ("missing partial", lambda d: d["tab"][12][0].pop()),
        ("missing anchor", lambda d: d["tab"].pop()),
        ("text for a number", lambda d: d["tab"][0][0][0].__setitem__(2, "-38.5")),
        ("boolean for a number", lambda d: d["tab"][5][1][40].__setitem__(4, True)),
        ("notes out of order", lambda d: d["notes"].__setitem__(5, 60.0)),
        ("twelve notes", lambda d: d["notes"].pop()),
    ]

    def test_malformed_data_sets(self):
        for name, change in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                bad = Path(tmp) / "bad.json"
                bad.write_text(json.dumps(self.mutate(change)), encoding="ascii")
                out = Path(tmp) / "out"
                result = run_tool("--data", bad, "--out", out)
                self.assertEqual(result.returncode, 1)
                self.assertIn("make_tables:", result.stderr)
                self.assertFalse(out.exists())

    def test_infinite_value(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = Path(tmp) / "bad.json"
            bad.write_text(DATA.read_text(encoding="ascii").replace("-27.1", "-Infinity", 1),
                           encoding="ascii")
            result = run_tool("--data", bad, "--out", Path(tmp) / "out")
            self.assertEqual(result.returncode, 1)
            self.assertIn("not finite", result.stderr)

    def test_missing_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = run_tool("--data", Path(tmp) / "none.json", "--out", Path(tmp) / "out")
            self.assertEqual(result.returncode, 1)
            self.assertFalse((Path(tmp) / "out").exists())


if __name__ == "__main__":
    unittest.main()
