import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DescriptionSaves, TOO_LONG } from './description';
import { RecorderState } from './recorder_state';
import { giveTargets, pieceOf, runPerTrack, widenToWords } from './selection';
import {
  entriesOf,
  gapMarker,
  givesLines,
  groupTranscript,
  joiner,
  mergeSpeakers,
  sectionLines,
  turnCounts,
  turnKey,
  whoSpokeWhen,
  type Paragraph,
} from './transcript';
import type { GapView, MeetingDetail, MeetingTrack, SpeakerView, UtteranceView } from './types';

const MID = '01JFBZ6T9X3C8Q2W5N7K4M1R0A';
let seq = 0;
function line(over: Partial<UtteranceView>): UtteranceView {
  seq++;
  return {
    id: `${MID}:${seq}`,
    track: 'loopback',
    atMs: 0,
    durationMs: 3000,
    label: 'Speaker 1',
    provisional: false,
    partial: false,
    displayName: null,
    linkName: null,
    revision: 1,
    text: 'Some words here.',
    ...over,
  };
}
function speaker(over: Partial<SpeakerView>): SpeakerView {
  return {
    localId: 1,
    label: 'Speaker 1',
    band: 'unknown',
    displayName: null,
    linkName: null,
    linkPersonId: null,
    turns: 1,
    remembered: false,
    voiceprints: 0,
    ...over,
  };
}
const live = { live: true };
const runs = (ps: Paragraph[]) => ps.filter((p): p is Extract<Paragraph, { kind: 'run' }> => p.kind === 'run');

