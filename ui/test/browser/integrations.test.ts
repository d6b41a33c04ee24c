// The Integrations page in Chromium with the fake bridge, drawing the calendar facts the
// C++ writers emit (src/golden/calendar-facts.json): the rows and their verbs, the consent
// panel, the calendars, the meeting-start rows; pictures in both schemes.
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

type Row = {
  provider: string;
  available: boolean;
  state: string;
  hint: string;
  note: string | null;
  account: string | null;
  calendars: { id: string; name: string; selected: boolean }[];
  verbs: string[];
};
type Facts = { rows: Row[]; notifications: string; prompt: unknown; scheduled: unknown };

const goldens = JSON.parse(readFileSync(resolve(here, '../../src/golden/calendar-facts.json'), 'utf8')) as Record<string, Facts>;
const facts = (name: string): Facts => structuredClone(goldens[name]);

/** The named facts with the Google row changed. */
function withGoogle(name: string, change: Partial<Row>, rest: Partial<Facts> = {}): Facts {
  const f = facts(name);
  f.rows[0] = { ...f.rows[0], ...change };
  return { ...f, ...rest };
}

const settings = (change: Record<string, unknown> = {}) => ({ value: { ...fixture<Record<string, unknown>>('settings.json'), ...change } });

async function openIntegrations(f: Facts, o: { dark?: boolean; extra?: Scenario } = {}): Promise<Opened> {
  const opened = await open(suite.browser, suite.served, { dark: o.dark, scenario: appScenario({ get_calendar_facts: { value: f }, ...o.extra }) });
  await opened.emit('app-navigate', 'settings_integrations');
  await opened.page.getByRole('heading', { name: 'Calendar' }).waitFor();
  return opened;
}

/** Axe's findings over the page: text contrast, names and roles of controls. */
async function axeFaults(o: Opened): Promise<string[]> {
  // Colours mid-fade (a hovered button, a panel opening) are not the ones at rest.
  await o.still();
  const result = await new AxeBuilder({ page: o.page })
    .withRules([
      'color-contrast',
      'button-name',
      'aria-allowed-attr',
      'aria-prohibited-attr',
      'aria-required-children',
      'aria-valid-attr-value',
      'nested-interactive',
      'label',
    ])
    .analyze();
  expect(result.passes.flatMap((p) => p.nodes).length).toBeGreaterThan(0);
  return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')}: ${n.failureSummary ?? ''}`));
}

const row = (o: Opened, provider: string) => o.page.locator(`[data-target="calendar-${provider}"]`);

describe.each(SCHEMES)('integrations, $scheme', ({ scheme, dark }) => {
  it('not connected, the consent panel, connected', async () => {
    const o = await openIntegrations(facts('empty'), { dark, extra: { connect_calendar: { value: facts('connected') } } });
    await o.page.getByRole('button', { name: 'Connect Desktop calendar' }).waitFor();
    expect(await o.page.getByText('Invites are read on this device.').count()).toBe(1);
    // Nothing is connected: no meeting-start group.
    expect(await o.page.getByRole('heading', { name: 'When a meeting starts' }).count()).toBe(0);
    expect(await axeFaults(o)).toEqual([]);
    await o.shot(`integrations-not-connected-${scheme}`);

    await o.page.getByRole('button', { name: 'Connect Google' }).click();
    const panel = o.page.getByRole('group', { name: 'Connect Google' });
    await panel.getByText('It never changes your calendar.', { exact: false }).waitFor();
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.textContent)).toBe('Continue');
    expect(await axeFaults(o)).toEqual([]);
    await o.shot(`integrations-consent-${scheme}`);

    await panel.getByRole('button', { name: 'Continue' }).click();
    await row(o, 'google').getByText('Connected', { exact: true }).waitFor();
    expect((await o.calls('connect_calendar')).map((c) => c.args)).toEqual([{ provider: 'google' }]);
    expect(await o.page.getByRole('group', { name: 'Connect Google' }).count()).toBe(0);
    await o.page.getByRole('button', { name: 'Google calendars: Work' }).waitFor();
    await o.page.getByRole('heading', { name: 'When a meeting starts' }).waitFor();
    expect(await axeFaults(o)).toEqual([]);
    await o.shot(`integrations-connected-${scheme}`);
    await o.done();
  });
});

