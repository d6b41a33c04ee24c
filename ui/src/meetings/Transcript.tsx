// The transcript view: speaker sections with their header chips, paragraphs with asides,
// gap markers, and the selection menu that copies or gives selected far-side words.
import { Fragment, type ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { clockDuration } from '../format';
import { Chip, copyText, COPY_BLOCKED } from '../widgets';
import type { Box } from '../widgets/placement';
import { MenuPopup, type MenuEntry } from '../widgets/menu';
import { giveTargets, pieceOf, widenToWords, type GiveTarget } from './selection';
import { SpeakerChip, unusedInviteNames, type ChipContext } from './SpeakerChip';
import { gapMarker, givesLines, joiner, personName, sectionLines, seqKey, type Person, type Section } from './transcript';
import type { GivePiece, RowsTarget, UtteranceView } from './types';

export interface TranscriptProps {
  ctx: ChipContext;
  sections: Section[];
  /** The selection menu may give words (a stored meeting that allows it). */
  canGive: boolean;
  /** The selection menu is offered at all (stored meetings). */
  selectable: boolean;
  /** The line an action item points at. */
  hitId?: string | null;
  /** Lines just given: marked until their animation ends. */
  given?: ReadonlySet<string>;
  onGiven?: (ids: string[], name: string) => void;
  /** Drawn under the last section (live hints). */
  foot?: ComponentChildren;
  /** The last awaiting section with text shows animated dots. */
  analysing?: boolean;
  /** Newest characters of partial lines fade in. */
  fadePartials?: boolean;
  /** The colour a label with no speaker row has beside it elsewhere on the page. */
  labelColour?: (label: string) => number | undefined;
}

export const personOf = (persons: Person[], section: Section) =>
  section.speaker ? persons.find((p) => p.localIds.includes(section.speaker!.localId)) : undefined;

interface Picked {
  u: UtteranceView;
  section: number;
  paragraph: string;
  start: number;
  end: number;
}

/** The parts a DOM range covers, widened to whole words. */
function pickedParts(root: HTMLElement, range: Range, lines: Map<string, { u: UtteranceView; section: number; paragraph: string }>): Picked[] {
  const out: Picked[] = [];
  for (const el of root.querySelectorAll<HTMLElement>('[data-part]')) {
    const t = el.firstChild;
    const info = lines.get(el.dataset.part!);
    if (!t || !info || !range.intersectsNode(t)) continue;
    const len = (t as Text).length;
    const s = range.startContainer === t ? range.startOffset : 0;
    const e = range.endContainer === t ? range.endOffset : len;
    const w = widenToWords(info.u.text, s, e);
    if (w) out.push({ ...info, start: w.start, end: w.end });
  }
  return out;
}

export function copyTextOf(picked: Picked[]): string {
  let text = '';
  let prev: Picked | undefined;
  for (const p of picked) {
    const piece = p.u.text.slice(p.start, p.end);
    if (prev) text += prev.paragraph === p.paragraph ? joiner(prev.u, p.u) : '\n';
    text += piece;
    prev = p;
  }
  return text;
}

interface MenuState {
  at: Box;
  picked: Picked[];
  ranges: Range[];
  giving: boolean;
  error?: string;
  naming?: boolean;
}

function setHighlight(ranges: Range[] | null) {
  const css = (globalThis as unknown as { CSS?: { highlights?: Map<string, unknown> } }).CSS;
  const H = (globalThis as unknown as { Highlight?: new (...r: Range[]) => unknown }).Highlight;
  if (!css?.highlights || !H) return;
  if (ranges) css.highlights.set('meeting-give', new H(...ranges));
  else css.highlights.delete('meeting-give');
}

export function Transcript(p: TranscriptProps) {
  const root = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const menuRef = useRef<MenuState | null>(null);
  menuRef.current = menu;
  const [nameText, setNameText] = useState('');
  const [status, setStatus] = useState<string | null>(null);
  const anchor = useRef<HTMLSpanElement>(null);

  const lines = new Map<string, { u: UtteranceView; section: number; paragraph: string }>();
  p.sections.forEach((s, si) =>
    s.paragraphs.forEach((para, pi) => {
      if (para.kind === 'run') for (const part of para.parts) lines.set(part.u.id, { u: part.u, section: si, paragraph: `${si}:${pi}` });
    }),
  );

  const openMenu = (e?: Event): boolean => {
    if (menuRef.current) {
      e?.preventDefault();
      return true;
    }
    if (!p.selectable || !root.current) return false;
    const sel = document.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return false;
    const range = sel.getRangeAt(0);
    if (!root.current.contains(range.commonAncestorContainer)) return false;
    const picked = pickedParts(root.current, range, lines);
    if (picked.length === 0) return false;
    e?.preventDefault();
    const r = range.getBoundingClientRect();
    const ranges = [...Array(sel.rangeCount).keys()].map((i) => sel.getRangeAt(i).cloneRange());
    const giving = p.canGive && picked.some((x) => x.u.track === 'loopback');
    if (giving) {
      const hl: Range[] = [];
      for (const x of picked.filter((x) => x.u.track === 'loopback')) {
        const t = root.current.querySelector(`[data-part="${CSS.escape(x.u.id)}"]`)?.firstChild;
        if (!t) continue;
        const hr = document.createRange();
        hr.setStart(t, x.start);
        hr.setEnd(t, x.end);
        hl.push(hr);
      }
      sel.removeAllRanges();
      setHighlight(hl);
    }
    setStatus(null);
    setMenu({ at: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, picked, ranges, giving });
    return true;
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) openMenu(e);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  const close = (restore: boolean) => {
    const m = menuRef.current;
    setHighlight(null);
    setMenu(null);
    setNameText('');
    if (restore && m) {
      const sel = document.getSelection();
      sel?.removeAllRanges();
      for (const r of m.ranges) sel?.addRange(r);
      root.current?.focus();
    }
  };

  const persons = p.ctx.persons;
  const sectionPeople = p.sections.map((s) => personOf(persons, s)?.key ?? null);
  let targets: GiveTarget[] = [];
  let invite: string[] = [];
  if (menu?.giving && !menu.error) {
    const far = menu.picked.filter((x) => x.u.track === 'loopback');
    const owners = new Set(far.map((x) => sectionPeople[x.section]).filter((k): k is string => k !== null));
    targets = giveTargets(persons, sectionPeople, Math.min(...far.map((x) => x.section)), Math.max(...far.map((x) => x.section)), owners);
    invite = unusedInviteNames(p.ctx.inviteNames, persons);
  }
  const entries: MenuEntry[] = [{ kind: 'item', label: 'Copy' }];
  const runs: (() => void)[] = [() => void copySelection()];
  if (menu?.giving && !menu.error) {
    if (targets.length) entries.push({ kind: 'group', label: 'Give to' });
    for (const t of targets) {
      const name = personName(t.person);
      entries.push({ kind: 'item', label: t.hint ? `${name}, ${t.hint}` : name });
      runs.push(() => void give({ kind: 'speaker', localId: t.person.first.localId }, name));
    }
    if (invite.length) entries.push({ kind: 'group', label: 'From the invite' });
    for (const n of invite) {
      entries.push({ kind: 'item', label: n });
      runs.push(() => void give({ kind: 'name', name: n }, n));
    }
    entries.push({ kind: 'item', label: 'Name…' });
    runs.push(() => setMenu((m) => m && { ...m, naming: true }));
  }
  const runAt = (index: number) => runs[entries.slice(0, index + 1).filter((e) => e.kind === 'item').length - 1]();

  async function copySelection() {
    const m = menuRef.current;
    if (!m) return;
    const ok = await copyText(copyTextOf(m.picked));
    close(true);
    if (ok === 'blocked') setStatus(COPY_BLOCKED);
  }

  async function give(to: RowsTarget, name: string) {
    const m = menuRef.current;
    if (!m) return;
    const pieces: GivePiece[] = m.picked.filter((x) => x.u.track === 'loopback').map((x) => pieceOf(x.u, x.start, x.end));
    try {
      const ids = await invoke<string[]>('give_meeting_words', { meetingId: p.ctx.meetingId, pieces, to });
      setHighlight(null);
      setMenu(null);
      setNameText('');
      p.onGiven?.(Array.isArray(ids) ? ids : [], name);
    } catch (e) {
      setMenu((x) => x && { ...x, error: errorText(e), naming: false });
      requestAnimationFrame(() => document.querySelector<HTMLElement>('.selection-menu [data-menu-item]')?.focus());
    }
    p.ctx.onChanged();
  }

  const lastAwaiting = p.analysing
    ? p.sections.map((s, i) => (s.awaiting && s.paragraphs.some((x) => x.kind === 'run') ? i : -1)).reduce((a, b) => Math.max(a, b), -1)
    : -1;

  return (
    <div
      class="transcript"
      ref={root}
      tabIndex={-1}
      onContextMenu={(e) => {
        openMenu(e);
      }}
    >
      {p.sections.map((s, si) => {
        const hasRun = s.paragraphs.some((x) => x.kind === 'run');
        const person = personOf(persons, s);
        const colour = person ? persons.indexOf(person) % 4 : p.labelColour?.(s.label);
        return (
          <section class={`t-section${s.track === 'microphone' ? ' mine' : ''}`} key={`${si}:${s.label}:${s.startMs}`}>
            {hasRun && (
              <div class="t-head">
                {s.awaiting && p.analysing ? (
                  <span class="t-awaiting">
                    Analysing
                    {si === lastAwaiting && (
                      <span class="dots" aria-hidden="true">
                        <span>.</span>
                        <span>.</span>
                        <span>.</span>
                      </span>
                    )}
                  </span>
                ) : givesLines(s) ? (
                  <SpeakerChip ctx={p.ctx} person={undefined} label="Unknown speaker" band="unknown" lines={sectionLines(s)} colour={colour} />
                ) : (
                  <SpeakerChip ctx={p.ctx} person={person} label={s.label} band={s.band} provisional={s.provisional} colour={colour} />
                )}
              </div>
            )}
            {s.paragraphs.map((para, pi) => {
              if (para.kind === 'gap') {
                const m = gapMarker(para.gap);
                return (
                  <p class={`t-gap gap-${para.gap.kind}`} key={`g${pi}`}>
                    <span>{m.text}</span>
                    {m.chip && (
                      <Chip small tone={m.chip.tone}>
                        {m.chip.text}
                      </Chip>
                    )}
                  </p>
                );
              }
              return (
                <p class="t-para" key={`p${pi}`}>
                  <span class="t-para-time" aria-hidden="true">
                    {clockDuration(para.parts[0].u.atMs)}
                  </span>
                  <span class="t-para-text">
                    {para.parts.map((part, k) => {
                      const cls = [
                        't-part',
                        part.aside && 'aside',
                        part.u.partial && 'partial',
                        p.hitId === part.u.id && 'hit',
                        p.given?.has(part.u.id) && 'given',
                      ]
                        .filter(Boolean)
                        .join(' ');
                      return (
                        <Fragment key={part.u.id}>
                          {k > 0 && joiner(para.parts[k - 1].u, part.u)}
                          <span class={cls} data-part={part.u.id} data-seq={seqKey(part.u.id)}>
                            {p.fadePartials && part.u.partial ? <FadingText text={part.u.text} /> : part.u.text}
                          </span>
                        </Fragment>
                      );
                    })}
                  </span>
                </p>
              );
            })}
          </section>
        );
      })}
      {p.foot}
      {status && (
        <p class="status-line" role="status">
          {status}
        </p>
      )}
      <span ref={anchor} />
      {menu && (
        <div class="selection-menu">
          {menu.error && (
            <p class="status-line menu-error" role="alert">
              {menu.error}
            </p>
          )}
          {!menu.naming ? (
            <MenuPopup
              role="menu"
              label="Selection"
              trigger={anchor}
              anchor={() => menu.at}
              items={entries}
              onChoose={runAt}
              onClose={(focus) => close(focus || true)}
            />
          ) : (
            <GiveNameField
              at={menu.at}
              value={nameText}
              onInput={setNameText}
              onSubmit={(n) => void give({ kind: 'name', name: n }, n)}
              onCancel={() => close(true)}
            />
          )}
        </div>
      )}
    </div>
  );
}

function GiveNameField({
  at,
  value,
  onInput,
  onSubmit,
  onCancel,
}: {
  at: Box;
  value: string;
  onInput: (v: string) => void;
  onSubmit: (name: string) => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div class="menu give-name" style={{ left: `${at.left}px`, top: `${at.bottom + 4}px` }}>
      <input
        ref={input}
        class="text-input"
        type="text"
        aria-label="Give to a new name"
        placeholder="Name this speaker…"
        value={value}
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            onCancel();
          } else if (e.key === 'Enter' && !e.isComposing && value.trim()) {
            e.preventDefault();
            onSubmit(value.trim());
          }
        }}
      />
    </div>
  );
}

const FADE_CHARS = 16;

/** A partial line whose newest characters (up to 16) fade in, 26 ms apart. */
function FadingText({ text }: { text: string }) {
  const seen = useRef(0);
  const chars = [...text];
  const from = Math.max(seen.current, chars.length - FADE_CHARS);
  const fresh = chars.slice(from);
  const base = chars.slice(0, from).join('');
  useEffect(() => {
    seen.current = chars.length;
  });
  return (
    <>
      {base}
      {fresh.map((c, i) => (
        <span class="fade-in" style={{ animationDelay: `${i * 26}ms` }} key={`${from + i}`}>
          {c}
        </span>
      ))}
    </>
  );
}
