// A meeting's numbers as words. The list and the detail write a stored meeting's speakers and
// length from the meeting row the store answered; the Recorder counts the rows it draws.
import { countedNoun, duration, when } from '../format';
import type { MeetingRow } from './types';

export const rowSpeakers = (r: Pick<MeetingRow, 'speakerCount'>) => countedNoun(r.speakerCount, 'speaker');

/** The line under a meeting's title in the list. */
export function rowLine(r: MeetingRow): string {
  const d = duration(r.durationMs);
  if (r.notesTitle) return `${d} · ${r.notesTitle}`;
  return `${d} · ${rowSpeakers(r)}${r.openActionItems > 0 ? ` · ${r.openActionItems} open` : ''}`;
}

/** The facts under a meeting's title in its detail. */
export function detailFacts(r: MeetingRow, now: Date): string {
  return `${when(new Date(r.startedAtUnixMs), now)} · ${duration(r.durationMs)} · ${rowSpeakers(r)}`;
}

/**
 * The count above the Recorder's speakers list: the rows it draws, the merged speakers, and
 * until one is known the me-row that stands in for the owner.
 */
export function speakersInMeeting(persons: number): number {
  return Math.max(1, persons);
}
