// The words the interface shows for the calendar facts.

import type { CalendarFacts, CalendarProvider, CalendarVerb } from '../calendar/types';
import type { SettingsSnapshot } from '../types';

export type { CalendarFacts, CalendarProvider, CalendarRow, CalendarVerb } from '../calendar/types';

/** Provider names in rows and sentences; the third source is the desktop's own calendars. */
export const PROVIDER_NAMES: Record<CalendarProvider, string> = { google: 'Google', microsoft: 'Microsoft', apple: 'Desktop calendar' };

export const providerName = (p: string): string => PROVIDER_NAMES[p as CalendarProvider] ?? p;

/** Row states of a calendar whose account is kept (connected, or connected and needing something). */
const KEPT = new Set(['connected', 'offline', 'reconnect', 'needs_admin', 'missing_access']);

/** The providers with a kept account, in the rows' order (google, microsoft, apple). */
export function connectedProviders(facts: CalendarFacts): CalendarProvider[] {
  return facts.rows.filter((r) => KEPT.has(r.state)).map((r) => r.provider);
}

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

/**
 * Whether the system can ask about meetings through notifications: a refusal, or no
 * notification server answering on this desktop, both mean it cannot.
 */
export const notificationsOff = (f: CalendarFacts): boolean => f.notifications === 'denied' || f.notifications === 'not_applicable';

/** Where the invites' words go, by the notes' route. */
export function calendarNote(s: SettingsSnapshot): string {
  return s.meetingNotesRoute === 'cloud' || s.meetingNotesRoute === 'own_server'
    ? 'Invite titles, names and descriptions go to your notes provider.'
    : 'Invites are read on this device.';
}