describe('grouping', () => {
  const unknown = [speaker({ localId: 2, label: 'Speaker 1', band: 'unknown' })];
  it.each([
    { name: 'a 1.2 s far-side "yeah" in an unnamed unknown section is an aside', at: 3500, dur: 1200, text: 'yeah', speakers: unknown, aside: true },
    { name: 'a 1.6 s line is too long for an aside', at: 3500, dur: 1600, text: 'yeah', speakers: unknown, aside: false },
    { name: 'a 33-character line is too long for an aside', at: 3500, dur: 1200, text: 'x'.repeat(33), speakers: unknown, aside: false },
    {
      name: 'a named section keeps short lines as parts',
      at: 3500,
      dur: 1200,
      text: 'yeah',
      speakers: [speaker({ localId: 2, label: 'Speaker 1', band: 'unknown', displayName: 'Greta' })],
      aside: false,
    },
  ])('$name', ({ at, dur, text, speakers, aside }) => {
    const first = line({ atMs: 0, durationMs: 3000, label: 'Speaker 1' });
    const short = line({ atMs: at, durationMs: dur, text, provisional: true, label: 'Speaker 1' });
    const sections = groupTranscript(entriesOf([first, short], []), speakers, live);
    expect(sections).toHaveLength(1);
    expect(runs(sections[0].paragraphs)[0].parts.map((p) => p.aside)).toEqual([false, aside]);
  });

  it('a second short line right after an aside is a normal part', () => {
    const lines = [
      line({ atMs: 0, durationMs: 3000 }),
      line({ atMs: 3500, durationMs: 1200, text: 'yeah', provisional: true }),
      line({ atMs: 4800, durationMs: 1000, text: 'right', provisional: true }),
    ];
    const [s] = groupTranscript(entriesOf(lines, []), [speaker({ localId: 2 })], live);
    expect(runs(s.paragraphs)[0].parts.map((p) => p.aside)).toEqual([false, true, false]);
  });

  it.each([
    { pause: 16_000, paragraphs: 2 },
    { pause: 14_000, paragraphs: 1 },
  ])('a $pause ms pause between lines of one speaker gives $paragraphs paragraph(s)', ({ pause, paragraphs }) => {
    const a = line({ atMs: 0, durationMs: 2000, track: 'microphone', label: 'Me' });
    const b = line({ atMs: 2000 + pause, durationMs: 2000, track: 'microphone', label: 'Me' });
    const sections = groupTranscript(entriesOf([a, b], []), [speaker({ localId: 0, label: 'Me', band: 'me' })], live);
    expect(sections).toHaveLength(1);
    expect(runs(sections[0].paragraphs)).toHaveLength(paragraphs);
  });

  it('an unsettled far-side line takes the last settled label of its track, and is awaiting without one', () => {
    const settled = line({ atMs: 0, label: 'Speaker 2' });
    const pending = line({ atMs: 4000, provisional: true, label: 'Speaker 9' });
    expect(groupTranscript(entriesOf([settled, pending], []), [], live).map((s) => [s.label, s.awaiting])).toEqual([['Speaker 2', false]]);
    expect(groupTranscript(entriesOf([pending], []), [], live).map((s) => [s.label, s.awaiting])).toEqual([['Speaker 9', true]]);
  });

  it('once the meeting has ended, unsettled far-side lines stay unknown and their header gives them away', () => {
    // Without speaker models: the first far-side line was given to Greta, the later ones never settle.
    const speakers = [speaker({ localId: 0, label: 'Me', band: 'me' }), speaker({ localId: 4294967295, label: 'Speaker 1', displayName: 'Greta' })];
    const given = line({ atMs: 0, label: 'Speaker 1', displayName: 'Greta' });
    const mine = line({ atMs: 4000, track: 'microphone', label: 'Me' });
    const later = [line({ atMs: 8000, provisional: true, label: 'Unknown speaker' }), line({ atMs: 12_000, provisional: true, label: 'Unknown speaker' })];
    const entries = entriesOf([given, mine, ...later], []);
    const stored = groupTranscript(entries, speakers, { live: false });
    expect(stored.map((s) => [s.label, s.awaiting])).toEqual([
      ['Speaker 1', false],
      ['Me', false],
      ['Unknown speaker', true],
    ]);
    expect(givesLines(stored[2])).toBe(true);
    expect(sectionLines(stored[2]).map((u) => u.id)).toEqual(later.map((u) => u.id));
    // While live they are drawn under Greta, whose lines they most likely are.
    expect(groupTranscript(entries, speakers, live).map((s) => s.label)).toEqual(['Speaker 1', 'Me', 'Speaker 1']);
  });

  it('a gap before any line opens an unlabelled section; a gap ends the track memory', () => {
    const gap: GapView = { track: 'loopback', kind: 'capture_loss', atMs: 0, lengthMs: 500, repair: 'pending' };
    const pending = line({ atMs: 1000, provisional: true, label: 'Speaker 3' });
    const sections = groupTranscript(entriesOf([pending], [gap]), [], live);
    expect(sections.map((s) => [s.label, s.awaiting])).toEqual([
      ['', false],
      ['Speaker 3', true],
    ]);
  });

  it.each([
    { prev: { atMs: 0, durationMs: 1000, text: 'one' }, next: { atMs: 1001, text: 'two' }, join: '' },
    { prev: { atMs: 0, durationMs: 1000, text: 'one ' }, next: { atMs: 3000, text: 'two' }, join: '' },
    { prev: { atMs: 0, durationMs: 1000, text: 'one' }, next: { atMs: 3000, text: 'two' }, join: ' ' },
  ])('joins "$prev.text" and "$next.text" with "$join"', ({ prev, next, join }) => {
    expect(joiner(line(prev), line(next))).toBe(join);
  });

  it.each([
    { gap: { kind: 'paused', atMs: 65_000, lengthMs: 0, track: 'microphone' }, text: 'Both tracks stopped at 01:05', chip: 'Paused' },
    { gap: { kind: 'silent', atMs: 0, lengthMs: 12_340, track: 'loopback' }, text: 'Nothing from the other side for 12.3 s.', chip: undefined },
    { gap: { kind: 'silent', atMs: 0, lengthMs: 4_000, track: 'microphone' }, text: 'Nothing from your side for 4.0 s.', chip: undefined },
    {
      gap: { kind: 'consumer_loss', atMs: 3_000, lengthMs: 500, track: 'loopback', repair: 'partly_repaired' },
      text: '0.5 s of audio missing at 00:03',
      chip: 'Partly repaired',
    },
  ] as const)('gap marker "$text"', ({ gap, text, chip }) => {
    const m = gapMarker({ repair: 'pending', ...gap } as GapView);
    expect(m.text).toBe(text);
    expect(m.chip?.text).toBe(chip);
  });
});

