import { describe, expect, it } from 'vitest';
import type { IncludedDownload, IncludedFetch, IncludedRole } from '../types';
import {
  cornerSummary,
  downloadsLine,
  fetchingFigure,
  modelName,
  permissionSignals,
  pillAnnouncement,
  pillView,
  popoverRows,
  startStep,
  stepList,
  tierState,
  timeLeft,
} from './onboarding_model';
import { permissionsOf } from '../permissions';

const row = (role: IncludedRole, fetch: IncludedFetch, bytes: number | null = 1e9, mirrors: IncludedRole | null = null): IncludedDownload => ({
  role,
  modelId: `${role}-model`,
  label: null,
  bytes,
  fetch,
  replacing: false,
  mirrors,
});
const fetching = (percent: number | null, remainingS: number | null = null): IncludedFetch => ({ state: 'fetching', percent, remainingS });
const READY: IncludedFetch = { state: 'ready' };
const WAITING: IncludedFetch = { state: 'waiting' };

describe('onboarding steps', () => {
  it('leaves the models step out when it was skipped', () => {
    expect(stepList(true)).toEqual(['dictation_and_meetings', 'keys', 'try_it', 'how_to_use']);
    expect(stepList(null)).toHaveLength(5);
  });
  it.each([
    ['how_to_use', 'how_to_use'],
    ['welcome', 'dictation_and_meetings'],
    [undefined, 'dictation_and_meetings'],
    ['models', 'dictation_and_meetings'],
  ])('start record %s starts at %s (models skipped)', (step, expected) => {
    expect(startStep(step, stepList(true))).toBe(expected);
  });
  it('sends one permission signal per known permission', () => {
    // The wire form: each row's texts under "copy".
    const copy = (state: string) => ({ state, headline: '', detail: '', fixes: [] });
    const snap = permissionsOf({
      items: [
        { kind: 'microphone', copy: copy('not_determined') },
        { kind: 'accessibility', copy: copy('denied') },
        { kind: 'meetingAudio', copy: copy('granted') },
        { kind: 'notifications', copy: copy('unknown') },
      ],
    });
    expect(permissionSignals(snap, false).map((s) => s.state)).toEqual(['not_asked', 'not_asked', 'working']);
    expect(permissionSignals(snap, true)[1].state).toBe('denied');
  });
});

describe('downloads pill', () => {
  it.each([
    [
      'the first pending entry with its percent',
      [row('dictation', READY), row('meeting_speech', fetching(41.6))],
      undefined,
      { ring: 41.6, stopped: false, text: 'Meeting speech model', figure: '42%', label: 'Downloads, Meeting speech model 42%' },
    ],
    [
      'a 6 % ring and no figure while the percent is unknown',
      [row('dictation', fetching(null))],
      undefined,
      { ring: 6, stopped: false, text: 'Dictation model', figure: undefined, label: 'Downloads, Dictation model' },
    ],
    [
      'the background message in place of the name',
      [row('cleanup', WAITING)],
      'background',
      { ring: 6, stopped: false, text: "We'll finish these in the background", figure: undefined, label: 'Downloads, Cleanup model' },
    ],
    [
      'a failed entry as not downloaded, stopped',
      [row('meeting_notes', { state: 'failed', error: 'offline' })],
      undefined,
      { ring: 6, stopped: true, text: 'Meeting notes model', figure: 'Not downloaded', label: 'Downloads, Meeting notes model Not downloaded' },
    ],
    [
      'an entry out of space, stopped',
      [row('cleanup', { state: 'needsSpace', neededBytes: 1, freeBytes: 2 })],
      undefined,
      { ring: 6, stopped: true, text: 'Cleanup model', figure: 'Needs space', label: 'Downloads, Cleanup model Needs space' },
    ],
    [
      'mirrors and unavailable entries as not pending',
      [
        row('meeting_speech', WAITING, 1e9, 'dictation'),
        row('meeting_notes', { state: 'unavailable', reason: 'not_enough_memory' }),
        row('cleanup', fetching(10)),
      ],
      undefined,
      { ring: 10, stopped: false, text: 'Cleanup model', figure: '10%', label: 'Downloads, Cleanup model 10%' },
    ],
  ] as const)('shows %s', (_, list, message, expected) => {
    expect(pillView([...list], message)).toEqual({ kind: 'progress', ...expected });
  });

  it('shows the ready pill only with its message once nothing is pending', () => {
    const done = [row('dictation', READY), row('meeting_notes', { state: 'unavailable', reason: 'not_in_this_build' })];
    expect(pillView(done, 'ready')).toEqual({ kind: 'ready', text: 'Your models are ready' });
    expect(pillView(done, undefined)).toBeUndefined();
    expect(pillView(done, 'background')).toBeUndefined();
  });

  it('announces the roles that became ready or failed, and the ready message', () => {
    const before = [row('dictation', fetching(90)), row('meeting_speech', WAITING), row('cleanup', fetching(3))];
    const after = [row('dictation', READY), row('meeting_speech', { state: 'failed', error: 'x' }), row('cleanup', fetching(4))];
    expect(pillAnnouncement(before, after, undefined)).toBe('Dictation model ready. Meeting speech model not downloaded.');
    expect(pillAnnouncement(after, after, undefined)).toBe('');
    const allReady = [row('dictation', READY), row('meeting_speech', READY), row('cleanup', READY)];
    expect(pillAnnouncement(after, allReady, 'ready')).toBe('Your models are ready');
  });

  it('numbers the popover rows and highlights the first pending one', () => {
    const rows = popoverRows([
      row('dictation', READY, 2.4e9),
      row('meeting_speech', READY, 1e9, 'dictation'),
      row('cleanup', fetching(12.4)),
      row('meeting_notes', WAITING, null),
    ]);
    expect(rows).toEqual([
      { number: 1, name: 'Dictation', percent: undefined, word: 'Ready', figure: '2.4 GB', highlighted: false },
      { number: 2, name: 'Cleanup', percent: 12.4, word: undefined, figure: '12%', highlighted: true },
      { number: 3, name: 'Meeting notes', percent: undefined, word: 'Waiting', figure: undefined, highlighted: false },
    ]);
  });
});

