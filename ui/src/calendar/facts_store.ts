// One store of the calendar facts per window, read by the Recorder and the Integrations
// page alike: read when a screen first shows them, replaced by "calendar-facts-changed"
// and by every calendar command's reply.
import { invoke } from '../bridge';
import { Store } from '../stores';
import type { CalendarFacts } from './types';

export const calendarFactsStore = new Store<CalendarFacts>({
  read: () => invoke<CalendarFacts>('get_calendar_facts'),
  replaceOn: ['calendar-facts-changed'],
});
