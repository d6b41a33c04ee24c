// The meeting screens in Chromium with the fake bridge: recorder through a meeting, past
// meetings with the transcript's menus, voices and meetings settings; pictures in both schemes.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import type { Locator } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { appScenario, LAYOUT_STEP, open, session, type Opened } from './harness';
import type { Scenario } from './fake-bridge';
import { SCHEMES } from './suite';

const suite = session();
const here = dirname(fileURLToPath(import.meta.url));

/** A meeting fixture with its Unix times (negative: before now) made relative to the page's clock. */
function meetingFixture<T>(name: string, now: number): T {
  const text = readFileSync(resolve(here, '../../src/meetings/fixtures', name), 'utf8');
  return JSON.parse(text, (k, v) => (typeof v === 'number' && /UnixMs$|^writtenAtMs$/.test(k) ? now + v : v)) as T;
}

type Line = {
  id: string;
  track: string;
  atMs: number;
  durationMs: number;
  label: string;
  provisional: boolean;
  displayName: string | null;
  linkName: string | null;
};
type Detail = {
  row: { id: string; speakerCount: number };
  utterances: Line[];
  speakers: unknown[];
  speakerSpans: unknown[];
  notes: Record<string, unknown> | null;
};

/**
 * The fixture meeting as a meeting without speaker models records it: every far-side line
 * unsettled ("Unknown speaker") until the user gave the first one to Greta Holm, who got a
 * speaker row of her own; the spans as the store builds them from the line labels.
 */
function withoutSpeakerModels(d: Detail): Detail {
  const utterances = d.utterances.map((u): Line => {
    if (u.track !== 'loopback') return u;
    return u.id === `${MID}:2`
      ? { ...u, provisional: false, label: 'Speaker 1', displayName: 'Greta Holm', linkName: null }
      : { ...u, provisional: true, label: 'Unknown speaker', displayName: null, linkName: null };
  });
  const spans: { speaker: string; startMs: number; endMs: number }[] = [];
  for (const u of utterances) {
    const last = spans[spans.length - 1];
    if (last && last.speaker === u.label) last.endMs = Math.max(last.endMs, u.atMs + u.durationMs);
    else spans.push({ speaker: u.label, startMs: u.atMs, endMs: u.atMs + u.durationMs });
  }
  const greta = {
    localId: 4294967295,
    label: 'Speaker 1',
    band: 'unknown',
    displayName: 'Greta Holm',
    linkName: null,
    linkPersonId: null,
    turns: 1,
    remembered: false,
    voiceprints: 0,
  };
  return { ...d, row: { ...d.row, speakerCount: 2 }, utterances, speakers: [d.speakers[0], greta], speakerSpans: spans };
}

const MID = '01JFBZ6T9X3C8Q2W5N7K4M1R0A';
const devices = JSON.parse(readFileSync(resolve(here, '../../src/golden/device-listing.json'), 'utf8')) as Record<string, unknown>;

function scenario(now: number, extra: Scenario = {}): Scenario {
  const detail = meetingFixture<Detail>('meeting-detail.json', now);
  return appScenario({
    list_input_devices: {
      value: {
        ...devices,
        rows: [{ key: 'pulse:mic', name: 'Built-in Audio Analog Stereo', transport: 'built_in', connected: true, isNew: false, inUse: true, rank: 1 }],
      },
    },
    list_output_devices: {
      value: { ...devices, rows: [{ key: 'pulse:out', name: 'Jabra Evolve2 65', transport: 'usb', connected: true, isNew: false, inUse: true, rank: 1 }] },
    },
    get_meeting_context: { value: (detail as unknown as { context: unknown }).context },
    set_meeting_context: { value: { text: '', changed: false, wordLimit: 150, charLimit: 1000 } },
    get_meeting_project: { value: null },
    meeting_invite: {
      value: {
        choiceId: 'google/1765960200000/evt42',
        title: 'Storefront launch review',
        names: ['Talia Vance', 'Greta Holm', 'Omar Reyes', 'Priya Natarajan'],
      },
    },
    meeting_projects: { value: meetingFixture('meeting-projects.json', now) },
    meeting_speakers: { value: detail.speakers },
    meeting_notes_model_status: { value: meetingFixture('notes-status.json', now) },
    list_meetings: { value: meetingFixture('meeting-list.json', now) },
    meeting_detail: { value: detail },
    list_saved_voices: { value: meetingFixture('saved-voices.json', now) },
    saved_voice_detail: { value: meetingFixture('saved-voice-detail.json', now) },
    start_meeting: { value: null },
    ...extra,
  });
}

