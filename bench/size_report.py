#!/usr/bin/env python3
"""What each source file costs in the intro (`make size-report`).

Usage: size_report.py EXE SYMBOLS_EXE MAP SOURCE_ROOT OBJECT_FOLDER... [--xz-limit N]

EXE is the stripped intro, SYMBOLS_EXE the same link with its symbols and debug
information, MAP that link's map (-Wl,-Map). Each input section of the map that lands in
the file goes to a source: a function's to the file of its definition (addr2line on the
outermost function at the section's start), a variable's to the object under an
OBJECT_FOLDER (CMake's CMakeFiles/TARGET.dir) that defines its symbol. Per source it
prints the raw bytes and the compressed cost: xz -9e of EXE less xz -9e of EXE with that
source's bytes cut out. Code inlined into another file's function counts for that file;
what nothing names (the optimiser's shared constants, jump tables) is listed apart.
"""
import collections
import lzma
import os
import re
import subprocess
import sys

PREFIX = "i686-w64-mingw32-"
# Suffixes GCC gives the copies it makes of a function.
CLONE_SUFFIX = re.compile(r"(\.(constprop|isra|part|cold|lto_priv|localalias)(\.\d+)?)+$")
SECTION_LINE = re.compile(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\.\S+)$")
ADDRESS_LINE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
SYSTEM_LIBRARY = re.compile(r"/lib(kernel32|user32|gdi32|dsound)\.a\(")
LIBRARY_MEMBER = re.compile(r"\(([^()]+)\.obj\)$")


def xz_size(data):
    return len(lzma.compress(data, preset=9 | lzma.PRESET_EXTREME))


def file_sections(exe):
    """(vma, size, file offset) of each section stored in the file."""
    out = subprocess.run([PREFIX + "objdump", "-h", exe], capture_output=True, text=True,
                         check=True).stdout
    sections = []
    lines = out.splitlines()
    for line, flags in zip(lines, lines[1:]):
        parts = line.split()
        # Sections without contents (.bss) take no bytes of the file.
        if len(parts) >= 7 and parts[0].isdigit() and "CONTENTS" in flags:
            sections.append((int(parts[3], 16), int(parts[2], 16), int(parts[5], 16)))
    return sections


def symbol_owners(folders):
    """Symbol name (as in section names) -> the sources that define it."""
    owners = collections.defaultdict(set)
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                if not name.endswith(".obj"):
                    continue
                path = os.path.join(root, name)
                source = os.path.relpath(path, folder)[:-len(".obj")]
                out = subprocess.run([PREFIX + "nm", "--defined-only", path],
                                     capture_output=True, text=True).stdout
                for line in out.splitlines():
                    parts = line.split()
                    if len(parts) == 3:
                        symbol = parts[2]
                        # i686 symbols carry a leading underscore that sections do not.
                        owners[symbol[1:] if symbol.startswith("_") else symbol].add(source)
                owners["@object:" + os.path.basename(path)].add(source)
    return owners


def map_sections(map_path):
    """(section name, address, size, input file) of each input section in the image."""
    entries = []
    in_map = False
    pending = None
    with open(map_path) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            match = SECTION_LINE.match(line)
            if match:
                entries.append((match[1], int(match[2], 16), int(match[3], 16), match[4]))
                pending = None
                continue
            match = NAME_ONLY.match(line)
            if match:
                pending = match[1]
                continue
            match = ADDRESS_LINE.match(line)
            if match and pending:
                entries.append((pending, int(match[1], 16), int(match[2], 16), match[3]))
            pending = None
    return entries


def code_files(symbols_exe, root):
    """(start, size, source file) of each instruction of the code, by its line's file."""
    out = subprocess.run([PREFIX + "objdump", "-d", "--no-show-raw-insn", "-j", ".text",
                          symbols_exe], capture_output=True, text=True, check=True).stdout
    starts = [int(match[1], 16) for match in re.finditer(r"^ *([0-9a-f]+):\t", out, re.M)]
    query = "".join(f"0x{address:x}\n" for address in starts)
    # With -i each address lists its line, then the lines of the calls it is inlined
    # into, outward: the first line in the project's sources names the file.
    out = subprocess.run([PREFIX + "addr2line", "-i", "-a", "-e", symbols_exe], input=query,
                         capture_output=True, text=True, check=True).stdout
    units = {}
    current = None
    for line in out.splitlines():
        if line.startswith("0x"):
            current = int(line, 16)
            continue
        path = os.path.normpath(line.rsplit(":", 1)[0])
        if current in units or not path.startswith(root + os.sep):
            continue
        units[current] = os.path.relpath(path, root)
    pieces = []
    for index, start in enumerate(starts):
        if start in units and index + 1 < len(starts):
            pieces.append((start, starts[index + 1] - start, units[start]))
    return pieces