describe('people and who spoke when', () => {
  const speakers = [
    speaker({ localId: 0, label: 'Me', band: 'me', turns: 3 }),
    speaker({ localId: 1, label: 'Speaker 1', band: 'identified', linkPersonId: 'p1', linkName: 'Greta', turns: 2, voiceprints: 1 }),
    speaker({
      localId: 3,
      label: 'Speaker 3',
      band: 'identified',
      linkPersonId: 'p1',
      linkName: 'Greta',
      displayName: 'Greta H',
      turns: 1,
      voiceprints: 4,
      remembered: true,
    }),
    speaker({ localId: 2, label: 'Speaker 2', band: 'unknown', turns: 1 }),
  ];

  it('speakers linked to one person are one person', () => {
    const people = mergeSpeakers(speakers);
    expect(people.map((p) => [p.localIds, p.turns, p.voiceprints, p.remembered, p.displayName])).toEqual([
      [[0], 3, 0, false, null],
      [[1, 3], 3, 4, true, 'Greta H'],
      [[2], 1, 0, false, null],
    ]);
  });

  it('shares, gaps and the read-out sentence', () => {
    const lines = [
      line({ track: 'microphone', label: 'Me', atMs: 0, durationMs: 5000 }),
      line({ label: 'Speaker 1', atMs: 5000, durationMs: 3000 }),
      line({ label: 'Speaker 3', atMs: 8000, durationMs: 2000 }),
      line({ label: 'Speaker 9', atMs: 10_000, durationMs: 0 }),
    ];
    const gaps: GapView[] = [
      { track: 'loopback', kind: 'silent', atMs: 0, lengthMs: 2000, repair: 'not_recovered' },
      { track: 'loopback', kind: 'capture_loss', atMs: 11_000, lengthMs: 1500, repair: 'repaired' },
      { track: 'microphone', kind: 'paused', atMs: 12_000, lengthMs: 4000, repair: 'not_recovered' },
    ];
    const spans = [
      { speaker: 'Me', startMs: 0, endMs: 5000 },
      { speaker: 'Speaker 1', startMs: 5000, endMs: 8000 },
    ];
    const w = whoSpokeWhen({ durationMs: 10_000, speakerCount: 3, utterances: lines, gaps, spans, persons: mergeSpeakers(speakers) });
    expect(w.people.map((p) => [p.name, p.percent, p.colour])).toEqual([
      ['Me', 50, 0],
      ['Greta H', 50, 1],
      ['Speaker 2', 0, 2],
      ['Speaker 9', 0, 3],
    ]);
    expect([w.gapCount, w.missingMs, w.silentMs, w.totalMs]).toEqual([2, 1500, 2000, 12_500]);
    expect(w.speakerCount, "the row's count, whatever the rows drawn").toBe(3);
    expect(w.summary).toBe('Who spoke when. Me 50%, Greta H 50%. 2 gaps.');
    expect(w.segments[0]).toEqual({ left: 0, width: 40, colour: 0 });
  });

  // A 00:48 meeting paused 34 s at 00:23: the clock stops for the pause, so the bar ends at
  // 00:48, the speech after the resume is not hatched over, and the pause (recorded by both
  // tracks) is one mark and one gap.
  it('a pause takes no time on the bar', () => {
    const lines = [line({ track: 'microphone', label: 'Me', atMs: 0, durationMs: 20_000 }), line({ label: 'Speaker 1', atMs: 24_000, durationMs: 24_000 })];
    const pause = (track: MeetingTrack): GapView => ({ track, kind: 'paused', atMs: 23_000, lengthMs: 34_000, repair: 'not_recovered' });
    const spans = [
      { speaker: 'Me', startMs: 0, endMs: 20_000 },
      { speaker: 'Speaker 1', startMs: 24_000, endMs: 48_000 },
    ];
    const w = whoSpokeWhen({
      durationMs: 48_000,
      speakerCount: 2,
      utterances: lines,
      gaps: [pause('microphone'), pause('loopback')],
      spans,
      persons: mergeSpeakers(speakers),
    });
    expect(w.totalMs).toBe(48_000);
    expect(w.segments.filter((x) => x.colour === 'gap')).toEqual([]);
    expect(w.segments.filter((x) => x.colour === 'pause')).toEqual([{ left: (23 / 48) * 100, width: 0, colour: 'pause' }]);
    expect(w.segments.find((x) => x.colour === 1)).toEqual({ left: 50, width: 50, colour: 1 });
    expect([w.gapCount, w.missingMs]).toEqual([1, 0]);
  });

  it('turns: runs of final lines per track and label; partial lines neither count nor end a run', () => {
    const me = (atMs: number, partial = false) => line({ track: 'microphone', label: 'Me', atMs, partial });
    const far = (atMs: number, label: string, partial = false) => line({ label, atMs, partial });
    const lines = [
      me(0),
      me(1000),
      far(2000, 'Unknown speaker'),
      me(3000),
      far(4000, 'Speaker 1', true),
      me(5000),
      far(6000, 'Speaker 1'),
      far(7000, 'Speaker 1'),
    ];
    expect(Object.fromEntries(turnCounts(lines))).toEqual({
      [turnKey('microphone', 'Me')]: 2,
      [turnKey('loopback', 'Unknown speaker')]: 1,
      [turnKey('loopback', 'Speaker 1')]: 1,
    });
  });

  it('a label with talk but no speaker row is listed with its track and turns', () => {
    const speakers = [speaker({ localId: 0, label: 'Me', band: 'me' }), speaker({ localId: 4294967295, label: 'Speaker 1', displayName: 'Greta' })];
    const lines = [
      line({ label: 'Speaker 1', atMs: 0, durationMs: 1000 }),
      line({ label: 'Unknown speaker', provisional: true, atMs: 1000, durationMs: 2000 }),
      line({ track: 'microphone', label: 'Me', atMs: 3000, durationMs: 1000 }),
      line({ label: 'Unknown speaker', provisional: true, atMs: 4000, durationMs: 1000 }),
    ];
    const w = whoSpokeWhen({ durationMs: 5000, speakerCount: 2, utterances: lines, gaps: [], spans: [], persons: mergeSpeakers(speakers) });
    expect(w.people.map((p) => [p.name, p.percent, p.colour, p.unlisted])).toEqual([
      ['Me', 20, 0, undefined],
      ['Greta', 20, 1, undefined],
      ['Unknown speaker', 60, 2, { track: 'loopback', turns: 2 }],
    ]);
    expect(w.speakerCount, 'lines nobody was given are not a speaker').toBe(2);
  });

  it('nobody spoke and no gaps', () => {
    const w = whoSpokeWhen({ durationMs: 0, speakerCount: 0, utterances: [], gaps: [], spans: [], persons: [] });
    expect(w.summary).toBe('Who spoke when. No one spoke. No gaps.');
  });
});