async function openAt(page: string, dark: boolean, extra: Scenario = {}): Promise<Opened & { now: number }> {
  const now = Date.now();
  const o = await open(suite.browser, suite.served, { dark, scenario: scenario(now, extra) });
  await o.emit('app-navigate', page);
  return Object.assign(o, { now });
}

async function contrastFaults(o: Opened): Promise<string[]> {
  // Colours mid-fade (a line fading in, a hovered button) are not the ones at rest.
  await o.still();
  const result = await new AxeBuilder({ page: o.page }).withRules(['color-contrast']).analyze();
  expect(result.passes.flatMap((p) => p.nodes).length).toBeGreaterThan(0);
  return result.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary ?? ''}`));
}

/** Selects [start, end) of a transcript part's text, as a drag would. */
function selectIn(part: Locator, start: number, end: number) {
  return part.evaluate(
    (el, [a, b]) => {
      const r = document.createRange();
      r.setStart(el.firstChild!, a);
      r.setEnd(el.firstChild!, b);
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(r);
    },
    [start, end] as const,
  );
}

const phase = (p: Record<string, unknown>) => ({
  meetingId: MID,
  phase: 'recording',
  live: true,
  banner: null,
  warning: null,
  remainingMs: null,
  elapsedMs: 83_000,
  notesPercent: null,
  ...p,
});

/** The end of the 83-second meeting, every line stored. */
const saved83s = {
  meetingId: MID,
  banner: 'The transcript is saved.',
  salvageTranscript: null,
  storeSettled: true,
  durationMs: 83_000,
  utteranceCount: 13,
  gapCount: 2,
  stalePartialIds: [],
};

/** The stored lines sent as live transcript events, the last one still partial. */
async function liveMeeting(o: Opened, now: number) {
  const d = meetingFixture<Detail>('meeting-detail.json', now);
  await o.emit('meeting-phase', phase({}));
  for (const s of d.speakers) await o.emit('meeting-speakers', s);
  const rows = d.utterances.slice(0, 11);
  for (const [i, row] of rows.entries()) await o.emit('meeting-transcript', { kind: 'utterance', row: { ...row, partial: i === rows.length - 1 } });
  const level = (track: string, peak: number, rms: number) => ({
    track,
    active: true,
    peakDbfs: peak,
    rmsDbfs: rms,
    isSilent: false,
    state: 'good',
    heard: true,
    zoneLowDbfs: track === 'microphone' ? -35 : -30,
  });
  await o.emit('meeting-levels', level('microphone', -14, -22));
  await o.emit('meeting-levels', level('loopback', -10, -19));
}

describe.each(SCHEMES)('meetings, $scheme', ({ scheme, dark }) => {
  it('recorder: idle, recording, writing notes, saved', async () => {
    const o = await openAt('meetings_recorder', dark);
    await o.page.getByText('Ready to record').waitFor();
    await o.page.getByText('Speakers appear here once the meeting starts.').waitFor();
    // No count above the me-row's placeholder before there is a meeting.
    await expect(o.page.locator('.speakers-card .card-head').innerText()).resolves.toBe('In this meeting');
    await o.shot(`meetings-recorder-idle-${scheme}`);

    await liveMeeting(o, o.now);
    await o.page.getByRole('button', { name: 'Stop recording' }).waitFor();
    await o.page.getByText('Both tracks are recording, and dictation is off.').waitFor();
    await o.page.getByText('Following').waitFor();
    await o.settle();
    // The row asking "Is this …?" keeps the list's edges, its answers together under the question.
    // Measured at rest, to the layout's step.
    await o.still();
    const spread = (xs: number[]) => Math.max(...xs) - Math.min(...xs);
    const chipsLeft = await o.page.locator('.speakers-card .speaker-row .speaker-chip').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
    expect(chipsLeft.length).toBeGreaterThan(1);
    expect(spread(chipsLeft), `chips at ${chipsLeft}`).toBeLessThanOrEqual(LAYOUT_STEP);
    const answers = await o.page.locator('.speakers-card .suggest-answers .btn').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
    expect(answers).toHaveLength(2);
    expect(spread(answers), `answers at ${answers}`).toBeLessThanOrEqual(LAYOUT_STEP);
    await o.shot(`meetings-recorder-recording-${scheme}`);

    await o.emit('meeting-phase', phase({ phase: 'stopping' }));
    await o.setReply('meeting_detail', { pending: true });
    await o.emit('meeting-ended', saved83s);
    await o.emit('meeting-phase', phase({ phase: 'notes', live: false, elapsedMs: 0, notesPercent: 40 }));
    await o.page.getByRole('progressbar', { name: 'Writing notes' }).waitFor();
    await o.page.getByText('Writing notes 40%…').waitFor();
    await o.answer('meeting_detail', { value: meetingFixture('meeting-detail.json', o.now) });
    await o.settle();
    await o.shot(`meetings-recorder-writing-${scheme}`);

    await o.setReply('meeting_detail', { value: meetingFixture('meeting-detail.json', o.now) });
    await o.emit('meeting-phase', phase({ phase: 'ended', live: false, elapsedMs: 0 }));
    await o.page.getByRole('button', { name: 'Open in Past ›' }).waitFor();
    await o.page.getByText('Greta Holm').first().waitFor();
    await o.settle();
    await o.shot(`meetings-recorder-saved-${scheme}`);
    await o.done();
  });

  it('past: list and detail with notes, items and tags; who spoke when; the menus', async () => {
    const o = await openAt('meetings_past', dark);
    await o.page.getByRole('heading', { name: 'Storefront launch review' }).waitFor();
    await o.page.getByText('TL;DR').waitFor();
    await o.shot(`meetings-past-detail-${scheme}`);

    await o.page.getByRole('button', { name: 'Show who spoke when' }).click();
    await o.page.getByRole('button', { name: 'Hide who spoke when' }).waitFor();
    // Every line has its speaker: the count is the rows listed, with nothing left over.
    const speakersFact = o.page.locator('.who-spoke.open .who-facts div', { has: o.page.locator('dt', { hasText: 'Speakers' }) }).locator('dd');
    await expect.poll(() => speakersFact.innerText()).toBe('4');
    expect(await o.page.locator('.who-spoke.open .speaker-row').count()).toBe(4);
    await o.page.locator('.who-spoke.open').evaluate((el) => el.scrollIntoView({ block: 'end' }));
    await o.settle();
    await o.shot(`meetings-past-who-spoke-${scheme}`);
    await o.page.keyboard.press('Escape');

    // The export menu's transcript choice shows its state, off and then on, as a check box does.
    const box = () =>
      o.page
        .getByRole('menuitemcheckbox', { name: 'Include transcript' })
        .locator('.menu-tick')
        .evaluate((el) => getComputedStyle(el).backgroundColor);
    await o.page.getByRole('button', { name: 'Export', exact: true }).click();
    const off = await box();
    await o.settle();
    await o.shot(`meetings-past-export-menu-${scheme}`);
    await o.page.getByRole('menuitemcheckbox', { name: 'Include transcript' }).click();
    await o.page.getByRole('button', { name: 'Export', exact: true }).click();
    await expect.poll(() => o.page.getByRole('menuitemcheckbox', { name: 'Include transcript' }).getAttribute('aria-checked')).toBe('true');
    await o.still();
    expect(await box()).not.toBe(off);
    await o.settle();
    await o.shot(`meetings-past-export-menu-on-${scheme}`);
    await o.page.keyboard.press('Escape');

    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    const chip = o.page.locator('.transcript .speaker-chip.actionable', { hasText: 'Speaker 2' }).first();
    await chip.scrollIntoViewIfNeeded();
    await chip.click();
    await o.page.getByRole('menu', { name: 'Speaker 2 actions' }).waitFor();
    await o.page.getByRole('menuitem', { name: 'Priya Natarajan' }).waitFor();
    await o.page
      .getByRole('group', { name: 'This is' })
      .or(o.page.getByText('This is', { exact: true }))
      .first()
      .waitFor();
    await o.settle();
    await o.shot(`meetings-past-chip-menu-${scheme}`);
    await o.page.keyboard.press('Escape');

    // Select the middle of a far-side line and ask for the selection menu.
    const part = o.page.locator(`[data-part="${MID}:9"]`);
    await part.scrollIntoViewIfNeeded();
    await selectIn(part, 13, 27);
    await part.click({ button: 'right', position: { x: 120, y: 8 } });
    await o.page.getByRole('menu', { name: 'Selection' }).waitFor();
    // Nearest above is the microphone section before this line; the far side follows.
    await o.page.getByRole('menuitem', { name: 'Me, above' }).waitFor();
    await o.settle();
    await o.shot(`meetings-past-selection-menu-${scheme}`);
    await o.page.keyboard.press('Escape');
    await o.done();
  });

  it('past: a meeting recorded without speaker models, after the first far-side voice was named', async () => {
    const now = Date.now();
    const o = await openAt('meetings_past', dark, { meeting_detail: { value: withoutSpeakerModels(meetingFixture<Detail>('meeting-detail.json', now)) } });
    await o.page.getByRole('button', { name: 'Show who spoke when' }).click();
    // The lines nobody was given are a person of their own, named in the list beside their share.
    const rows = o.page.locator('.who-spoke.open .speaker-row');
    await expect
      .poll(() => rows.allInnerTexts())
      .toEqual([
        expect.stringMatching(/^38%\s+Me\s+5 turns\s+microphone$/),
        expect.stringMatching(/^10%\s+Greta Holm\s+1 turn\s+this meeting only$/),
        expect.stringMatching(/^52%\s+Unknown speaker\s+4 turns\s+system audio$/),
      ]);
    const dotOf = (chip: Locator) => chip.locator('.speaker-dot').first().getAttribute('class');
    const listed = await dotOf(rows.nth(2));
    expect(listed).toMatch(/speaker-\d/);
    await o.page.locator('.who-spoke.open').evaluate((el) => el.scrollIntoView({ block: 'end' }));
    await o.settle();
    await o.shot(`meetings-past-no-speaker-models-${scheme}`);
    await o.page.keyboard.press('Escape');
    // In the transcript they stay unknown (not Greta's) and their headers give them away.
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    const heads = o.page.locator('.transcript .t-head .speaker-chip');
    await expect
      .poll(() => heads.allTextContents())
      .toEqual(['Me', 'Greta Holm', 'Unknown speaker', 'Me', 'Unknown speaker', 'Me', 'Unknown speaker', 'Me', 'Unknown speaker', 'Me']);
    // The same person has the same dot in both views.
    for (const i of [2, 4, 6, 8]) expect(await dotOf(heads.nth(i))).toBe(listed);
    await o.done();
  });

  it('past: one meeting reads the same length and speaker count in the list, the head, who spoke when and the transcript', async () => {
    const now = Date.now();
    const d = withoutSpeakerModels(meetingFixture<Detail>('meeting-detail.json', now));
    // Five seconds long: not called a minute.
    const row = { ...d.row, durationMs: 5_000, notesTitle: null, openActionItems: 0 };
    const list = meetingFixture<{ id: string }[]>('meeting-list.json', now).map((r) => (r.id === MID ? row : r));
    const o = await openAt('meetings_past', dark, { list_meetings: { value: list }, meeting_detail: { value: { ...d, row } } });
    await expect.poll(() => o.page.locator('.past-row.selected .past-row-line').innerText()).toBe('5 s · 2 speakers');
    await expect.poll(() => o.page.locator('.detail-facts').innerText()).toMatch(/ · 5 s · 2 speakers$/);
    await expect.poll(() => o.page.locator('.transcript-panel .card-head .muted').innerText()).toMatch(/ · 2 speakers$/);
    // The transcript's count is the lines it draws (lines said without a pause join), not the stored rows.
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    const drawn = await o.page.locator('.transcript .t-para').count();
    expect(drawn).toBeLessThan(d.utterances.length);
    await expect.poll(() => o.page.locator('.transcript-panel .card-head .muted').innerText()).toBe(`${drawn} lines · 2 speakers`);
    await o.page.getByRole('button', { name: 'Show who spoke when' }).click();
    const fact = (name: string) => o.page.locator('.who-spoke.open .who-facts div', { has: o.page.locator('dt', { hasText: name }) }).locator('dd');
    // The lines nobody was given show as a row of their own; the count stays the row's and says they are not in it.
    await expect.poll(() => o.page.locator('.who-spoke.open .speaker-row').count()).toBe(3);
    await expect.poll(() => fact('Speakers').innerText()).toBe('2 · some lines unassigned');
    await expect.poll(() => fact('Duration').innerText()).toBe('00:05');
    await o.done();
  });

  it('recorder: the kept device is named once, the levels toggle keeps the right edge, a silent system track draws nothing', async () => {
    const listing = {
      ...devices,
      rows: [{ key: 'system_default', name: 'System default', transport: 'other', connected: true, isNew: false, inUse: true, rank: 1 }],
      systemDefaultNow: 'Dravo-Microphone',
      keptByMeeting: 'system_default',
    };
    const o = await openAt('meetings_recorder', dark, { list_input_devices: { value: listing } });
    await o.emit('meeting-phase', phase({}));
    const level = (p: Record<string, unknown>) => ({
      track: 'loopback',
      active: true,
      isSilent: false,
      state: 'good',
      heard: true,
      zoneLowDbfs: -30,
      peakDbfs: -10,
      rmsDbfs: -19,
      ...p,
    });
    await o.emit('meeting-levels', level({}));
    await o.emit('meeting-levels', level({ peakDbfs: -120, rmsDbfs: -120, isSilent: true, state: 'silent' }));
    const trigger = o.page.getByRole('button', { name: 'Microphone: System default · Dravo-Microphone' });
    await trigger.waitFor();
    const kept = o.page.getByText('This meeting keeps the System default · Dravo-Microphone.');
    expect(await kept.count()).toBe(0);
    await trigger.click();
    await expect.poll(() => kept.count()).toBe(1);
    // While the meeting keeps a device its list says so, and has no way out to Devices.
    expect(await o.page.getByText('Test both in Devices.').count()).toBe(0);
    await o.page.keyboard.press('Escape');
    const system = o.page.locator('.device-chip').nth(1);
    await system.getByText('Nothing is playing').waitFor();
    expect(await system.getByRole('meter').getAttribute('aria-valuenow')).toBe('0');
    expect(await system.locator('.meter-peak').count()).toBe(0);
    const toggle = (await o.page.getByRole('button', { name: 'Hide levels' }).boundingBox())!;
    const stop = (await o.page.getByRole('button', { name: 'Stop recording' }).boundingBox())!;
    expect(Math.abs(toggle.x + toggle.width - (stop.x + stop.width))).toBeLessThanOrEqual(1);
    await o.done();
  });

  it('recorder: with no device kept, the device list ends with a way to test both tracks in Devices', async () => {
    const o = await openAt('meetings_recorder', dark);
    await o.page.getByText('Ready to record').waitFor();
    await o.page.locator('.device-chip').first().locator('.dropdown-trigger').click();
    await o.page.getByText('Test both in Devices.').waitFor();
    await o.page.getByRole('button', { name: 'Devices ›' }).click();
    await o.page.getByText('Plays a chime, then shows both levels.').waitFor();
    await o.done();
  });

  it('recorder: a saved meeting counts the speaker rows it draws, whatever its stored row says', async () => {
    const o = await openAt('meetings_recorder', dark);
    const d = meetingFixture<Detail & { speakers: { localId: number }[] }>('meeting-detail.json', o.now);
    // The row was stored before the speakers settled: it says one, two rows are drawn.
    const saved = { ...d, row: { ...d.row, speakerCount: 1 }, speakers: d.speakers.slice(0, 2) };
    await o.setReply('meeting_detail', { value: saved });
    await o.setReply('meeting_speakers', { value: saved.speakers });
    await o.emit('meeting-phase', phase({ phase: 'ended', live: false, elapsedMs: 0 }));
    await o.emit('meeting-ended', saved83s);
    await o.page.getByRole('button', { name: 'Open in Past ›' }).waitFor();
    const card = o.page.locator('.speakers-card');
    await expect.poll(() => card.locator('.speaker-row').count()).toBe(2);
    await expect.poll(() => card.locator('.card-head .muted').innerText()).toBe('2 speakers');
    // The transcript's foot counts the lines it draws.
    await o.page.locator('.transcript-card .foot-line').waitFor();
    const lines = await o.page.locator('.transcript-card .t-para').count();
    await expect.poll(() => o.page.locator('.transcript-card .foot-line').innerText()).toBe(`01:23 · ${lines} lines`);
    await o.settle();
    await o.shot(`meetings-recorder-saved-counts-${scheme}`);
    await o.done();
  });

  it('recorder: the owner counts while a meeting records before anyone is heard', async () => {
    const o = await openAt('meetings_recorder', dark, { meeting_speakers: { value: [] } });
    await o.emit('meeting-phase', phase({ elapsedMs: 19_000 }));
    const card = o.page.locator('.speakers-card');
    await card.getByText("Speakers appear here as they're identified.").waitFor();
    await expect.poll(() => card.locator('.speaker-row').allInnerTexts()).toEqual([expect.stringMatching(/\s+0 turns\s+microphone$/)]);
    await expect.poll(() => card.locator('.card-head .muted').innerText()).toBe('1 speaker');
    await o.done();
  });

  it('recorder: speakers and their live turns while a meeting without speaker models records', async () => {
    const o = await openAt('meetings_recorder', dark, { meeting_speakers: { pending: true } });
    const d = withoutSpeakerModels(meetingFixture<Detail>('meeting-detail.json', o.now));
    await o.emit('meeting-phase', phase({}));
    let announced = false;
    for (const row of d.utterances.slice(0, 11)) {
      const live = row.id === `${MID}:2` ? { ...row, provisional: true, label: 'Unknown speaker', displayName: null } : row;
      // The store writes the microphone's own row just before its first line, with no turn yet.
      if (!announced && row.track === 'microphone') {
        announced = true;
        await o.emit('meeting-speakers', {
          localId: 0,
          label: 'Me',
          band: 'me',
          displayName: null,
          linkName: null,
          linkPersonId: null,
          turns: 0,
          remembered: false,
          voiceprints: 0,
        });
      }
      await o.emit('meeting-transcript', { kind: 'utterance', row: { ...live, partial: false } });
    }
    // The list read that started with the meeting answers after the row arrived: the row stays.
    await o.answer('meeting_speakers', { value: [] });
    const card = o.page.locator('.speakers-card');
    await card.getByText('1 speaker', { exact: true }).waitFor();
    await expect.poll(() => card.locator('.speaker-row').allInnerTexts()).toEqual([expect.stringMatching(/^Me\s+4 turns\s+microphone$/)]);
    await card.getByText("Speakers appear here as they're identified.").waitFor();
    await o.settle();
    await o.shot(`meetings-recorder-no-speaker-models-${scheme}`);
    await o.done();
  });

  it('text contrast of the recorder while recording and of a past meeting', async () => {
    const o = await openAt('meetings_recorder', dark);
    await liveMeeting(o, o.now);
    await o.page.getByText('Following').waitFor();
    expect(await contrastFaults(o)).toEqual([]);
    await o.emit('app-navigate', 'meetings_past');
    await o.page.getByText('TL;DR').waitFor();
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    await o.page.locator('.transcript [data-part]').first().waitFor();
    expect(await contrastFaults(o)).toEqual([]);
    await o.done();
  });

  it('voices with a person', async () => {
    const o = await openAt('meetings_voices', dark);
    await o.page.getByRole('heading', { name: 'Greta Holm' }).waitFor();
    await o.page.getByText('Trusted').waitFor();
    await o.shot(`meetings-voices-${scheme}`);
    await o.done();
  });

  it('meetings settings', async () => {
    const o = await openAt('meetings_settings', dark);
    await o.page.getByText('Who writes the notes').first().waitFor();
    await o.page.getByText('Ready', { exact: true }).waitFor();
    await o.shot(`meetings-settings-${scheme}`);
    await o.done();
  });
});

describe('past meetings', () => {
  it('removing an action item and pressing Undo restores its state', async () => {
    const o = await openAt('meetings_past', false, { set_action_item_state: { value: null } });
    await o.page.getByRole('button', { name: 'Remove Send the tax forms to the payment provider' }).click();
    await o.page.getByText('Removed.').waitFor();
    await o.page.getByRole('button', { name: 'Undo' }).click();
    await expect
      .poll(async () => (await o.calls('set_action_item_state')).map((c) => c.args))
      .toEqual([
        { meetingId: MID, seq: 1, state: 'rejected' },
        { meetingId: MID, seq: 1, state: 'confirmed' },
      ]);
    await o.done();
  });

  it('giving selected words sends byte pieces of whole words and says where they went', async () => {
    const o = await openAt('meetings_past', false, { give_meeting_words: { value: [`${MID}:9`] } });
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    const part = o.page.locator(`[data-part="${MID}:9"]`);
    await part.scrollIntoViewIfNeeded();
    // "What about the translations?": "about the transl" widens to "about the translations?".
    await selectIn(part, 6, 22);
    await part.click({ button: 'right', position: { x: 60, y: 8 } });
    await o.page.getByRole('menuitem', { name: 'Greta Holm', exact: true }).click();
    await o.page.getByText('Given to Greta Holm.').waitFor();
    const [call] = await o.calls('give_meeting_words');
    expect(call.args).toEqual({ meetingId: MID, pieces: [{ rowId: `${MID}:9`, revision: 1, start: 5, end: 28 }], to: { kind: 'speaker', localId: 1 } });
    await o.done();
  });

  it('merging a person with two tracks whose second merge fails says which part was not saved', async () => {
    const now = Date.now();
    const d = meetingFixture<Detail & { speakers: Record<string, unknown>[] }>('meeting-detail.json', now);
    d.speakers.push({ ...d.speakers[1], localId: 5, label: 'Speaker 5', turns: 1 });
    const o = await open(suite.browser, suite.served, {
      scenario: scenario(now, {
        meeting_detail: { value: d },
        merge_meeting_speakers: [{ value: null }, { error: 'That speaker is no longer part of this meeting.' }],
      }),
    });
    await o.emit('app-navigate', 'meetings_past');
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    const greta = o.page.locator('.transcript .speaker-chip.actionable', { hasText: 'Greta Holm' }).first();
    await greta.scrollIntoViewIfNeeded();
    await greta.click();
    // The saved voices arrive after the menu opens and grow it: wait for them before choosing.
    await o.page.getByRole('menuitem', { name: 'Talia Vance' }).first().waitFor();
    await o.page.getByRole('menuitem', { name: 'Speaker 2' }).click();
    await o.page.getByText('1 of 2 tracks of this line were not saved: That speaker is no longer part of this meeting.').first().waitFor();
    expect((await o.calls('merge_meeting_speakers')).map((c) => c.args)).toEqual([
      { meetingId: MID, fromLocal: 1, intoLocal: 2 },
      { meetingId: MID, fromLocal: 5, intoLocal: 2 },
    ]);
    await o.done();
  });

  // At the smallest window an action item's words get the row's width; what it is
  // assigned to goes under them instead of squeezing them into a narrow column.
  it('action items at the minimum window size', async () => {
    const now = Date.now();
    const o = await open(suite.browser, suite.served, { width: 1000, height: 640, scenario: scenario(now) });
    await o.emit('app-navigate', 'meetings_past');
    await o.page.getByRole('heading', { name: 'Storefront launch review' }).waitFor();
    await o.page.locator('.item').first().scrollIntoViewIfNeeded();
    await o.shot('meetings-past-items-narrow-light');
    const rows = await o.page.locator('.item').evaluateAll((items) =>
      items.map((li) => {
        const row = li.getBoundingClientRect();
        const text = li.querySelector('.item-text')!.getBoundingClientRect();
        const assignee = li.querySelector(':scope > :not(input, .item-text, .item-remove, .item-jump)')?.getBoundingClientRect();
        return { share: text.width / row.width, below: assignee ? assignee.top >= text.bottom - 1 : true };
      }),
    );
    expect(rows.length).toBeGreaterThan(0);
    for (const r of rows) {
      expect(r.share).toBeGreaterThan(0.6);
      expect(r.below).toBe(true);
    }
    await o.done();
  });

  it('scrolled, the meeting list stays whole below the page header', async () => {
    const o = await openAt('meetings_past', false);
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    await o.page.locator('.page-area').evaluate((el) => el.scrollTo(0, 600));
    await o.settle();
    const header = (await o.page.locator('.page-header').boundingBox())!;
    const list = (await o.page.locator('.past-list').boundingBox())!;
    expect(await o.page.locator('.page-area').evaluate((el) => el.scrollTop)).toBe(600);
    expect(list.y).toBeGreaterThanOrEqual(header.y + header.height);
    await o.done();
  });

  it('notes the writer left empty show the failed notice, not empty headings', async () => {
    const now = Date.now();
    const d = meetingFixture<Detail>('meeting-detail.json', now);
    const o = await openAt('meetings_past', false, { meeting_detail: { value: { ...d, notes: { ...d.notes, title: '', tldr: '', details: '' } } } });
    await o.page.getByText('The summary could not be written. Your transcript is complete.').waitFor();
    await o.page.getByRole('button', { name: 'Try again' }).waitFor();
    expect(await o.page.getByText('TL;DR').count()).toBe(0);
    expect(await o.page.locator('.panel.notes').count()).toBe(0);
    await o.done();
  });

  it('a description over the limit says so and sends nothing', async () => {
    const o = await openAt('meetings_past', false);
    await o.page.getByRole('button', { name: 'Meeting description' }).click();
    await o.page.getByRole('textbox', { name: 'Meeting description' }).fill('word '.repeat(151));
    await o.page.getByText('Too long to save.').waitFor();
    await o.page.getByText('151 / 150 words').waitFor();
    expect(await o.calls('set_meeting_context')).toEqual([]);
    await o.done();
  });
});