describe('models step tiers', () => {
  it.each([
    [
      'not offered when every entry is unavailable',
      [row('meeting_notes', { state: 'unavailable', reason: 'not_enough_memory' })],
      { kind: 'notOffered', reason: 'not_enough_memory' },
    ],
    [
      'failed before out of space',
      [row('dictation', { state: 'needsSpace', neededBytes: 5, freeBytes: 1 }), row('meeting_speech', { state: 'failed', error: 'gone' })],
      { kind: 'failed', error: 'gone' },
    ],
    [
      'out of space',
      [row('dictation', READY), row('meeting_speech', { state: 'needsSpace', neededBytes: 5, freeBytes: 1 })],
      { kind: 'needsSpace', neededBytes: 5, freeBytes: 1 },
    ],
    [
      'ready, ignoring an unavailable entry',
      [row('dictation', READY), row('meeting_speech', { state: 'unavailable', reason: 'not_in_this_build' })],
      { kind: 'ready' },
    ],
    ['waiting while nothing fetches', [row('dictation', READY), row('meeting_speech', WAITING)], { kind: 'waiting' }],
    ['the one entry left with its time', [row('dictation', READY), row('meeting_speech', fetching(30, 95))], { kind: 'fetching', percent: 30, remainingS: 95 }],
    [
      'a percent weighted by bytes when several are left',
      [row('dictation', fetching(50), 3e9), row('meeting_speech', WAITING, 1e9)],
      { kind: 'fetching', percent: 37.5 },
    ],
    [
      'ready entries counting whole in the weighting',
      [row('dictation', READY, 1e9), row('meeting_speech', fetching(null), 1e9), row('meeting_speech', WAITING, 2e9)],
      { kind: 'fetching', percent: 25 },
    ],
    ['no percent when no entry has a size', [row('dictation', fetching(50), null), row('meeting_speech', WAITING, null)], { kind: 'fetching', percent: null }],
  ] as const)('is %s', (_, entries, expected) => {
    expect(tierState([...entries])).toEqual(expected);
  });

  it.each([
    [59, 'under a minute'],
    [60, 'about 1 min'],
    [149, 'about 2 min'],
    [150, 'about 3 min'],
  ])('says %i s left as %s', (s, text) => {
    expect(timeLeft(s)).toBe(text);
  });

  it('writes the figure with the time only when one is known', () => {
    expect(fetchingFigure({ kind: 'fetching', percent: 42.4, remainingS: 30 })).toBe('42% · under a minute');
    expect(fetchingFigure({ kind: 'fetching', percent: 42.6 })).toBe('43%');
    expect(fetchingFigure({ kind: 'fetching', percent: null, remainingS: 30 })).toBeUndefined();
  });

  it('sums in the corner only what own, offered entries still have to download, and warns with the free space when one needs it', () => {
    const list = [
      row('dictation', READY, 2.5e9),
      row('meeting_speech', READY, 2.5e9, 'dictation'),
      row('meeting_notes', { state: 'unavailable', reason: 'x' }, 4e9),
      row('cleanup', WAITING, 1e9),
    ];
    expect(cornerSummary(list)).toEqual({ total: '1.0 GB to download', place: 'stored on this computer', warn: false });
    list.push(row('meeting_speech', { state: 'needsSpace', neededBytes: 1e9, freeBytes: 4.2e8 }, 0.5e9));
    expect(cornerSummary(list)).toEqual({ total: '1.5 GB to download', place: '0.4 GB free on this computer', warn: true });
    // A model already here, chosen in place of one that failed, lowers what is left.
    expect(cornerSummary([row('dictation', READY, 1.6e9), row('cleanup', READY, 1e9)])).toEqual({ total: null, place: 'stored on this computer', warn: false });
  });

  it.each([
    ['one waiting', [{ kind: 'ready' }, { kind: 'waiting' }], 'Carry on while they download.'],
    [
      'one under way beside a failed one',
      [
        { kind: 'failed', error: 'x' },
        { kind: 'fetching', percent: 3 },
      ],
      'Carry on while they download.',
    ],
    [
      'only failed ones left',
      [
        { kind: 'failed', error: 'x' },
        { kind: 'failed', error: 'y' },
        { kind: 'failed', error: 'z' },
      ],
      "Carry on: Dravo tries again in a minute, and when you're back online.",
    ],
    ['one out of space', [{ kind: 'needsSpace', neededBytes: 1, freeBytes: 0 }, { kind: 'waiting' }], "Dravo starts it when there's room."],
    ['all here or not offered', [{ kind: 'ready' }, { kind: 'notOffered', reason: 'x' }], undefined],
  ] as const)('the foot line with %s', (_, states, line) => {
    expect(downloadsLine([...states])).toBe(line);
  });

  it('names each model once: its label wherever onboarding speaks of it, else its role', () => {
    const speech = { ...row('meeting_speech', { state: 'failed', error: 'x' }), label: 'Instant' };
    expect(modelName(speech)).toBe('Instant');
    expect(pillView([row('dictation', READY), speech], undefined)).toMatchObject({ text: 'Instant', label: 'Downloads, Instant Not downloaded' });
    expect(pillAnnouncement([{ ...speech, fetch: WAITING }], [speech], undefined)).toBe('Instant not downloaded.');
    expect(modelName(row('meeting_notes', WAITING))).toBe('Meeting notes model');
  });
});
