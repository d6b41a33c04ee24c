// The calendar payloads the Recorder reads: the prompt strip, the meeting lists and the
// scheduled recording inside the calendar facts.

/** An offer to record a calendar meeting (`get_calendar_prompt`, `choose_calendar_meeting`). */
export interface PromptStrip {
  promptId: string;
  choiceId: string;
  title: string;
  body: string;
  names: string[];
  recurring: boolean;
  /** Until then the meeting can be scheduled rather than started; null for a watcher prompt. */
  scheduleUntilMs: number | null;
}

export type PromptAnswer = 'start' | 'not_now' | 'mute_series';

export interface MeetingChoice {
  choiceId: string;
  /** Local time of day, "09:05". */
  start: string;
  title: string;
  meta: string;
  recurring: boolean;
}

/** `list_calendar_today` and `list_calendar_around_now`; null when there is no list. */
export interface MeetingList {
  meetings: MeetingChoice[];
  status: string;
  empty: string | null;
}

export interface ArmedRecording {
  choiceId: string;
  clock: string;
  startsAtMs: number;
}

export interface ScheduleNote {
  outcome: 'cancelled' | 'missed' | 'refused';
  atMs: number;
  sentence: string;
}

export interface Scheduled {
  armed: ArmedRecording | null;
  note: ScheduleNote | null;
}

export interface CalendarEntry {
  id: string;
  name: string;
  selected: boolean;
}

export type CalendarProvider = 'google' | 'microsoft' | 'apple';
export type CalendarVerb = 'connect' | 'reconnect' | 'cancel' | 'disconnect' | 'open_system_settings';

export interface CalendarRow {
  provider: CalendarProvider;
  available: boolean;
  state: string;
  hint: string;
  note: string | null;
  account: string | null;
  calendars: CalendarEntry[];
  verbs: CalendarVerb[];
}

/** The calendar facts the system answers (`get_calendar_facts`, the calendar commands and "calendar-facts-changed"). */
export interface CalendarFacts {
  rows: CalendarRow[];
  notifications: 'granted' | 'denied' | 'not_determined' | 'not_applicable';
  prompt: { promptId: string; expiresAtMs: number } | null;
  scheduled: Scheduled;
}

export const NOTHING_SCHEDULED: Scheduled = { armed: null, note: null };
