#!/usr/bin/env python3
"""Include circles of the tree: between units (a header and its source file are one
unit, named by the path without extension), and between folders (the first two parts of
a path, such as core/meeting or app/hotkey): pairs of folders that include each other
and longer circles, with and without the tests' includes.

  scripts/include-graph.py [--list] [roots...]     roots default: core asr app tools
"""
import os, re, subprocess, sys
from collections import defaultdict

# The app/ floors, lowest first: an include from a folder to one later in the list (or to
# a file of app/ itself, the start-up on top) points up.
APP_FLOORS = ["shell", "wiring", "testing", "state", "engines", "calendar", "hotkey", "services", "settings", "local_profile",
              "meeting", "speed_check", "update", "tray", "assistant", "lifecycle", "commands", "desktop", ""]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def tracked(roots):
    out = subprocess.run(["git", "ls-files", "--", *roots], capture_output=True, text=True, check=True).stdout
    return [p for p in out.split() if p.endswith((".h", ".cpp", ".hpp", ".cc"))]

def unit(path):
    return os.path.splitext(path)[0]

def folder(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else None

def app_floor(path):
    parts = path.split("/")
    if parts[0] != "app": return None
    name = parts[1] if len(parts) > 2 else ""
    return APP_FLOORS.index(name) if name in APP_FLOORS else None

def is_test(path):
    return re.search(r"(_test|_test_support|_fakes?|test_[a-z_]+)\.(h|cpp)$", path) is not None

def sccs(nodes, edges):
    index, low, stack, on, out, n = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(100000)
    def visit(v):
        index[v] = low[v] = n[0]; n[0] += 1; stack.append(v); on.add(v)
        for w in edges.get(v, ()):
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

def main():
    args = sys.argv[1:]
    listing = "--list" in args
    roots = [a for a in args if a != "--list"] or ["core", "asr", "app", "tools"]
    files = tracked(roots)
    all_files = set(tracked(["."]))
    unit_edges, folder_edges, code_edges = defaultdict(set), defaultdict(set), defaultdict(set)
    upward = []
    for f in files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for inc in INCLUDE.findall(text):
            if inc not in all_files: continue
            a, b = unit(f), unit(inc)
            if a != b and any(inc.startswith(r.rstrip("/") + "/") for r in roots):
                unit_edges[a].add(b)
            floor_a, floor_b = app_floor(f), app_floor(inc)
            if floor_a is not None and floor_b is not None and floor_a < floor_b:
                upward.append((f, inc))
            fa, fb = folder(f), folder(inc)
            if fa and fb and fa != fb and fa.split("/")[0] in [r.split("/")[0] for r in roots]:
                folder_edges[fa].add(fb)
                if not is_test(f):
                    code_edges[fa].add(fb)
    units = set(unit_edges) | {b for s in unit_edges.values() for b in s}
    circles = sccs(units, unit_edges)
    def pairs_of(edges):
        return sorted({tuple(sorted((a, b))) for a in edges for b in edges[a] if a in edges.get(b, ())})
    def circles_of(edges):
        return sccs(set(edges) | {b for s in edges.values() for b in s}, edges)
    def area(c):
        return sorted({"/".join(u.split("/")[:2]) for u in c})
    inside_app = [c for c in circles if len(area(c)) == 1 and c[0].startswith("app/")]
    print(f"unit circles: {len(circles)} (inside one app/ folder: {len(inside_app)})")
    up_tests = [u for u in upward if is_test(u[0])]
    print(f"app/ includes pointing up a floor: {len(upward)} ({len(up_tests)} from tests)")
    if listing:
        for a, b in upward: print("  up:", a, "->", b)
    for name, edges in (("", folder_edges), (" (tests aside)", code_edges)):
        pairs, fcircles = pairs_of(edges), circles_of(edges)
        app_pairs = [p for p in pairs if p[0].startswith("app/")]
        app_circles = [c for c in fcircles if c[0].startswith("app/")]
        print(f"folder pairs including each other{name}: {len(pairs)} (app/: {len(app_pairs)}); "
              f"folder circles: {len(fcircles)} (app/: {len(app_circles)})")
        if listing:
            for p in pairs: print("  pair:", " <-> ".join(p))
            for c in fcircles: print("  folder circle:", " -> ".join(c))
    if listing:
        for c in circles: print("  circle:", " <-> ".join(c))

main()
