// The six-month heat map of words per day, drawn to its container's size.
import { useEffect, useRef, useState } from 'preact/hooks';
import { countedNoun, shortDate, weekday } from '../format';
import { dayNumber, gridStart, heatLevels, type UsageSummary } from './home_model';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const LEFT = 30;
const TOP = 20;
const BOTTOM = 20;
const RIGHT = 2;

/** The local date of a day number. */
const dateOf = (n: number) => {
  const u = new Date(n * 86_400_000);
  return new Date(u.getUTCFullYear(), u.getUTCMonth(), u.getUTCDate(), 12);
};

// The figure's height: at the page's width the grid is held by it, about 22 px a day.
const HEIGHT = 190;

export function HeatMap({ summary: u }: { summary: UsageSummary }) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 620, h: HEIGHT });
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setSize({ w: el.clientWidth || 620, h: HEIGHT }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const today = u.week.length ? dayNumber(u.week[u.week.length - 1].dayUnixMs) : dayNumber(Date.now());
  const start = gridStart(today);
  const words = new Map(u.climb.map((c) => [dayNumber(c.dayUnixMs), c.words]));
  const first = u.climb.length ? dayNumber(u.climb[0].dayUnixMs) : today + 1;
  const days = Array.from({ length: today - start + 1 }, (_, i) => start + i);
  const inWindow = days.filter((d) => d >= first);
  const levels = new Map(heatLevels(inWindow.map((d) => words.get(d) ?? 0)).map((l, i) => [inWindow[i], l]));
  let gap = 3;
  let pitch = Math.min((size.w - RIGHT - LEFT + gap) / 26, (size.h - TOP - BOTTOM + gap) / 7);
  if (pitch < 13) {
    gap = 2;
    pitch = Math.min((size.w - RIGHT - LEFT + gap) / 26, (size.h - TOP - BOTTOM + gap) / 7);
  }
  const side = pitch - gap;
  const radius = side >= 11 ? 3 : 2;
  // A "not yet" day keeps the grid's rhythm: its dot grows with the cells beside it.
  const dot = Math.max(1.5, side / 6);
  const withWords = inWindow.filter((d) => (words.get(d) ?? 0) > 0);
  const total = withWords.reduce((s, d) => s + (words.get(d) ?? 0), 0);
  // Month labels: columns holding a 1st, plus the first column when the window starts early in its month.
  const labels: { col: number; text: string }[] = [];
  for (let col = 0; col < 26; col++) {
    for (let row = 0; row < 7; row++) {
      const date = dateOf(start + col * 7 + row);
      if (date.getDate() === 1) {
        labels.push({ col, text: MONTHS[date.getMonth()] });
        break;
      }
    }
  }
  const startDate = dateOf(start);
  if (startDate.getDate() < 22 && (labels[0]?.col ?? 26) >= 3) labels.unshift({ col: 0, text: MONTHS[startDate.getMonth()] });
  const kept = labels.filter((l, i, all) => i === 0 || l.col - all[i - 1].col >= 3);
  const width = LEFT + 26 * pitch - gap + RIGHT;
  return (
    <figure class="heat-map" ref={box}>
      <svg
        width="100%"
        preserveAspectRatio="xMinYMin meet"
        height={TOP + 7 * pitch - gap + BOTTOM}
        viewBox={`0 0 ${width} ${TOP + 7 * pitch - gap + BOTTOM}`}
        role="img"
        aria-label={`Words each day for the last 6 months: ${total} words over ${countedNoun(withWords.length, 'day')}.`}
      >
        {['Mon', 'Wed', 'Fri'].map((d, i) => (
          <text key={d} class="heat-label" x={0} y={TOP + (1 + 2 * i) * pitch - gap / 2 - side / 2 + 4} text-anchor="start">
            {d}
          </text>
        ))}
        {kept.map((l) => {
          const x = LEFT + l.col * pitch;
          const past = x + 24 > width;
          return (
            <text key={l.col} class="heat-label" x={past ? width - RIGHT : x} y={12} text-anchor={past ? 'end' : 'start'}>
              {l.text}
            </text>
          );
        })}
        {days.map((d) => {
          const col = Math.floor((d - start) / 7);
          const row = (d - start) % 7;
          const x = LEFT + col * pitch;
          const y = TOP + row * pitch;
          const n = words.get(d) ?? 0;
          const date = dateOf(d);
          const tip = `${weekday(date, true)} ${shortDate(date, new Date())} · ${countedNoun(n, 'word')}`;
          if (d < first) {
            return (
              <circle key={d} class="heat-dot" cx={x + side / 2} cy={y + side / 2} r={dot}>
                <title>{tip}</title>
              </circle>
            );
          }
          return (
            <rect key={d} class={`heat-cell heat-${levels.get(d) ?? 0}${d === today ? ' heat-today' : ''}`} x={x} y={y} width={side} height={side} rx={radius}>
              <title>{tip}</title>
            </rect>
          );
        })}
      </svg>
      <figcaption class="heat-caption">
        <span>Last 6 months</span>
        <span class="heat-legend">
          Less
          {[0, 1, 2, 3, 4].map((l) => (
            <span key={l} class={`heat-swatch heat-bg-${l}`} aria-hidden="true" />
          ))}
          More
        </span>
      </figcaption>
    </figure>
  );
}
