// The Assistants group of the meetings settings in Chromium with the fake bridge, drawing
// the rows and plans the C++ writers emit (src/golden/assistant-*.json): access, the rows'
// states and actions, the plan panel, Copy, the navigation targets; pictures in both schemes.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import { describe, expect, it } from 'vitest';
import type { Scenario } from './fake-bridge';
import { appScenario, fixture, open, session, type Opened } from './harness';
import { SCHEMES } from './suite';

const suite = session();
const here = dirname(fileURLToPath(import.meta.url));
const golden = <T>(name: string): T => JSON.parse(readFileSync(resolve(here, '../../src/golden', name), 'utf8')) as T;

type Action = { action: string; confirm: boolean };
type ClientRow = { client: string; name: string; state: Record<string, string>; actions: Action[]; snippet: { client: string; place: string; text: string } };
type Plan = { client: string; action: string; way: string; target: string; text: string; replaces: string | null; warning: string | null };

/** The golden rows, with some assistants' state and actions changed. */
function clients(change: Record<string, Partial<ClientRow>> = {}): ClientRow[] {
  return golden<ClientRow[]>('assistant-clients.json').map((r) => ({ ...r, ...change[r.client] }));
}

const plan = (change: Partial<Plan> = {}): Plan => ({ ...golden<Plan>('assistant-connect-plan.json'), ...change });
const settings = (access: string, transcripts = false) => ({
  value: { ...fixture<Record<string, unknown>>('settings.json'), meetingAssistantAccess: access, meetingAssistantTranscripts: transcripts },
});
const listening = { listener: { state: 'listening' }, rows: [] as unknown[] };

const MISSING = {
  state: { state: 'missing' },
  actions: [
    { action: 'reconnect', confirm: true },
    { action: 'forget', confirm: false },
  ],
};
const STALE = { state: { state: 'stalePath' }, actions: [{ action: 'repair', confirm: true }] };
const DESKTOP_FILE = '/home/me/.config/Claude/claude_desktop_config.json';

async function openSettings(extra: Scenario = {}, o: { dark?: boolean; access?: string } = {}): Promise<Opened> {
  const opened = await open(suite.browser, suite.served, {
    dark: o.dark,
    scenario: appScenario({
      get_settings: settings(o.access ?? 'read_only'),
      meeting_notes_model_status: { value: { modelId: '', displayName: '', capability: { kind: 'ready' } } },
      assistant_connections: { value: listening },
      assistant_clients: { value: clients() },
      ...extra,
    }),
  });
  await opened.emit('app-navigate', 'meetings_settings');
  await opened.page.getByRole('heading', { name: 'Assistants' }).waitFor();
  return opened;
}

/** Axe's findings over the page (the meeting shortcut's keycaps above are the shortcut widget's own). */
async function axeFaults(o: Opened): Promise<string[]> {
  // Colours mid-fade (a hovered button, a panel opening) are not the ones at rest.
  await o.still();
  const result = await new AxeBuilder({ page: o.page })
    .exclude('.shortcut')
    .withRules([
      'color-contrast',
      'button-name',
      'aria-allowed-attr',
      'aria-prohibited-attr',
      'aria-required-children',
      'aria-valid-attr-value',
      'nested-interactive',
      'label',
      'scrollable-region-focusable',
    ])
    .analyze();
  expect(result.passes.flatMap((p) => p.nodes).length).toBeGreaterThan(0);
  return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')}: ${n.failureSummary ?? ''}`));
}

const row = (o: Opened, client: string) => o.page.locator(`[data-target="connect-${client}"]`);
const focusedIn = (o: Opened, client: string) => row(o, client).evaluate((el) => el.contains(document.activeElement));
const scrollTo = (o: Opened, name: string) => o.page.getByRole('heading', { name }).evaluate((el) => el.scrollIntoView({ block: 'start' }));

