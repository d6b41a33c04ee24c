// The Recorder's calendar parts in Chromium with the fake bridge, in a fixed time zone on
// Playwright's clock: the prompt strip (schedulable, armed, from the watcher, recurring),
// the scheduled recording's notes, today's meetings and the picker while recording.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import { describe, expect, it } from 'vitest';
import { appScenario, open, session, type Opened } from './harness';
import type { Scenario } from './fake-bridge';
import { SCHEMES } from './suite';

const suite = session();
const here = dirname(fileURLToPath(import.meta.url));
const golden = <T>(name: string) => JSON.parse(readFileSync(resolve(here, '../../src/golden', name), 'utf8')) as T;

type Choice = { choiceId: string; start: string; title: string; meta: string; recurring: boolean };
type List = { meetings: Choice[]; status: string; empty: string | null };
type Strip = { promptId: string; choiceId: string; title: string; body: string; names: string[]; recurring: boolean; scheduleUntilMs: number | null };
type Facts = { scheduled: { armed: unknown; note: unknown } } & Record<string, unknown>;

const ZONE = 'Asia/Kolkata';
// 09:05 in Kolkata on 15 January 2027; the page's clock stands 4 min 30 s before it.
const START = Date.UTC(2027, 0, 15, 3, 35);
const NOW = START - 270_000;
const WEEKLY = `google/${START}/weekly`;
const STANDUP = `google/${START - 3_600_000}/standup`;

const listShape = golden<List>('calendar-meeting-list.json');
const stripShape = golden<Strip>('calendar-prompt-strip.json');
const factsShape = golden<Record<string, Facts>>('calendar-facts.json');

function list(meetings: Partial<Choice>[], extra: Partial<List> = {}): List {
  const base = listShape.meetings[0];
  return { ...listShape, status: 'Checked at 08:59', meetings: meetings.map((m) => ({ ...base, ...m })), ...extra };
}

const today = list([
  { choiceId: STANDUP, start: '08:05', title: 'Standup', meta: 'Started 55 min ago · 2 people', recurring: true },
  { choiceId: WEEKLY, start: '09:05', title: 'Weekly sync', meta: 'In 5 min · 3 people', recurring: true },
]);

function strip(extra: Partial<Strip> = {}): Strip {
  return {
    ...stripShape,
    promptId: '01JNGKXQ0000000000000000PR',
    choiceId: WEEKLY,
    title: 'Weekly sync',
    body: 'In 5 min · 3 people',
    names: ['Talia Vance', 'Omar Reyes'],
    scheduleUntilMs: START - 60_000,
    ...extra,
  };
}

function facts(scheduled: Facts['scheduled']): Facts {
  return { ...factsShape.connected, scheduled };
}

const armed = { choiceId: WEEKLY, clock: '09:05', startsAtMs: START };

function scenario(extra: Scenario = {}): Scenario {
  return appScenario({
    get_meeting_context: { value: { text: '', changed: false, wordLimit: 150, charLimit: 1000 } },
    get_meeting_project: { value: null },
    meeting_projects: { value: [] },
    get_calendar_prompt: { value: null },
    get_calendar_facts: { value: facts({ armed: null, note: null }) },
    list_calendar_today: { value: today },
    refresh_calendar_now: { value: null },
    answer_calendar_prompt: { value: null },
    ...extra,
  });
}

async function openRecorder(extra: Scenario = {}, o: { dark?: boolean; timezoneId?: string; clockAt?: number } = {}): Promise<Opened> {
  const opened = await open(suite.browser, suite.served, {
    dark: o.dark,
    timezoneId: o.timezoneId ?? ZONE,
    clockAt: o.clockAt ?? NOW,
    scenario: scenario(extra),
  });
  // The page's time stands still; its timers run.
  await opened.page.clock.setFixedTime(o.clockAt ?? NOW);
  await opened.emit('app-navigate', 'meetings_recorder');
  return opened;
}

async function axeFaults(o: Opened): Promise<string[]> {
  // Colours mid-fade (a hovered button, a strip appearing) are not the ones at rest.
  await o.still();
  const result = await new AxeBuilder({ page: o.page }).include('.recorder').analyze();
  return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')}: ${n.failureSummary ?? ''}`));
}

