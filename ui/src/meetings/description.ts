// A meeting's description: its limits, and the saves every description control shares.
// Each edit restarts a 600 ms timer; saves of one meeting run one after another.
import { errorText, invoke } from '../bridge';
import type { MeetingContextView } from './types';

export const SAVE_DELAY_MS = 600;
export const TOO_LONG = 'Too long to save.';

export function wordCount(text: string): number {
  const t = text.trim();
  return t === '' ? 0 : t.split(/\s+/u).length;
}

export const charCount = (text: string) => [...text.trim()].length;

export function overLimit(text: string, c: Pick<MeetingContextView, 'wordLimit' | 'charLimit'>): boolean {
  return wordCount(text) > c.wordLimit || charCount(text) > c.charLimit;
}

/** The meeting a description belongs to; null is the meeting to come. */
export type MeetingKey = string | null;
const keyOf = (m: MeetingKey) => m ?? '';

export interface Unsaved {
  text: string;
  error: string | null;
}

interface PerMeeting {
  stored: MeetingContextView | undefined;
  lastSent: string | undefined;
  unsaved: Unsaved | undefined;
  timer: ReturnType<typeof setTimeout> | undefined;
  queue: Promise<string | null>;
}

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export class DescriptionSaves {
  private meetings = new Map<string, PerMeeting>();
  private listeners = new Set<() => void>();

  constructor(
    private readonly call: Invoke = invoke,
    private readonly delayMs = SAVE_DELAY_MS,
  ) {}

  private of(m: MeetingKey): PerMeeting {
    let p = this.meetings.get(keyOf(m));
    if (!p) this.meetings.set(keyOf(m), (p = { stored: undefined, lastSent: undefined, unsaved: undefined, timer: undefined, queue: Promise.resolve(null) }));
    return p;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  /** The stored description (a read or a save's reply). */
  setStored(m: MeetingKey, c: MeetingContextView): void {
    this.of(m).stored = c;
    this.notify();
  }

  stored(m: MeetingKey): MeetingContextView | undefined {
    return this.meetings.get(keyOf(m))?.stored;
  }

  unsaved(m: MeetingKey): Unsaved | undefined {
    return this.meetings.get(keyOf(m))?.unsaved;
  }

  /** The text a control shows: the unsaved text, else the stored one. */
  text(m: MeetingKey): string | undefined {
    const p = this.meetings.get(keyOf(m));
    return p?.unsaved?.text ?? p?.stored?.text;
  }

  edit(m: MeetingKey, text: string): void {
    const p = this.of(m);
    p.unsaved = { text, error: p.unsaved?.error === TOO_LONG ? null : (p.unsaved?.error ?? null) };
    if (p.timer !== undefined) clearTimeout(p.timer);
    p.timer = setTimeout(() => {
      p.timer = undefined;
      this.save(m);
    }, this.delayMs);
    this.notify();
  }

  /** Saves now what a pending timer would save. */
  flush(m: MeetingKey): void {
    const p = this.meetings.get(keyOf(m));
    if (!p || p.timer === undefined) return;
    clearTimeout(p.timer);
    p.timer = undefined;
    this.save(m);
  }

  /** Waits for the meeting's saves; resolves to the error of the last one, or null. */
  drain(m: MeetingKey): Promise<string | null> {
    this.flush(m);
    return this.of(m).queue;
  }

  private save(m: MeetingKey): void {
    const p = this.of(m);
    const u = p.unsaved;
    if (!u) return;
    const limits = p.stored ?? { wordLimit: 150, charLimit: 1000 };
    if (overLimit(u.text, limits)) {
      p.unsaved = { text: u.text, error: TOO_LONG };
      this.notify();
      return;
    }
    const trimmed = u.text.trim();
    if (trimmed === (p.lastSent ?? p.stored?.text ?? '')) {
      if (!u.error || u.error === TOO_LONG) p.unsaved = undefined;
      this.notify();
      return;
    }
    p.lastSent = trimmed;
    p.unsaved = { text: u.text, error: null };
    this.notify();
    p.queue = p.queue.then(() =>
      this.call('set_meeting_context', { meetingId: m, text: trimmed }).then(
        (reply) => {
          if (p.unsaved && p.unsaved.text.trim() === trimmed) p.unsaved = undefined;
          if (reply && typeof reply === 'object') p.stored = reply as MeetingContextView;
          this.notify();
          return null;
        },
        (e) => {
          const error = errorText(e);
          p.unsaved = { text: p.unsaved?.text ?? u.text, error };
          p.lastSent = undefined;
          this.notify();
          return error;
        },
      ),
    );
  }
}

export const descriptionSaves = new DescriptionSaves();
