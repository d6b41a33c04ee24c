// Home's figures: milestones, the week's word, the heat-map days and levels.

export interface DayEntry {
  dayUnixMs: number;
  dictations: number;
  words: number;
  meetings: number;
}

export interface UsageSummary {
  week: DayEntry[];
  previousDictations: number | null;
  speechToTextMs: number | null;
  cleanupMs: number | null;
  everythingLocal: boolean;
  lifetime: { words: number; dictations: number; meetings: number };
  climb: { dayUnixMs: number; words: number }[];
  counting: boolean;
  countedSinceUnixMs: number | null;
  countedAFullDay: boolean;
  biggestDay: { dayUnixMs: number; words: number } | null;
  longestRun: { days: number; lastDayUnixMs: number } | null;
  busiestHour: { hour: number; dictations: number } | null;
  longestMeeting: { durationMs: number; startedAtUnixMs: number } | null;
}

export type Visibility = 'hidden' | 'not_counting' | 'waiting' | 'full' | 'since';

export function visibility(statsVisible: boolean, s: UsageSummary | undefined): Visibility {
  if (!statsVisible || !s) return 'hidden';
  if (!s.counting) return 'not_counting';
  if (s.countedSinceUnixMs === null) return s.lifetime.meetings === 0 ? 'waiting' : 'full';
  return s.countedAFullDay ? 'full' : 'since';
}

const FIXED = [1_000, 10_000, 25_000, 50_000, 100_000, 250_000, 500_000, 1_000_000];

/** The first milestone above the words. */
export function nextMilestone(words: number): number {
  const fixed = FIXED.find((m) => m > words);
  return fixed ?? (Math.floor(words / 1_000_000) + 1) * 1_000_000;
}

export function milestoneLabel(n: number): string {
  return n >= 1_000_000 ? `${n / 1_000_000}M` : `${n / 1_000}k`;
}

/** The rail's labelled notches as fractions of the track. */
export function railNotches(words: number): { at: number; label: string }[] {
  const next = nextMilestone(words);
  const reached = FIXED.filter((m) => m <= words);
  for (let m = 2_000_000; m <= words; m += 1_000_000) reached.push(m);
  const out: { at: number; label: string }[] = [];
  let last = -1;
  for (const m of reached) {
    const at = m / next;
    if (at < 0.03) continue;
    if (at <= 0.86 && (last < 0 || at - last >= 0.07)) {
      out.push({ at, label: milestoneLabel(m) });
      last = at;
    }
  }
  return out;
}

export function weekWord(dictations: number, previous: number): 'busy' | 'steady' | 'quieter' {
  if (dictations > previous && dictations >= 1.15 * previous) return 'busy';
  if (dictations >= 0.85 * previous) return 'steady';
  return 'quieter';
}

/** A day's number: the UTC midnight of its local date in days. */
export function dayNumber(ms: number): number {
  const d = new Date(ms);
  return Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);
}

/** The first day of the 26-week grid: the Monday 25 weeks before today's week. */
export function gridStart(today: number): number {
  return today - ((today + 3) % 7) - 175;
}

/** Level 0-4 of each count, against the days with words in the window. */
export function heatLevels(counts: number[]): number[] {
  const withWords = counts.filter((c) => c > 0).sort((a, b) => a - b);
  const max = withWords[withWords.length - 1] ?? 0;
  const pct = (p: number) => withWords[Math.floor((withWords.length - 1) * p)];
  return counts.map((c) => {
    if (c <= 0) return 0;
    if (c === max) return 4;
    if (c <= pct(0.25)) return 1;
    if (c <= pct(0.5)) return 2;
    if (c <= pct(0.75)) return 3;
    return 4;
  });
}
