// The device stores' listing, the order list's labels and numbering, and the level
// meter's mapping and captions.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from './bridge';
import type { MeetingLevels } from './types';

export interface DeviceRow {
  key: string;
  name: string;
  transport: 'built_in' | 'usb' | 'bluetooth' | 'iphone' | 'virtual' | 'other';
  connected: boolean;
  inUse: boolean;
  isNew: boolean;
  rank: number | null;
}

export interface DeviceListing {
  rows: DeviceRow[];
  systemDefaultNow: string | null;
  keptByMeeting: string | null;
}

export type DeviceKind = 'input' | 'output';

export const KIND_TEXTS = {
  input: {
    control: 'Microphone',
    title: 'Microphone order',
    none: 'No microphone',
    defaultFirst: 'Drag a microphone above System default to prefer it.',
    tip: {
      title: 'Microphone order',
      text: 'Dravo records with the **highest connected** microphone.',
      examples: ['Headset in its case → the USB microphone records', 'Below System default → only if you click it'],
    },
    prefix: 'Could not change the microphone',
    loadFailure: 'Could not load microphones',
  },
  output: {
    control: 'System audio',
    title: 'System audio order',
    none: 'No audio device',
    defaultFirst: 'Drag a device above System default to prefer it.',
    tip: {
      title: 'System audio order',
      text: 'Meetings record what the **highest connected** device plays.',
      examples: ['Headphones unplugged → the speakers record', 'Below System default → only if you click it'],
    },
    prefix: 'Could not change system audio',
    loadFailure: 'Could not load audio devices',
  },
} as const;

export const TRANSPORTS: Record<string, string> = { built_in: 'Built-in', usb: 'USB', bluetooth: 'Bluetooth', iphone: 'iPhone', virtual: 'Virtual' };

export const SYSTEM_DEFAULT = 'system_default';

export function cutName(name: string): string {
  return name.length > 50 ? `${name.slice(0, 49).trimEnd()}…` : name;
}

export function rowName(r: DeviceRow, systemDefaultNow: string | null): string {
  if (r.key !== SYSTEM_DEFAULT) return r.name;
  return systemDefaultNow ? `System default · ${systemDefaultNow}` : 'System default';
}

export function triggerLabel(kind: DeviceKind, l: DeviceListing | undefined): string {
  const row = l?.rows.find((r) => r.inUse);
  return row ? cutName(rowName(row, l!.systemDefaultNow)) : KIND_TEXTS[kind].none;
}

export function rowState(r: DeviceRow, kept: string | null): { text: string; chip?: 'recording' | 'ok' | 'info' } {
  if (kept === r.key) return { text: 'Recording', chip: 'recording' };
  if (r.inUse) return { text: 'In use', chip: 'ok' };
  if (r.connected && r.isNew) return { text: 'New', chip: 'info' };
  if (r.connected) return { text: 'Use now' };
  return { text: 'Not connected' };
}

/** Row numbers: the listing's ranks while the order is the saved one, else 1, 2, … down to System default. */
export function numbers(shown: DeviceRow[], saved: DeviceRow[]): (number | null)[] {
  const same = shown.length === saved.length && shown.every((r, i) => r.key === saved[i].key);
  if (same) return shown.map((r) => r.rank);
  const at = shown.findIndex((r) => r.key === SYSTEM_DEFAULT);
  return shown.map((_, i) => (at < 0 || i <= at ? i + 1 : null));
}

export function move<T>(list: T[], from: number, to: number): T[] {
  const out = [...list];
  const [x] = out.splice(from, 1);
  out.splice(to, 0, x);
  return out;
}

export const canUseNow = (r: DeviceRow) => r.connected && !r.inUse;
export const canForget = (r: DeviceRow) => !r.connected && r.key !== SYSTEM_DEFAULT;

