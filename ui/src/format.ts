// Text formats shared by every screen (local time zone), and the shortcut formats.

/** The cloud providers' names as every screen shows them. */
export const PROVIDER_LABELS: Record<string, string> = { openai: 'OpenAI', openrouter: 'OpenRouter', anthropic: 'Anthropic' };

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

const two = (n: number) => String(n).padStart(2, '0');
const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function clockTime(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "3 Mar"; the year is added when it differs from the reference's, or without a reference. */
export function shortDate(d: Date, reference?: Date): string {
  const base = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return reference && reference.getFullYear() === d.getFullYear() ? base : `${base} ${d.getFullYear()}`;
}

export function relativeDay(d: Date, now: Date): string {
  if (sameDay(d, now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return 'Yesterday';
  return shortDate(d, now);
}

export function when(d: Date, now: Date): string {
  return `${relativeDay(d, now)} ${clockTime(d)}`;
}

export function weekday(d: Date, short = false): string {
  const name = WEEKDAYS[d.getDay()];
  return short ? name.slice(0, 3) : name;
}

export function timeOfDay(d: Date): string {
  const h = d.getHours();
  const day = weekday(d);
  if (h < 5) return `Early ${day}`;
  if (h < 12) return `${day} morning`;
  if (h < 17) return `${day} afternoon`;
  return `${day} evening`;
}

export function hour(h: number): string {
  return `${two(h)}:00`;
}

export function seconds(ms: number): string {
  return `${(ms / 1000).toFixed(1)} s`;
}

/** Whole minutes of a duration: 0 for none, else rounded and at least 1. */
export function minutes(ms: number): number {
  if (ms <= 0) return 0;
  return Math.max(1, Math.round(ms / 60_000));
}

export function durationFromMinutes(m: number): string {
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest === 0 ? `${h} h` : `${h} h ${rest} min`;
}

/** A length in words; under a minute in whole seconds, so a short meeting is not called a minute long. */
export function duration(ms: number): string {
  if (ms < 60_000) return `${Math.floor(Math.max(0, ms) / 1000)} s`;
  return durationFromMinutes(minutes(ms));
}

export function clockDuration(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function countdown(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  if (total < 3600) return `${Math.floor(total / 60)}:${two(total % 60)}`;
  const h = Math.floor(total / 3600);
  return `${h} h ${Math.floor((total % 3600) / 60)} min`;
}

/** A text as a sentence: a full stop added unless it ends in ".", "!" or "?". */
export function withStop(text: string): string {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

/** A system message shown as a sentence: a capital first letter and a final stop. */
export function asSentence(text: string): string {
  const t = text.trim();
  return t ? withStop(t.charAt(0).toUpperCase() + t.slice(1)) : t;
}

export function modelSize(bytes: number): string {
  return `${(bytes / 1e9).toFixed(1)} GB`;
}

export function freedSize(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e6) return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

const COUNT = new Intl.NumberFormat('en-US');

export function count(n: number): string {
  return COUNT.format(n);
}

export function countedNoun(n: number, noun: string): string {
  return `${count(n)} ${noun}${n === 1 ? '' : 's'}`;
}

export function cost(dollars: number): string {
  if (dollars > 0 && dollars < 0.005) return '<$0.01';
  return `$${dollars.toFixed(2)}`;
}

export function level(dbfs: number): string {
  return dbfs.toFixed(1);
}

// Shortcuts are stored as names joined by "+", for example Control+Alt+KeyD.

type Modifier = 'Control' | 'Alt' | 'Shift' | 'Super';

const MODIFIER_NAMES: Record<string, Modifier> = {
  control: 'Control',
  ctrl: 'Control',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  super: 'Super',
  meta: 'Super',
  cmd: 'Super',
  command: 'Super',
  win: 'Super',
};

const MODIFIER_ORDER: Modifier[] = ['Control', 'Alt', 'Shift', 'Super'];
const MODIFIER_CAPS: Record<Modifier, string> = { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Super' };

function keyCap(part: string): string {
  if (/^Key[A-Z]$/.test(part)) return part.slice(3);
  if (/^Digit[0-9]$/.test(part)) return part.slice(5);
  return part;
}

/** The key caps of a stored shortcut: modifiers in fixed order, then the other parts. */
export function shortcutCaps(shortcut: string): string[] {
  const parts = shortcut.split('+').filter((p) => p !== '');
  const mods = new Set<Modifier>();
  const rest: string[] = [];
  for (const p of parts) {
    const m = MODIFIER_NAMES[p.toLowerCase()];
    if (m) mods.add(m);
    else rest.push(keyCap(p));
  }
  return [...MODIFIER_ORDER.filter((m) => mods.has(m)).map((m) => MODIFIER_CAPS[m]), ...rest];
}

/** The keys this system pastes with. */
export const PASTE_KEYS = ['Ctrl', 'V'];

const MODIFIER_CODES = new Set(['ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

export const NEEDS_MODIFIER = 'Add Ctrl, Alt or Super to this key.';

export type Capture = { kind: 'ignore' } | { kind: 'cancel' } | { kind: 'refused'; message: string } | { kind: 'shortcut'; shortcut: string };

export interface KeyPress {
  code: string;
  key?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * What a key press means while a shortcut row listens. A key without Ctrl, Alt or Super
 * is refused (F1-F12 may stand alone): as a global grab it would take the key from
 * every other application.
 */
export function captureShortcut(e: KeyPress): Capture {
  if (e.code === 'Escape' || e.key === 'Escape') return { kind: 'cancel' };
  if (MODIFIER_CODES.has(e.code)) return { kind: 'ignore' };
  const held: Modifier[] = [];
  if (e.ctrlKey) held.push('Control');
  if (e.altKey) held.push('Alt');
  if (e.shiftKey) held.push('Shift');
  if (e.metaKey) held.push('Super');
  const functionKey = /^F([1-9]|1[0-2])$/.test(e.code);
  if (!e.ctrlKey && !e.altKey && !e.metaKey && !functionKey) return { kind: 'refused', message: NEEDS_MODIFIER };
  return { kind: 'shortcut', shortcut: [...held, e.code].join('+') };
}

export interface HoldKeyChoice {
  value: string | null;
  label: string;
  detail?: string;
}

/** The hold-to-talk key choices; Fn is offered only when it is the stored value. */
export function holdKeyChoices(stored: string | null): HoldKeyChoice[] {
  const choices: HoldKeyChoice[] = [
    { value: null, label: 'Off' },
    { value: 'right_ctrl', label: 'Right Ctrl' },
    { value: 'right_alt', label: 'Right Alt' },
    {
      value: 'numpad_enter',
      label: 'Numpad Enter',
      detail: 'A quick tap still presses Enter, but holding it no longer repeats.',
    },
  ];
  if (stored === 'fn') choices.splice(1, 0, { value: 'fn', label: 'Fn' });
  return choices;
}

export const HOLD_KEY_INFO = {
  text: 'Hold the key while you speak, then let go to paste.',
  example: 'A quick tap does not dictate.',
};
