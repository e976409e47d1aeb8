#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it, or of
a sibling window subsystem: the way the libraries link, written down where
a header-only slip would not break the link.

Also fails when the libraries below the windows reach Qt Widgets: the
platform library (its widget parts are platform/widgets/), the telephony
framework and the frameworks under it, the integration plug-in host (its
settings view is frameworks/QVIntegration/views/), the windows' shared core
(widgets/core/) and the telephony bridge include no widget header and, once
built, need no libQt6Widgets, directly or through one of ours. And no
product library or program needs the platform's test doubles.

  check_layering.py SOURCE_DIR [--widgets-headers QT_WIDGETS_INCLUDE_DIR]
                    [--no-widgets LIB...] [--product LIB...] [--fakes LIB]
"""
import argparse
import pathlib
import re
import subprocess
import sys

parser = argparse.ArgumentParser()
parser.add_argument("root", nargs="?", default=".")
parser.add_argument("--widgets-headers", help="Qt's QtWidgets include folder")
parser.add_argument("--no-widgets", nargs="*", default=[], help="built libraries that must not need Qt Widgets")
parser.add_argument("--product", nargs="*", default=[], help="built product libraries and programs")
parser.add_argument("--fakes", help="the built library of test doubles")
args = parser.parse_args()
root = pathlib.Path(args.root)

# Folder -> layer; a folder may include its own layer's headers only from
# itself, and any folder of a lower layer.
LAYERS = {
    "platform": 0,
    "frameworks": 1,
    "widgets": 2,
    "telephony": 3,
    "presence": 4, "calls": 4, "contacts": 4, "messaging": 4, "browser": 4, "preferences": 4,
    "app": 5,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')



def includes(folder, pattern, skip=None):
    """(path, line number, included name) of each include in the folder's
    sources that the pattern matches; sources under skip are left out."""
    base = root / folder
    if not base.is_dir():
        return
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".h", ".cpp") or (skip and any(s in path.parents for s in skip)):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = pattern.match(line)
            if match:
                yield path, number, match.group(1)


faults = []
for folder, layer in LAYERS.items():
    for path, number, target in includes(folder, INCLUDE):
        if target in LAYERS:
            other = LAYERS[target]
        elif (root / "frameworks" / target).is_dir():
            other = LAYERS["frameworks"]
        else:
            continue
        if target == folder:
            continue
        if other > layer or (other == layer and folder not in ("frameworks",)):
            faults.append(f"{path.relative_to(root)}:{number}: {folder} includes {target}/")

# Source folders that may not include a widget: the platform and the
# integration host (but for their widget parts), the frameworks, the core of
# the shared view classes and the telephony bridge.
NO_WIDGETS = ["platform", "frameworks/ZEZeda", "frameworks/Translations",
              "frameworks/QVClientFramework", "frameworks/Areas", "frameworks/QVIntegration",
              "widgets/core", "telephony"]
# Widget parts, each with the name its headers are included by.
WIDGET_PARTS = {root / "platform" / "widgets": "platform",
                root / "frameworks" / "QVIntegration" / "views": "QVIntegration"}
widget_part_headers = {f"{prefix}/{h.name}" for part, prefix in WIDGET_PARTS.items()
                       for h in (part / "include" / prefix).glob("*.h")}
# The shared view classes beside widgets/core/ are widgets.
widget_part_headers |= {f"widgets/{h.name}" for h in (root / "widgets").glob("*.h")}
qt_widgets = set()
if args.widgets_headers:
    qt_widgets = {h.name for h in pathlib.Path(args.widgets_headers).iterdir()}
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^>"]+)[>"]')
for folder in NO_WIDGETS:
    for path, number, name in includes(folder, ANY_INCLUDE, skip=tuple(WIDGET_PARTS)):
        if name in widget_part_headers or name.removeprefix("QtWidgets/") in qt_widgets:
            faults.append(f"{path.relative_to(root)}:{number}: {folder} includes the widget header {name}")


def needed(path):
    out = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def closure(path):
    """The libraries a built file needs, following our own ones (those
    beside it or in the library folder) further down."""
    seen, todo, found = set(), [pathlib.Path(path)], []
    folders = {pathlib.Path(path).parent} | {pathlib.Path(p).parent for p in args.no_widgets + args.product}
    while todo:
        current = todo.pop()
        for name in needed(current):
            if name in seen:
                continue
            seen.add(name)
            found.append((name, current.name))
            for folder in folders:
                if (folder / name).exists():
                    todo.append(folder / name)
                    break
    return found


for lib in args.no_widgets:
    for name, via in closure(lib):
        if name.startswith("libQt6Widgets"):
            faults.append(f"{pathlib.Path(lib).name} needs {name} (through {via})")
if args.fakes:
    fakes = pathlib.Path(args.fakes).name
    for target in args.product:
        for name, via in closure(target):
            if name == fakes:
                faults.append(f"{pathlib.Path(target).name} needs the test doubles {name} (through {via})")

for fault in faults:
    print(fault)
print(f"{len(faults)} include(s) or link(s) against the layering")
sys.exit(1 if faults else 0)
