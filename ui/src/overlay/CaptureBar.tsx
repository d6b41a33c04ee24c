// The overlay window's capture bar: stage, elapsed time, live level, the no-sound
// alert, and a short exit after the dictation ends.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { invoke, subscribe } from '../bridge';
import type { DictationState, LevelTick, MeetingPhase } from '../types';
import {
  BAR_COUNT,
  BAR_MIN_SCALE,
  CLOCK_TICK_MS,
  REDUCED_LEVEL_THROTTLE_MS,
  barScale,
  barShape,
  elapsedClock,
  haloOpacity,
  isTimed,
  levelValue,
  litSegments,
  stageLook,
  stoppingIn,
  type MeetingClock,
} from './model';
import { Presenter } from './presenter';
import { opaqueWindow, useShapeReport } from './shape';

function cssNumber(name: string, fallback: number): number {
  const v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(name));
  return Number.isFinite(v) ? v : fallback;
}

function useReducedMotion(): boolean {
  const query = () => window.matchMedia?.('(prefers-reduced-motion: reduce)');
  const [reduced, setReduced] = useState(() => query()?.matches ?? false);
  useEffect(() => {
    const q = query();
    if (!q) return;
    const on = () => setReduced(q.matches);
    q.addEventListener('change', on);
    return () => q.removeEventListener('change', on);
  }, []);
  return reduced;
}

/** The equaliser: built once; each accepted tick changes the bars' transforms directly. */
class Equaliser {
  private scales: number[] = [];
  constructor(
    private readonly bars: HTMLElement[],
    private readonly min: number,
    private readonly reduced: boolean,
  ) {
    this.scales = bars.map(() => min);
  }

  apply(tick: LevelTick | undefined): void {
    const v = levelValue(tick);
    const n = this.bars.length;
    const quiet = v === 0;
    this.bars.forEach((bar, i) => {
      const s = barScale(v, barShape(i, n), this.min);
      const grows = s > this.scales[i];
      this.scales[i] = s;
      const ms = this.reduced ? 0.01 : grows ? 80 : 200;
      bar.style.transition = `transform ${ms}ms ${grows ? 'var(--ease-enter)' : 'var(--ease-exit)'}, background-color 140ms`;
      bar.style.transform = `scaleY(${s})`;
      bar.classList.toggle('quiet', quiet);
    });
  }
}

