// The meeting screens in Chromium with the fake bridge: recorder through a meeting, past
// meetings with the transcript's menus, voices and meetings settings; pictures in both schemes.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import type { Locator } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { appScenario, open, session, type Opened } from './harness';
import type { Scenario } from './fake-bridge';
import { SCHEMES } from './suite';

const suite = session();
const here = dirname(fileURLToPath(import.meta.url));

/** A meeting fixture with its Unix times (negative: before now) made relative to the page's clock. */
function meetingFixture<T>(name: string, now: number): T {
  const text = readFileSync(resolve(here, '../../src/meetings/fixtures', name), 'utf8');
  return JSON.parse(text, (k, v) => (typeof v === 'number' && /UnixMs$|^writtenAtMs$/.test(k) ? now + v : v)) as T;
}

type Detail = { row: { id: string }; utterances: { id: string; track: string; atMs: number }[]; speakers: unknown[] };

const MID = '01JFBZ6T9X3C8Q2W5N7K4M1R0A';
const devices = JSON.parse(readFileSync(resolve(here, '../../src/golden/device-listing.json'), 'utf8')) as Record<string, unknown>;

function scenario(now: number, extra: Scenario = {}): Scenario {
  const detail = meetingFixture<Detail>('meeting-detail.json', now);
  return appScenario({
    list_input_devices: { value: { ...devices, rows: [{ key: 'pulse:mic', name: 'Built-in Audio Analog Stereo', transport: 'built_in', connected: true, isNew: false, inUse: true, rank: 1 }] } },
    list_output_devices: { value: { ...devices, rows: [{ key: 'pulse:out', name: 'Jabra Evolve2 65', transport: 'usb', connected: true, isNew: false, inUse: true, rank: 1 }] } },
    get_meeting_context: { value: (detail as unknown as { context: unknown }).context },
    set_meeting_context: { value: { text: '', changed: false, wordLimit: 150, charLimit: 1000 } },
    get_meeting_project: { value: null },
    meeting_invite: { value: { choiceId: 'google/1765960200000/evt42', title: 'Storefront launch review', names: ['Talia Vance', 'Greta Holm', 'Omar Reyes', 'Priya Natarajan'] } },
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

const phase = (p: Record<string, unknown>) => ({ meetingId: MID, phase: 'recording', live: true, banner: null, warning: null, remainingMs: null, elapsedMs: 83_000, notesPercent: null, ...p });

/** The stored lines sent as live transcript events, the last one still partial. */
async function liveMeeting(o: Opened, now: number) {
  const d = meetingFixture<Detail>('meeting-detail.json', now);
  await o.emit('meeting-phase', phase({}));
  for (const s of d.speakers) await o.emit('meeting-speakers', s);
  const rows = d.utterances.slice(0, 11);
  for (const [i, row] of rows.entries()) await o.emit('meeting-transcript', { kind: 'utterance', row: { ...row, partial: i === rows.length - 1 } });
  const level = (track: string, peak: number, rms: number) => ({ track, active: true, peakDbfs: peak, rmsDbfs: rms, isSilent: false, state: 'good', heard: true, zoneLowDbfs: track === 'microphone' ? -35 : -30 });
  await o.emit('meeting-levels', level('microphone', -14, -22));
  await o.emit('meeting-levels', level('loopback', -10, -19));
}

describe.each(SCHEMES)('meetings, $scheme', ({ scheme, dark }) => {
  it('recorder: idle, recording, writing notes, saved', async () => {
    const o = await openAt('meetings_recorder', dark);
    await o.page.getByText('Ready to record').waitFor();
    await o.page.getByText('Speakers appear here once the meeting starts.').waitFor();
    await o.shot(`meetings-recorder-idle-${scheme}`);

    await liveMeeting(o, o.now);
    await o.page.getByRole('button', { name: 'Stop recording' }).waitFor();
    await o.page.getByText('Both tracks are recording, and dictation is off.').waitFor();
    await o.page.getByText('Following').waitFor();
    await o.settle();
    await o.shot(`meetings-recorder-recording-${scheme}`);

    await o.emit('meeting-phase', phase({ phase: 'stopping' }));
    await o.setReply('meeting_detail', { pending: true });
    await o.emit('meeting-ended', { meetingId: MID, banner: 'The transcript is saved.', salvageTranscript: null, storeSettled: true, durationMs: 83_000, utteranceCount: 13, gapCount: 2, stalePartialIds: [] });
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
    await o.page.locator('.who-spoke.open').evaluate((el) => el.scrollIntoView({ block: 'end' }));
    await o.settle();
    await o.shot(`meetings-past-who-spoke-${scheme}`);
    await o.page.keyboard.press('Escape');

    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    const chip = o.page.locator('.transcript .speaker-chip.actionable', { hasText: 'Speaker 2' }).first();
    await chip.scrollIntoViewIfNeeded();
    await chip.click();
    await o.page.getByRole('menu', { name: 'Speaker 2 actions' }).waitFor();
    await o.page.getByRole('menuitem', { name: 'Priya Natarajan' }).waitFor();
    await o.page.getByRole('group', { name: 'This is' }).or(o.page.getByText('This is', { exact: true })).first().waitFor();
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

  it('text contrast of the recorder while recording and of a past meeting', async () => {
    const o = await openAt('meetings_recorder', dark);
    await liveMeeting(o, o.now);
    await o.page.getByText('Following').waitFor();
    expect(await contrastFaults(o)).toEqual([]);
    await o.emit('app-navigate', 'meetings_past');
    await o.page.getByText('TL;DR').waitFor();
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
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
    await expect.poll(async () => (await o.calls('set_action_item_state')).map((c) => c.args)).toEqual([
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