describe('selected words', () => {
  it.each([
    { text: 'one two three', from: 5, to: 6, words: 'two', bytes: [4, 7] },
    { text: 'Grüße dich heute', from: 7, to: 8, words: 'dich', bytes: [8, 12] },
    { text: 'à bientôt', from: 0, to: 1, words: 'à', bytes: [0, 2] },
    { text: '  padded  ', from: 3, to: 4, words: '  padded  ', bytes: [0, 10] },
    { text: 'emoji 😀 end', from: 6, to: 7, words: '😀', bytes: [6, 10] },
    { text: 'emoji 😀x end', from: 7, to: 8, words: '😀x', bytes: [6, 11] },
    { text: 'one   two', from: 3, to: 6, words: null, bytes: null },
  ])('"$text" [$from, $to) → $words', ({ text, from, to, words, bytes }) => {
    const w = widenToWords(text, from, to);
    expect(w && text.slice(w.start, w.end)).toBe(words);
    if (!w) return;
    const piece = pieceOf(line({ text, revision: 4 }), w.start, w.end);
    expect([piece.start, piece.end]).toEqual(bytes);
    expect(piece.revision).toBe(4);
  });

  it('give targets: the nearest other speaker above and below, then the far side, then me', () => {
    const people = mergeSpeakers([
      speaker({ localId: 0, label: 'Me', band: 'me' }),
      speaker({ localId: 1, label: 'Speaker 1' }),
      speaker({ localId: 2, label: 'Speaker 2' }),
      speaker({ localId: 3, label: 'Speaker 3' }),
    ]);
    const key = (i: number) => people[i].key;
    const sections = [key(2), key(0), key(1), key(1), key(3)];
    const t = giveTargets(people, sections, 2, 3, new Set([key(1)]));
    expect(t.map((x) => [x.person.first.label, x.hint])).toEqual([
      ['Me', 'above'],
      ['Speaker 3', 'below'],
      ['Speaker 2', undefined],
    ]);
  });

  it.each([
    { name: 'one track fails', ids: [4], fail: [4], error: 'That speaker is no longer part of this meeting.' },
    {
      name: 'the second of two fails',
      ids: [4, 7],
      fail: [7],
      error: '1 of 2 tracks of this line were not saved: That speaker is no longer part of this meeting.',
    },
    { name: 'none fails', ids: [4, 7], fail: [] as number[], error: null },
  ])('per-track commands: $name', async ({ ids, fail, error }) => {
    const sent: number[] = [];
    const out = await runPerTrack(ids, (id) => {
      sent.push(id);
      return fail.includes(id) ? Promise.reject('That speaker is no longer part of this meeting.') : Promise.resolve(id === 4 ? 'Greta is remembered.' : null);
    });
    expect(sent).toEqual(ids);
    expect(out.error).toBe(error);
  });
});

