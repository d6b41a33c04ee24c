// The fake shell the page talks to in Chromium: the "dravo" message handler answering
// from a scenario, the window label, and a record of every call. Runs in the page
// before its own scripts (an init script, so the content policy does not apply to it).

export type Reply = { value: unknown } | { error: unknown } | { pending: true };

/** Command name → its reply, or a list of replies used in order (the last one repeats). */
export type Scenario = Record<string, Reply | Reply[]>;

export interface BridgeSetup {
  label: string | null;
  scenario: Scenario;
}

/** Serialisable: Playwright sends its source into the page. */
export function installFakeBridge(setup: BridgeSetup): void {
  const w = window as unknown as Record<string, unknown>;
  if (setup.label !== null) w.__DRAVO_WINDOW__ = setup.label;
  const calls: { cmd: string; args: unknown }[] = [];
  const used: Record<string, number> = {};
  const waiting: Record<string, ((r: { value?: unknown; error?: unknown }) => void)[]> = {};
  const violations: string[] = [];
  w.__calls = calls;
  w.__violations = violations;
  w.__scenario = setup.scenario;
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  w.__answer = (cmd: string, r: { value?: unknown; error?: unknown }) => {
    const list = waiting[cmd] ?? [];
    const next = list.shift();
    if (next) next(r);
    return !!next;
  };
  w.webkit = {
    messageHandlers: {
      dravo: {
        postMessage(message: { cmd: string; args: unknown }) {
          calls.push({ cmd: message.cmd, args: JSON.parse(JSON.stringify(message.args ?? {})) });
          const entry = (w.__scenario as Scenario)[message.cmd];
          let reply: Reply | undefined;
          if (Array.isArray(entry)) {
            const at = Math.min(used[message.cmd] ?? 0, entry.length - 1);
            used[message.cmd] = (used[message.cmd] ?? 0) + 1;
            reply = entry[at];
          } else reply = entry;
          if (!reply) return Promise.reject(`\`${message.cmd}\` is not available in this build yet`);
          if ('pending' in reply) {
            return new Promise((resolve, reject) => {
              (waiting[message.cmd] ??= []).push((r) => ('error' in r ? reject(r.error) : resolve(r.value)));
            });
          }
          const copy = (v: unknown) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
          return 'error' in reply ? Promise.reject(copy(reply.error)) : Promise.resolve(copy(reply.value));
        },
      },
    },
  };
}
