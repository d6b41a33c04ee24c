// The Recorder's strip for a calendar meeting that is starting: record it now, schedule
// it, not now, or stop asking for its series; while it is armed, its countdown. Titles and
// names come from the calendar and are shown as plain text.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { countdown } from '../format';
import { Button, Chip, Icon, StatusLine } from '../widgets';
import { attendeesLine } from './format';
import type { PromptAnswer, PromptStrip as Strip, Scheduled } from './types';

/** Now, redrawn every second while `on`. */
export function useNow(on: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [on]);
  return now;
}

export interface StripActions {
  answer: (answer: PromptAnswer) => void;
  schedule: () => void;
  record: () => void;
  cancel: () => void;
}

export function PromptStrip({
  prompt,
  scheduled,
  chip,
  error,
  refusalShown,
  actions,
}: {
  prompt: Strip;
  scheduled: Scheduled;
  /** The view's chip, shown before the meeting. */
  chip: ComponentChildren;
  error: string | null;
  refusalShown: boolean;
  actions: StripActions;
}) {
  const now = useNow(true);
  const armed = scheduled.armed;
  const mine = armed !== null && armed.choiceId === prompt.choiceId;
  const canSchedule = prompt.scheduleUntilMs !== null && prompt.scheduleUntilMs > now;
  return (
    <div class="prompt-strip" role="group" aria-label={`From your calendar: ${prompt.title}`}>
      <div class="transport-top">
        {mine ? (
          <>
            <Chip tone="accent" dot="static">
              Scheduled
            </Chip>
            <span class="strip-text">
              <span class="strip-title">{prompt.title}</span>
              <span class="strip-body">{`Recording starts at ${armed.clock} · in ${countdown(armed.startsAtMs - now)}`}</span>
            </span>
            <span class="flex" />
            <Button aria-label="Cancel the scheduled recording" data-strip-primary onClick={actions.cancel}>
              Cancel
            </Button>
          </>
        ) : (
          <>
            {chip}
            <span class="strip-text">
              <span class="strip-title">{prompt.title}</span>
              {prompt.body !== '' && <span class="strip-body">{prompt.body}</span>}
            </span>
            <span class="flex" />
            {canSchedule && armed && <span class="strip-replaces">{`Replaces the ${armed.clock} recording.`}</span>}
            <Button kind="ghost" aria-label={`Not now, ${prompt.title}`} onClick={() => actions.answer('not_now')}>
              Not now
            </Button>
            {canSchedule ? (
              <Button kind="primary" data-strip-primary disabled={refusalShown} onClick={actions.schedule}>
                <Icon name="clock" size={14} />
                Schedule recording
              </Button>
            ) : (
              <Button kind="primary" data-strip-primary disabled={refusalShown} onClick={actions.record}>
                <Icon name="record" size={14} />
                Record meeting
              </Button>
            )}
          </>
        )}
      </div>
      {(prompt.names.length > 0 || prompt.recurring) && (
        <div class="strip-people">
          {prompt.names.length > 0 && <span class="strip-names">{attendeesLine(prompt.names)}</span>}
          {prompt.recurring && (
            <Button kind="readout-link" onClick={() => actions.answer('mute_series')}>
              Don’t ask for this series
            </Button>
          )}
        </div>
      )}
      <StatusLine text={error} />
    </div>
  );
}