export function CaptureBar() {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const redraw = () => bump(undefined);
  const reduced = useReducedMotion();
  const presenter = useRef<Presenter | undefined>(undefined);
  if (!presenter.current) {
    presenter.current = new Presenter(() => invoke<boolean>('get_reduce_transparency_preferred'), redraw);
  }
  const p = presenter.current;
  const level = useRef<LevelTick | undefined>(undefined);
  const lastAccepted = useRef(0);
  const eqHost = useRef<HTMLDivElement>(null);
  const eq = useRef<Equaliser | undefined>(undefined);
  const halo = useRef<HTMLDivElement>(null);
  const [staticTick, setStaticTick] = useState<LevelTick>();
  const barRef = useRef<HTMLDivElement>(null);
  const keepRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const stop = subscribe('dictation-state', (payload) => p.handle(payload as DictationState), { current: true });
    return () => {
      stop();
      p.dispose();
    };
  }, []);

  // The meeting's own clock and phase, as the Recorder shows them.
  const meeting = useRef<MeetingClock | undefined>(undefined);
  useEffect(
    () =>
      subscribe(
        'meeting-phase',
        (payload) => {
          const m = payload as MeetingPhase;
          meeting.current = m.live || m.phase === 'paused' ? { phase: m.phase, elapsedMs: m.elapsedMs, anchoredAt: Date.now() } : undefined;
          redraw();
        },
        { current: true },
      ),
    [],
  );

  // Level ticks are listened to only while the latest stage is recording.
  const recordingNow = p.latest.stage === 'recording';
  useEffect(() => {
    if (!recordingNow) {
      level.current = undefined;
      setStaticTick(undefined);
      return;
    }
    lastAccepted.current = 0;
    return subscribe('capture-level-tick', (payload) => {
      if (presenter.current?.latest.stage !== 'recording') return;
      const now = performance.now();
      if (reduced && lastAccepted.current !== 0 && now - lastAccepted.current < REDUCED_LEVEL_THROTTLE_MS) return;
      lastAccepted.current = now;
      level.current = payload as LevelTick;
      if (reduced) setStaticTick(level.current);
      eq.current?.apply(level.current);
      if (halo.current && breathing.current) halo.current.style.opacity = String(haloOpacity(levelValue(level.current), true));
    });
  }, [recordingNow, reduced]);

  const shown = p.shown;
  const look = shown ? stageLook(shown, meeting.current?.phase) : undefined;
  const alert = shown?.stage === 'recording' ? shown.noSound : undefined;
  const breathing = useRef(false);
  breathing.current = shown?.stage === 'recording' && !reduced && !alert;

  // The clock (and countdown) redraw every 250 ms in the timed stages.
  const timed = !!shown && isTimed(shown.stage);
  useEffect(() => {
    if (!timed) return;
    const t = setInterval(redraw, CLOCK_TICK_MS);
    return () => clearInterval(t);
  }, [timed]);

  const showEq = look?.centre === 'level' && !alert && !reduced;
  useEffect(() => {
    if (!showEq || !eqHost.current) {
      eq.current = undefined;
      return;
    }
    const bars = [...eqHost.current.querySelectorAll<HTMLElement>('.eq-bar')];
    eq.current = new Equaliser(bars, cssNumber('--eq-bar-min-scale', BAR_MIN_SCALE), reduced);
    eq.current.apply(level.current);
  }, [showEq, reduced]);

  useShapeReport(barRef, keepRef, `${shown?.stage}:${!!alert}:${!!alert?.canClick}:${p.visibility}`);

  if (!shown || !look) return <div class="overlay-root" />;

  const solid = p.reduceTransparency || opaqueWindow();
  const barCount = Math.max(1, Math.round(cssNumber('--eq-bar-count', BAR_COUNT)));
  const now = Date.now();
  const haloStyle = alert ? undefined : { opacity: String(breathing.current ? haloOpacity(levelValue(level.current), true) : haloOpacity(0, false)) };

  return (
    <div class="overlay-root">
      {/* The halo glows behind the glass, never over it: the label keeps its contrast. */}
      <div class="capture-stack">
        <div ref={halo} class={`halo${alert ? ' halo-alert' : ''}${breathing.current ? ' breathing' : ''} ${p.visibility}`} style={haloStyle} />
        <div ref={barRef} class={`capture-bar${solid ? ' solid' : ''}${alert ? ' with-alert' : ''} ${p.visibility}`} data-stage={shown.stage}>
          {look.dot && <span class={`bar-dot dot-${look.dot}${look.dot === 'red' && !reduced ? ' pulsing' : ''}`} aria-hidden="true" />}
          {alert ? (
            <div class="bar-alert">
              <div class="bar-alert-text">
                <span class="bar-alert-title" role="alert">
                  No sound reaching Dravo
                </span>
                <span class="bar-alert-count">{stoppingIn(alert.deadlineMs, now)}</span>
              </div>
              {alert.canClick ? (
                <button
                  ref={keepRef}
                  type="button"
                  class="bar-keep"
                  tabIndex={-1}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => invoke('keep_recording', { epoch: alert.epoch }).catch(() => {})}
                >
                  Keep recording
                </button>
              ) : alert.reason === 'silence' ? (
                <span class="bar-hint">Speak to keep recording</span>
              ) : null}
            </div>
          ) : (
            <>
              {look.glyph && <Glyph kind={look.glyph} />}
              {look.label && <span class="bar-label">{look.label}</span>}
              {look.centre === 'level' &&
                (reduced ? (
                  <div class="static-level" aria-hidden="true">
                    {litSegments(staticTick).map((lit, i) => (
                      <span key={i} class={`static-seg${lit ? ' lit' : ''}`} />
                    ))}
                  </div>
                ) : (
                  <div class="eq" ref={eqHost} aria-hidden="true">
                    {Array.from({ length: barCount }, (_, i) => (
                      <span key={i} class="eq-bar quiet" style={{ transform: `scaleY(${BAR_MIN_SCALE})` }} />
                    ))}
                  </div>
                ))}
              {look.centre === 'shimmer' && (reduced ? <span class="bar-processing">Processing…</span> : <span class="shimmer" aria-hidden="true" />)}
            </>
          )}
          {look.clock && <span class="bar-clock">{elapsedClock(shown, now, meeting.current)}</span>}
        </div>
      </div>
    </div>
  );
}

function Glyph({ kind }: { kind: 'check' | 'cross' | 'dash' }) {
  const d = kind === 'check' ? 'M5.5 12.5l4.2 4.2 8.8-9.2' : kind === 'cross' ? 'M7 7l10 10M17 7 7 17' : 'M6.5 12h11';
  return (
    <svg
      class={`bar-glyph glyph-${kind}`}
      width="14"
      height="14"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2.6"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}
