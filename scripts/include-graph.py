#!/usr/bin/env python3
"""The house's include check. The tree is folders within folders; in each folder, its
subfolders are its rooms. At every depth:

- where a folder's rooms have floors (FLOORS below, lowest first; the folder's own
  files on top), an include from a room to a later one points up;
- the rooms of one folder that include each other, directly or round a longer path,
  form a circle;
- files that include each other (a header and its source file are one unit) form a
  circle too.

Tests (and their fakes and support files) sit on top of what they test: their includes
are counted apart and reported, not failed. The check also holds the map ("Where the
code lives", docs/layout.md) to the tree: every folder that holds code, and each folder above one,
has its line there, and every line names a folder.

  scripts/include-graph.py [--list] [--check]

--list names every upward include, circle and map fault; --check exits non-zero when
the code (tests aside) has an upward include or a circle, or the map is off.
"""
import os, re, subprocess, sys
from collections import defaultdict

# The floors of the folders whose rooms are ordered, lowest first.
FLOORS = {
    "app": ["shell", "base", "testing", "state", "engines", "calendar", "hotkey", "services", "settings",
            "local_profile", "meeting", "speed_check", "update", "tray", "assistant", "lifecycle", "commands",
            "desktop"],
    "core/meeting": ["base", "store", "spool", "echo", "tracks", "report", "moves", "export", "filing", "session",
                     "notes", "speakers", "recovery"],
}

