// What the history page reads from the diagnostics snapshot, and the texts it derives.
import { countedNoun } from '../format';
import type { Tone } from '../widgets';

export type Outcome = 'pasted' | 'clipboard_fallback' | 'no_speech' | 'cleanup_only' | 'failed';
export type StageName = 'hotkey' | 'capture' | 'asr' | 'normalize' | 'cleanup' | 'inject';

export interface HistoryTrace {
  traceId: string;
  insertedAtUnixMs: number;
  outcome: Outcome;
  failedStage: string | null;
  timingsMs: Partial<Record<StageName, number | null>>;
  costUsd: number | null;
  hasText: boolean;
  rmsDbfs: number | null;
  peakDbfs: number | null;
  lowLevelHint: string | null;
  inputDevice: string | null;
  partialLoss: boolean;
  deviceReboundByName: boolean;
  deviceFellBack: boolean;
  failureError?: string | null;
  wordsDictated: number;
}

export interface DiagnosticsSnapshot {
  historyTraces: HistoryTrace[];
  sessionCostUsdSinceLaunch: number;
  machineGpu?: string | null;
  machineCpu?: string | null;
  orphanedStageThreads?: number;
}

export interface EntryTexts {
  rawText: string | null;
  cleanedText: string | null;
}

export const STAGES: StageName[] = ['hotkey', 'capture', 'asr', 'normalize', 'cleanup', 'inject'];

export const OUTCOMES: Record<Outcome, { label: string; tone: Tone; reason: string; action: 'copy' | 'check_mic' }> = {
  pasted: { label: 'Pasted', tone: 'ok', reason: '', action: 'copy' },
  clipboard_fallback: { label: 'Paste failed', tone: 'warn', reason: 'Text saved in history', action: 'copy' },
  no_speech: { label: 'No speech detected', tone: 'warn', reason: 'Check your input level.', action: 'check_mic' },
  cleanup_only: { label: 'Cleanup only', tone: 'ok', reason: 'Text saved in history', action: 'copy' },
  failed: { label: 'Failed', tone: 'warn', reason: '', action: 'copy' },
};

const FAILED_STAGES: Record<string, string> = {
  hotkey: 'Dravo could not start listening.',
  capture: 'Recording stopped unexpectedly.',
  asr: 'Transcription stopped unexpectedly.',
  normalize: 'Formatting the text stopped unexpectedly.',
  cleanup: 'Cleanup stopped unexpectedly.',
  inject: 'The text could not be delivered.',
};

/** How the capture names a missing microphone; such a recording never started, so it did not stop. */
const NO_MICROPHONE = /^no input device:/;

export function failedStageText(stage: string | null, error?: string | null): string {
  if (stage === 'capture' && error && NO_MICROPHONE.test(error)) return 'No microphone found.';
  return (stage && FAILED_STAGES[stage]) || 'Something went wrong and no text was delivered.';
}

export function outcomeInfo(o: string) {
  return OUTCOMES[o as Outcome] ?? OUTCOMES.failed;
}

export function reasonLine(t: Pick<HistoryTrace, 'outcome' | 'failedStage' | 'failureError'>): string {
  return t.outcome === 'failed' ? failedStageText(t.failedStage, t.failureError) : outcomeInfo(t.outcome).reason;
}

export const AGED_OUT = 'Text no longer available (aged past the retention window).';

/** A text cut to `max` characters (trailing spaces trimmed) plus "…" when longer. */
export function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max).trimEnd()}…` : text;
}

/**
 * The row's preview: the first line of the cleaned (else raw) text, else the reason line.
 * A failed dictation that comes back without text never had any: it keeps its stage text
 * rather than claiming the text aged out.
 */
export function preview(t: HistoryTrace, texts: EntryTexts | undefined): string {
  if (!texts) return reasonLine(t);
  const body = copyable(texts);
  if (!body) return t.outcome === 'failed' ? reasonLine(t) : AGED_OUT;
  return cut(body.split('\n')[0].trim(), 140);
}

/** The text the row copies: the cleaned text, else the raw text; blank text counts as none. */
export function copyable(texts: EntryTexts): string | null {
  const body = texts.cleanedText?.trim() ? texts.cleanedText : texts.rawText?.trim() ? texts.rawText : null;
  return body ?? null;
}

/** Whether the row offers Copy: the entry says it kept text, and loaded texts bear it out. */
export function offersCopy(t: Pick<HistoryTrace, 'hasText'>, texts: EntryTexts | undefined): boolean {
  return t.hasText && (texts === undefined || copyable(texts) !== null);
}

/** The text blocks of an expanded entry. */
export function textBlocks(texts: EntryTexts): { title: string; text: string }[] {
  const raw = texts.rawText || null;
  const cleaned = texts.cleanedText || null;
  if (raw && cleaned && raw !== cleaned)
    return [
      { title: 'Heard', text: raw },
      { title: 'Cleaned', text: cleaned },
    ];
  const one = cleaned ?? raw;
  return one ? [{ title: 'Text', text: one }] : [];
}

/** The timing bar's segments: the positive stage timings, each with its share. */
export function timingSegments(timings: HistoryTrace['timingsMs']): { stage: StageName; ms: number; share: number }[] {
  const parts = STAGES.map((stage) => ({ stage, ms: timings[stage] ?? 0 })).filter((p) => p.ms > 0);
  const total = parts.reduce((s, p) => s + p.ms, 0);
  return parts.map((p) => ({ ...p, share: p.ms / total }));
}

export function warningChips(t: HistoryTrace): string[] {
  const chips: string[] = [];
  if (t.lowLevelHint) chips.push('mic too quiet');
  if (t.partialLoss) chips.push('partial recording');
  if (t.deviceFellBack) chips.push('mic fell back to default');
  if (t.deviceReboundByName) chips.push('mic matched by name');
  return chips;
}

/** The pick-up line of the latest dictation: "{n word(s)} · {outcome}", the words only when above 0. */
export function pickUpLine(t: Pick<HistoryTrace, 'outcome' | 'wordsDictated'>): string {
  const label = outcomeInfo(t.outcome).label;
  return t.wordsDictated > 0 ? `${countedNoun(t.wordsDictated, 'word')} · ${label}` : label;
}
