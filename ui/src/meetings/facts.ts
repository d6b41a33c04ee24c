// A meeting's numbers as words. Every view of one stored meeting writes its speakers and its
// length from the meeting row the store answered, never from a count of its own.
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
 * The count above the Recorder's speakers list. A stored meeting gives its row's count; while
 * recording, the merged speakers, and until one is known the me-row stands in for the owner,
 * who counts like the store's own microphone row, with any other track that has speech.
 */
export function speakersInMeeting(storedRow: Pick<MeetingRow, 'speakerCount'> | null, persons: number, tracksWithSpeech: number): number {
  if (storedRow) return storedRow.speakerCount;
  return persons > 0 ? persons : Math.max(1, tracksWithSpeech);
}
