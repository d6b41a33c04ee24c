#!/usr/bin/python3
"""Generates the credit documents compiled into dravo-app.

  credits_data.py texts OUT.cpp CREDITS.json LICENCE_DIR
      the credit list and the licence texts (MIT, Apache-2.0, MPL-2.0, CC-BY-4.0,
      OFL-1.1 from the licence folder; the NVIDIA Open Model License's address)
  credits_data.py packages OUT.cpp OUT.json PROBE NPM_RUNTIME.json UI_LOCK.json
      packages.json: the Debian packages owning the shared libraries PROBE loads
      (dravo-app linked without the list), the npm pieces the build ships, and the
      web interface's production packages; sorted by name, then version (bytes)
"""
import json
import os
import re
import subprocess
import sys

LICENCE_KEYS = ["MIT", "Apache-2.0", "MPL-2.0", "CC-BY-4.0", "OFL-1.1"]
NVIDIA_TEXT = (
    "The NVIDIA Open Model License Agreement is published at "
    "https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/. "
    "Its text could not be included in this build; the agreement at that address applies."
)


def cpp_bytes(name, data):
    body = ",".join(str(b - 256 if b > 127 else b) for b in data)
    return f"const char {name}[] = {{{body}{',' if data else ''}0}};\nconst unsigned long {name}_size = {len(data)};\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def texts(out, credits_path, licence_dir):
    with open(credits_path, "rb") as f:
        credits = f.read()
    json.loads(credits)  # a broken list fails the build, not the request
    parts = ['#include "app/commands/credits.h"\n', "namespace dravo::commands::credits {\nnamespace {\n"]
    parts.append(cpp_bytes("kCredits", credits))
    entries = []
    for i, key in enumerate(LICENCE_KEYS):
        with open(os.path.join(licence_dir, key + ".txt"), encoding="utf-8") as f:
            text = f.read()
        if key == "MIT":  # the template's placeholder copyright line; notices carry the real ones
            text = re.sub(r"\nCopyright \(c\) <year> <copyright holders>\n", "\n", text, count=1)
        parts.append(cpp_bytes(f"kText{i}", text.encode("utf-8")))
        entries.append(f'{{"{key}", std::string_view(kText{i}, kText{i}_size)}}')
    parts.append(cpp_bytes("kNvidia", NVIDIA_TEXT.encode("utf-8")))
    entries.append('{"NVIDIA-Open-Model-License", std::string_view(kNvidia, kNvidia_size)}')
    parts.append("const LicenceText kTexts[] = {" + ", ".join(entries) + "};\n}  // namespace\n")
    parts.append("std::string_view embedded_credits_json() { return std::string_view(kCredits, kCredits_size); }\n")
    parts.append("std::span<const LicenceText> embedded_licence_texts() { return kTexts; }\n")
    parts.append("}  // namespace dravo::commands::credits\n")
    write_if_changed(out, "".join(parts))


def debian_licence(package):
    """The licence of the package's first DEP-5 stanza, else a pointer to its copyright file."""
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("License:") and line[8:].strip():
                    return line[8:].strip()
    except OSError:
        pass
    return f"see {path}"


def dpkg_owners():
    """Every installed file's package, read once from dpkg's file lists."""
    owners = {}
    info = "/var/lib/dpkg/info"
    for name in os.listdir(info):
        if not name.endswith(".list"):
            continue
        package = name[: -len(".list")].split(":", 1)[0]
        with open(os.path.join(info, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                owners.setdefault(line.rstrip("\n"), package)
    return owners


def owner(path, owners):
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        candidates.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    for p in candidates:
        if p in owners:
            return owners[p]
    return None


def packages(out_cpp, out_json, probe, npm_runtime, ui_lock):
    ldd = subprocess.run(["ldd", probe], capture_output=True, text=True, check=True).stdout
    libraries = set()
    for line in ldd.splitlines():
        m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libraries.add(m.group(1))
    owners = dpkg_owners()
    packages_used = sorted({p for p in (owner(lib, owners) for lib in libraries) if p})
    versions = dict(line.split("\t", 1) for line in subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${Version}\n"] + packages_used, capture_output=True, text=True,
        check=True).stdout.splitlines() if "\t" in line)
    rows = set()
    for package in packages_used:  # the others are this build's own files (the npm pieces below)
        rows.add((package, versions.get(package, ""), debian_licence(package), "native"))
    with open(npm_runtime, encoding="utf-8") as f:
        for p in json.load(f):
            rows.add((p["name"], p["version"], p.get("license") or "UNKNOWN", "native"))
    with open(ui_lock, encoding="utf-8") as f:
        lock = json.load(f)
    for key, p in lock.get("packages", {}).items():
        if not key or p.get("dev") or p.get("devOptional"):
            continue
        name = key.rsplit("node_modules/", 1)[-1]
        rows.add((name, p.get("version", ""), p.get("license") or "UNKNOWN", "web"))
    ordered = sorted(rows, key=lambda r: (r[0].encode(), r[1].encode()))
    doc = [{"name": n, "version": v, "license": l, "ecosystem": e} for n, v, l, e in ordered]
    text = json.dumps(doc, indent=1, ensure_ascii=False) + "\n"
    write_if_changed(out_json, text)
    data = text.encode("utf-8")
    write_if_changed(out_cpp, 'extern "C" {\n' + "extern const char dravo_packages_json[];\n"
                     "extern const unsigned long dravo_packages_json_size;\n" + cpp_bytes("dravo_packages_json", data) + "}\n")


if __name__ == "__main__":
    if sys.argv[1] == "texts":
        texts(*sys.argv[2:5])
    elif sys.argv[1] == "packages":
        packages(*sys.argv[2:7])
    else:
        sys.exit("unknown mode " + sys.argv[1])
