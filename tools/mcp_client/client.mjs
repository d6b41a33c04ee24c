// The assistant side of the end-to-end tests: the Model Context Protocol SDK's client
// starting `dravo-app --mcp` through its stdio transport, with a private HOME and
// otherwise the SDK's default environment. Prints one JSON line per step.
//
//   node client.mjs <dravo-app> <home> listing   initialize answer and the tool list
//   node client.mjs <dravo-app> <home> read      the list, one meeting and its transcript
//   node client.mjs <dravo-app> <home> held      "connected", then (once the app is up)
//                                                the answer of a held list call, or
//                                                "refused" with the error's code and text
//   node client.mjs <dravo-app> <home> session   "ready", then one answer per line read
//                                                from standard input ("tools": the tool
//                                                list, "list": the meetings call); closes
//                                                at the end of its input
// After the scenario, optionally: the name the client gives itself (default
// "claude-code") and the arguments it starts the program with (default "--mcp"), so an
// assistant's configured entry can be started as that assistant would.
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";

const [exe, home, scenario, name = "claude-code", ...given] = process.argv.slice(2);
const args = process.argv.length > 6 ? given : ["--mcp"];

// Keeps every message the relay sent, so the test sees the initialize answer as written.
class Recording {
  constructor(inner) {
    this.inner = inner;
    this.seen = [];
  }
  async start() {
    this.inner.onmessage = (m) => {
      this.seen.push(m);
      this.onmessage?.(m);
    };
    this.inner.onclose = () => this.onclose?.();
    this.inner.onerror = (e) => this.onerror?.(e);
    return this.inner.start();
  }
  send(message, options) {
    return this.inner.send(message, options);
  }
  close() {
    return this.inner.close();
  }
}

const print = (name, value) => process.stdout.write(JSON.stringify({ [name]: value }) + "\n");

const transport = new Recording(
  new StdioClientTransport({ command: exe, args, env: { ...getDefaultEnvironment(), HOME: home } }),
);
const client = new Client({ name, version: "1.0.0" });
await client.connect(transport);
print("initialize", transport.seen.find((m) => m.id === 0)?.result);

if (scenario === "listing") {
  print("tools", await client.listTools());
} else if (scenario === "read") {
  const list = await client.callTool({ name: "dravo_list_meetings", arguments: { limit: 50 } });
  print("list", list);
  const id = list.content[0].text.match(/01[0-9A-HJKMNP-TV-Z]{24}/)[0];
  print("meeting", await client.callTool({ name: "dravo_get_meeting", arguments: { meeting_id: id, include_transcript: true } }));
  print("transcript", await client.callTool({ name: "dravo_get_transcript", arguments: { meeting_id: id, max_chars: 10 } }));
} else if (scenario === "held") {
  print("connected", true);
  try {
    print("list", await client.callTool({ name: "dravo_list_meetings", arguments: { limit: 1 } }, undefined, { timeout: 60000 }));
  } catch (e) {
    print("refused", { code: e.code, message: e.message });
  }
} else if (scenario === "session") {
  print("ready", true);
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (line === "tools") print("tools", await client.listTools());
    else if (line === "list") print("list", await client.callTool({ name: "dravo_list_meetings", arguments: { limit: 50 } }));
  }
}
await client.close();
