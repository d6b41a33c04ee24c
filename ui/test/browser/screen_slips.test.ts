// Small things the screens got wrong: Privacy's calendar readout following the calendar
// facts live; the typed confirmation of "Remove all data" coming into view with the focus
// in its field; "Delete meeting…" drawn as the destructive item it is; the microphone
// check reading "In use" only while its test runs; a finished connect leaving the focus on
// the row, not on its new "Remove…" button.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, permissions, session } from './harness';

const suite = session();
const here = dirname(fileURLToPath(import.meta.url));
const golden = <T>(name: string): T => JSON.parse(readFileSync(resolve(here, '../../src/golden', name), 'utf8')) as T;
/** A meeting fixture with its Unix times (negative: before now) made relative to now. */
const meetingFixture = <T>(name: string, now: number): T =>
  JSON.parse(readFileSync(resolve(here, '../../src/meetings/fixtures', name), 'utf8'), (k, v) =>
    typeof v === 'number' && /UnixMs$|^writtenAtMs$/.test(k) ? now + v : v,
  ) as T;

describe('screen slips', () => {
  it("Privacy's calendar follows the facts Integrations writes, without a settings change", async () => {
    const facts = golden<Record<string, unknown>>('calendar-facts.json');
    const o = await open(suite.browser, suite.served, { scenario: appScenario({ get_calendar_facts: { value: facts.empty } }) });
    await o.emit('app-navigate', 'settings_privacy');
    const row = o.page.locator('.row', { hasText: 'Calendar' });
    await row.getByText('Off', { exact: true }).waitFor();
    await o.emit('calendar-facts-changed', facts.connected);
    await row.getByText('Google', { exact: true }).waitFor();
    expect(await o.calls('get_settings')).toHaveLength(1);
    await o.done();
  });

  it('the typed confirmation of Remove all data opens in view with the focus in its field; Cancel gives it back', async () => {
    const o = await open(suite.browser, suite.served, { width: 1000, height: 480, scenario: appScenario() });
    await o.emit('app-navigate', 'settings_general');
    const open_ = o.page.getByRole('button', { name: 'Remove all data…' });
    await open_.scrollIntoViewIfNeeded();
    await open_.click();
    const field = o.page.getByLabel('Type delete to confirm');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    const inView = (name: string) =>
      o.page.getByRole('button', { name, exact: true }).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    await expect.poll(() => inView('Remove all data')).toBe(true);
    await expect(inView('Cancel')).resolves.toBe(true);
    await o.page.getByRole('button', { name: 'Cancel', exact: true }).click();
    await expect.poll(() => o.page.getByRole('button', { name: 'Remove all data…' }).evaluate((el) => el === document.activeElement)).toBe(true);
    await o.done();
  });

  it('"Delete meeting…" is drawn as a destructive item, apart from the others', async () => {
    const now = Date.now();
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        list_meetings: { value: meetingFixture('meeting-list.json', now) },
        meeting_detail: { value: meetingFixture('meeting-detail.json', now) },
        meeting_projects: { value: meetingFixture('meeting-projects.json', now) },
        meeting_speakers: { value: [] },
        get_meeting_context: { value: { text: '', changed: false, wordLimit: 150, charLimit: 1000 } },
        get_meeting_project: { value: null },
        meeting_invite: { value: { choiceId: null, title: null, names: [] } },
      }),
    });
    await o.emit('app-navigate', 'meetings_past');
    await o.page.getByRole('heading', { name: 'Storefront launch review' }).waitFor();
    await o.page.getByRole('button', { name: 'More actions' }).click();
    const menu = o.page.getByRole('menu');
    const colour = (name: string) => menu.getByRole('menuitem', { name }).evaluate((el) => getComputedStyle(el).color);
    const [regenerate, remove, danger] = await Promise.all([
      colour('Regenerate summary'),
      colour('Delete meeting…'),
      o.page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--red-ink)';
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      }),
    ]);
    expect(remove).toBe(danger);
    expect(regenerate).not.toBe(danger);
    await expect(menu.getByRole('separator').count()).resolves.toBe(1);
    await o.done();
  });

  it('the microphone check reads Connected while its test is stopped and In use while it runs', async () => {
    const mics = {
      rows: [{ key: 'usb', name: 'USB Microphone', transport: 'usb', connected: true, inUse: true, isNew: false, rank: 1 }],
      systemDefaultNow: 'USB Microphone',
      keptByMeeting: null,
    };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        setup_state: { value: { step: 'keys', modelsSkipped: true, tryCounted: false } },
        set_setup_progress: [{ value: { step: 'keys', modelsSkipped: true } }],
        record_setup_signal: { value: null },
        get_permission_guidance_snapshot: { value: permissions({ microphone: 'granted', accessibility: 'granted', meetingAudio: 'not_determined' }) },
        setup_facts: { value: { firstName: 'Robin', globeKey: 'unknown', temporaryLocation: false } },
        list_input_devices: { value: mics },
        start_level_monitor: { value: null },
        stop_level_monitor: { value: null },
      }),
    });
    const card = o.page.locator('.mic-check');
    // With the microphone allowed the test starts by itself.
    await card.getByRole('button', { name: 'Stop test' }).waitFor();
    await card.getByText('In use', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Stop test' }).click();
    await card.getByText('Connected', { exact: true }).waitFor();
    await expect(card.getByText('In use', { exact: true }).count()).resolves.toBe(0);
    await card.getByRole('button', { name: 'Start test' }).click();
    await card.getByText('In use', { exact: true }).waitFor();
    await o.done();
  });

  it('after Connect the focus is on the row, not on the Remove… button the row now offers', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        get_settings: { value: { ...fixture<Record<string, unknown>>('settings.json'), meetingAssistantAccess: 'read_only' } },
        meeting_notes_model_status: { value: { modelId: '', displayName: '', capability: { kind: 'ready' } } },
        assistant_connections: { value: { listener: { state: 'listening' }, rows: [] } },
        assistant_clients: { value: golden('assistant-clients.json') },
        assistant_connect_plan: { value: golden('assistant-connect-plan.json') },
        assistant_connect: { value: golden('assistant-connect-row.json') },
      }),
    });
    await o.emit('app-navigate', 'meetings_settings');
    await o.page.getByRole('button', { name: 'Connect Claude Desktop' }).click();
    await o.page.getByRole('group', { name: 'Connect Claude Desktop' }).getByRole('button', { name: 'Connect', exact: true }).click();
    const row = o.page.locator('[data-target="connect-claude_desktop"]');
    await row.getByRole('button', { name: 'Remove Claude Desktop' }).waitFor();
    await expect.poll(() => row.evaluate((el) => el === document.activeElement)).toBe(true);
    await o.done();
  });
});
