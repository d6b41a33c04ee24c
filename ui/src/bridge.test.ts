import { describe, expect, it, vi } from 'vitest';
import { errorText, installEventSink, invoke, listen, subscribe } from './bridge';

describe('event sink', () => {
  it('stays the one the shell calls once installed, so a wrapper around it keeps working', async () => {
    installEventSink();
    const got: string[] = [];
    const inner = window.__dravo_event!;
    window.__dravo_event = (name, payload) => {
      got.push(name);
      inner(name, payload);
    };
    const seen: unknown[] = [];
    const off = await listen('tick', (p) => seen.push(p));
    window.__dravo_event('tick', 1);
    expect(got).toEqual(['tick']);
    expect(seen).toEqual([1]);
    off();
    window.__dravo_event('tick', 2);
    expect(seen).toEqual([1]);
  });

  it('unlistens a subscription that resolves after its screen went away', async () => {
    installEventSink();
    const seen: unknown[] = [];
    const stop = subscribe('late', (p) => seen.push(p));
    stop();
    await Promise.resolve();
    window.__dravo_event!('late', 1);
    expect(seen).toEqual([]);
  });

  it('hands the last dictation state to a screen that subscribes after it arrived, when asked', () => {
    installEventSink();
    window.__dravo_event!('dictation-state', { stage: 'recording', startedAtMs: 5 });
    window.__dravo_event!('tick', 9);
    const current: unknown[] = [];
    const plain: unknown[] = [];
    const stops = [
      subscribe('dictation-state', (p) => current.push(p), { current: true }),
      subscribe('dictation-state', (p) => plain.push(p)),
      subscribe('tick', (p) => plain.push(p), { current: true }),
    ];
    expect(current).toEqual([{ stage: 'recording', startedAtMs: 5 }]);
    expect(plain).toEqual([]);
    window.__dravo_event!('dictation-state', { stage: 'idle' });
    expect(current).toEqual([{ stage: 'recording', startedAtMs: 5 }, { stage: 'idle' }]);
    for (const s of stops) s();
  });
});

describe('events that arrive before the page runs', () => {
  it("are taken over from the shell's early queue, the current state included", async () => {
    // A fresh document: the shell's document-start sink has queued what came before this script.
    vi.resetModules();
    window.__dravo_early = [
      ['dictation-state', { stage: 'recording', startedAtMs: 7 }],
      ['tick', 1],
    ];
    const bridge = await import('./bridge');
    bridge.installEventSink();
    expect(window.__dravo_early).toBeUndefined();
    const current: unknown[] = [];
    const stop = bridge.subscribe('dictation-state', (p) => current.push(p), { current: true });
    expect(current).toEqual([{ stage: 'recording', startedAtMs: 7 }]);
    window.__dravo_event!('dictation-state', { stage: 'idle' });
    expect(current).toEqual([{ stage: 'recording', startedAtMs: 7 }, { stage: 'idle' }]);
    stop();
  });
});

describe('command rejections', () => {
  const rejectingWith = (error: unknown) => {
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { dravo: { postMessage: () => Promise.reject(error) } } };
  };
  it.each([
    [
      'an object sent as its JSON text is an object again',
      '{"sentence":"The meeting speech model isn\'t downloaded yet.","exit":"models"}',
      { sentence: "The meeting speech model isn't downloaded yet.", exit: 'models' },
    ],
    [
      'the same inside an Error',
      new Error('{"sentence":"A meeting is already being recorded.","exit":"dismiss"}'),
      { sentence: 'A meeting is already being recorded.', exit: 'dismiss' },
    ],
    ['a sentence stays a sentence', 'That meeting is no longer here.', 'That meeting is no longer here.'],
    ['text that only starts like JSON stays as it is', '{not json', '{not json'],
  ])('%s', async (_name, error, expected) => {
    rejectingWith(error);
    await expect(invoke('start_meeting')).rejects.toEqual(expected);
  });
});

describe('error text', () => {
  it.each([
    ['a sentence of the system', 'Dravo is removing its data.', 'Dravo is removing its data.'],
    ['an unfinished command', '`get_calendar_facts` is not available in this build yet', "This isn't available in Dravo yet."],
    ['a calendar missing from the build', 'This calendar is not available in this build.', "This isn't available in Dravo yet."],
    ['a reply dropped unanswered', '`list_meetings` failed unexpectedly', 'Something went wrong. Try again.'],
    ['a refusal by the window list', 'Command start_meeting not allowed by ACL', 'Something went wrong. Try again.'],
    ['an object with a sentence', { sentence: 'No microphone found.', exit: 2 }, 'No microphone found.'],
    ['an error object', new Error('disk full'), 'disk full'],
    ['an object without a sentence', { code: 3 }, 'Something went wrong. Try again.'],
  ])('%s', (_name, e, expected) => {
    expect(errorText(e)).toBe(expected);
  });
});
