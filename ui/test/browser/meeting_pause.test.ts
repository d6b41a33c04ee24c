// A paused meeting as the capture bar and the Recorder show it, and the Recorder after the
// meeting: the bar stops its clock at the Recorder's elapsed time and says Paused; one
// "Both tracks stopped at" marker per pause though both tracks record it; a saved meeting
// reads no "Analysing" and none of the far side's silence from before it first spoke;
// the idle Recorder holds no earlier meeting's lines.
import { describe, expect, it } from 'vitest';
import { appScenario, open, session } from './harness';

const suite = session();

const MID = '01JFBZ6T9X3C8Q2W5N7K4M1R0A';
const phase = (p: Record<string, unknown>) => ({
  meetingId: MID,
  phase: 'recording',
  live: true,
  banner: null,
  warning: null,
  remainingMs: null,
  elapsedMs: 0,
  notesPercent: null,
  ...p,
});
const line = (n: number, track: 'microphone' | 'loopback', atMs: number, text: string, over: Record<string, unknown> = {}) => ({
  id: `${MID}:${n}`,
  track,
  atMs,
  durationMs: 3000,
  label: track === 'microphone' ? 'Me' : 'Speaker 1',
  provisional: false,
  partial: false,
  displayName: null,
  linkName: null,
  revision: 1,
  text,
  ...over,
});
const pause = (track: 'microphone' | 'loopback', atMs: number) => ({ kind: 'gap', gap: { track, kind: 'paused', atMs, lengthMs: 0, repair: 'not_recovered' } });
// The far side's track before it first spoke: live status, not part of the record.
const quiet = (atMs: number, lengthMs: number) => ({ kind: 'gap', gap: { track: 'loopback', kind: 'silent', atMs, lengthMs, repair: 'not_recovered' } });
const me = { localId: 0, label: 'Me', band: 'me', displayName: null, linkName: null, linkPersonId: null, turns: 2, remembered: false, voiceprints: 0 };

describe('the capture bar while a meeting pauses', () => {
  it("stops at the Recorder's elapsed time and says Paused, then counts on from there", async () => {
    const now = Date.now();
    const o = await open(suite.browser, suite.served, {
      label: 'overlay',
      width: 400,
      height: 140,
      clockAt: now,
      scenario: { get_applied_overlay_material: { value: 'solid' }, get_reduce_transparency_preferred: { value: false } },
    });
    const clock = o.page.locator('.capture-bar[data-stage=meeting] .bar-clock');
    const bar = o.page.locator('.capture-bar[data-stage=meeting]');
    // The meeting began ten minutes ago; 29 s of it were recorded.
    await o.emit('dictation-state', { stage: 'meeting', startedAtMs: now - 600_000 });
    await o.emit('meeting-phase', phase({ elapsedMs: 29_000 }));
    await bar.getByText('Meeting recording').waitFor();
    await expect.poll(() => clock.innerText()).toBe('0:29');

    await o.emit('meeting-phase', phase({ phase: 'paused', elapsedMs: 29_400 }));
    await bar.getByText('Paused', { exact: true }).waitFor();
    await expect(bar.getByText('Meeting recording').count()).resolves.toBe(0);
    await o.page.clock.runFor(5_000);
    await expect(clock.innerText()).resolves.toBe('0:29');

    await o.emit('meeting-phase', phase({ elapsedMs: 29_400 }));
    await bar.getByText('Meeting recording').waitFor();
    await o.page.clock.runFor(1_000);
    await expect.poll(() => clock.innerText()).toBe('0:30');
    await o.done();
  });
});

