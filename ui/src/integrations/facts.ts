// The calendar facts the system answers (`get_calendar_facts`, the calendar commands and
// "calendar-facts-changed"), with the words the interface shows for them.

export type CalendarProvider = 'google' | 'microsoft' | 'apple';
export type CalendarVerb = 'connect' | 'reconnect' | 'cancel' | 'disconnect' | 'open_system_settings';

export interface CalendarRow {
  provider: CalendarProvider;
  available: boolean;
  state: string;
  hint: string;
  note: string | null;
  account: string | null;
  calendars: { id: string; name: string; selected: boolean }[];
  verbs: CalendarVerb[];
}

export interface CalendarFacts {
  rows: CalendarRow[];
  notifications: 'granted' | 'denied' | 'not_determined' | 'not_applicable';
  prompt: { promptId: string; expiresAtMs: number } | null;
  scheduled: {
    armed: { choiceId: string; clock: string; startsAtMs: number } | null;
    note: { outcome: string; sentence: string; atMs: number } | null;
  };
}

/** Provider names in rows and sentences; the third source is the desktop's own calendars. */
export const PROVIDER_NAMES: Record<CalendarProvider, string> = { google: 'Google', microsoft: 'Microsoft', apple: 'Desktop calendar' };

export const providerName = (p: string): string => PROVIDER_NAMES[p as CalendarProvider] ?? p;

export const VERB_LABELS: Record<CalendarVerb, string> = {
  connect: 'Connect…',
  reconnect: 'Reconnect…',
  cancel: 'Cancel',
  disconnect: 'Disconnect',
  open_system_settings: 'Open Settings',
};

export function verbAccessible(verb: CalendarVerb, provider: string): string {
  switch (verb) {
    case 'connect':
      return `Connect ${provider}`;
    case 'reconnect':
      return `Reconnect ${provider}`;
    case 'cancel':
      return `Cancel signing in to ${provider}`;
    case 'disconnect':
      return `Disconnect ${provider}`;
    case 'open_system_settings':
      return `Open Settings for ${provider}`;
  }
}

/** The summary of a calendar multi-select: the one selected calendar's name, none, or a count. */
export function calendarsSummary(calendars: CalendarRow['calendars']): string {
  const on = calendars.filter((c) => c.selected);
  if (on.length === 1) return on[0].name;
  if (on.length === 0) return 'No calendars';
  return `${on.length} calendars`;
}

/**
 * Whether the system can ask about meetings through notifications: a refusal, or no
 * notification server answering on this desktop, both mean it cannot.
 */
export const notificationsOff = (f: CalendarFacts): boolean => f.notifications === 'denied' || f.notifications === 'not_applicable';