/** A device listing read now and every 3 s while shown and visible, and on focus. */
export function useDeviceListing(kind: DeviceKind) {
  const [state, setState] = useState<{ value?: DeviceListing; error?: string }>({});
  const cmd = kind === 'input' ? 'list_input_devices' : 'list_output_devices';
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke<DeviceListing>(cmd).then(
        (value) => live && setState({ value }),
        (e) => live && setState((s) => ({ value: s.value, error: errorText(e) })),
      );
    void read();
    const timer = setInterval(() => document.visibilityState !== 'hidden' && void read(), 3000);
    const onVisible = () => document.visibilityState === 'visible' && void read();
    window.addEventListener('focus', read);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('focus', read);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
  return { ...state, replace: (value: DeviceListing) => setState({ value }) };
}

/** Position of a level on the bar: −70..0 dBFS to 0..100 %. */
export function meterPosition(dbfs: number): number {
  const c = Math.min(0, Math.max(-70, dbfs));
  return ((c + 70) / 70) * 100;
}

/** The peak mark after one reading: the fill, or the last mark fallen by a 5 s share of the bar. */
export function peakHold(previous: number, fill: number, periodMs: number): number {
  return Math.max(fill, previous - 100 / (5000 / periodMs));
}

export type MeetingTrack = 'microphone' | 'loopback';

/**
 * The verdict of a meeting track's meter, one rule for the devices test and the recorder:
 * once speech was heard, a quiet or silent microphone still counts as good (the speaker
 * paused); system audio that goes silent reads as silent, since nothing is playing.
 */
export interface TrackVerdict {
  state: string;
  text: string;
  fill: number;
  warn: boolean;
}

export function trackVerdict(track: MeetingTrack, r: Pick<MeetingLevels, 'active' | 'state' | 'heard' | 'peakDbfs' | 'rmsDbfs'> | undefined): TrackVerdict {
  if (!r) return { state: 'starting', text: 'Listening…', fill: 0, warn: false };
  if (!r.active) return { state: 'idle', text: 'Not listening', fill: 0, warn: false };
  const lifted = r.heard && (r.state === 'quiet' || (r.state === 'silent' && track === 'microphone'));
  const state = lifted ? 'good' : r.state;
  const fill = state === 'silent' ? 0 : meterPosition(track === 'loopback' ? r.rmsDbfs : r.peakDbfs);
  const text =
    state === 'silent'
      ? track === 'loopback'
        ? 'Nothing is playing'
        : 'No sound is reaching Dravo'
      : state === 'quiet'
        ? 'Too quiet'
        : state === 'loud'
          ? 'Loud'
          : 'Sounds good';
  return { state, text, fill, warn: state !== 'good' };
}

/**
 * How long a sounding track must read silent before its meter and caption say so. Sound
 * with short gaps (the test's chime, speech, music) reads silent for a tick or two between
 * notes; without the hold the caption flickered to "Nothing is playing" beside a bar still
 * falling from the last note.
 */
export const SILENCE_HOLD_MS = 600;

export interface HeldVerdict {
  verdict: TrackVerdict;
  /** When the current run of silent readings began, while it is held back. */
  silentSinceMs: number | null;
}

const SOUNDING = new Set(['good', 'quiet', 'loud']);

/** The verdict shown after a new one: a sounding one is kept through a silence shorter than the hold. */
export function holdVerdict(previous: HeldVerdict | undefined, next: TrackVerdict, nowMs: number): HeldVerdict {
  if (next.state !== 'silent' || !previous || !SOUNDING.has(previous.verdict.state)) return { verdict: next, silentSinceMs: null };
  const since = previous.silentSinceMs ?? nowMs;
  return nowMs - since < SILENCE_HOLD_MS ? { verdict: previous.verdict, silentSinceMs: since } : { verdict: next, silentSinceMs: null };
}

/**
 * Each track's held verdict, folded in as every reading arrives: readings that land in one
 * render are each seen (a sounding reading followed at once by a silent one keeps the sound),
 * whichever moment the page draws them at.
 */
export class TrackVerdicts {
  private held: Partial<Record<MeetingTrack, HeldVerdict>> = {};

  /** The verdict after this reading, at `nowMs` on the page's clock. */
  take(track: MeetingTrack, reading: Parameters<typeof trackVerdict>[1], nowMs: number): TrackVerdict {
    const next = holdVerdict(this.held[track], trackVerdict(track, reading), nowMs);
    this.held[track] = next;
    return next.verdict;
  }

  clear(): void {
    this.held = {};
  }
}
