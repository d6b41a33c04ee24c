// The recorder's state for the whole main window: the phase of the current meeting, its
// live transcript and speakers, the end of the meeting and the stored read after it.
import { errorText, invoke, subscribe } from '../bridge';
import type { IncludedDownload, MeetingEnded, MeetingPhase, MeetingPhaseWord, MeetingStartRefused } from '../types';
import { entriesOf, orderEntries, type Entry } from './transcript';
import type { MeetingDetail, MeetingRow, SpeakerView, TranscriptEvent, UtteranceView } from './types';

export const MAX_ENTRIES = 400;
const STORED_RETRY_MS = 250;
const MAX_EXTRA_READS = 2;

export type RecorderView = 'idle' | 'recording' | 'paused' | 'writing' | 'saved';

export interface StartError {
  sentence: string;
  exit: 'models' | 'dismiss';
}

export interface RecorderSnapshot {
  meetingId: string | null;
  phase: MeetingPhaseWord | null;
  live: boolean;
  banner: string | null;
  warning: MeetingPhase['warning'];
  remainingMs: number | null;
  notesPercent: number | null;
  elapsed: { ms: number; anchoredAt: number };
  /** The newest 400 at most. */
  entries: Entry[];
  ended: MeetingEnded | null;
  liveSpeakers: SpeakerView[];
  storedSpeakers: SpeakerView[] | null;
  storedRow: MeetingRow | null;
  startError: StartError | null;
  endedDismissed: boolean;
}

export function viewOf(s: Pick<RecorderSnapshot, 'phase' | 'endedDismissed'>): RecorderView {
  switch (s.phase) {
    case null:
      return 'idle';
    case 'recording':
      return 'recording';
    case 'paused':
      return 'paused';
    case 'ended':
      return s.endedDismissed ? 'idle' : 'saved';
    default:
      return 'writing';
  }
}

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface RecorderDeps {
  invoke: Invoke;
  now: () => number;
  wait: (ms: number) => Promise<void>;
  warn: (text: string) => void;
}

const fresh = (now: number): RecorderSnapshot => ({
  meetingId: null,
  phase: null,
  live: false,
  banner: null,
  warning: null,
  remainingMs: null,
  notesPercent: null,
  elapsed: { ms: 0, anchoredAt: now },
  entries: [],
  ended: null,
  liveSpeakers: [],
  storedSpeakers: null,
  storedRow: null,
  startError: null,
  endedDismissed: false,
});

/** A speaker row replaces the row with its local id, or is added. */
const withRow = (list: SpeakerView[], row: SpeakerView) => {
  const at = list.findIndex((s) => s.localId === row.localId);
  return at >= 0 ? list.map((s, i) => (i === at ? row : s)) : [...list, row];
};

const keepLast = (entries: Entry[]) => (entries.length > MAX_ENTRIES ? entries.slice(entries.length - MAX_ENTRIES) : entries);

export class RecorderState {
  private s: RecorderSnapshot;
  private listeners = new Set<() => void>();
  private stops: (() => void)[] = [];
  /** Transcript events seen; a stored read compares it before and after. */
  private transcriptEvents = 0;
  private reading: string | null = null;
  private lastSpeechFetch: string | undefined;
  /** The current meeting's "meeting-speakers" rows in arrival order; a list read keeps the later ones. */
  private speakerEvents: SpeakerView[] = [];

  constructor(private readonly deps: RecorderDeps) {
    this.s = fresh(deps.now());
  }

