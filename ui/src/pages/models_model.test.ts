import { describe, expect, it } from 'vitest';
import {
  changeKey,
  downloadCause,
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
  it.each([
    ['the files on this device over the planned download', { modelId: 'a', bytes: 700 }, {}, 600],
    ['the download while nothing is here', { modelId: 'a', bytes: 700 }, { sizeBytes: null }, 700],
    ["never another model's download", { modelId: 'b', bytes: 900 }, {}, 600],
    ['nothing without either', { modelId: 'b', bytes: 900 }, { sizeBytes: null }, undefined],
  ] as const)("the row's size is the menu's: %s", (_, e, over, bytes) => {
    expect(shownModelBytes(entry(e), model(over))).toBe(bytes);
  });
  it('offers only another model that is on this device', () => {
    const list = [model({ id: 'planned', installed: true }), model({ id: 'b', installed: false }), model({ id: 'c', installed: true })];
    expect(otherModelOnDisk(list, 'planned')?.id).toBe('c');
    expect(otherModelOnDisk(list.slice(0, 2), 'planned')).toBeUndefined();
  });
});

describe('download causes', () => {
  it.each([
    ['could not resolve the main branch of a/b: Failed to connect to 127.0.0.1 port 9 after 0 ms', "this computer couldn't reach the download server"],
    ['a/b/encoder.onnx: Could not resolve host: huggingface.co', "this computer couldn't reach the download server"],
    ['download_failed: could not download m.gguf: Operation timed out after 30000 milliseconds', "this computer couldn't reach the download server"],
    ['SSL certificate problem: unable to get local issuer certificate', "this computer couldn't reach the download server"],
    ['asr model download failed: a/b/vocab.txt: HTTP status 404 for https://hub/a/b', "the download server doesn't offer this model's files any more"],
    ['could not resolve the main branch of a/b: HTTP status 503 for https://hub', 'the download server is busy or having trouble'],
    ['HTTP status 400 for https://hub/x', 'the download server refused the download'],
    ['the hub answered 503', 'the download server is busy or having trouble'],
    ["the downloaded file's sha256 ab does not match the hub's cd; it was discarded", 'a downloaded file was damaged, so Dravo deleted it'],
    ['the download ended after 10 of 20 bytes', 'the download was cut off before it finished'],
    ['could not write the partial file', "Dravo couldn't save the model's files on this computer"],
    ['could not install /x/blobs/e: No space left on device', "there isn't enough free space on this computer"],
    ['the hub reported no etag for https://hub/x', "the download server's answer wasn't one Dravo can use"],
    ['model_missing: local model `x` is not enabled', "this version of Dravo can't download this model"],
    ['The download stopped before it finished.', 'The download stopped before it finished.'],
    ['something nobody foresaw', "the download didn't finish"],
  ])('%s', (error, cause) => {
    expect(downloadCause(error)).toBe(cause);
  });
});
