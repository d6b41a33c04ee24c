import { describe, expect, it } from 'vitest';
import { Store } from '../stores';
import { CalendarState } from './calendar_state';
import { NOTHING_SCHEDULED, type CalendarFacts, type PromptStrip, type Scheduled } from './types';

const strip = (promptId: string): PromptStrip => ({
  promptId,
  choiceId: `google/1/${promptId}`,
  title: 'Weekly sync',
  body: '',
  names: [],
  recurring: false,
  scheduleUntilMs: null,
});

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
const facts = (scheduled: Scheduled = NOTHING_SCHEDULED): CalendarFacts => ({ rows: [], notifications: 'granted', prompt: null, scheduled });
const armed = (clock: string): Scheduled => ({ armed: { choiceId: 'google/1/A', clock, startsAtMs: 1 }, note: null });
/** A facts store over the held bridge, as the window has one. */
const factsStore = (bridge: ReturnType<typeof heldBridge>) =>
  new Store<CalendarFacts>({ read: () => bridge.invoke('get_calendar_facts') as Promise<CalendarFacts> });

describe('the calendar state', () => {
  it('a prompt read that an answer overtook does not bring the answered prompt back', async () => {
    const bridge = heldBridge();
    let arrived = 0;
    const state = new CalendarState({ invoke: bridge.invoke, facts: factsStore(bridge), offset: () => 60, promptArrived: () => arrived++ });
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
    const state = new CalendarState({ invoke: bridge.invoke, facts: factsStore(bridge), offset: () => -300, promptArrived: () => {} });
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

  it('takes the scheduled recording from the facts store: its first read adds no reads, later facts read the prompt and list again', async () => {
    const bridge = heldBridge();
    const store = factsStore(bridge);
    const state = new CalendarState({ invoke: bridge.invoke, facts: store, offset: () => 0, promptArrived: () => {} });
    const close = state.open();
    expect(bridge.pending.map((p) => p.cmd).sort()).toEqual(['get_calendar_facts', 'get_calendar_prompt', 'list_calendar_today']);
    bridge.take('get_calendar_facts').ok(facts(armed('09:30')));
    await flush();
    expect(state.get().scheduled.armed?.clock).toBe('09:30');
    expect(bridge.pending.map((p) => p.cmd).sort()).toEqual(['get_calendar_prompt', 'list_calendar_today']);
    bridge.take('get_calendar_prompt').ok(null);
    bridge.take('list_calendar_today').ok(null);

    store.push(facts(armed('10:00')));
    expect(state.get().scheduled.armed?.clock).toBe('10:00');
    expect(bridge.pending.map((p) => p.cmd).sort()).toEqual(['get_calendar_prompt', 'list_calendar_today']);
    bridge.pending.splice(0);

    // Opened again while another screen holds the store: its facts are taken without a read.
    const other = store.subscribe(() => {});
    close();
    state.open();
    expect(bridge.pending.map((p) => p.cmd).sort()).toEqual(['get_calendar_prompt', 'list_calendar_today']);
    expect(state.get().scheduled.armed?.clock).toBe('10:00');
    other();
  });
});
