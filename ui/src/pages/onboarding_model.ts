// Onboarding's steps, their names, and the pieces of the permission snapshot it reads.
import { modelSize } from '../format';
import { granted, item, type PermissionSnapshot } from '../permissions';
import type { IncludedDownload, IncludedFetch, IncludedRole, SetupStep } from '../types';

export type Step = Exclude<SetupStep, 'welcome'>;

export const STEPS: { step: Step; stage: string; heading: string }[] = [
  { step: 'dictation_and_meetings', stage: 'Dictation & meetings', heading: 'Turn on what you want.' },
  { step: 'models', stage: 'Your models', heading: 'Dravo runs on this computer.' },
  { step: 'keys', stage: 'Keys & microphone', heading: 'Make yourself heard.' },
  { step: 'try_it', stage: 'Try dictation', heading: 'Try your first dictation.' },
  { step: 'how_to_use', stage: 'How to use Dravo', heading: 'Here’s how to use Dravo.' },
];

export function stepList(modelsSkipped: boolean | null): Step[] {
  return STEPS.map((s) => s.step).filter((s) => !(modelsSkipped && s === 'models'));
}

/** The step to start at: the record's, else the first. */
export function startStep(step: string | undefined, list: Step[]): Step {
  return list.includes(step as Step) ? (step as Step) : 'dictation_and_meetings';
}

export const stageOf = (s: Step) => STEPS.find((x) => x.step === s)!.stage;
export const headingOf = (s: Step) => STEPS.find((x) => x.step === s)!.heading;

export { granted, item, type PermissionItem, type PermissionSnapshot } from '../permissions';

/** The permission signals sent at finish. */
export function permissionSignals(s: PermissionSnapshot | undefined, askedAccessibility: boolean): { kind: 'permission'; permission: string; state: string }[] {
  const out: { kind: 'permission'; permission: string; state: string }[] = [];
  const mic = item(s, 'microphone');
  if (mic)
    out.push({
      kind: 'permission',
      permission: 'microphone',
      state: granted(mic) ? 'granted' : mic.state === 'denied' || mic.state === 'restricted' ? mic.state : 'not_asked',
    });
  const ax = item(s, 'accessibility');
  if (ax) out.push({ kind: 'permission', permission: 'accessibility', state: granted(ax) ? 'granted' : askedAccessibility ? 'denied' : 'not_asked' });
  const ma = item(s, 'meetingAudio');
  if (ma) out.push({ kind: 'permission', permission: 'meeting_audio', state: granted(ma) ? 'working' : ma.state === 'denied' ? 'silent' : 'untested' });
  return out;
}

// The downloads pill of the header and the tiers of the models step, from the
// included downloads list (entries that mirror another role are left out).

export const PILL_NAMES: Record<IncludedRole, string> = {
  dictation: 'Dictation model',
  meeting_speech: 'Meeting speech model',
  cleanup: 'Cleanup model',
  meeting_notes: 'Meeting notes model',
};

/** One name per model wherever onboarding speaks of it: its label, else its role's. */
export const modelName = (e: Pick<IncludedDownload, 'role' | 'label'>): string => e.label ?? PILL_NAMES[e.role];

export const ROW_NAMES: Record<IncludedRole, string> = {
  dictation: 'Dictation',
  meeting_speech: 'Meeting speech',
  cleanup: 'Cleanup',
  meeting_notes: 'Meeting notes',
};

const STATE_WORDS: Record<IncludedFetch['state'], string> = {
  waiting: 'Waiting',
  fetching: 'Downloading',
  ready: 'Ready',
  failed: 'Not downloaded',
  needsSpace: 'Needs space',
  unavailable: 'Not offered',
};

/** A message the pill shows once per onboarding, for 4 s. */
export type PillMessage = 'background' | 'ready';

const own = (list: IncludedDownload[]) => list.filter((e) => !e.mirrors);
const pending = (e: IncludedDownload) => e.fetch.state !== 'ready' && e.fetch.state !== 'unavailable';
const knownPercent = (e: IncludedDownload) => (e.fetch.state === 'fetching' && e.fetch.percent != null ? e.fetch.percent : undefined);

/**
 * The pill: a ring filled to the first pending download's share; a download that has
 * stopped (failed, or waiting for space) shows a warning mark instead, since nothing
 * is filling.
 */
export type PillView =
  { kind: 'progress'; ring: number; stopped: boolean; text: string; figure?: string; label: string } | { kind: 'ready'; text: string } | undefined;

export function pillView(list: IncludedDownload[], message: PillMessage | undefined): PillView {
  const first = own(list).find(pending);
  if (!first) return message === 'ready' ? { kind: 'ready', text: 'Your models are ready' } : undefined;
  const name = modelName(first);
  const p = knownPercent(first);
  const figure =
    p !== undefined ? `${Math.round(p)}%` : first.fetch.state === 'failed' ? 'Not downloaded' : first.fetch.state === 'needsSpace' ? 'Needs space' : undefined;
  return {
    kind: 'progress',
    ring: p ?? 6,
    stopped: first.fetch.state === 'failed' || first.fetch.state === 'needsSpace',
    text: message === 'background' ? "We'll finish these in the background" : name,
    figure,
    label: `Downloads, ${name}${figure ? ` ${figure}` : ''}`,
  };
}

/** What the status region says when the list changes from `before` to `after`. */
export function pillAnnouncement(before: IncludedDownload[], after: IncludedDownload[], message: PillMessage | undefined): string {
  if (message === 'ready' && !own(after).some(pending)) return 'Your models are ready';
  const was = new Map(own(before).map((e) => [e.role, e.fetch.state]));
  const out: string[] = [];
  for (const e of own(after)) {
    const old = was.get(e.role);
    if (old === undefined || old === e.fetch.state) continue;
    if (e.fetch.state === 'ready') out.push(`${modelName(e)} ready.`);
    else if (e.fetch.state === 'failed') out.push(`${modelName(e)} not downloaded.`);
  }
  return out.join(' ');
}