def data_symbols(symbols_exe):
    """Sorted (address, symbol as in section names) of the exe's variables."""
    out = subprocess.run([PREFIX + "nm", "-n", symbols_exe], capture_output=True, text=True,
                         check=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "dDbBrR" and not parts[2].startswith("."):
            name = parts[2][1:] if parts[2].startswith("_") else parts[2]
            symbols.append((int(parts[0], 16), name))
    return symbols


def unit_of(section, input_file, owners):
    if SYSTEM_LIBRARY.search(input_file):
        return "(imports: system import libraries)"
    member = LIBRARY_MEMBER.search(input_file)
    if member and "ltrans" not in input_file:
        sources = owners.get("@object:" + member[1] + ".obj")
        if sources and len(sources) == 1:
            return next(iter(sources))
    symbol = section.split("$", 1)[1] if "$" in section else ""
    symbol = CLONE_SUFFIX.sub("", symbol)
    sources = owners.get(symbol)
    if sources:
        return " or ".join(sorted(sources))
    if section.startswith(".idata"):
        return "(imports: system import libraries)"
    return "(unattributed: " + section.split("$")[0] + ")"


def main():
    args = sys.argv[1:]
    limit = None
    if "--xz-limit" in args:
        at = args.index("--xz-limit")
        limit = int(args[at + 1])
        del args[at:at + 2]
    if len(args) < 5:
        sys.exit(__doc__)
    exe, symbols_exe, map_path, root, folders = args[0], args[1], args[2], args[3], args[4:]
    root = os.path.realpath(root)
    image = open(exe, "rb").read()
    sections = file_sections(exe)
    owners = symbol_owners(folders)
    placed = []
    for section, address, size, input_file in map_sections(map_path):
        if size == 0:
            continue
        for vma, section_size, offset in sections:
            if vma <= address and address + size <= vma + section_size:
                placed.append((section, address, size, input_file, offset + address - vma))
                break
    variables = data_symbols(symbols_exe)
    # Code by the file of each instruction's line; the rest by the section's symbol.
    covered = {}
    for address, size, unit in code_files(symbols_exe, root):
        covered[address] = (size, unit)
    ranges = collections.defaultdict(list)
    for section, address, size, input_file, start in placed:
        end = address + size
        rest = size
        at = address
        while at < end:
            piece = covered.get(at)
            if piece is None:
                break
            length = min(piece[0], end - at)
            ranges[piece[1]].append((start + at - address, length))
            at += length
            rest -= length
        if rest <= 0:
            continue
        # Data (or code no line names): split at the variables' symbols inside it.
        cuts = [(a, name) for a, name in variables if at < a < end]
        previous, unit = at, unit_of(section, input_file, owners)
        for cut, name in cuts + [(end, None)]:
            if cut > previous:
                ranges[unit].append((start + previous - address, cut - previous))
            previous = cut
            if name is not None:
                unit = (" or ".join(sorted(owners[name])) if owners.get(name)
                        else unit_of(section, input_file, owners))
    whole = xz_size(image)
    rows = []
    for unit, spans in ranges.items():
        keep = bytearray(image)
        for start, size in sorted(spans, reverse=True):
            del keep[start:start + size]
        raw = sum(size for _, size in spans)
        rows.append((whole - xz_size(bytes(keep)), raw, unit))
    rows.sort(reverse=True)
    print(f"{exe}: {len(image)} bytes raw, {whole} after xz -9e")
    print(f"{'raw':>7} {'xz cost':>8}  source (cost: xz -9e of the exe less xz -9e without it)")
    folders_total = collections.defaultdict(lambda: [0, 0])
    for cost, raw, unit in rows:
        print(f"{raw:7d} {cost:8d}  {unit}")
        folder = unit.split("/")[0] if "/" in unit and " or " not in unit else "(other)"
        folders_total[folder][0] += raw
        folders_total[folder][1] += cost
    attributed = sum(raw for _, raw, _ in rows)
    print(f"{len(image) - attributed:7d} {'':>8}  (headers, alignment)")
    print("by folder (sums of the sources' costs):")
    for folder, (raw, cost) in sorted(folders_total.items(), key=lambda item: -item[1][1]):
        print(f"{raw:7d} {cost:8d}  {folder}")
    if limit is not None and whole > limit:
        sys.exit(f"{exe}: {whole} bytes after xz -9e, more than {limit}")


if __name__ == "__main__":
    main()