SOURCE = (".h", ".cpp", ".hpp", ".cc")
CODE = SOURCE + (".ts", ".tsx")
# Folders of data, not code: fixtures, recordings, generated models.
DATA = re.compile(r"(^|/)(testdata|fixtures|node_modules|third_party)(/|$)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MAP = "docs/layout.md"
MAP_LINE = re.compile(r"^\s*- `([^`]+?)/?`")


def tracked():
    out = subprocess.run(["git", "ls-files", "-z"], capture_output=True, text=True, check=True).stdout
    return [p for p in out.split("\0") if p]


def is_test(path):
    return (path.startswith("tools/") or "/testing/" in path or path.startswith("app/testing/") or
            re.search(r"(_test|_tests|_test_support|_test_util|_fakes?|test_[a-z_]+)\.(h|cpp)$", path) is not None)


def sccs(edges):
    nodes = set(edges) | {b for s in edges.values() for b in s}
    index, low, stack, on, out, n = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = n[0]; n[0] += 1; stack.append(v); on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop(); on.discard(w); comp.append(w)
                if w == v: break
            if len(comp) > 1: out.append(sorted(comp))

    for v in sorted(nodes):
        if v not in index: visit(v)
    return sorted(out)


# At the top, each folder of these is a room of its own beside the other top-level folders.
HOUSES = ("core", "app", "tools")


def place(f, g):
    """The folder where f's and g's paths part, and the room of each in it. Each of the
    folder's own files (a header and its source one) stands alone, named ":unit": the
    folder's own files may be both what its rooms share and what is built over them, and
    only a path that leads back into the room it left is a circle."""
    a, b = f.split("/"), g.split("/")
    i = 0
    while i < len(a) - 1 and i < len(b) - 1 and a[i] == b[i]: i += 1
    own = lambda p: ":" + os.path.splitext(p[i])[0]
    if i == 0:
        top = lambda p: "/".join(p[:2]) if p[0] in HOUSES and len(p) > 2 else p[0]
        return "", (top(a) if len(a) > 1 else own(a)), (top(b) if len(b) > 1 else own(b))
    return "/".join(a[:i]), (a[i] if i < len(a) - 1 else own(a)), (b[i] if i < len(b) - 1 else own(b))


def floor(where, room):
    """A room's floor in its folder's FLOORS (its own files on top unless listed), or None."""
    floors = FLOORS.get(where)
    if floors is None: return None
    if room in floors: return floors.index(room)
    return len(floors) if room.startswith(":") else None


def graph(files, all_files):
    """Upward includes and room edges (per folder), each kept apart for tests."""
    upward = {False: [], True: []}
    rooms = {False: defaultdict(lambda: defaultdict(set)), True: defaultdict(lambda: defaultdict(set))}
    units = {False: defaultdict(set), True: defaultdict(set)}
    for f in files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        test = is_test(f)
        for inc in INCLUDE.findall(text):
            if inc not in all_files: continue
            ua, ub = os.path.splitext(f)[0], os.path.splitext(inc)[0]
            if ua != ub: units[test][ua].add(ub)
            where, ra, rb = place(f, inc)
            if ra == rb: continue
            rooms[test][where][ra].add(rb)
            fa, fb = floor(where, ra), floor(where, rb)
            if fa is not None and fb is not None and fa < fb:
                upward[test].append((f, inc))
    return upward, rooms, units


def map_faults(all_files):
    """Folders that hold code (and those above them) that the map (docs/layout.md) leaves out,
    and map lines that name no folder."""
    folders = set()
    for p in all_files:
        parts = p.split("/")
        if len(parts) > 1 and not parts[0].startswith("."): folders.add(parts[0])
        if p.endswith(CODE) and not DATA.search(p):
            for i in range(1, len(parts)): folders.add("/".join(parts[:i]))
    try:
        with open(MAP, encoding="utf-8") as fh:
            readme = fh.read()
    except OSError:
        return [f"{MAP}: not found"]
    m = re.search(r"^#+ Where the code lives\n(.*?)(?=^#+ |\Z)", readme, re.S | re.M)
    if not m: return [f"{MAP}: no \"Where the code lives\" section"]
    named, faults = [], []
    for line in m.group(1).splitlines():
        hit = MAP_LINE.match(line)
        if hit: named.append(hit.group(1).rstrip("/"))
    tree_dirs = {os.path.dirname(p) for p in all_files}
    tree_dirs |= {"/".join(d.split("/")[:i]) for d in list(tree_dirs) for i in range(1, d.count("/") + 1)}
    for d in sorted(set(n for n in named if named.count(n) > 1)): faults.append(f"map: {d}/ named twice")
    for d in sorted(set(named) - tree_dirs): faults.append(f"map: {d}/ is no folder of the tree")
    for d in sorted(folders - set(named)): faults.append(f"map: {d}/ is not on the map")
    return faults


def main():
    args = sys.argv[1:]
    listing, check = "--list" in args, "--check" in args
    all_files = tracked()
    files = [p for p in all_files if p.endswith(SOURCE) and not DATA.search(p)]
    upward, rooms, units = graph(files, set(all_files))
    failed = False
    for test in (False, True):
        label = "tests' includes" if test else "code (tests aside)"
        # Tests' figures count the code's edges too: a circle may close through both.
        edges = defaultdict(lambda: defaultdict(set))
        for t in ((False, True) if test else (False,)):
            for where, es in rooms[t].items():
                for a, bs in es.items(): edges[where][a] |= bs
        unit_edges = defaultdict(set)
        for t in ((False, True) if test else (False,)):
            for a, bs in units[t].items(): unit_edges[a] |= bs
        circles = {w: sccs(es) for w, es in edges.items()}
        depth_up, depth_circles = defaultdict(int), defaultdict(int)
        for f, inc in upward[test]:
            depth_up[place(f, inc)[0].count("/") + 1 if place(f, inc)[0] else 0] += 1
        for w, cs in circles.items():
            if cs: depth_circles[w.count("/") + 1 if w else 0] += len(cs)
        unit_circles = sccs(unit_edges)
        depths = sorted({w.count("/") + 1 if w else 0 for w in edges} | set(depth_up) | set(depth_circles)) or [0]
        print(f"{label}: upward includes {len(upward[test])}, room circles {sum(depth_circles.values())}, "
              f"file circles {len(unit_circles)}; by depth: " +
              ", ".join(f"{d}: {depth_up[d]} up, {depth_circles[d]} circles" for d in depths))
        if listing:
            for f, inc in upward[test]: print("  up:", f, "->", inc)
            for w, cs in sorted(circles.items()):
                for c in cs: print(f"  circle in {w or '.'}/:", " <-> ".join(c))
            for c in unit_circles: print("  file circle:", " <-> ".join(c))
        if not test and (upward[test] or any(circles.values()) or unit_circles): failed = True
    faults = map_faults(all_files)
    print(f"map ({MAP}): {len(faults)} faults")
    for f in faults if listing or check else []: print(" ", f)
    if faults: failed = True
    if check and failed:
        print("include check failed (scripts/include-graph.py --list names each fault)", file=sys.stderr)
        sys.exit(1)


main()
