// The capture bar's arithmetic and texts: level mapping, equaliser shape, clock and
// countdown, and the stage table.
import type { DictationState, LevelTick, MeetingPhaseWord, Stage } from '../types';

export const CLOCK_TICK_MS = 250;
export const END_HOLD_MS = 600;
export const EXIT_MS = 220;
export const REDUCED_LEVEL_THROTTLE_MS = 250;
export const LEVEL_FLOOR_DBFS = -50;
export const LEVEL_CEILING_DBFS = -8;
export const BAR_COUNT = 12;
export const BAR_MIN_SCALE = 0.18;
export const STATIC_SEGMENTS = [-45, -30, -15];
export const HALO_MIN = 0.2;
export const HALO_MAX = 0.55;

/** RMS mapped linearly from floor..ceiling to 0..1; 0 when silent (or unknown) or absent. */
export function levelValue(tick: LevelTick | undefined): number {
  if (!tick || tick.isSilent !== false) return 0;
  const v = (tick.rmsDbfs - LEVEL_FLOOR_DBFS) / (LEVEL_CEILING_DBFS - LEVEL_FLOOR_DBFS);
  return Math.min(1, Math.max(0, v));
}

/** A fixed pseudo-random value per bar, the same on every draw. */
export function barNoise(x: number): number {
  const s = Math.sin(12.9898 * x) * 43758.5453;
  return s - Math.floor(s);
}

/** The position part of bar i's shape: 1 at the centre, 35 % lower at the ends. */
export function barEnvelope(i: number, n: number): number {
  if (n <= 1) return 1;
  const m = (n - 1) / 2;
  return 1 - (0.35 * Math.abs(i - m)) / m;
}

export function barShape(i: number, n: number): number {
  if (n <= 1) return 1;
  return barEnvelope(i, n) * (0.82 + 0.32 * barNoise(i + 1));
}

export function barScale(v: number, shape: number, min = BAR_MIN_SCALE): number {
  return Math.max(min, min + (1 - min) * v * shape);
}

/** The level in dBFS the reduced-motion squares compare: RMS, or -51 when silent. */
export function staticLevelDbfs(tick: LevelTick | undefined): number {
  return !tick || tick.isSilent !== false ? -51 : tick.rmsDbfs;
}

export function litSegments(tick: LevelTick | undefined): boolean[] {
  const db = staticLevelDbfs(tick);
  return STATIC_SEGMENTS.map((t) => db >= t);
}

export function haloOpacity(v: number, breathing: boolean): number {
  if (!breathing) return HALO_MIN;
  return Math.min(1, Math.max(0, HALO_MIN + (HALO_MAX - HALO_MIN) * v));
}

// The meeting stage counts from the meeting's start, which its payload carries.
const TIMED: ReadonlySet<Stage> = new Set(['recording', 'transcribing', 'cleaning', 'meeting']);

export function isTimed(stage: Stage): boolean {
  return TIMED.has(stage);
}

/** The running meeting as its last "meeting-phase" told it, and when that arrived (local ms). */
export interface MeetingClock {
  phase: MeetingPhaseWord | null;
  elapsedMs: number;
  anchoredAt: number;
}

/**
 * The meeting's elapsed milliseconds as the Recorder counts them: the reported time plus
 * the time since it arrived while recording, the reported time alone otherwise (paused).
 */
export function meetingElapsedMs(m: MeetingClock, nowMs: number): number {
  return m.phase === 'recording' ? m.elapsedMs + Math.max(0, nowMs - m.anchoredAt) : m.elapsedMs;
}

const mss = (ms: number) => {
  const s = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

/**
 * Elapsed time, m:ss, whole seconds rounded down; 0:00 outside the timed stages. The
 * meeting stage follows the meeting's own clock once a phase is known, so a pause stops it.
 */
export function elapsedClock(state: DictationState, nowMs: number, meeting?: MeetingClock): string {
  if (state.stage === 'meeting' && meeting) return mss(meetingElapsedMs(meeting, nowMs));
  return mss(isTimed(state.stage) && state.startedAtMs !== undefined ? nowMs - state.startedAtMs : 0);
}

export function stoppingIn(deadlineMs: number, nowMs: number): string {
  return `Stopping in ${Math.max(0, Math.ceil((deadlineMs - nowMs) / 1000))}s`;
}

export type Glyph = 'check' | 'cross' | 'dash';
export type Dot = 'red' | 'amber' | 'plain';

export interface StageLook {
  label: string | null;
  dot: Dot | null;
  glyph: Glyph | null;
  clock: boolean;
  centre: 'level' | 'shimmer' | 'empty' | null;
}

export function stageLook(state: DictationState, meetingPhase?: MeetingPhaseWord | null): StageLook {
  switch (state.stage) {
    case 'idle':
      return { label: 'Dravo', dot: 'plain', glyph: null, clock: false, centre: null };
    case 'recording':
      return { label: 'Recording', dot: 'red', glyph: null, clock: true, centre: 'level' };
    case 'transcribing':
      return { label: 'Transcribing', dot: 'amber', glyph: null, clock: true, centre: 'shimmer' };
    case 'cleaning':
      return { label: 'Cleaning', dot: 'amber', glyph: null, clock: true, centre: 'shimmer' };
    case 'delivered':
      return { label: null, dot: null, glyph: null, clock: false, centre: 'empty' };
    case 'on_clipboard':
      return { label: 'On clipboard', dot: null, glyph: 'check', clock: false, centre: null };
    case 'failed':
      return { label: state.rawKept ? 'Failed · text saved' : 'Failed', dot: null, glyph: 'cross', clock: false, centre: null };
    case 'no_speech':
      return { label: 'No speech', dot: null, glyph: 'dash', clock: false, centre: null };
    case 'meeting':
      // A paused meeting records nothing: the bar says so, as the sidebar's card does.
      if (meetingPhase === 'paused') return { label: 'Paused', dot: 'amber', glyph: null, clock: true, centre: 'empty' };
      return { label: 'Meeting recording', dot: 'plain', glyph: null, clock: true, centre: 'empty' };
    case 'hold_declined':
      return { label: 'Not recording · still transcribing', dot: 'amber', glyph: null, clock: false, centre: 'shimmer' };
  }
}

/** How long a shown end state stays after the latest stage became idle. */
export function holdBeforeExit(shown: Stage): number {
  return shown === 'on_clipboard' || shown === 'failed' || shown === 'no_speech' ? END_HOLD_MS : 0;
}
