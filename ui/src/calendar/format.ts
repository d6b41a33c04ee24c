// The calendar texts the interface puts together itself.
import type { CalendarEntry, MeetingChoice } from './types';

/** Minutes east of UTC at `at`, as the calendar commands take them. */
export function utcOffsetMinutes(at: Date = new Date()): number {
  const offset = -at.getTimezoneOffset();
  return offset === 0 ? 0 : offset;
}

/** A calendar multi-select's summary: the one chosen calendar, "No calendars" or "{n} calendars". */
export function calendarsSummary(calendars: readonly CalendarEntry[]): string {
  const chosen = calendars.filter((c) => c.selected);
  if (chosen.length === 1) return chosen[0].name;
  return chosen.length === 0 ? 'No calendars' : `${chosen.length} calendars`;
}

export function attendeesLine(names: readonly string[]): string {
  return `Attendees: ${names.join(', ')}`;
}

/** How a today row reads: "{title}, {start}, {meta}", and ", Scheduled" for the armed one. */
export function todayRowLabel(m: MeetingChoice, armed: boolean): string {
  return [m.title, m.start, m.meta, armed ? 'Scheduled' : ''].filter((part) => part !== '').join(', ');
}
