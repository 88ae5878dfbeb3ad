#!/usr/bin/env python3
"""Fails when a package under src/ includes a package it may not use.

The allowed edges are read from the package table in ARCHITECTURE.md (the
"Folder" and "May use" columns), so the table stays the one place that says
what may include what. A package may always include its own headers;
"everything above" in the table means every package listed before it.

Usage: check-layering.py [ROOT]   (ROOT defaults to the checkout this script is in)
Prints one line per offending #include, "path:line: ...", and exits 1 if any.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
BACKTICKED = re.compile(r"`([^`]+)`")


def read_table(architecture):
    """Returns {package: set of packages it may use}, in table order."""
    allowed = {}
    for line in architecture.read_text(encoding="utf-8").splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not line.lstrip().startswith("|"):
            continue
        folder = BACKTICKED.fullmatch(cells[0])
        if not folder:
            continue  # the header row and its underline
        may_use = cells[-1]
        uses = set(BACKTICKED.findall(may_use))
        if "everything above" in may_use:
            uses.update(allowed)
        allowed[folder.group(1)] = uses
    return allowed


def included_path(source, target, src):
    """The included file relative to src/, as the compiler would find it."""
    if target.startswith("."):
        resolved = (source.parent / target).resolve()
        try:
            return resolved.relative_to(src.resolve()).as_posix()
        except ValueError:
            return None
    return target


def check(root):
    src = root / "src"
    allowed = read_table(root / "ARCHITECTURE.md")
    if not allowed:
        print(f"{root / 'ARCHITECTURE.md'}: no package table found")
        return 1
    problems = 0
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in allowed:
            print(f"{folder.relative_to(root)}: package missing from ARCHITECTURE.md's table")
            problems += 1
    for source in sorted(src.rglob("*")):
        if source.suffix not in (".h", ".cc", ".in") or len(source.relative_to(src).parts) < 2:
            continue
        package = source.relative_to(src).parts[0]
        if package not in allowed:
            continue
        lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, text in enumerate(lines, start=1):
            match = INCLUDE.match(text)
            if not match:
                continue
            path = included_path(source, match.group(1), src)
            used = path.split("/")[0] if path and "/" in path else None
            if used is None or used == package or used not in allowed or used in allowed[package]:
                continue
            may = ", ".join(sorted(allowed[package])) or "no other package"
            print(f"{source.relative_to(root)}:{number}: {package} may not include {used} "
                  f"({match.group(1)}); {package} may use: {may}")
            problems += 1
    return 1 if problems else 0


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    sys.exit(check(root))


if __name__ == "__main__":
    main()
