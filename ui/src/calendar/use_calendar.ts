// The Recorder's view of the calendar state: open while the page is shown.
import { useEffect, useState } from 'preact/hooks';
import { calendarState, type CalendarSnapshot } from './calendar_state';

export const TODAY_EVERY_MS = 60_000;

/** The calendar snapshot; today's list is read again every minute while `visible`. */
export function useCalendar(visible: boolean): CalendarSnapshot {
  const [, setTick] = useState(0);
  useEffect(() => {
    const off = calendarState.subscribe(() => setTick((t) => t + 1));
    const close = calendarState.open();
    return () => {
      close();
      off();
    };
  }, []);
  useEffect(() => {
    if (!visible) return;
    const t = setInterval(() => void calendarState.readToday(), TODAY_EVERY_MS);
    return () => clearInterval(t);
  }, [visible]);
  return calendarState.get();
}
