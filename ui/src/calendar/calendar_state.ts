// The Recorder's calendar state for the whole main window: the prompt strip on show, the
// scheduled recording and its note, and today's meetings. Reads are made while the
// Recorder is open; a reply that a later change overtook is dropped. The scheduled
// recording comes from the window's one calendar facts store.
import { errorText, invoke } from '../bridge';
import { recorderState } from '../meetings/recorder_state';
import { calendarFactsStore } from './facts_store';
import { utcOffsetMinutes } from './format';
import { NOTHING_SCHEDULED, type CalendarFacts, type MeetingList, type PromptAnswer, type PromptStrip, type Scheduled } from './types';

export interface CalendarSnapshot {
  prompt: PromptStrip | null;
  scheduled: Scheduled;
  /** Today's meetings; null until a list arrived, or when there is none. */
  today: MeetingList | null;
  /** A refused schedule's or cancel's text, shown under the strip of that prompt. */
  stripError: { promptId: string; text: string } | null;
  /** The refused note the user dismissed (its time). */
  dismissedNoteAt: number | null;
}

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The part of the calendar facts store the Recorder reads. */
export interface FactsSource {
  get(): CalendarFacts | undefined;
  subscribe(fn: () => void): () => void;
}

export interface CalendarDeps {
  invoke: Invoke;
  facts: FactsSource;
  offset: () => number;
  /** A prompt came that was not on show before. */
  promptArrived: () => void;
}

const fresh = (): CalendarSnapshot => ({ prompt: null, scheduled: NOTHING_SCHEDULED, today: null, stripError: null, dismissedNoteAt: null });

const isList = (v: unknown): v is MeetingList => !!v && typeof v === 'object' && Array.isArray((v as MeetingList).meetings);
const isStrip = (v: unknown): v is PromptStrip => !!v && typeof v === 'object' && typeof (v as PromptStrip).promptId === 'string';

export class CalendarState {
  private s: CalendarSnapshot = fresh();
  private listeners = new Set<() => void>();
  private stops: (() => void)[] = [];
  /** Bumped by every change of the prompt: a read started before one is dropped. */
  private promptSeq = 0;
  private todaySeq = 0;
  /** The facts last taken in; a store notice without new facts (a failed read) changes nothing. */
  private facts: CalendarFacts | undefined;

  constructor(private readonly deps: CalendarDeps) {}

  get(): CalendarSnapshot {
    return this.s;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(change: Partial<CalendarSnapshot>): void {
    this.s = { ...this.s, ...change };
    for (const l of [...this.listeners]) l();
  }

  /**
   * While the Recorder is open: reads the prompt and today's list once and follows the
   * facts store (its first read, when no screen had it yet, adds no second read of them).
   */
  open(): () => void {
    if (!this.stops.length) {
      this.facts = this.deps.facts.get();
      this.stops.push(this.deps.facts.subscribe(() => this.onFacts()));
      if (this.facts) this.takeScheduled(this.facts);
    }
    void this.readPrompt();
    void this.readToday();
    return () => {
      for (const s of this.stops.splice(0)) s();
    };
  }

  private takeScheduled(facts: CalendarFacts): void {
    if (facts && typeof facts === 'object' && facts.scheduled) this.set({ scheduled: facts.scheduled });
  }

  /** New facts: the scheduled line follows them, and the prompt and today's list are read again. */
  private onFacts(): void {
    const facts = this.deps.facts.get();
    if (!facts || facts === this.facts) return;
    const first = this.facts === undefined;
    this.facts = facts;
    this.takeScheduled(facts);
    if (first) return;
    void this.readPrompt();
    void this.readToday();
  }

  private showPrompt(prompt: PromptStrip | null): void {
    this.promptSeq++;
    const arrived = !!prompt && prompt.promptId !== this.s.prompt?.promptId;
    const keepError = prompt && this.s.stripError?.promptId === prompt.promptId;
    this.set({ prompt, stripError: keepError ? this.s.stripError : null });
    if (arrived) this.deps.promptArrived();
  }

  async readPrompt(): Promise<void> {
    const seq = this.promptSeq;
    try {
      const strip = await this.deps.invoke('get_calendar_prompt');
      if (seq === this.promptSeq) this.showPrompt(isStrip(strip) ? strip : null);
    } catch {
      // Without a calendar the Recorder has no strip; nothing to say.
    }
  }

  async readToday(): Promise<void> {
    const seq = ++this.todaySeq;
    try {
      const list = await this.deps.invoke('list_calendar_today', { utcOffsetMinutes: this.deps.offset() });
      if (seq === this.todaySeq) this.set({ today: isList(list) ? list : null });
    } catch {
      // A list that cannot be read is not shown.
    }
  }

  refreshNow(): void {
    this.deps.invoke('refresh_calendar_now').catch(() => {});
  }

  /** A meeting chosen in today's list: whether its strip came (it replaces the prompt). */
  async choose(choiceId: string): Promise<boolean> {
    let strip: unknown;
    try {
      strip = await this.deps.invoke('choose_calendar_meeting', { choiceId });
    } catch {
      strip = null;
    }
    if (isStrip(strip)) {
      this.showPrompt(strip);
      return true;
    }
    // No prompt was made: the shown one stays, and the list may have moved on.
    void this.readToday();
    return false;
  }

  /** Hides the prompt at once; what the answer brings (a refused start among it) arrives as events. */
  answer(answer: PromptAnswer): PromptStrip | null {
    const prompt = this.s.prompt;
    if (!prompt) return null;
    this.showPrompt(null);
    this.deps.invoke('answer_calendar_prompt', { promptId: prompt.promptId, answer }).catch(() => {});
    return prompt;
  }

  /** Arms the prompt's meeting; the refusal's text when it cannot be. */
  async schedule(): Promise<string | null> {
    const prompt = this.s.prompt;
    if (!prompt) return null;
    this.set({ stripError: null });
    try {
      await this.deps.invoke('schedule_recording', { choiceId: prompt.choiceId, utcOffsetMinutes: this.deps.offset() });
      return null;
    } catch (e) {
      const text = errorText(e);
      if (this.s.prompt?.promptId === prompt.promptId) this.set({ stripError: { promptId: prompt.promptId, text } });
      return text;
    }
  }

  async cancelScheduled(): Promise<string | null> {
    const prompt = this.s.prompt;
    this.set({ stripError: null });
    try {
      await this.deps.invoke('cancel_scheduled_recording');
      return null;
    } catch (e) {
      const text = errorText(e);
      if (prompt && this.s.prompt?.promptId === prompt.promptId) this.set({ stripError: { promptId: prompt.promptId, text } });
      return text;
    }
  }

  dismissNote(): void {
    if (this.s.scheduled.note) this.set({ dismissedNoteAt: this.s.scheduled.note.atMs });
  }
}

export const calendarState = new CalendarState({
  invoke: (cmd, args) => invoke(cmd, args),
  facts: calendarFactsStore,
  offset: () => utcOffsetMinutes(),
  promptArrived: () => recorderState.dismissEnded(),
});
