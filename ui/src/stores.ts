// Shared client-side stores: fed once for all subscribers of a window. A newer read
// supersedes an older one by sequence number; a value pushed by an event or returned by
// a command supersedes any read in flight.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke, subscribe } from './bridge';
import type { AttentionItem, IncludedDownload, MeetingPhase, SettingsSnapshot, UpdaterStatus } from './types';

export interface StoreOptions<T> {
  read?: () => Promise<T>;
  /** Events whose payload replaces the value. */
  replaceOn?: string[];
  /** Events that trigger a re-read. */
  rereadOn?: string[];
  /** Re-read on window focus and when the document becomes visible. */
  rereadOnFocus?: boolean;
  /** A failed read clears the value instead of keeping the last good one. */
  clearOnError?: boolean;
  initial?: T;
}

export class Store<T> {
  private value: T | undefined;
  private error: string | undefined;
  private seq = 0;
  private listeners = new Set<() => void>();
  private stops: (() => void)[] = [];

  constructor(private readonly opts: StoreOptions<T>) {
    this.value = opts.initial;
  }

  get(): T | undefined {
    return this.value;
  }

  /** The text of the last failed read, cleared by the next good value. */
  lastError(): string | undefined {
    return this.error;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    if (this.listeners.size === 1) this.start();
    return () => {
      this.listeners.delete(fn);
      if (this.listeners.size === 0) this.stop();
    };
  }

  /** Replaces the value (an event's payload or a command's reply). */
  push(value: T): void {
    this.seq++;
    this.value = value;
    this.error = undefined;
    this.notify();
  }

  refresh(): void {
    const read = this.opts.read;
    if (!read) return;
    const mine = ++this.seq;
    read().then(
      (v) => {
        if (mine !== this.seq) return;
        this.value = v;
        this.error = undefined;
        this.notify();
      },
      (e) => {
        if (mine !== this.seq) return;
        this.error = errorText(e);
        if (this.opts.clearOnError) this.value = undefined;
        this.notify();
      },
    );
  }

  private start(): void {
    for (const name of this.opts.replaceOn ?? []) this.stops.push(subscribe(name, (p) => this.push(p as T)));
    for (const name of this.opts.rereadOn ?? []) this.stops.push(subscribe(name, () => this.refresh()));
    if (this.opts.rereadOnFocus) {
      const onFocus = () => this.refresh();
      const onVisible = () => {
        if (document.visibilityState === 'visible') this.refresh();
      };
      window.addEventListener('focus', onFocus);
      document.addEventListener('visibilitychange', onVisible);
      this.stops.push(() => {
        window.removeEventListener('focus', onFocus);
        document.removeEventListener('visibilitychange', onVisible);
      });
    }
    this.refresh();
  }

  private stop(): void {
    for (const s of this.stops.splice(0)) s();
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

/** Subscribes the component to a store; returns its value and last read error. */
export function useStore<T>(store: Store<T>): { value: T | undefined; error: string | undefined } {
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((t) => t + 1)), [store]);
  return { value: store.get(), error: store.lastError() };
}

export const settingsStore = new Store<SettingsSnapshot>({
  read: () => invoke<SettingsSnapshot>('get_settings'),
  rereadOn: ['settings-changed'],
});

export const attentionStore = new Store<AttentionItem[]>({
  read: () => invoke<AttentionItem[]>('get_attention_items'),
  replaceOn: ['attention-changed'],
  rereadOnFocus: true,
});

export const updaterStore = new Store<UpdaterStatus>({
  read: () => invoke<UpdaterStatus>('get_updater_check_status'),
  replaceOn: ['updater-status-changed'],
  rereadOn: ['meeting-phase', 'meeting-ended'],
  rereadOnFocus: true,
  clearOnError: true,
});

export const includedDownloadsStore = new Store<IncludedDownload[]>({
  read: () => invoke<IncludedDownload[]>('included_downloads_status'),
  replaceOn: ['included-downloads-changed'],
});

/** The last "meeting-phase" of the meeting being recorded (the recorder page refines it). */
export const meetingPhaseStore = new Store<MeetingPhase>({ replaceOn: ['meeting-phase'] });

/** `get_release_notes`: read at the start of AppShell and after notes were marked seen. */
export const releaseNotesStore = new Store<unknown>({
  read: () => invoke<unknown>('get_release_notes'),
});