  get(): RecorderSnapshot {
    return this.s;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(change: Partial<RecorderSnapshot>): void {
    this.s = { ...this.s, ...change };
    for (const l of [...this.listeners]) l();
  }

  /** Listens to the meeting events (once per window). */
  start(): void {
    if (this.stops.length) return;
    this.stops.push(
      subscribe('meeting-phase', (p) => this.onPhase(p as MeetingPhase)),
      subscribe('meeting-transcript', (p) => this.onTranscript(p as TranscriptEvent)),
      subscribe('meeting-ended', (p) => this.onEnded(p as MeetingEnded)),
      subscribe('meeting-start-refused', (p) => this.set({ startError: p as MeetingStartRefused })),
      subscribe('meeting-speakers', (p) => this.onSpeaker(p as SpeakerView)),
      subscribe('included-downloads-changed', (p) => this.onDownloads(p as IncludedDownload[])),
    );
  }

  stop(): void {
    for (const s of this.stops.splice(0)) s();
  }

  onPhase(p: MeetingPhase): void {
    if (p.meetingId && p.meetingId !== this.s.meetingId) {
      this.s = { ...fresh(this.deps.now()), meetingId: p.meetingId };
      this.reading = null;
      this.speakerEvents = [];
      if (p.phase === 'recording' || p.phase === 'paused') void this.readLiveSpeakers(p.meetingId);
    }
    this.set({
      phase: p.phase,
      live: p.live,
      banner: p.banner,
      warning: p.warning,
      remainingMs: p.remainingMs,
      notesPercent: p.notesPercent,
      elapsed: { ms: p.elapsedMs, anchoredAt: this.deps.now() },
    });
    // A phase change during a stored read counts like a transcript change: read again.
    if (this.reading === this.s.meetingId) this.transcriptEvents++;
    else if (p.phase === 'ended' && this.s.ended && this.s.ended.meetingId === this.s.meetingId) void this.storedRead(this.s.ended.meetingId);
  }

  onTranscript(e: TranscriptEvent): void {
    this.transcriptEvents++;
    let entries = this.s.entries;
    if (e.kind === 'utterance') {
      const at = entries.findIndex((x) => x.kind === 'utterance' && x.u.id === e.row.id);
      entries = at >= 0 ? entries.map((x, i) => (i === at ? { kind: 'utterance', u: e.row } : x)) : [...entries, { kind: 'utterance', u: e.row }];
    } else entries = [...entries, { kind: 'gap', gap: e.gap }];
    this.set({ entries: keepLast(entries) });
  }

  onEnded(e: MeetingEnded): void {
    const stale = new Set(e.stalePartialIds);
    this.set({
      ended: e,
      live: false,
      entries: this.s.entries.filter((x) => x.kind !== 'utterance' || !stale.has(x.u.id)),
      elapsed: { ms: e.durationMs, anchoredAt: this.deps.now() },
    });
    if (e.salvageTranscript === null) void this.storedRead(e.meetingId);
  }

  onSpeaker(row: SpeakerView): void {
    this.speakerEvents.push(row);
    this.set({ liveSpeakers: withRow(this.s.liveSpeakers, row) });
  }

  onDownloads(rows: IncludedDownload[]): void {
    const fetch = rows.find((r) => r.role === 'meeting_speech')?.fetch.state;
    if (fetch !== this.lastSpeechFetch) {
      const changed = this.lastSpeechFetch !== undefined;
      this.lastSpeechFetch = fetch;
      if (changed && this.s.startError) this.set({ startError: null });
    }
  }

  async readLiveSpeakers(meetingId: string): Promise<void> {
    const seen = this.speakerEvents.length;
    try {
      const rows = (await this.deps.invoke('meeting_speakers', { meetingId })) as SpeakerView[];
      if (this.s.meetingId !== meetingId || !Array.isArray(rows)) return;
      // Rows the events brought while the read ran are newer than the reply.
      this.set({ liveSpeakers: this.speakerEvents.slice(seen).reduce(withRow, rows) });
    } catch (e) {
      this.deps.warn(`Could not read the meeting speakers: ${errorText(e)}`);
    }
  }

  /** Reads the stored meeting; transcript events during a read cause up to two more reads. */
  async storedRead(meetingId: string): Promise<void> {
    this.reading = meetingId;
    let extra = 0;
    let retried = false;
    try {
      for (;;) {
        const before = this.transcriptEvents;
        let detail: MeetingDetail;
        try {
          detail = (await this.deps.invoke('meeting_detail', { meetingId })) as MeetingDetail;
        } catch {
          if (this.s.meetingId !== meetingId) return;
          this.deps.warn('Could not refresh the stored meeting transcript.');
          if (retried) return;
          retried = true;
          await this.deps.wait(STORED_RETRY_MS);
          continue;
        }
        if (this.s.meetingId !== meetingId) return;
        if (this.transcriptEvents !== before && extra < MAX_EXTRA_READS) {
          extra++;
          continue;
        }
        this.applyStored(detail);
        return;
      }
    } finally {
      if (this.reading === meetingId) this.reading = null;
    }
  }

  private applyStored(d: MeetingDetail): void {
    let entries = entriesOf(d.utterances, d.gaps);
    if (this.s.ended && !this.s.ended.storeSettled) {
      const have = new Set(d.utterances.map((u) => u.id));
      const extra = this.s.entries.filter((x): x is { kind: 'utterance'; u: UtteranceView } => x.kind === 'utterance' && !have.has(x.u.id));
      entries = orderEntries([...entries, ...extra]);
    }
    this.set({ entries: keepLast(entries), storedSpeakers: d.speakers, storedRow: d.row });
  }

  /** Re-reads after a speaker edit: the stored transcript once ended, else the live list. */
  refreshAfterEdit(): void {
    const id = this.s.meetingId;
    if (!id) return;
    if (this.s.ended?.meetingId === id) void this.storedRead(id);
    else void this.readLiveSpeakers(id);
  }

  /** start, stop, pause and resume: a refusal becomes the start error. */
  async control(cmd: 'start_meeting' | 'stop_meeting' | 'pause_meeting' | 'resume_meeting'): Promise<void> {
    this.set({ startError: null });
    try {
      await this.deps.invoke(cmd);
    } catch (e) {
      const value = e as { sentence?: unknown; exit?: unknown };
      const refused =
        value && typeof value === 'object' && typeof value.sentence === 'string' && (value.exit === 'models' || value.exit === 'dismiss')
          ? { sentence: value.sentence, exit: value.exit as StartError['exit'] }
          : { sentence: errorText(e), exit: 'dismiss' as const };
      this.set({ startError: refused });
    }
  }

  dismissStartError(): void {
    this.set({ startError: null });
  }

  /** Leaving the page, or a calendar prompt arriving, while the meeting is saved puts the recorder back to idle. */
  dismissEnded(): void {
    if (this.s.phase === 'ended' && !this.s.endedDismissed) this.set({ endedDismissed: true });
  }
}

export const recorderState = new RecorderState({
  invoke: (cmd, args) => invoke(cmd, args),
  now: () => Date.now(),
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
  warn: (text) => console.warn(text),
});
