// The settings-file editor's oracle: jsonc-parser (npm jsonc-parser@3.3.1, unpacked by
// scripts/setup) reads each file before and after Dravo's edit. For every case it says
// whether the edited file reads without error as the original with only Dravo's entry
// set or removed (members in order, duplicates kept), whether every byte outside the
// servers object (or the top-level object, when it had none) stayed as it was, and what
// entry the original held as jsonc-parser reads it.
//
//   node check_edits.cjs <jsonc-parser package folder> <cases.json>
// cases.json: [{"before": text, "after": text, "wanted": {"command", "args"} | null}]
// Prints one JSON array: [{"ok": bool, "why": text, "seen": {"command", "args"} | null}]
"use strict";
const fs = require("fs");
const path = require("path");
const [pkg, casesFile] = process.argv.slice(2);
const jsonc = require(path.join(pkg, "lib", "umd", "main.js"));

const options = { allowTrailingComma: true, disallowComments: false, allowEmptyContent: true };

function parse(text) {
  const errors = [];
  const root = jsonc.parseTree(text, errors, options);
  return { root, errors };
}

// Objects as their members in order (duplicates kept), arrays as lists, the rest as values.
function form(node) {
  if (node === undefined) return { o: [] };
  if (node.type === "object") return { o: node.children.map((p) => [p.children[0].value, form(p.children[1])]) };
  if (node.type === "array") return { a: node.children.map(form) };
  return { v: node.value };
}

function entryForm(entry) {
  return { o: [["command", { v: entry.command }], ["args", { a: entry.args.map((v) => ({ v })) }]] };
}

function member(node, key) {
  if (!node || node.type !== "object") return undefined;
  return node.children.find((p) => p.children[0].value === key);
}

// The entry as Dravo reads it: command a string, else ""; args strings only, else [].
function seen(root) {
  const servers = member(root, "mcpServers");
  const dravo = servers && member(servers.children[1], "dravo");
  if (!dravo) return null;
  const e = dravo.children[1];
  const command = member(e, "command");
  const args = member(e, "args");
  const argsNode = args && args.children[1];
  const strings = argsNode && argsNode.type === "array" && argsNode.children.every((c) => c.type === "string");
  return {
    command: command && command.children[1].type === "string" ? command.children[1].value : "",
    args: strings ? argsNode.children.map((c) => c.value) : [],
  };
}

function check({ before, after, wanted }) {
  const b = parse(before);
  const a = parse(after);
  const out = { ok: false, why: "", seen: seen(b.root) };
  if (b.errors.length) return { ...out, why: "the original does not read: " + JSON.stringify(b.errors) };
  if (a.errors.length) return { ...out, why: "the edited file does not read: " + JSON.stringify(a.errors) };

  const expected = form(b.root);
  const servers = member(b.root, "mcpServers");
  if (servers) {
    const list = expected.o.find(([k]) => k === "mcpServers")[1].o;
    const at = list.findIndex(([k]) => k === "dravo");
    if (wanted && at >= 0) list[at] = ["dravo", entryForm(wanted)];
    else if (wanted) list.unshift(["dravo", entryForm(wanted)]);
    else if (at >= 0) list.splice(at, 1);
  } else if (wanted) {
    expected.o.unshift(["mcpServers", { o: [["dravo", entryForm(wanted)]] }]);
  }
  const got = JSON.stringify(form(a.root));
  if (got !== JSON.stringify(expected)) return { ...out, why: "reads as " + got + ", expected " + JSON.stringify(expected) };

  // Bytes: the changed stretch of the original lies inside the object that holds the edit.
  let p = 0;
  while (p < before.length && p < after.length && before[p] === after[p]) p++;
  let q = 0;
  while (q < before.length - p && q < after.length - p && before[before.length - 1 - q] === after[after.length - 1 - q]) q++;
  const holder = servers ? servers.children[1] : b.root;
  const [start, end] = holder ? [holder.offset, holder.offset + holder.length] : [0, before.length];
  if (p < start || before.length - q > end)
    return { ...out, why: `bytes ${p}..${before.length - q} changed outside ${start}..${end}` };
  return { ...out, ok: true };
}

const cases = JSON.parse(fs.readFileSync(casesFile, "utf8"));
process.stdout.write(JSON.stringify(cases.map(check)) + "\n");
