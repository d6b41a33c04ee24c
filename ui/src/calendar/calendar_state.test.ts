import { describe, expect, it } from 'vitest';
import { CalendarState } from './calendar_state';
import type { PromptStrip } from './types';

const strip = (promptId: string): PromptStrip => ({ promptId, choiceId: `google/1/${promptId}`, title: 'Weekly sync', body: '', names: [], recurring: false, scheduleUntilMs: null });

/** A bridge whose calls wait until the test answers them, oldest first per command. */
function heldBridge() {
  const pending: { cmd: string; args?: Record<string, unknown>; ok: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
  const invoke = (cmd: string, args?: Record<string, unknown>) => new Promise<unknown>((ok, fail) => pending.push({ cmd, args, ok, fail }));
  const take = (cmd: string) => {
    const at = pending.findIndex((p) => p.cmd === cmd);
    if (at < 0) throw new Error(`no pending ${cmd}`);
    return pending.splice(at, 1)[0];
  };
  return { invoke, pending, take };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the calendar state', () => {
  it('a prompt read that an answer overtook does not bring the answered prompt back', async () => {
    const bridge = heldBridge();
    let arrived = 0;
    const state = new CalendarState({ invoke: bridge.invoke, offset: () => 60, promptArrived: () => arrived++ });
    void state.readPrompt();
    bridge.take('get_calendar_prompt').ok(strip('A'));
    await flush();
    expect(state.get().prompt?.promptId).toBe('A');
    expect(arrived).toBe(1);

    void state.readPrompt();
    expect(state.answer('not_now')?.promptId).toBe('A');
    expect(state.get().prompt).toBeNull();
    expect(bridge.take('answer_calendar_prompt').args).toEqual({ promptId: 'A', answer: 'not_now' });
    bridge.take('get_calendar_prompt').ok(strip('A'));
    await flush();
    expect(state.get().prompt).toBeNull();
    expect(arrived).toBe(1);
  });

  it('an older today list answering last is dropped', async () => {
    const bridge = heldBridge();
    const state = new CalendarState({ invoke: bridge.invoke, offset: () => -300, promptArrived: () => {} });
    void state.readToday();
    void state.readToday();
    const [older, newer] = [bridge.take('list_calendar_today'), bridge.take('list_calendar_today')];
    expect(older.args).toEqual({ utcOffsetMinutes: -300 });
    newer.ok({ meetings: [], status: 'Checked at 09:01', empty: 'No meetings today.' });
    await flush();
    older.ok({ meetings: [], status: 'Checked at 08:46', empty: 'No meetings today.' });
    await flush();
    expect(state.get().today?.status).toBe('Checked at 09:01');
  });
});
