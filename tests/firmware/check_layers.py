#!/usr/bin/env python3
"""The driver's folders are layers: each may include and call only the
folders below it, and only the root (the files directly in varstore/, which
own the instance and define the entry points and tables) reaches the
instance.

  check_layers.py [FOLDER...]
      reads the includes and the instance accessors of every source in
      varstore/ (or of the folders named) and lists each breach as file:line.
  check_layers.py --nm NM FOLDER=ARCHIVE...
      reads the built libraries, one per folder (root=... for the root): a
      symbol a library references may be defined only by itself or by a
      library below it, so no call goes up even where no header says so.

Exit status 1 when anything breaks the rule."""
import pathlib
import re
import subprocess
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


def symbols(nm, archive):
    """(defined, undefined) global symbol names of a static library."""
    out = subprocess.run([nm, "-P", "-g", archive], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].endswith(":"):
            continue
        (undefined if fields[1] in ("U", "w", "v") else defined).add(fields[0])
    return defined, undefined


def archive_breaches(nm, archives):
    tables = {folder: symbols(nm, path) for folder, path in archives.items()}
    for folder, (defined, undefined) in sorted(tables.items()):
        allowed = set(BELOW) if folder == "root" else BELOW[folder] | {folder}
        for name in sorted(undefined - defined):
            owners = {other for other, (d, _) in tables.items() if name in d}
            if owners and not owners & allowed:
                yield f"{folder}: references {name}, defined in {', '.join(sorted(owners))}/"


def main():
    if sys.argv[1:2] == ["--nm"]:
        nm = sys.argv[2]
        archives = dict(arg.split("=", 1) for arg in sys.argv[3:])
        unknown = [f for f in archives if f not in BELOW and f != "root"]
        if len(sys.argv) < 4 or unknown:
            sys.exit("usage: check_layers.py --nm NM FOLDER=ARCHIVE... (folders: root, " + ", ".join(BELOW) + ")")
        found = list(archive_breaches(nm, archives))
        for breach in found:
            print(breach)
        return 1 if found else 0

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