describe('stored read after the end', () => {
  const detail = { row: { id: MID }, utterances: [], gaps: [], speakers: [] } as unknown as MeetingDetail;
  it.each([
    { events: 0, reads: 1 },
    { events: 1, reads: 2 },
    { events: 2, reads: 3 },
    { events: 3, reads: 3 },
  ])('$events transcript event(s) during the reads → $reads read(s)', async ({ events, reads }) => {
    let calls = 0;
    let left = events;
    const s: RecorderState = new RecorderState({
      invoke: async (cmd) => {
        if (cmd !== 'meeting_detail') return [];
        calls++;
        if (left > 0) {
          left--;
          s.onTranscript({ kind: 'utterance', row: line({ id: `${MID}:${100 + calls}` }) });
        }
        return detail;
      },
      now: () => 0,
      wait: async () => {},
      warn: () => {},
    });
    s.onPhase({ meetingId: MID, phase: 'stopping', live: true, banner: null, warning: null, remainingMs: null, elapsedMs: 1000, notesPercent: null });
    await s.storedRead(MID);
    expect(calls).toBe(reads);
  });

  it('an end with a salvaged transcript keeps the live lines and reads nothing', () => {
    const invoke = vi.fn(async () => detail);
    const s = new RecorderState({ invoke, now: () => 0, wait: async () => {}, warn: () => {} });
    s.onPhase({ meetingId: MID, phase: 'recording', live: true, banner: null, warning: null, remainingMs: null, elapsedMs: 0, notesPercent: null });
    s.onTranscript({ kind: 'utterance', row: line({ id: `${MID}:1` }) });
    s.onTranscript({ kind: 'utterance', row: line({ id: `${MID}:2` }) });
    invoke.mockClear();
    s.onEnded({
      meetingId: MID,
      banner: 'Saved.',
      salvageTranscript: 'text',
      storeSettled: false,
      durationMs: 9000,
      utteranceCount: 2,
      gapCount: 0,
      stalePartialIds: [`${MID}:2`],
    });
    expect(invoke).not.toHaveBeenCalledWith('meeting_detail', expect.anything());
    expect(s.get().entries.map((e) => (e.kind === 'utterance' ? e.u.id : ''))).toEqual([`${MID}:1`]);
  });

  it('live lines: a changed line replaces its entry, and only the newest 400 entries are held', () => {
    const s = new RecorderState({ invoke: async () => [], now: () => 0, wait: async () => {}, warn: () => {} });
    s.onPhase({ meetingId: MID, phase: 'recording', live: true, banner: null, warning: null, remainingMs: null, elapsedMs: 0, notesPercent: null });
    for (let i = 1; i <= 401; i++) s.onTranscript({ kind: 'utterance', row: line({ id: `${MID}:${i}`, atMs: i * 1000, text: 'first' }) });
    s.onTranscript({ kind: 'utterance', row: line({ id: `${MID}:401`, atMs: 401_000, text: 'changed' }) });
    const ids = s.get().entries.map((e) => (e.kind === 'utterance' ? e.u : null)!);
    expect(ids).toHaveLength(400);
    expect(ids[0].id).toBe(`${MID}:2`);
    expect(ids[399].text).toBe('changed');
  });

  it('a speaker row that arrives while the list is read is kept when the older reply lands', async () => {
    let reply!: (rows: SpeakerView[]) => void;
    const s = new RecorderState({
      invoke: (cmd) => (cmd === 'meeting_speakers' ? new Promise((ok) => (reply = ok)) : Promise.resolve(null)),
      now: () => 0,
      wait: async () => {},
      warn: () => {},
    });
    // A phase that reads nothing by itself: the test starts the read.
    s.onPhase({ meetingId: MID, phase: 'stopping', live: true, banner: null, warning: null, remainingMs: null, elapsedMs: 0, notesPercent: null });
    const read = s.readLiveSpeakers(MID);
    s.onSpeaker(speaker({ localId: 0, label: 'Me', band: 'me', turns: 0 }));
    reply([speaker({ localId: 1, label: 'Speaker 1' })]);
    await read;
    expect(s.get().liveSpeakers.map((x) => x.localId)).toEqual([1, 0]);
  });

  it('a refusal object becomes the start error as it stands; any other value is dismissible', async () => {
    const s = new RecorderState({
      invoke: async (cmd) => {
        throw cmd === 'start_meeting' ? { sentence: 'The meeting speech model is missing.', exit: 'models' } : 'Could not pause.';
      },
      now: () => 0,
      wait: async () => {},
      warn: () => {},
    });
    await s.control('start_meeting');
    expect(s.get().startError).toEqual({ sentence: 'The meeting speech model is missing.', exit: 'models' });
    await s.control('pause_meeting');
    expect(s.get().startError).toEqual({ sentence: 'Could not pause.', exit: 'dismiss' });
  });
});

