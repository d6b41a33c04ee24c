import { describe, expect, it } from 'vitest';
import { AGED_OUT, offersCopy, pickUpLine, preview, textBlocks, timingSegments, type HistoryTrace } from './history_model';

const trace = (over: Partial<HistoryTrace> = {}): HistoryTrace => ({
  traceId: 't',
  insertedAtUnixMs: 0,
  outcome: 'pasted',
  failedStage: null,
  timingsMs: {},
  costUsd: null,
  hasText: true,
  rmsDbfs: null,
  peakDbfs: null,
  lowLevelHint: null,
  inputDevice: null,
  partialLoss: false,
  deviceReboundByName: false,
  deviceFellBack: false,
  wordsDictated: 0,
  ...over,
});

describe('history preview', () => {
  const line141 = `${'a'.repeat(138)}  b`;
  it.each([
    ['a 141-character line is cut to 140, trailing spaces trimmed', trace(), { rawText: null, cleanedText: line141 }, `${'a'.repeat(138)}…`],
    ['the first line only', trace(), { rawText: 'raw', cleanedText: '  first  \nsecond' }, 'first'],
    ['raw text when nothing was cleaned', trace(), { rawText: 'heard it', cleanedText: null }, 'heard it'],
    ['both texts empty', trace(), { rawText: '', cleanedText: '' }, AGED_OUT],
    ['blank cleaned text: the raw text', trace(), { rawText: 'heard it', cleanedText: '  ' }, 'heard it'],
    [
      'failed with empty texts: its stage text',
      trace({ outcome: 'failed', failedStage: 'asr' }),
      { rawText: '', cleanedText: null },
      'Transcription stopped unexpectedly.',
    ],
    ['texts not loaded: the reason line', trace({ outcome: 'clipboard_fallback' }), undefined, 'Text saved in history'],
    ['failed: its stage text', trace({ outcome: 'failed', failedStage: 'inject' }), undefined, 'The text could not be delivered.'],
    [
      'no microphone: says so, not that recording stopped',
      trace({ outcome: 'failed', failedStage: 'capture', failureError: 'no input device: no usable microphone was found' }),
      undefined,
      'No microphone found.',
    ],
    [
      'a capture that broke off: stopped unexpectedly',
      trace({ outcome: 'failed', failedStage: 'capture', failureError: 'audio device error: stream ended' }),
      undefined,
      'Recording stopped unexpectedly.',
    ],
    ['failed at an unknown stage', trace({ outcome: 'failed', failedStage: 'other' }), undefined, 'Something went wrong and no text was delivered.'],
  ])('%s', (_name, t, texts, expected) => {
    expect(preview(t, texts)).toBe(expected);
  });
});

describe('history copy offer', () => {
  it.each([
    ['kept text, not loaded yet', true, undefined, true],
    ['kept text, loaded', true, { rawText: 'hi', cleanedText: null }, true],
    ['said kept, loaded empty', true, { rawText: '', cleanedText: '' }, false],
    ['said kept, loaded blank', true, { rawText: ' ', cleanedText: null }, false],
    ['no text kept', false, undefined, false],
  ])('%s', (_name, hasText, texts, expected) => {
    expect(offersCopy({ hasText }, texts)).toBe(expected);
  });
});

describe('history text blocks', () => {
  it.each([
    [{ rawText: 'same', cleanedText: 'same' }, ['Text']],
    [{ rawText: 'so um hi', cleanedText: 'Hi.' }, ['Heard', 'Cleaned']],
    [{ rawText: 'only raw', cleanedText: null }, ['Text']],
    [{ rawText: null, cleanedText: null }, []],
  ])('%o gives %o', (texts, titles) => {
    expect(textBlocks(texts).map((b) => b.title)).toEqual(titles);
  });

  it('keeps positive timings in stage order with their shares', () => {
    const s = timingSegments({ inject: 10, asr: 30, capture: 0, hotkey: 60, cleanup: null });
    expect(s.map((x) => [x.stage, x.share])).toEqual([
      ['hotkey', 0.6],
      ['asr', 0.3],
      ['inject', 0.1],
    ]);
  });
});

describe('latest dictation line', () => {
  it.each([
    [1, 'pasted', '1 word · Pasted'],
    [1234, 'clipboard_fallback', '1,234 words · Paste failed'],
    [0, 'no_speech', 'No speech detected'],
  ] as const)('%i words, %s: %s', (words, outcome, line) => {
    expect(pickUpLine(trace({ wordsDictated: words, outcome }))).toBe(line);
  });
});
