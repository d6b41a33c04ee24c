import { describe, expect, it } from 'vitest';
import { permissionSignals, startStep, stepList } from './onboarding_model';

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
    const snap = { items: [{ kind: 'microphone', state: 'not_determined' }, { kind: 'accessibility', state: 'denied' }, { kind: 'meeting_audio', state: 'granted' }] };
    expect(permissionSignals(snap, false).map((s) => s.state)).toEqual(['not_asked', 'not_asked', 'working']);
    expect(permissionSignals(snap, true)[1].state).toBe('denied');
  });
});
