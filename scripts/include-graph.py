#!/usr/bin/env python3
"""Include circles of the tree: between units (a header and its source file are one
unit, named by the path without extension) and between app/ folders.

  include-graph.py [--list] [roots...]     roots default: core asr app tools
"""
import os, re, subprocess, sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def tracked(roots):
    out = subprocess.run(["git", "ls-files", "--", *roots], capture_output=True, text=True, check=True).stdout
    return [p for p in out.split() if p.endswith((".h", ".cpp", ".hpp", ".cc"))]

def unit(path):
    return os.path.splitext(path)[0]

def folder(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "app" and len(parts) > 2 else None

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
    unit_edges, folder_edges = defaultdict(set), defaultdict(set)
    for f in files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for inc in INCLUDE.findall(text):
            if inc not in all_files: continue
            a, b = unit(f), unit(inc)
            if a != b and any(inc.startswith(r.rstrip("/") + "/") for r in roots):
                unit_edges[a].add(b)
            fa, fb = folder(f), folder(inc)
            if fa and fb and fa != fb:
                folder_edges[fa].add(fb)
    units = set(unit_edges) | {b for s in unit_edges.values() for b in s}
    circles = sccs(units, unit_edges)
    pairs = sorted({tuple(sorted((a, b))) for a in folder_edges for b in folder_edges[a] if a in folder_edges.get(b, ())})
    fcircles = sccs(set(folder_edges) | {b for s in folder_edges.values() for b in s}, folder_edges)
    def area(c):
        return sorted({"/".join(u.split("/")[:2]) for u in c})
    inside_app = [c for c in circles if len(area(c)) == 1 and c[0].startswith("app/")]
    print(f"unit circles: {len(circles)} (inside one app/ folder: {len(inside_app)})")
    print(f"app/ folder pairs including each other: {len(pairs)}")
    print(f"app/ folder circles: {len(fcircles)}")
    if listing:
        for c in circles: print("  circle:", " <-> ".join(c))
        for p in pairs: print("  pair:", " <-> ".join(p))
        for c in fcircles: print("  folder circle:", " -> ".join(c))

main()
