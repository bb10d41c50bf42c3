"""The source folders form one stack, engine <- processor <- editor <- plugin, with the
page host beside the editor: no #include of ours runs back up it."""

import re
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
LAYERS = ("engine", "processor", "editor", "plugin")
WEBHOST = "editor/webhost"
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)

# What each folder may include of ours, besides itself.
ALLOWED = {
    "engine": {"engine"},
    "processor": {"engine", "processor"},
    "editor": {"engine", "processor", "editor", WEBHOST},
    WEBHOST: {WEBHOST},
    "plugin": {"engine", "processor", "editor", WEBHOST, "plugin"},
}


def home_of(path, root):
    """The layer a file of the tree belongs to, or None when it is outside all of them."""
    relative = path.relative_to(root).as_posix()
    if relative.startswith(WEBHOST + "/"):
        return WEBHOST
    top = relative.split("/", 1)[0]
    return top if top in LAYERS else None


def resolve(include, source, root):
    """The file of the tree an include names, or None for the platform's and generated ones."""
    for candidate in (root / include, source.parent / include):
        if candidate.is_file():
            return candidate.resolve()
    return None


def upward_includes(root):
    """(including file, included file) for every include that leaves its layer's allowance."""
    root = root.resolve()
    found = []
    for layer in LAYERS:
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
                continue
            home = home_of(source, root)
            for include in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
                target = resolve(include, source, root)
                if target is None or root not in target.parents:
                    continue
                target_home = home_of(target, root)
                if target_home is not None and target_home not in ALLOWED[home]:
                    found.append((source.relative_to(root).as_posix(), target.relative_to(root).as_posix()))
    return found


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


class LayerTests(unittest.TestCase):
    def test_no_include_of_the_sources_runs_back_up(self):
        self.assertEqual(upward_includes(REPO), [])

    def test_each_kind_of_upward_include_is_found(self):
        cases = [
            ("engine/A.h", '#include "processor/P.h"\n', "processor/P.h"),
            ("engine/A.h", "#include <editor/E.h>\n", "editor/E.h"),
            ("processor/B.cpp", '#include "editor/E.h"\n', "editor/E.h"),
            ("processor/B.cpp", '  #  include "plugin/F.cpp"\n', "plugin/F.cpp"),
            ("editor/C.cpp", '#include "plugin/F.cpp"\n', "plugin/F.cpp"),
            ("editor/webhost/W.cpp", '#include "../E.h"\n', "editor/E.h"),
            ("editor/webhost/helper/M.cpp", '#include "../../../processor/P.h"\n', "processor/P.h"),
        ]
        base = {"processor/P.h": "", "editor/E.h": "", "plugin/F.cpp": ""}
        for source, text, target in cases:
            with self.subTest(source=source, include=text.strip()), tempfile.TemporaryDirectory() as tmp:
                root = Path(tmp)
                write_tree(root, {**base, source: text})
                self.assertEqual(upward_includes(root), [(source, target)])

    def test_downward_platform_and_generated_includes_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            write_tree(root, {
                "engine/E.h": "#include <cmath>\n",
                "processor/P.h": '#include "engine/E.h"\n#include <juce_core/juce_core.h>\n',
                "editor/webhost/W.h": '#include "Codec.h"\n',
                "editor/webhost/Codec.h": "",
                "editor/Ed.h": '#include "processor/P.h"\n#include "editor/webhost/W.h"\n#include "TavloPageFiles.h"\n',
                "plugin/F.cpp": '#include "editor/Ed.h"\n#include "processor/P.h"\n',
            })
            self.assertEqual(upward_includes(root), [])


if __name__ == "__main__":
    unittest.main()
