// A hold pressed while the last dictation is still transcribing records nothing: the
// overlay says so in the payload the driver sends (src/golden, written by its C++ test).
import { describe, expect, it } from 'vitest';
import golden from '../golden/dictation-state-hold-declined.json';
import type { DictationState } from '../types';
import { elapsedClock, holdBeforeExit, stageLook } from './model';
import { Presenter } from './presenter';

describe('a hold declined while a dictation is in flight', () => {
  const state = golden as DictationState;

  it('says this hold is not recording and why, without a clock', () => {
    expect(state.stage).toBe('hold_declined');
    expect(stageLook(state)).toEqual({
      label: 'Not recording · still transcribing',
      dot: 'amber',
      glyph: null,
      clock: false,
      centre: 'shimmer',
    });
    expect(elapsedClock(state, 5_000)).toBe('0:00');
    expect(holdBeforeExit(state.stage)).toBe(0);
  });

  it("replaces the transcribing stage at once and gives way to the dictation's end", async () => {
    const p = new Presenter(
      async () => true,
      () => {},
    );
    p.handle({ stage: 'recording', startedAtMs: 1, trigger: 'hold' });
    await Promise.resolve();
    await Promise.resolve();
    p.handle({ stage: 'transcribing', startedAtMs: 2 });
    expect(p.shown?.stage).toBe('transcribing');
    p.handle(state);
    expect(p.shown).toEqual(state);
    p.handle({ stage: 'delivered' });
    expect(p.shown?.stage).toBe('delivered');
    p.dispose();
  });
});