const focused = (o: Opened) =>
  o.page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? (el.dataset.choiceId ?? el.textContent?.trim() ?? '') : '';
  });

const row = (o: Opened, name: string) => o.page.getByRole('button', { name, exact: true });

describe('recorder calendar', () => {
  it.each([
    ['Asia/Kolkata', 330],
    ['America/New_York', -300],
  ])('sends the offset of %s on 15 January 2027', async (zone, offset) => {
    const o = await openRecorder({ schedule_recording: { value: null }, choose_calendar_meeting: { value: strip() } }, { timezoneId: zone });
    await o.page.getByText('Choose a meeting').waitFor();
    await row(o, 'Weekly sync, 09:05, In 5 min · 3 people').click();
    await o.page.getByRole('button', { name: 'Schedule recording' }).click();
    await expect.poll(async () => (await o.calls('schedule_recording')).map((c) => c.args)).toEqual([{ choiceId: WEEKLY, utcOffsetMinutes: offset }]);
    expect((await o.calls('list_calendar_today')).map((c) => c.args)).toEqual([{ utcOffsetMinutes: offset }]);
    await o.done();
  });

  it('a chosen meeting schedules; a refusal stays under the strip; armed, it counts down and cancels', async () => {
    const o = await openRecorder({
      choose_calendar_meeting: { value: strip() },
      schedule_recording: [{ error: "That meeting can't be scheduled now." }, { value: null }],
      cancel_scheduled_recording: { value: null },
    });
    await row(o, 'Weekly sync, 09:05, In 5 min · 3 people').click();
    const schedule = o.page.getByRole('button', { name: 'Schedule recording' });
    await schedule.waitFor();
    await expect.poll(() => focused(o)).toBe('Schedule recording');
    expect((await o.calls('choose_calendar_meeting')).map((c) => c.args)).toEqual([{ choiceId: WEEKLY }]);
    expect(await axeFaults(o)).toEqual([]);

    await schedule.click();
    await o.page.getByText("That meeting can't be scheduled now.").waitFor();
    await expect.poll(() => focused(o)).toBe('Schedule recording');
    expect(await axeFaults(o)).toEqual([]);

    await schedule.click();
    await expect.poll(async () => (await o.calls('schedule_recording')).length).toBe(2);
    await expect.poll(() => focused(o)).toBe(WEEKLY);
    await o.page.getByText("That meeting can't be scheduled now.").waitFor({ state: 'detached' });
    await o.setReply('get_calendar_prompt', { value: strip() });
    await o.emit('calendar-facts-changed', facts({ armed, note: null }));
    await o.page.getByText('Recording starts at 09:05 · in 4:30').waitFor();
    const strip_ = o.page.getByRole('group', { name: 'From your calendar: Weekly sync' });
    await strip_.getByText('Scheduled', { exact: true }).waitFor();
    await row(o, 'Weekly sync, 09:05, In 5 min · 3 people, Scheduled').waitFor();
    expect(await axeFaults(o)).toEqual([]);

    await o.page.getByRole('button', { name: 'Cancel the scheduled recording' }).click();
    await expect.poll(async () => (await o.calls('cancel_scheduled_recording')).length).toBe(1);
    await o.done();
  });

  it('another armed meeting is named, and a chosen meeting that makes no prompt keeps the strip', async () => {
    const o = await openRecorder({
      get_calendar_prompt: { value: strip() },
      get_calendar_facts: { value: facts({ armed: { choiceId: STANDUP, clock: '08:05', startsAtMs: START - 3_600_000 }, note: null }) },
      choose_calendar_meeting: { value: null },
    });
    await o.page.getByText('Replaces the 08:05 recording.').waitFor();
    const before = (await o.calls('list_calendar_today')).length;
    await row(o, 'Standup, 08:05, Started 55 min ago · 2 people, Scheduled').click();
    await expect.poll(async () => (await o.calls('list_calendar_today')).length).toBe(before + 1);
    await o.page.getByRole('group', { name: 'From your calendar: Weekly sync' }).waitFor();
    await o.done();
  });

  it('a watcher prompt records at once; a refused start becomes the banner', async () => {
    const o = await openRecorder({
      get_calendar_prompt: { value: strip({ scheduleUntilMs: null, body: 'Starts now · 3 people' }) },
      answer_calendar_prompt: { pending: true },
    });
    const group = o.page.getByRole('group', { name: 'From your calendar: Weekly sync' });
    await group.getByText('Starts now · 3 people').waitFor();
    expect(await axeFaults(o)).toEqual([]);
    await group.getByRole('button', { name: 'Record meeting' }).click();
    // Gone before the command answers.
    await group.waitFor({ state: 'detached' });
    expect((await o.calls('answer_calendar_prompt')).map((c) => c.args)).toEqual([{ promptId: '01JNGKXQ0000000000000000PR', answer: 'start' }]);
    await o.emit('meeting-start-refused', { sentence: 'A dictation is in progress. Try again in a moment.', exit: 'dismiss' });
    await o.answer('answer_calendar_prompt', { value: null });
    await o.page.getByText('A dictation is in progress. Try again in a moment.').waitFor();
    await o.page.getByRole('button', { name: 'Got it' }).click();
    await o.page.getByText('A dictation is in progress. Try again in a moment.').waitFor({ state: 'detached' });
    await o.done();
  });

  it('a recurring meeting names its attendees and stops asking for its series', async () => {
    const o = await openRecorder({ get_calendar_prompt: { value: strip() } });
    await o.page.getByText('Attendees: Talia Vance, Omar Reyes').waitFor();
    await o.page.getByRole('button', { name: 'Not now, Weekly sync' }).waitFor();
    await o.page.getByRole('button', { name: 'Don’t ask for this series' }).click();
    await expect.poll(() => focused(o)).toBe(WEEKLY);
    expect((await o.calls('answer_calendar_prompt')).map((c) => c.args)).toEqual([{ promptId: '01JNGKXQ0000000000000000PR', answer: 'mute_series' }]);
    await o.page.getByText('Attendees: Talia Vance, Omar Reyes').waitFor({ state: 'detached' });
    await o.done();
  });

  it('the scheduled recording notes: a missed one under the transport, a refused one as a banner', async () => {
    const missed = { outcome: 'missed', atMs: NOW - 60_000, sentence: 'The scheduled recording of Weekly sync was missed.' };
    const o = await openRecorder({ get_calendar_facts: { value: facts({ armed: null, note: missed }) } });
    await o.page.getByRole('status').filter({ hasText: missed.sentence }).waitFor();
    expect(await o.page.getByRole('button', { name: 'Got it' }).count()).toBe(0);

    const refused = { outcome: 'refused', atMs: NOW, sentence: 'The scheduled recording could not start: a dictation was in progress.' };
    await o.emit('calendar-facts-changed', facts({ armed: null, note: refused }));
    await o.page.getByText(refused.sentence).waitFor();
    expect(await o.page.getByText(missed.sentence).count()).toBe(0);
    expect(await axeFaults(o)).toEqual([]);
    await o.page.getByRole('button', { name: 'Got it' }).click();
    await o.page.getByText(refused.sentence).waitFor({ state: 'detached' });
    await o.done();
  });

  it('today’s list asks for a refresh once and is read again every minute only while the window is visible', async () => {
    const o = await openRecorder({ get_calendar_facts: { value: facts({ armed, note: null }) } });
    await row(o, 'Weekly sync, 09:05, In 5 min · 3 people, Scheduled').waitFor();
    await o.page.getByText('2 meetings').waitFor();
    await o.page.getByText('Checked at 08:59').waitFor();
    expect(await axeFaults(o)).toEqual([]);
    const reads = async () => (await o.calls('list_calendar_today')).length;
    expect(await reads()).toBe(1);
    await o.page.clock.runFor(60_000);
    expect(await reads()).toBe(2);
    const visibility = (state: string) =>
      o.page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    await visibility('hidden');
    await o.page.clock.runFor(180_000);
    expect(await reads()).toBe(2);
    await visibility('visible');
    await o.page.clock.runFor(60_000);
    expect(await reads()).toBe(3);
    expect((await o.calls('refresh_calendar_now')).length).toBe(1);
    await o.done();
  });

  it('an empty day says so', async () => {
    const o = await openRecorder({ list_calendar_today: { value: list([], { empty: 'No meetings today.' }) } });
    await o.page.getByText('No meetings today.').waitFor();
    await o.page.getByText('0 meetings').waitFor();
    expect(await o.page.getByText('Choose a meeting').count()).toBe(0);
    await o.done();
  });

  it('while recording, the picker links a meeting around now and clears it', async () => {
    const MID = '01JFBZ6T9X3C8Q2W5N7K4M1R0A';
    const around = list([today.meetings[1]], { status: 'Checked at 09:00' });
    const o = await openRecorder({
      meeting_speakers: { value: [] },
      meeting_invite: { value: { choiceId: null, title: null, names: [] } },
      list_calendar_around_now: { value: around },
      link_meeting_invite: [{ value: { choiceId: WEEKLY, title: 'Weekly sync', names: ['Talia Vance'] } }, { error: 'That meeting is no longer here.' }],
    });
    await o.emit('meeting-phase', {
      meetingId: MID,
      phase: 'recording',
      live: true,
      banner: null,
      warning: null,
      remainingMs: null,
      elapsedMs: 5_000,
      notesPercent: null,
    });
    await o.page.getByRole('button', { name: 'Meeting details' }).click();
    await o.page.getByRole('button', { name: 'Calendar meeting', exact: true }).click();
    const box = o.page.getByRole('listbox', { name: 'Today’s meetings' });
    await box.getByText('Around now').waitFor();
    await box.getByText('Checked at 09:00').waitFor();
    expect((await o.calls('list_calendar_around_now')).map((c) => c.args)).toEqual([{ utcOffsetMinutes: 330 }]);
    expect(await axeFaults(o)).toEqual([]);
    await box.getByRole('option', { name: /Weekly sync/ }).click();
    const picker = o.page.getByRole('button', { name: 'Calendar meeting, Weekly sync' });
    await picker.waitFor();
    expect((await o.calls('link_meeting_invite')).map((c) => c.args)).toEqual([{ meetingId: MID, choiceId: WEEKLY }]);

    await picker.click();
    await expect.poll(() => box.getByRole('option', { name: /Weekly sync/ }).getAttribute('aria-selected')).toBe('true');
    await box.getByRole('option', { name: 'Clear' }).click();
    await o.page.getByText('That meeting is no longer here.').waitFor();
    expect((await o.calls('link_meeting_invite')).map((c) => c.args)[1]).toEqual({ meetingId: MID, choiceId: null });
    await o.done();
  });

  it('calendar text from outside is shown as it stands', async () => {
    const title = '<img src=x onerror=alert(1)> **x**';
    const o = await openRecorder({
      get_calendar_prompt: { value: strip({ title, names: ['<b>Omar</b>'] }) },
      list_calendar_today: { value: list([{ choiceId: WEEKLY, start: '09:05', title, meta: '**1 person**' }]) },
    });
    const group = o.page.getByRole('group', { name: `From your calendar: ${title}` });
    await group.waitFor();
    expect(await group.locator('.strip-title').textContent()).toBe(title);
    await o.page.getByText('Attendees: <b>Omar</b>').waitFor();
    expect(await o.page.locator('.today-row-title').textContent()).toBe(title);
    expect(await o.page.locator('.today-row-meta').textContent()).toBe('**1 person**');
    expect(await o.page.locator('.recorder img, .recorder b, .recorder strong').count()).toBe(0);
    await o.done();
  });
});

describe.each(SCHEMES)('recorder calendar pictures, $scheme', ({ scheme, dark }) => {
  it('a strip over today’s list, and a scheduled recording', async () => {
    const o = await openRecorder({ get_calendar_prompt: { value: strip() } }, { dark });
    await o.page.getByText('Attendees: Talia Vance, Omar Reyes').waitFor();
    await o.settle();
    await o.shot(`recorder-calendar-strip-${scheme}`);
    await o.setReply('get_calendar_facts', { value: facts({ armed, note: null }) });
    await o.emit('calendar-facts-changed', facts({ armed, note: null }));
    await o.page.getByText('Recording starts at 09:05 · in 4:30').waitFor();
    await o.settle();
    await o.shot(`recorder-calendar-scheduled-${scheme}`);
    await o.done();
  });
});