describe('description saving', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const stored = { text: '', changed: false, wordLimit: 150, charLimit: 1000 };

  it('over the limit shows "Too long to save." and sends nothing; below it saves 600 ms after the last key', async () => {
    const sent: unknown[] = [];
    const saves = new DescriptionSaves(async (_cmd, args) => {
      sent.push(args);
      return { ...stored, text: args.text };
    });
    saves.setStored(MID, stored);
    const long = Array.from({ length: 151 }, () => 'w').join(' ');
    saves.edit(MID, long);
    await vi.advanceTimersByTimeAsync(600);
    expect(saves.unsaved(MID)?.error).toBe(TOO_LONG);
    expect(sent).toEqual([]);
    saves.edit(MID, long.slice(0, -2));
    await vi.advanceTimersByTimeAsync(300);
    saves.edit(MID, `${long.slice(0, -2)} `);
    await vi.advanceTimersByTimeAsync(599);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ meetingId: MID, text: long.slice(0, -2) }]);
    expect(saves.unsaved(MID)).toBeUndefined();
  });

  it.each([
    { name: '1,001 characters', text: 'x'.repeat(1001), over: true },
    { name: '1,000 characters and outer spaces', text: ` ${'x'.repeat(1000)} `, over: false },
  ])('$name', async ({ text, over }) => {
    const saves = new DescriptionSaves(async () => stored);
    saves.setStored(MID, stored);
    saves.edit(MID, text);
    saves.flush(MID);
    expect(saves.unsaved(MID)?.error === TOO_LONG).toBe(over);
  });

  it('a failed save keeps the text with its error, forgets it was sent, and the queue reports it', async () => {
    const sent: unknown[] = [];
    const saves = new DescriptionSaves(async (_c, args) => {
      sent.push(args.text);
      throw 'That meeting is no longer here.';
    });
    saves.setStored(MID, stored);
    saves.edit(MID, 'Launch review');
    expect(await saves.drain(MID)).toBe('That meeting is no longer here.');
    expect(saves.unsaved(MID)).toEqual({ text: 'Launch review', error: 'That meeting is no longer here.' });
    saves.edit(MID, 'Launch review');
    await saves.drain(MID);
    expect(sent).toEqual(['Launch review', 'Launch review']);
  });

  it('an unchanged text sends nothing', async () => {
    const call = vi.fn(async () => stored);
    const saves = new DescriptionSaves(call);
    saves.setStored(MID, { ...stored, text: 'Weekly sync' });
    saves.edit(MID, '  Weekly sync ');
    await saves.drain(MID);
    expect(call).not.toHaveBeenCalled();
  });
});

describe('pause markers', () => {
  // Each track records the pause it was stopped for: one marker stands for both, one per pause.
  it('two tracks stopped together give one marker, and the next pause its own', () => {
    const pause = (track: 'microphone' | 'loopback', atMs: number): GapView => ({ track, kind: 'paused', atMs, lengthMs: 4000, repair: 'not_recovered' });
    const lines = [line({ atMs: 0, durationMs: 3000 }), line({ atMs: 20_000, durationMs: 3000 })];
    const sections = groupTranscript(
      entriesOf(lines, [pause('microphone', 10_000), pause('loopback', 10_004), pause('loopback', 30_000), pause('microphone', 30_000)]),
      [],
      live,
    );
    const markers = sections.flatMap((s) => s.paragraphs).filter((p): p is Extract<Paragraph, { kind: 'gap' }> => p.kind === 'gap');
    expect(markers.map((m) => gapMarker(m.gap).text)).toEqual(['Both tracks stopped at 00:10', 'Both tracks stopped at 00:30']);
  });
});