export interface PopoverRow {
  number: number;
  name: string;
  /** A bar for a download with a known percent, else its state word. */
  percent?: number;
  word?: string;
  figure?: string;
  highlighted: boolean;
}

export function popoverRows(list: IncludedDownload[]): PopoverRow[] {
  const rows = own(list);
  const firstPending = rows.findIndex(pending);
  return rows.map((e, i) => {
    const p = knownPercent(e);
    return {
      number: i + 1,
      name: ROW_NAMES[e.role],
      percent: p,
      word: p === undefined ? STATE_WORDS[e.fetch.state] : undefined,
      figure: p !== undefined ? `${Math.round(p)}%` : e.bytes != null ? modelSize(e.bytes) : undefined,
      highlighted: i === firstPending,
    };
  });
}

export const TIERS = [
  { id: 'dictation', title: 'Dictation', roles: ['dictation', 'meeting_speech'], line: 'Turns your voice into text, for dictation and meetings.' },
  { id: 'cleanup', title: 'Cleanup', roles: ['cleanup'], line: 'Removes the umms and fixes misheard words.' },
  { id: 'notes', title: 'Meeting notes', roles: ['meeting_notes'], line: 'Writes meeting summaries and action items.' },
] as const;

export type TierId = (typeof TIERS)[number]['id'];

export type TierState =
  | { kind: 'notOffered'; reason: string }
  | { kind: 'failed'; error: string }
  | { kind: 'needsSpace'; neededBytes: number; freeBytes: number }
  | { kind: 'ready' }
  | { kind: 'waiting' }
  | { kind: 'fetching'; percent: number | null; remainingS?: number | null };

export function tierState(entries: IncludedDownload[]): TierState {
  const offered = entries.filter((e) => e.fetch.state !== 'unavailable');
  if (offered.length === 0) {
    const f = entries[0]?.fetch;
    return { kind: 'notOffered', reason: f?.state === 'unavailable' ? f.reason : 'not_in_this_build' };
  }
  for (const e of offered) if (e.fetch.state === 'failed') return { kind: 'failed', error: e.fetch.error };
  for (const e of offered) if (e.fetch.state === 'needsSpace') return { kind: 'needsSpace', neededBytes: e.fetch.neededBytes, freeBytes: e.fetch.freeBytes };
  if (offered.every((e) => e.fetch.state === 'ready')) return { kind: 'ready' };
  if (!offered.some((e) => e.fetch.state === 'fetching')) return { kind: 'waiting' };
  const notReady = offered.filter((e) => e.fetch.state !== 'ready');
  if (notReady.length === 1 && notReady[0].fetch.state === 'fetching') {
    return { kind: 'fetching', percent: notReady[0].fetch.percent, remainingS: notReady[0].fetch.remainingS };
  }
  // Several left: a percent weighted by bytes (ready counts 100, fetching its percent, others 0).
  const total = offered.reduce((s, e) => s + (e.bytes ?? 0), 0);
  if (total === 0) return { kind: 'fetching', percent: null };
  const done = offered.reduce((s, e) => s + (e.bytes ?? 0) * (e.fetch.state === 'ready' ? 100 : e.fetch.state === 'fetching' ? (e.fetch.percent ?? 0) : 0), 0);
  return { kind: 'fetching', percent: done / total };
}

/** The time left of a download: "under a minute", else "about {n} min". */
export function timeLeft(seconds: number): string {
  return seconds < 60 ? 'under a minute' : `about ${Math.round(seconds / 60)} min`;
}

/** The figure beside "Downloading": "{p}%" or "{p}% · {time}". */
export function fetchingFigure(s: Extract<TierState, { kind: 'fetching' }>): string | undefined {
  if (s.percent == null) return undefined;
  const p = `${Math.round(s.percent)}%`;
  return s.remainingS != null ? `${p} · ${timeLeft(s.remainingS)}` : p;
}

/** The bytes a tier's (or the step's) entries still have to download: a model already here counts nothing. */
export const bytesToDownload = (entries: IncludedDownload[]): number =>
  entries.filter((e) => e.fetch.state !== 'unavailable' && e.fetch.state !== 'ready').reduce((s, e) => s + (e.bytes ?? 0), 0);

/**
 * The models step's corner: what is still to download (none once all are here), and where the
 * models are stored or how much is free.
 */
export function cornerSummary(list: IncludedDownload[]): { total: string | null; place: string; warn: boolean } {
  const rows = own(list);
  const left = bytesToDownload(rows);
  const total = left > 0 ? `${modelSize(left)} to download` : null;
  const space = rows.find((e) => e.fetch.state === 'needsSpace');
  if (space && space.fetch.state === 'needsSpace') return { total, place: `${modelSize(space.fetch.freeBytes)} free on this computer`, warn: true };
  return { total, place: 'stored on this computer', warn: false };
}

/**
 * The step's foot line about the downloads still to come: only a download that is waiting or
 * under way is "downloading"; one that failed is retried, and the line says so.
 */
export function downloadsLine(states: TierState[]): string | undefined {
  if (states.some((s) => s.kind === 'needsSpace')) return "Dravo starts it when there's room.";
  if (states.some((s) => s.kind === 'waiting' || s.kind === 'fetching')) return 'Carry on while they download.';
  if (states.some((s) => s.kind === 'failed')) return "Carry on: Dravo tries again in a minute, and when you're back online.";
  return undefined;
}