describe.each(SCHEMES)('assistants, $scheme', ({ scheme, dark }) => {
  it('off, with its rows, with a plan panel open', async () => {
    const o = await openSettings(
      {
        set_meeting_assistant_access: { value: settings('read_only').value },
        assistant_connect_plan: { value: plan({ action: 'repair', replaces: '"dravo": {\n  "command": "/opt/old/dravo-app",\n  "args": ["--mcp"]\n}' }) },
      },
      { dark, access: 'off' },
    );
    await scrollTo(o, 'Assistants');
    expect(await axeFaults(o)).toEqual([]);
    await o.shot(`assistants-off-${scheme}`);

    await o.setReply('assistant_clients', { value: clients({ claude_desktop: STALE }) });
    await o.page.getByRole('radio', { name: 'Read only' }).click();
    await row(o, 'vs_code').getByText('Not found on this computer.').waitFor();
    await scrollTo(o, 'Connect');
    expect(await axeFaults(o)).toEqual([]);
    await o.shot(`assistants-rows-${scheme}`);

    await o.page.getByRole('button', { name: 'Repair Claude Desktop' }).click();
    const panel = o.page.getByRole('group', { name: 'Repair Claude Desktop' });
    await panel.getByText('Dravo replaces its entry in the file below.').waitFor();
    await panel.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    expect(await axeFaults(o)).toEqual([]);
    await o.shot(`assistants-plan-${scheme}`);
    await o.done();
  });
});

