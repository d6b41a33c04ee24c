// The screens' own meeting fixtures (richer than the command tests' replies, for the
// pictures) must keep the shape of the replies the C++ writers put in src/golden/: the
// same keys in the same order and the same kinds of value, so a field renamed, added or
// retyped on either side fails here.
import { describe, expect, it } from 'vitest';
import goldenDetail from '../golden/meeting-detail.json';
import goldenRows from '../golden/meeting-rows.json';
import goldenVoiceDetail from '../golden/meeting-voice-detail.json';
import goldenVoices from '../golden/meeting-voices.json';
import detail from './fixtures/meeting-detail.json';
import list from './fixtures/meeting-list.json';
import voiceDetail from './fixtures/saved-voice-detail.json';
import voices from './fixtures/saved-voices.json';

const kind = (v: unknown) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v);

/** Where `value` leaves the shape of `model`; null on either side matches anything. */
function shapeFaults(value: unknown, model: unknown, at = '$'): string[] {
  if (value === null || model === null) return [];
  if (kind(value) !== kind(model)) return [`${at}: ${kind(value)} where the reply has ${kind(model)}`];
  if (Array.isArray(value) && Array.isArray(model)) {
    const models = model.filter((m) => m !== null);
    if (!models.length) return [];
    return value.flatMap((v, i) => {
      // An element matches when it keeps the shape of some element of the reply.
      const each = models.map((m) => shapeFaults(v, m, `${at}[${i}]`));
      return each.some((f) => !f.length) ? [] : each[0];
    });
  }
  if (kind(value) === 'object') {
    const keys = Object.keys(value as object);
    const want = Object.keys(model as object);
    if (keys.join() !== want.join()) return [`${at}: keys ${keys.join(',')} where the reply has ${want.join(',')}`];
    return keys.flatMap((k) => shapeFaults((value as Record<string, unknown>)[k], (model as Record<string, unknown>)[k], `${at}.${k}`));
  }
  return [];
}

describe('meeting fixtures keep the replies’ shape', () => {
  it.each([
    { name: 'meeting detail', fixture: detail, golden: goldenDetail },
    { name: 'meeting list', fixture: list, golden: goldenRows },
    { name: 'saved voices', fixture: voices, golden: goldenVoices },
    { name: 'saved voice detail', fixture: voiceDetail, golden: goldenVoiceDetail },
  ])('$name', ({ fixture, golden }) => {
    expect(shapeFaults(fixture, golden)).toEqual([]);
  });

  it.each([
    { name: 'a renamed key', value: { a: 1, c: 2 }, model: { a: 1, b: 2 }, faults: 1 },
    { name: 'keys out of order', value: { b: 1, a: 2 }, model: { a: 1, b: 2 }, faults: 1 },
    { name: 'a number as text', value: [{ n: '1' }], model: [{ n: 1 }], faults: 1 },
    { name: 'a null field', value: { a: null }, model: { a: 'x' }, faults: 0 },
  ])('finds $name', ({ value, model, faults }) => {
    expect(shapeFaults(value, model)).toHaveLength(faults);
  });
});
