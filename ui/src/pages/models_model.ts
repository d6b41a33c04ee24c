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

/**
 * The size beside the dictation row, the one its menu gives too: the model's files on this
 * device when they are here, else what the dictation entry will download for it.
 */
export function shownModelBytes(entry: IncludedDownload | undefined, model: AsrModel | undefined): number | undefined {
  if (model?.sizeBytes != null) return model.sizeBytes;
  if (entry?.bytes != null && model && entry.modelId === model.id) return entry.bytes;
  return undefined;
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

// Why a download failed, in Dravo's words: the runner's errors name hosts, ports, files
// and digests, which the log keeps; a tip says only what happened and what it means here.
const CAUSES: [RegExp, string | ((m: RegExpMatchArray) => string)][] = [
  [/no space left|disk full|quota exceeded/i, "there isn't enough free space on this computer"],
  [
    /(?:HTTP status|answered|status code) (\d{3})\b/i,
    (m) => {
      const code = Number(m[1]);
      if ([401, 403, 404, 410].includes(code)) return "the download server doesn't offer this model's files any more";
      if (code === 429 || code >= 500) return 'the download server is busy or having trouble';
      return 'the download server refused the download';
    },
  ],
  [
    /failed to connect|could(?: not|n't) (?:resolve (?:host|proxy)|connect)|connection (?:refused|reset|timed out)|network is unreachable|timed? ?out|timeout|ssl|tls|certificate|recv failure|send failure|empty reply|proxy/i,
    "this computer couldn't reach the download server",
  ],
  [/does not match|sha-?256|git object id|not the pinned|not a gguf model file/i, 'a downloaded file was damaged, so Dravo deleted it'],
  [
    /could not (?:write|create|install|open|lock|restart|remove|read)|permission denied|read-only|no home folder/i,
    "Dravo couldn't save the model's files on this computer",
  ],
  [
    /the download ended after|partial (?:download|file)|more than the file's|answered range|the download was cancelled/i,
    'the download was cut off before it finished',
  ],
  [/the hub (?:reported|answered|sent)|refusing the unsafe|not an http/i, "the download server's answer wasn't one Dravo can use"],
  [/not enabled|not a known model|is misconfigured|not a hugging face source/i, "this version of Dravo can't download this model"],
];

/** The cause of a failed download as the interface says it; a sentence of Dravo's own stays as it is. */
export function downloadCause(error: string): string {
  for (const [pattern, cause] of CAUSES) {
    const m = error.match(pattern);
    if (m) return typeof cause === 'string' ? cause : cause(m);
  }
  // Dravo's own sentences (capitalised, ending in a stop, naming no file or host) are already for the user.
  if (/^[A-Z][^:/`]*[.!?]$/.test(error.trim())) return error.trim();
  return "the download didn't finish";
}
