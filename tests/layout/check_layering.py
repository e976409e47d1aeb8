#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it, or of
a sibling window subsystem: the way the libraries link, written down where
a header-only slip would not break the link."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")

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

faults = []
for folder, layer in LAYERS.items():
    base = root / folder
    if not base.is_dir():
        continue
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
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

for fault in faults:
    print(fault)
print(f"{len(faults)} include(s) against the layering")
sys.exit(1 if faults else 0)