describe('the Recorder around a pause and after the meeting', () => {
  const scenario = () =>
    appScenario({
      list_input_devices: { value: { rows: [], systemDefaultNow: null, keptByMeeting: null } },
      list_output_devices: { value: { rows: [], systemDefaultNow: null, keptByMeeting: null } },
      get_meeting_context: { value: { text: '', changed: false, wordLimit: 150, charLimit: 1000 } },
      get_meeting_project: { value: null },
      meeting_invite: { value: { choiceId: null, title: null, names: [] } },
      meeting_projects: { value: [] },
      meeting_speakers: { value: [me] },
      list_meetings: { value: [] },
    });

  it('one marker per pause; saved without Analysing; idle without the earlier lines', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario() });
    await o.emit('app-navigate', 'meetings_recorder');
    await o.page.getByText('Ready to record').waitFor();
    await o.emit('meeting-phase', phase({}));
    await o.emit('meeting-transcript', quiet(0, 500));
    await o.emit('meeting-transcript', { kind: 'utterance', row: line(1, 'microphone', 0, 'Shall we start with the launch date?') });
    await o.emit('meeting-transcript', pause('microphone', 12_000));
    await o.emit('meeting-transcript', pause('loopback', 12_004));
    await o.emit('meeting-transcript', {
      kind: 'utterance',
      row: line(2, 'loopback', 20_000, 'Friday works for the storefront.', { provisional: true, label: 'Unknown speaker' }),
    });
    await o.emit('meeting-transcript', pause('loopback', 30_000));
    await o.emit('meeting-transcript', pause('microphone', 30_000));
    await o.emit('meeting-transcript', {
      kind: 'utterance',
      row: line(3, 'loopback', 40_000, 'And the payments', { provisional: true, partial: true, label: 'Unknown speaker' }),
    });
    const transcript = o.page.locator('.transcript-card');
    await transcript.getByText('Friday works for the storefront.').waitFor();
    await expect
      .poll(() => transcript.getByText(/^Both tracks stopped at/).allInnerTexts())
      .toEqual(['Both tracks stopped at 00:12', 'Both tracks stopped at 00:30']);
    await transcript.getByText('Analysing').first().waitFor();
    await transcript.getByText('Nothing from the other side for 0.5 s.').waitFor();

    // The end drops the partial that never settled; the saved meeting reads as saved.
    const stored = {
      row: {
        id: MID,
        startedAtUnixMs: 0,
        endedAtUnixMs: 50_000,
        durationMs: 50_000,
        state: 'complete',
        interruption: null,
        notes: 'written',
        tracks: ['microphone', 'loopback'],
        utteranceCount: 2,
        speakerCount: 2,
        title: null,
        notesTitle: null,
        openActionItems: 0,
        project: null,
        tags: [],
        wordsGivable: false,
      },
      utterances: [
        line(1, 'microphone', 0, 'Shall we start with the launch date?'),
        line(2, 'loopback', 20_000, 'Friday works for the storefront.', { provisional: true, label: 'Unknown speaker' }),
      ],
      speakerSpans: [],
      gaps: [quiet(0, 500).gap, pause('microphone', 12_000).gap, pause('loopback', 12_004).gap, quiet(25_000, 2_000).gap],
      notes: null,
      actionItems: [],
      summaryLine: null,
      speakers: [me],
      context: { text: '', changed: false, wordLimit: 150, charLimit: 1000 },
      inviteNames: [],
      itemsEdited: false,
      tagLimit: 8,
      itemsFailed: false,
    };
    await o.setReply('meeting_detail', { value: stored });
    await o.emit('meeting-phase', phase({ phase: 'stopping' }));
    await o.emit('meeting-ended', {
      meetingId: MID,
      banner: 'The transcript is saved.',
      salvageTranscript: null,
      storeSettled: true,
      durationMs: 50_000,
      utteranceCount: 2,
      gapCount: 2,
      stalePartialIds: [`${MID}:3`],
    });
    await o.emit('meeting-phase', phase({ phase: 'ended', live: false, elapsedMs: 0 }));
    await o.page.getByRole('button', { name: 'Open in Past ›' }).waitFor();
    await transcript.getByText('Friday works for the storefront.').waitFor();
    await expect(transcript.getByText('And the payments').count()).resolves.toBe(0);
    await expect(transcript.getByText('Analysing').count()).resolves.toBe(0);
    await expect(transcript.getByText(/^Both tracks stopped at/).count()).resolves.toBe(1);
    // The saved transcript keeps what was said and the far side's silence after it spoke,
    // not the live status from before its first line.
    await transcript.getByText('Nothing from the other side for 2.0 s.').waitFor();
    await expect(transcript.getByText('Nothing from the other side for 0.5 s.').count()).resolves.toBe(0);

    // Leaving the saved meeting puts the Recorder back to idle, about the next meeting only.
    await o.emit('app-navigate', 'home');
    await o.emit('app-navigate', 'meetings_recorder');
    await o.page.getByText('Ready to record').waitFor();
    await transcript.getByText('What people say appears here a moment after they say it.').waitFor();
    await expect(transcript.getByText('Friday works for the storefront.').count()).resolves.toBe(0);
    await expect(o.page.getByText('Analysing').count()).resolves.toBe(0);
    await o.done();
  });
});

