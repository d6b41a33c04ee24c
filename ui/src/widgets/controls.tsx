// Choice controls: switch, segmented control and radio choice.
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { Chip } from './basic';
import { InfoTip, type TipContent } from './tip';

export function Switch({
  label,
  checked,
  disabled,
  hideLabel,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  hideLabel?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label class="switch">
      {hideLabel ? null : <span class="switch-label">{label}</span>}
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        aria-label={hideLabel ? label : undefined}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="switch-track" aria-hidden="true" />
    </label>
  );
}

export interface SegmentOption<V> {
  value: V;
  label: string;
  disabled?: boolean;
}

/** A radio group of labelled options; arrows wrap, Home and End go to the ends, moving selects. */
export function Segmented<V>({
  label,
  options,
  value,
  disabled,
  onChange,
}: {
  label: string;
  options: SegmentOption<V>[];
  value: V;
  disabled?: boolean;
  onChange: (value: V) => void;
}) {
  const group = useRef<HTMLDivElement>(null);
  const select = (k: number) => {
    const o = options[(k + options.length) % options.length];
    if (o.value !== value) onChange(o.value);
    requestAnimationFrame(() => group.current?.querySelectorAll<HTMLElement>('[role=radio]')[options.indexOf(o)]?.focus());
  };
  const at = options.findIndex((o) => o.value === value);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowRight' || e.key === 'ArrowDown') select(at + 1);
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') select(at - 1);
    else if (e.key === 'Home') select(0);
    else if (e.key === 'End') select(options.length - 1);
    else return;
    e.preventDefault();
  };
  return (
    <div class="segmented" role="radiogroup" aria-label={label} ref={group} onKeyDown={disabled ? undefined : onKeyDown}>
      {options.map((o, i) => (
        <button
          type="button"
          role="radio"
          key={o.label}
          class="segment"
          aria-checked={i === at}
          tabIndex={i === at || (at < 0 && i === 0) ? 0 : -1}
          disabled={disabled || o.disabled}
          onClick={() => o.value !== value && onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export interface ChoiceOption<V> {
  value: V;
  label: string;
  recommended?: boolean;
  detail?: ComponentChildren;
  note?: ComponentChildren;
  blocked?: string;
  disabled?: boolean;
  tip?: TipContent;
  aside?: ComponentChildren;
  /** Options with the same row key are drawn side by side. */
  row?: string;
}

export function RadioChoice<V>({
  name,
  label,
  options,
  value,
  undecided,
  onChange,
}: {
  name: string;
  label: string;
  options: ChoiceOption<V>[];
  value: V | undefined;
  /** Nothing can be chosen yet (the facts are still loading). */
  undecided?: boolean;
  onChange: (value: V) => void;
}) {
  const rows: ChoiceOption<V>[][] = [];
  for (const o of options) {
    const last = rows[rows.length - 1];
    if (o.row !== undefined && last && last[0].row === o.row) last.push(o);
    else rows.push([o]);
  }
  const option = (o: ChoiceOption<V>) => {
    const blocked = !!o.blocked || !!o.disabled || !!undecided;
    const checked = o.value === value;
    return (
      <label class={`choice${checked ? ' checked' : ''}${blocked ? ' blocked' : ''}`} key={o.label}>
        <input type="radio" name={name} checked={checked} disabled={blocked} onChange={() => !blocked && !checked && onChange(o.value)} />
        <span class="choice-text">
          <span class="choice-label">
            {o.label}
            {o.recommended && (
              <Chip tone="accent" small>
                Recommended
              </Chip>
            )}
            {o.tip && <InfoTip label={o.label} tip={o.tip} />}
          </span>
          {o.detail && <span class="choice-detail">{o.detail}</span>}
          {o.note && <span class="choice-note">{o.note}</span>}
          {o.blocked && <span class="choice-blocked">{o.blocked}</span>}
        </span>
        {o.aside}
      </label>
    );
  };
  return (
    <div class="choice-group" role="radiogroup" aria-label={label}>
      {rows.map((r, i) =>
        r.length === 1 ? (
          option(r[0])
        ) : (
          <div class="choice-row" key={i}>
            {r.map(option)}
          </div>
        ),
      )}
    </div>
  );
}