describe('integrations', () => {
  it('"calendar-google:reconnect" opens the reconnect panel once, and Escape puts focus back on the row', async () => {
    const reconnect = withGoogle('connected', {
      state: 'reconnect',
      hint: 'Sign in again to keep reading this calendar.',
      calendars: [],
      verbs: ['reconnect', 'disconnect'],
    });
    const item = {
      kind: 'calendar_reconnect',
      sentence: 'Google needs you to sign in again.',
      short: 'Calendar',
      action: 'Reconnect',
      actionKind: 'navigate',
      page: 'settings_integrations',
      target: 'calendar-google:reconnect',
      notice: false,
    };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ get_calendar_facts: { value: reconnect }, get_attention_items: { value: [item] } }),
    });
    await o.emit('app-navigate', 'home');
    await o.page.getByRole('button', { name: 'Reconnect' }).click();
    const panel = o.page.getByRole('group', { name: 'Reconnect Google' });
    await panel.waitFor();
    // The panel takes the focus once drawn; Escape is the panel's only while focus is in it.
    await expect.poll(() => panel.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await o.page.keyboard.press('Escape');
    await expect.poll(() => panel.count()).toBe(0);
    await expect.poll(() => row(o, 'google').evaluate((el) => el.contains(document.activeElement))).toBe(true);
    // New facts redraw the page; the target does not open the panel again.
    await o.emit('calendar-facts-changed', reconnect);
    await o.settle();
    expect(await panel.count()).toBe(0);
    await o.done();
  });

  it.each([
    { notifications: 'denied', launchAtLogin: false, rows: ['Notifications', 'Start Dravo when I sign in'] },
    { notifications: 'not_applicable', launchAtLogin: false, rows: ['Notifications', 'Start Dravo when I sign in'] },
    { notifications: 'granted', launchAtLogin: true, rows: [] },
  ])('notifications $notifications, launch at login $launchAtLogin: $rows', async ({ notifications, launchAtLogin, rows }) => {
    const o = await openIntegrations(withGoogle('connected', {}, { notifications }), {
      extra: { get_settings: settings({ launchAtLogin, calendarMutedSeriesCount: 2 }), open_system_pane: { error: 'no settings program was found' } },
    });
    const group = o.page.locator('section', { has: o.page.getByRole('heading', { name: 'When a meeting starts' }) });
    await group.getByText('Ask to record when a meeting starts').first().waitFor();
    await group.getByText('Series you muted').waitFor();
    const titles = await group.locator('.row-title').allTextContents();
    expect(titles).toEqual(['Ask to record when a meeting starts', ...rows, 'Series you muted']);
    if (rows.length) {
      await group.getByRole('button', { name: 'Open Settings' }).click();
      await group.getByText('Could not open Settings: no settings program was found').waitFor();
      expect((await o.calls('open_system_pane')).map((c) => c.args)).toEqual([{ pane: 'notifications' }]);
      await group.getByRole('button', { name: 'Change in General' }).click();
      await o.page.getByRole('heading', { name: 'Startup' }).waitFor();
    }
    await o.done();
  });

  it('a connect that fails before its reply ends on the failure; a failure line says its prefix once and goes when the row moves on', async () => {
    const withApple = (change: Partial<Row>): Facts => {
      const f = facts('empty');
      f.rows[2] = { ...f.rows[2], ...change };
      return f;
    };
    const reading = withApple({ state: 'signing_in', hint: "Reading the desktop's calendars…", verbs: ['cancel'] });
    const denied = withApple({ state: 'denied', hint: 'No desktop calendar service is running.', verbs: ['connect', 'open_system_settings'] });
    const o = await openIntegrations(facts('empty'), {
      extra: {
        connect_calendar: { pending: true },
        // The desktop's own answer already carries the words.
        open_system_pane: { error: 'Could not open Settings: no desktop settings application was found' },
      },
    });
    await row(o, 'apple').getByRole('button', { name: 'Connect Desktop calendar' }).click();
    await o.page.getByRole('group', { name: 'Connect Desktop calendar' }).getByRole('button', { name: 'Continue' }).click();
    await expect.poll(async () => (await o.calls('connect_calendar')).length).toBe(1);
    // The denial is told while the command still answers, and its reply is the older facts.
    await o.setReply('get_calendar_facts', { value: denied });
    await o.emit('calendar-facts-changed', denied);
    await o.answer('connect_calendar', { value: reading });
    await row(o, 'apple').getByText('No desktop calendar service is running.').waitFor();
    await o.settle();
    expect(await o.page.getByText("Reading the desktop's calendars…").count()).toBe(0);
    expect(await row(o, 'apple').getByRole('button', { name: 'Cancel signing in to Desktop calendar' }).count()).toBe(0);
    await o.shot('integrations-connect-denied');

    await row(o, 'apple').getByRole('button', { name: 'Open Settings for Desktop calendar' }).click();
    await row(o, 'apple').getByText('Could not open Settings: no desktop settings application was found', { exact: true }).waitFor();
    await o.shot('integrations-settings-failed');
    expect(await o.page.getByText('Could not open Settings: Could not open Settings', { exact: false }).count()).toBe(0);
    await o.emit('calendar-facts-changed', withApple({ state: 'connected', hint: 'This computer', account: 'This computer', verbs: ['disconnect'] }));
    await row(o, 'apple').getByText('Connected', { exact: true }).waitFor();
    await expect.poll(() => o.page.getByText('no desktop settings application was found', { exact: false }).count()).toBe(0);
    await o.done();
  });

  it('a source this installation cannot sign in to is left out of the list', async () => {
    const o = await openIntegrations(
      withGoogle('empty', { available: false, state: 'unavailable', hint: "Google calendars aren't available on this computer.", verbs: [] }),
    );
    await row(o, 'microsoft').getByRole('button', { name: 'Connect Microsoft' }).waitFor();
    expect(await row(o, 'google').count()).toBe(0);
    expect(await o.page.getByText("Google calendars aren't available on this computer.").count()).toBe(0);
    await o.done();
  });

  it.each([
    { selected: ['cal'], summary: 'Work' },
    { selected: [], summary: 'No calendars' },
    { selected: ['cal', 'home'], summary: '2 calendars' },
  ])('calendars $selected: "$summary"', async ({ selected, summary }) => {
    const calendars = [
      { id: 'cal', name: 'Work', selected: selected.includes('cal') },
      { id: 'home', name: 'Home', selected: selected.includes('home') },
    ];
    const o = await openIntegrations(withGoogle('connected', { calendars }), { extra: { set_calendar_selected: { value: facts('connected') } } });
    await o.page.getByRole('button', { name: `Google calendars: ${summary}` }).click();
    await o.page.getByRole('option', { name: 'Home' }).click();
    expect((await o.calls('set_calendar_selected')).map((c) => c.args)).toEqual([{ provider: 'google', calendarId: 'home', on: !selected.includes('home') }]);
    await o.page.getByRole('button', { name: 'Google calendars: Work' }).waitFor();
    await o.done();
  });

  it('while a sign-in runs, only Cancel is offered for it and no other source can start one', async () => {
    const o = await openIntegrations(facts('signing_in'), {
      extra: { cancel_calendar_connect: { value: facts('connected') }, disconnect_calendar: { error: 'Update Dravo to change settings.' } },
    });
    const ms = row(o, 'microsoft');
    await ms.getByText('Finish signing in with your browser.').waitFor();
    expect(await o.page.getByRole('button', { name: 'Connect Desktop calendar' }).isDisabled()).toBe(true);
    await ms.getByRole('button', { name: 'Cancel signing in to Microsoft' }).click();
    await ms.getByRole('button', { name: 'Connect Microsoft' }).waitFor();
    expect((await o.calls('cancel_calendar_connect')).length).toBe(1);
    expect(await o.page.getByRole('button', { name: 'Connect Desktop calendar' }).isEnabled()).toBe(true);
    // A refused command shows its text under its own row.
    await o.page.getByRole('button', { name: 'Disconnect Google' }).click();
    await row(o, 'google').getByText('Update Dravo to change settings.').waitFor();
    expect(await ms.getByRole('alert').count()).toBe(0);
    await o.done();
  });

  it('outside text (account, calendar names) shows exactly its characters', async () => {
    const odd = '<img src=x onerror=alert(1)> **x**';
    const o = await openIntegrations(withGoogle('connected', { account: odd, hint: odd, calendars: [{ id: 'cal', name: odd, selected: true }] }));
    const google = row(o, 'google');
    await google.locator('.row-hint').getByText(odd, { exact: true }).waitFor();
    await o.page.getByRole('button', { name: `Google calendars: ${odd}` }).waitFor();
    expect(await o.page.locator('.page-content img, .page-content strong').count()).toBe(0);
    await o.done();
  });
});
