// Today's calendar meetings on the idle Recorder, drawn as the past meetings' rows:
// choosing one turns it into the prompt.
// Titles and meta lines come from the calendar and are shown as plain text.
import { useEffect } from 'preact/hooks';
import { countedNoun } from '../format';
import { Chip } from '../widgets';
import { todayRowLabel } from './format';
import type { MeetingList } from './types';

export function TodayList({
  list,
  selected,
  armed,
  onShown,
  onChoose,
}: {
  list: MeetingList;
  /** The prompt's meeting. */
  selected: string | null;
  armed: string | null;
  onShown: () => void;
  onChoose: (choiceId: string) => void;
}) {
  useEffect(onShown, []);
  const n = list.meetings.length;
  return (
    <section class="card today-card" aria-label="Today">
      <div class="card-head">
        <h2 class="block-title">Today</h2>
        <span class="muted">{countedNoun(n, 'meeting')}</span>
      </div>
      {n > 0 && <p class="muted today-hint">Choose a meeting</p>}
      {n > 0 && (
        <ul class="today-rows">
          {list.meetings.map((m) => {
            const isArmed = m.choiceId === armed;
            const isSelected = m.choiceId === selected;
            return (
              <li key={m.choiceId}>
                <button
                  type="button"
                  class={`past-row today-row${isSelected ? ' selected' : ''}`}
                  data-choice-id={m.choiceId}
                  aria-label={todayRowLabel(m, isArmed)}
                  aria-current={isSelected ? 'true' : undefined}
                  onClick={() => onChoose(m.choiceId)}
                >
                  <span class="past-row-time">{m.start}</span>
                  <span class="past-row-text">
                    <span class="past-row-title today-row-title">{m.title}</span>
                    {m.meta !== '' && <span class="past-row-line today-row-meta">{m.meta}</span>}
                  </span>
                  {isArmed && (
                    <Chip small tone="accent">
                      Scheduled
                    </Chip>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {list.empty && <p class="muted today-empty">{list.empty}</p>}
      <p class="muted foot-line today-status">{list.status}</p>
    </section>
  );
}
