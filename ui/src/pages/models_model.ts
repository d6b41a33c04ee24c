// The Models page's derived values: download states of included entries, their lines,
// and the idle-unload choice.
import { modelSize } from '../format';
import type { IncludedDownload, IncludedRole } from '../types';

export interface AsrModel {
  id: string;
  displayName: string;
  language: string;
  sizeBytes: number | null;
  recommended: boolean;
  wanted: boolean;
  /** Its files are on this device. */
  installed?: boolean;
  /** Its dictation engine is loading or loaded (none: not in memory). */
  engineState?: 'loading' | 'ready' | null;
}

export interface CleanupSize {
  size: 'small' | 'large';
  modelId: string;
  downloadBytes: number;
  installed: boolean;
  included: boolean;
  recommended: boolean;
}

export interface CleanupInfo {
  modelId: string | null;
  runtimeInstalled: boolean;
  installed: boolean;
  backend?: { isGpu: boolean; id: string } | null;
}

export type DownloadState =
  { kind: 'waiting' } | { kind: 'fetching'; percent: number | null } | { kind: 'failed'; error: string } | { kind: 'needsSpace'; bytes: number };

export function languages(model: Pick<AsrModel, 'language'>): string[] {
  return model.language
    .split(';')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

export function entryState(e: IncludedDownload | undefined): DownloadState | undefined {
  if (!e) return undefined;
  const f = e.fetch;
  switch (f.state) {
    case 'waiting':
      return { kind: 'waiting' };
    case 'fetching':
      return { kind: 'fetching', percent: f.percent };
    case 'failed':
      return { kind: 'failed', error: f.error };
    case 'needsSpace':
      return { kind: 'needsSpace', bytes: f.neededBytes };
    default:
      return undefined;
  }
}

/** The dictation model as it is on this device, when nothing is downloading for it. */
export function engineLine(model: AsrModel | undefined): string | undefined {
  if (model?.engineState === 'ready') return 'Ready';
  if (model?.engineState === 'loading') return 'Loading…';
  return model?.installed ? 'On this device' : undefined;
}

/** A dictation model already on this device other than `plannedId`, to offer when the planned one cannot come. */
export function otherModelOnDisk(list: AsrModel[], plannedId: string | null | undefined): AsrModel | undefined {
  return list.find((m) => m.installed && m.id !== plannedId);
}

/** The size beside the dictation row: the dictation entry's, only when it is for the shown model. */
export function shownModelBytes(entry: IncludedDownload | undefined, model: AsrModel | undefined): number | undefined {
  if (entry?.bytes != null && model && entry.modelId === model.id) return entry.bytes;
  return model?.sizeBytes ?? undefined;
}

/** The state of a role's entry, none when the entry is for another model. */
export function roleState(list: IncludedDownload[], role: IncludedRole, modelId?: string | null): DownloadState | undefined {
  const e = list.find((x) => x.role === role);
  if (!e || (modelId !== undefined && e.modelId !== modelId)) return undefined;
  return entryState(e);
}

export function stateLine(s: DownloadState): string {
  switch (s.kind) {
    case 'waiting':
      return 'Waiting to download.';
    case 'fetching':
      return s.percent == null ? 'Downloading…' : `Downloading ${Math.round(s.percent)}%`;
    case 'failed':
      return "Couldn't download. Dravo will try again.";
    case 'needsSpace':
      return `Needs ${modelSize(s.bytes)} more free space.`;
  }
}

/** The dictation hint while a new model replaces the one in force. */
export function replacingLine(s: DownloadState, shownName: string | undefined, inForceName: string | undefined): string {
  const pct = s.kind === 'fetching' && s.percent != null ? ` · ${Math.round(s.percent)}%` : '';
  if (!inForceName || inForceName === shownName) return `Getting the new version${pct}. This one stays in use until it lands.`;
  return `Getting ${shownName}${pct}. ${inForceName} stays in use until it lands.`;
}

/** Re-reads follow this key: every entry's model and fetch state. */
export function changeKey(list: IncludedDownload[] | undefined): string {
  return (list ?? []).map((e) => `${e.modelId}:${e.fetch.state}`).join(',');
}

export const IDLE_OPTIONS: { minutes: number; label: string }[] = [
  { minutes: 5, label: 'After 5 minutes' },
  { minutes: 10, label: 'After 10 minutes' },
  { minutes: 30, label: 'After 30 minutes' },
  { minutes: 60, label: 'After 1 hour' },
  { minutes: 0, label: 'Never' },
];

/** The option shown for a stored value: exact, else the nearest positive one (earlier wins a tie). */
export function idleOption(stored: number): number {
  if (IDLE_OPTIONS.some((o) => o.minutes === stored)) return stored;
  let best = IDLE_OPTIONS[0].minutes;
  for (const o of IDLE_OPTIONS) {
    if (o.minutes > 0 && Math.abs(o.minutes - stored) < Math.abs(best - stored)) best = o.minutes;
  }
  return best;
}

export const SIZE_LABELS: Record<CleanupSize['size'], { label: string; line: string }> = {
  small: { label: 'Small', line: 'Removes filler words and fixes misheard words.' },
  large: { label: 'Large', line: 'Also rephrases lightly.' },
};
