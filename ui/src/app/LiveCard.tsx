// The live meeting card at the foot of the sidebar, while a meeting records or pauses.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { countdown } from '../format';
import type { MeetingPhase } from '../types';
import { Button } from '../widgets/basic';
import { Icon } from '../widgets/icons';

const two = (n: number) => String(n).padStart(2, '0');

/** mm:ss, with hours in front from one hour on. */
export function liveClock(ms: number): string {
  const t = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(t / 3600);
  const body = `${two(Math.floor((t % 3600) / 60))}:${two(t % 60)}`;
  return h > 0 ? `${h}:${body}` : body;
}

export function elapsedInWords(ms: number): string {
  const m = Math.floor(Math.max(0, ms) / 60_000);
  if (m < 1) return 'under a minute';
  return m === 1 ? '1 minute' : `${m} minutes`;
}

export function LiveCard({ phase, onOpenRecorder, onStopped }: { phase: MeetingPhase; onOpenRecorder: () => void; onStopped: () => void }) {
  const seenAt = useRef(Date.now());
  const [now, setNow] = useState(Date.now());
  const [stopError, setStopError] = useState<string>();
  const recording = phase.phase === 'recording';
  useEffect(() => {
    seenAt.current = Date.now();
    setNow(Date.now());
  }, [phase]);
  useEffect(() => {
    if (!recording) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [recording]);
  const since = recording ? Math.max(0, now - seenAt.current) : 0;
  const elapsed = phase.elapsedMs + since;
  const remaining = phase.remainingMs === null ? null : Math.max(0, phase.remainingMs - since);
  const word = recording ? 'Recording' : 'Paused';
  let line: string | null = null;
  let mark: 'dot' | 'clock' | 'warning' = 'dot';
  if (recording && phase.warning) {
    line = phase.warning.short;
    mark = 'warning';
  } else if (remaining !== null) {
    line = `Ends in ${countdown(remaining)}`;
    mark = 'clock';
  }
  const amber = !recording || line !== null;
  const announce = recording && phase.warning ? phase.warning.short : remaining === null ? word : 'Ending soon';
  const stop = () => {
    setStopError(undefined);
    invoke('stop_meeting').then(onStopped, (e) => setStopError(errorText(e)));
  };
  return (
    <div class={`live-card${amber ? ' live-card-amber' : ''}`}>
      <a
        href="#"
        class="live-card-body"
        aria-label={`${word}, ${elapsedInWords(elapsed)}, open the Recorder`}
        onClick={(e) => {
          e.preventDefault();
          onOpenRecorder();
        }}
      >
        {mark === 'dot' ? <span class={`live-dot${recording ? ' pulsing' : ''}`} aria-hidden="true" /> : <Icon name={mark} size={14} />}
        <span class="live-card-line">{line ?? word}</span>
        <span class="live-card-clock">{liveClock(elapsed)}</span>
      </a>
      <span class="visually-hidden" role="status">
        {announce}
      </span>
      <div class="live-card-foot">
        <span class="live-card-note">Dictation is off</span>
        <Button kind="stop" small onClick={stop}>
          Stop
        </Button>
      </div>
      {stopError && <p class="status-line">{`Could not stop: ${stopError}`}</p>}
    </div>
  );
}
