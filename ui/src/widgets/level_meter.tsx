// The level bar of the microphone test and the meeting tracks: the fill, the target
// zone with its mark, and a peak mark that falls back over five seconds.
import { useRef } from 'preact/hooks';
import { meterPosition, peakHold } from '../devices_model';

/**
 * The peak mark for this render: moved once per new reading, 0 and hidden (undefined)
 * while not monitoring.
 */
function usePeakMark(reading: unknown, fill: number, monitoring: boolean, periodMs: number): number | undefined {
  const mark = useRef(0);
  const last = useRef<unknown>(undefined);
  if (!monitoring) {
    mark.current = 0;
    last.current = undefined;
    return undefined;
  }
  if (reading !== undefined && reading !== last.current) {
    last.current = reading;
    mark.current = peakHold(mark.current, fill, periodMs);
  }
  return mark.current;
}

export function LevelBar({
  label,
  reading,
  fill,
  zoneLowDbfs,
  warn,
  monitoring,
  periodMs,
  wide,
  scale,
}: {
  label: string;
  /** The reading drawn; a new object is a new reading. */
  reading: unknown;
  fill: number;
  zoneLowDbfs?: number;
  warn: boolean;
  monitoring: boolean;
  periodMs: number;
  wide?: boolean;
  /** The standard variant's scale under the bar. */
  scale?: boolean;
}) {
  const peak = usePeakMark(reading, fill, monitoring, periodMs);
  const previous = useRef(fill);
  const rising = fill >= previous.current;
  previous.current = fill;
  const zone = zoneLowDbfs === undefined ? undefined : meterPosition(zoneLowDbfs);
  return (
    <div class={`level${wide ? ' wide-meter' : ''}`}>
      <div class="meter" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fill)}>
        {zone !== undefined && <span class="meter-zone" style={{ width: `${zone}%` }} />}
        <span class={`meter-fill${warn ? ' warn' : ''}`} style={{ width: `${fill}%`, transitionDuration: rising ? 'var(--dur-1)' : 'var(--dur-3)' }} />
        {zone !== undefined && <span class="meter-zone-mark" style={{ left: `${zone}%` }} />}
        {peak !== undefined && <span class="meter-peak" style={{ left: `${peak}%` }} />}
      </div>
      {scale && zone !== undefined && (
        <div class="meter-scale" aria-hidden="true">
          <span>quiet</span>
          <span class="meter-aim" style={{ left: `${zone}%` }}>
            ↑ aim past here
          </span>
          <span>loud</span>
        </div>
      )}
    </div>
  );
}
