import { describe, expect, it } from 'vitest';
import {
  changeKey,
  engineLine,
  idleOption,
  languages,
  otherModelOnDisk,
  replacingLine,
  roleState,
  shownModelBytes,
  stateLine,
  type AsrModel,
} from './models_model';
import type { IncludedDownload } from '../types';

describe('idle unload choice', () => {
  it.each([
    [0, 0],
    [5, 5],
    [15, 10],
    [20, 10],
    [45, 30],
    [90, 60],
    [1, 5],
    [600, 60],
  ])('stored %i shows the option of %i minutes', (stored, shown) => {
    expect(idleOption(stored)).toBe(shown);
  });
});

const entry = (over: Partial<IncludedDownload>): IncludedDownload => ({
  role: 'dictation',
  modelId: 'a',
  label: null,
  bytes: null,
  fetch: { state: 'waiting' },
  replacing: false,
  mirrors: null,
  ...over,
});

describe('download states', () => {
  it.each([
    [{ state: 'waiting' }, 'Waiting to download.'],
    [{ state: 'fetching', percent: 41.6, remainingS: null }, 'Downloading 42%'],
    [{ state: 'fetching', percent: null, remainingS: null }, 'Downloading…'],
    [{ state: 'failed', error: 'reset' }, "Couldn't download. Dravo will try again."],
    [{ state: 'needsSpace', neededBytes: 2_300_000_000, freeBytes: 1 }, 'Needs 2.3 GB more free space.'],
  ] as const)('%o reads %s', (fetch, line) => {
    expect(stateLine(roleState([entry({ fetch: fetch as IncludedDownload['fetch'] })], 'dictation')!)).toBe(line);
  });

  it('gives no state for ready entries or an entry of another model', () => {
    expect(roleState([entry({ fetch: { state: 'ready' } })], 'dictation')).toBeUndefined();
    expect(roleState([entry({})], 'dictation', 'b')).toBeUndefined();
    expect(roleState([entry({})], 'cleanup')).toBeUndefined();
  });

  it('names the replacement and the model in force', () => {
    const s = { kind: 'fetching', percent: 12 } as const;
    expect(replacingLine(s, 'Large v3', 'Small v2')).toBe('Getting Large v3 · 12%. Small v2 stays in use until it lands.');
    expect(replacingLine({ kind: 'waiting' }, 'Large v3', 'Large v3')).toBe('Getting the new version. This one stays in use until it lands.');
  });

  it('keys re-reads on model and fetch state only', () => {
    const a = [entry({ fetch: { state: 'fetching', percent: 1, remainingS: 9 } })];
    const b = [entry({ fetch: { state: 'fetching', percent: 80, remainingS: 2 } })];
    expect(changeKey(a)).toBe(changeKey(b));
    expect(changeKey([entry({ fetch: { state: 'ready' } })])).not.toBe(changeKey(a));
  });

  it('splits languages and drops empty pieces', () => {
    expect(languages({ language: ' English; German ;;French ' })).toEqual(['English', 'German', 'French']);
  });
});

describe('the dictation model in use', () => {
  const model = (over: Partial<AsrModel>): AsrModel => ({
    id: 'a',
    displayName: 'A',
    language: 'English',
    sizeBytes: 600,
    recommended: false,
    wanted: false,
    ...over,
  });
  it.each([
    [{ engineState: 'ready' as const, installed: true }, 'Ready'],
    [{ engineState: 'loading' as const, installed: true }, 'Loading…'],
    [{ engineState: null, installed: true }, 'On this device'],
    [{ installed: false }, undefined],
  ])('%o reads %s', (over, line) => {
    expect(engineLine(model(over))).toBe(line);
  });
  it('takes the size of the shown model, the entry only when it is that model', () => {
    expect(shownModelBytes(entry({ modelId: 'a', bytes: 700 }), model({}))).toBe(700);
    expect(shownModelBytes(entry({ modelId: 'b', bytes: 900 }), model({}))).toBe(600);
    expect(shownModelBytes(entry({ modelId: 'b', bytes: 900 }), model({ sizeBytes: null }))).toBeUndefined();
  });
  it('offers only another model that is on this device', () => {
    const list = [model({ id: 'planned', installed: true }), model({ id: 'b', installed: false }), model({ id: 'c', installed: true })];
    expect(otherModelOnDisk(list, 'planned')?.id).toBe('c');
    expect(otherModelOnDisk(list.slice(0, 2), 'planned')).toBeUndefined();
  });
});