describe('assistants', () => {
  it('access off shares nothing and offers no assistants; turned on, the assistants follow', async () => {
    const o = await openSettings({ set_meeting_assistant_access: { value: settings('read_only').value } }, { access: 'off' });
    await o.page.getByText('Nothing is shared.').waitFor();
    await o.page.getByText('Turn on Access first.').waitFor();
    expect(await o.page.getByRole('switch', { name: 'Let assistants read transcripts' }).isDisabled()).toBe(true);
    expect(await o.page.getByRole('heading', { name: 'Connect' }).count()).toBe(0);
    expect(await o.calls('assistant_clients')).toEqual([]);
    await o.page.getByRole('radio', { name: 'Read only' }).click();
    await o.page.getByRole('heading', { name: 'Connect' }).waitFor();
    await o.page.getByText('Assistants you connect can read your meetings.').waitFor();
    await o.page.getByText('Off shares notes only.').waitFor();
    expect((await o.calls('set_meeting_assistant_access')).map((c) => c.args)).toEqual([{ access: 'read_only' }]);
    await o.done();
  });

  it('a listener that failed shows its error beside Access, whether read or sent', async () => {
    const failed = (error: string) => ({ listener: { state: 'failed', error }, rows: [] });
    const o = await openSettings({ assistant_connections: { value: failed('Address already in use.') } });
    await o.page.getByText('Address already in use.').waitFor();
    await o.emit('assistant-connections', failed("Dravo can't open its assistant connection. Turn Access off and on again."));
    await o.page.getByText("Dravo can't open its assistant connection. Turn Access off and on again.").waitFor();
    await o.emit('assistant-connections', listening);
    await expect.poll(() => o.page.getByText("Dravo can't open its assistant connection.", { exact: false }).count()).toBe(0);
    await o.done();
  });

  it('rows: a missing entry, an install-link assistant, an unreadable file, a connected reader', async () => {
    const codexFile = '/home/me/.codex/config.toml';
    const o = await openSettings({
      assistant_clients: {
        value: clients({
          claude_desktop: MISSING,
          codex: { state: { state: 'unreadable', error: `${codexFile} has an error.`, file: codexFile }, actions: [] },
        }),
      },
      assistant_connect: { value: clients({ cursor: { state: { state: 'opened' }, actions: [] } })[3] },
    });
    const desktop = row(o, 'claude_desktop');
    await desktop.getByText('No longer lists Dravo.').waitFor();
    expect(await desktop.getByRole('button').allTextContents()).toEqual(['Reconnect…', 'Forget']);
    await desktop.getByRole('button', { name: 'Stop checking Claude Desktop' }).waitFor();
    // The unreadable file is named in monospace inside the sentence.
    expect(await row(o, 'codex').locator('.row-hint').textContent()).toBe(`${codexFile} has an error.`);
    expect(await row(o, 'codex').locator('.row-hint .mono').textContent()).toBe(codexFile);
    // Cursor connects through its install link at once, without a plan.
    await o.page.getByRole('button', { name: 'Connect Cursor' }).click();
    await row(o, 'cursor').getByText('Confirm in Cursor.').waitFor();
    expect((await o.calls('assistant_connect')).map((c) => c.args)).toEqual([{ client: 'cursor', action: 'connect' }]);
    expect(await o.calls('assistant_connect_plan')).toEqual([]);
    await expect.poll(() => focusedIn(o, 'cursor')).toBe(true);
    // A reader of a known assistant marks its row; the new set of readers reads the rows again.
    const reads = (await o.calls('assistant_clients')).length;
    const now = await o.page.evaluate(() => Date.now());
    await o.emit('assistant-connections', { listener: { state: 'listening' }, rows: [{ client: 'claude_code', name: 'Claude Code', lastReadUnixMs: now }] });
    await row(o, 'claude_code').getByText('Connected', { exact: true }).waitFor();
    await row(o, 'claude_code')
      .getByText(/^Last read Today \d\d:\d\d$/)
      .waitFor();
    await expect.poll(async () => (await o.calls('assistant_clients')).length).toBe(reads + 1);
    await o.done();
  });

  it.each([
    {
      client: 'claude_code',
      button: 'Remove Claude Code',
      way: 'command',
      text: 'claude mcp remove --scope user dravo',
      sentence: 'Dravo runs this command.',
      block: 'Command',
    },
    {
      client: 'codex',
      button: 'Repair Codex',
      way: 'command',
      text: "codex mcp remove dravo\ncodex mcp add dravo -- '/opt/dravo/dravo-app' --mcp",
      sentence: 'Dravo runs these commands.',
      block: 'Command',
    },
    {
      client: 'claude_desktop',
      button: 'Repair Claude Desktop',
      way: 'file',
      text: plan().text,
      sentence: 'Dravo replaces its entry in the file below.',
      block: 'Entry',
    },
    {
      client: 'claude_desktop',
      button: 'Connect Claude Desktop',
      way: 'file',
      text: plan().text,
      sentence: 'Dravo adds this entry to the file below.',
      block: 'Entry',
    },
  ])('plan of "$button": "$sentence"', async ({ client, button, way, text, sentence, block }) => {
    const action = button.split(' ')[0].toLowerCase();
    const o = await openSettings({
      assistant_clients: { value: clients(action === 'repair' && client === 'claude_desktop' ? { claude_desktop: STALE } : {}) },
      assistant_connect_plan: { value: plan({ client, action, way, text, target: way === 'file' ? DESKTOP_FILE : text }) },
    });
    await o.page.getByRole('button', { name: button }).click();
    const panel = o.page.getByRole('group', { name: button });
    await panel.getByText(sentence, { exact: true }).waitFor();
    expect(await panel.getByRole('group', { name: block }).textContent()).toBe(text);
    expect((await o.calls('assistant_connect_plan')).map((c) => c.args)).toEqual([{ client, action }]);
    // Cancel closes the panel and gives focus back to the button that opened it.
    await o.page.keyboard.press('Escape');
    await expect.poll(() => panel.count()).toBe(0);
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(button);
    await o.done();
  });

  it.each([
    { stillOffered: true, where: 'in the panel, which stays' },
    { stillOffered: false, where: 'under the group, the panel closed' },
  ])('a failed connect still on offer: $stillOffered, its error $where', async ({ stillOffered }) => {
    const error = 'Claude Desktop changed its settings file while Dravo was writing it.';
    const o = await openSettings({
      assistant_clients: [
        { value: clients({ claude_desktop: STALE }) },
        {
          value: clients(
            stillOffered ? { claude_desktop: STALE } : { claude_desktop: { state: { state: 'connected' }, actions: [{ action: 'remove', confirm: true }] } },
          ),
        },
      ],
      assistant_connect_plan: { value: plan({ action: 'repair' }) },
      assistant_connect: { error },
    });
    await o.page.getByRole('button', { name: 'Repair Claude Desktop' }).click();
    const panel = o.page.getByRole('group', { name: 'Repair Claude Desktop' });
    await panel.getByRole('button', { name: 'Repair', exact: true }).click();
    await o.page.getByText(error).waitFor();
    expect(await panel.count()).toBe(stillOffered ? 1 : 0);
    if (stillOffered) expect(await panel.getByText(error).count()).toBe(1);
    else await row(o, 'claude_desktop').getByText('Set up. Ask it about your meetings.').waitFor();
    expect((await o.calls('assistant_connect')).map((c) => c.args)).toEqual([{ client: 'claude_desktop', action: 'repair' }]);
    await o.done();
  });

  it('a connect from the panel replaces the row, closes the panel and puts focus on the row', async () => {
    const o = await openSettings({ assistant_connect_plan: { value: plan() }, assistant_connect: { value: golden('assistant-connect-row.json') } });
    await o.page.getByRole('button', { name: 'Connect Claude Desktop' }).click();
    await o.page.getByRole('group', { name: 'Connect Claude Desktop' }).getByRole('button', { name: 'Connect', exact: true }).click();
    await row(o, 'claude_desktop').getByText('Quit Claude Desktop completely and reopen it.').waitFor();
    expect(await o.page.getByRole('group', { name: 'Connect Claude Desktop' }).count()).toBe(0);
    await expect.poll(() => focusedIn(o, 'claude_desktop')).toBe(true);
    await o.done();
  });

  it('a plan that cannot be read closes the panel, shows why and reads the rows again', async () => {
    const o = await openSettings({ assistant_connect_plan: { error: 'Claude Desktop changed since this page read it. Try again.' } });
    await o.page.getByRole('button', { name: 'Connect Claude Desktop' }).click();
    await o.page.getByText('Claude Desktop changed since this page read it. Try again.').waitFor();
    expect(await o.page.getByRole('group', { name: 'Connect Claude Desktop' }).count()).toBe(0);
    await expect.poll(async () => (await o.calls('assistant_clients')).length).toBe(2);
    await o.done();
  });

  it('"connect-claude_desktop:repair" opens the repair panel once', async () => {
    const item = {
      kind: 'assistant_needs_repair',
      sentence: 'Claude Desktop starts an old copy of Dravo.',
      short: 'Assistant',
      action: 'Repair',
      actionKind: 'navigate',
      page: 'meetings_settings',
      target: 'connect-claude_desktop:repair',
      notice: false,
    };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        get_settings: settings('read_only'),
        get_attention_items: { value: [item] },
        meeting_notes_model_status: { value: { modelId: '', displayName: '', capability: { kind: 'ready' } } },
        assistant_connections: { value: listening },
        assistant_clients: { value: clients({ claude_desktop: STALE }) },
        assistant_connect_plan: { value: plan({ action: 'repair' }) },
      }),
    });
    await o.emit('app-navigate', 'home');
    await o.page.getByRole('button', { name: 'Repair' }).click();
    const panel = o.page.getByRole('group', { name: 'Repair Claude Desktop' });
    await panel.getByText('Dravo replaces its entry in the file below.').waitFor();
    // Only the page scrolled to the row: the window itself stays put, the page header in view.
    expect(await o.page.evaluate(() => window.scrollY)).toBe(0);
    await o.page.keyboard.press('Escape');
    await expect.poll(() => panel.count()).toBe(0);
    // The rows read again (a new reader) redraw the list; the target does not open the panel again.
    await o.emit('assistant-connections', { listener: { state: 'listening' }, rows: [{ client: 'codex', name: 'Codex', lastReadUnixMs: null }] });
    await row(o, 'codex').getByText('No reads yet.').waitFor();
    await expect.poll(async () => (await o.calls('assistant_clients')).length).toBe(2);
    await o.settle();
    expect(await panel.count()).toBe(0);
    expect((await o.calls('assistant_connect_plan')).length).toBe(1);
    await o.done();
  });

  it("Privacy's Change beside Assistants puts focus on Off", async () => {
    const o = await openSettings({}, { access: 'read_only' });
    await o.emit('app-navigate', 'settings_privacy');
    const assistants = o.page.locator('.row', { has: o.page.locator('.row-title', { hasText: /^Assistants$/ }) });
    await assistants.getByText('Read only').waitFor();
    await assistants.getByRole('button', { name: 'Change' }).click();
    await o.page.getByRole('heading', { name: 'Assistants' }).waitFor();
    await expect.poll(() => o.page.evaluate(() => `${document.activeElement?.getAttribute('role')} ${document.activeElement?.textContent}`)).toBe('radio Off');
    await o.done();
  });

  it('Copy puts the setup on the clipboard and says so', async () => {
    const o = await openSettings();
    await o.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const snippet = clients()[0].snippet;
    await o.page.getByRole('button', { name: `Copy Claude Desktop setup to paste into ${snippet.place}` }).click();
    await row(o, 'claude_desktop').getByText("Copied Claude Desktop's setup.").waitFor();
    expect(await o.page.evaluate(() => navigator.clipboard.readText())).toBe(snippet.text);
    await o.done();
  });

  it("outside text (another reader's name, a connector's error) shows exactly its characters", async () => {
    const odd = '<img src=x onerror=alert(1)> **x**';
    const o = await openSettings({
      assistant_connections: { value: { listener: { state: 'listening' }, rows: [{ client: null, name: odd, lastReadUnixMs: null }] } },
      assistant_connect: { error: odd },
    });
    await o.page.locator('.row-title').getByText(odd, { exact: true }).waitFor();
    await o.page.getByRole('button', { name: 'Connect Cursor' }).click();
    await o.page.getByRole('alert').getByText(odd, { exact: true }).waitFor();
    expect(await o.page.locator('.page-content img, .page-content .row-group strong').count()).toBe(0);
    await o.done();
  });
});
