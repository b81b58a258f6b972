#!/usr/bin/env python3
"""The driver's folders are layers: each may include and call only the
folders below it, and only the root (the files directly in varstore/, which
own the instance and define the entry points and tables) reaches the
instance. This check reads the includes and the instance accessors of every
source in varstore/; with folder names as arguments it checks only those.
Exit status 1 lists each breach as file:line."""
import pathlib
import re
import sys

# Layer order, lowest first; auth and policy stand side by side.
BELOW = {
    "store": set(),
    "flash": {"store"},
    "write": {"flash", "store"},
    "auth": {"write", "flash", "store"},
    "policy": {"write", "flash", "store"},
    "smi": {"auth", "policy", "write", "flash", "store"},
    "startup": {"smi", "auth", "policy", "write", "flash", "store"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"varstore/([^"]+)"')
INSTANCE = re.compile(r"\bVarStore\(\)|\bgVarStore\b")


def breaches(root, folders):
    for folder in folders:
        allowed = BELOW[folder] | {folder}
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                where = f"{path.relative_to(root.parent)}:{number}"
                include = INCLUDE.match(line)
                if include:
                    target = include.group(1).split("/")
                    if len(target) == 1:
                        yield f"{where}: includes the root header {include.group(1)}"
                    elif target[0] not in allowed:
                        yield f"{where}: {folder}/ includes {target[0]}/, which is not below it"
                code = line.split("//", 1)[0]
                if INSTANCE.search(code):
                    yield f"{where}: reaches the driver instance below the root"


def main():
    root = pathlib.Path(__file__).resolve().parents[2] / "varstore"
    folders = sys.argv[1:] or list(BELOW)
    unknown = [f for f in folders if f not in BELOW]
    if unknown:
        sys.exit(f"check_layers: unknown folder {unknown[0]} (one of {', '.join(BELOW)})")
    found = list(breaches(root, folders))
    for breach in found:
        print(breach)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