// A 00:48 meeting paused for 34 s at 00:23, as the store answers it: lines, spans and gaps on
// the meeting's clock, the pause recorded by both tracks with the time it left out.
describe('who spoke when around a pause', () => {
  for (const dark of [false, true])
    it(`ends at the meeting's length and marks the pause without hatching the speech after it (${dark ? 'dark' : 'light'})`, async () => {
      const row = {
        id: MID,
        startedAtUnixMs: Date.now() - 120_000,
        endedAtUnixMs: Date.now() - 38_000,
        durationMs: 48_000,
        state: 'complete',
        interruption: null,
        notes: 'none',
        tracks: ['microphone', 'loopback'],
        utteranceCount: 3,
        speakerCount: 2,
        title: 'Launch check-in',
        notesTitle: null,
        openActionItems: 0,
        project: null,
        tags: [],
        wordsGivable: false,
      };
      const far = {
        localId: 1,
        label: 'Speaker 1',
        band: 'unknown',
        displayName: null,
        linkName: null,
        linkPersonId: null,
        turns: 1,
        remembered: false,
        voiceprints: 0,
      };
      const detail = {
        row,
        utterances: [
          line(1, 'microphone', 0, 'Shall we start with the launch date?', { durationMs: 9_000 }),
          line(2, 'loopback', 10_000, 'Friday works for the storefront.', { durationMs: 12_000 }),
          line(3, 'loopback', 24_000, 'After the break: payments are ready too.', { durationMs: 24_000 }),
        ],
        speakerSpans: [
          { speaker: 'Me', startMs: 0, endMs: 9_000 },
          { speaker: 'Speaker 1', startMs: 10_000, endMs: 48_000 },
        ],
        gaps: [pause('microphone', 23_000).gap, pause('loopback', 23_000).gap].map((g) => ({ ...g, lengthMs: 34_000 })),
        notes: null,
        actionItems: [],
        summaryLine: null,
        speakers: [{ ...me, turns: 1 }, far],
        context: { text: '', changed: false, wordLimit: 150, charLimit: 1000 },
        inviteNames: [],
        itemsEdited: false,
        tagLimit: 8,
        itemsFailed: false,
      };
      const o = await open(suite.browser, suite.served, {
        dark,
        scenario: appScenario({
          list_meetings: { value: [row] },
          meeting_detail: { value: detail },
          meeting_speakers: { value: detail.speakers },
          meeting_projects: { value: [] },
          get_meeting_project: { value: null },
          meeting_notes_model_status: { value: { modelId: '', displayName: '', capability: { kind: 'ready' } } },
        }),
      });
      await o.emit('app-navigate', 'meetings_past');
      await o.page.getByRole('heading', { name: 'Launch check-in' }).waitFor();
      await o.page.getByRole('button', { name: 'Show who spoke when' }).click();
      const panel = o.page.locator('.who-spoke.open');
      await expect.poll(() => panel.locator('.who-ticks span').allInnerTexts()).toEqual(['00:00', '00:12', '00:24', '00:36', '00:48']);
      await expect(panel.locator('.who-seg.gap').count()).resolves.toBe(0);
      await expect(panel.locator('.who-seg.pause').count()).resolves.toBe(1);
      // The mark stands where the clock stopped, between the speech before and after it.
      const bar = (await panel.locator('.who-bar').boundingBox())!;
      const mark = (await panel.locator('.who-seg.pause').boundingBox())!;
      expect(Math.abs(mark.x + mark.width / 2 - (bar.x + (bar.width * 23) / 48))).toBeLessThanOrEqual(2);
      const after = (await panel.locator('.who-seg.speaker-bg-2').boundingBox())!;
      expect(after.x + after.width).toBeLessThanOrEqual(bar.x + bar.width + 1);
      const fact = (name: string) => panel.locator('.who-facts div', { has: o.page.locator('dt', { hasText: name }) }).locator('dd');
      await expect(fact('Duration').innerText()).resolves.toBe('00:48');
      await expect(fact('Gaps').innerText()).resolves.toBe('1');
      await o.settle();
      await panel.evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await o.shot(`meetings-who-spoke-paused-${dark ? 'dark' : 'light'}`);
      await o.done();
    });
});
