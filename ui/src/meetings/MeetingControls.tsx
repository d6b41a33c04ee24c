// The per-meeting controls shared by the recorder and the past-meetings page: the project
// menu, the description (button with popover, or the recorder's field), and the question
// whether regenerated notes keep the edited action items.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Button, CloseButton, InfoTip, MenuButton, StatusLine, type MenuButtonItem } from '../widgets';
import { charCount, descriptionSaves, overLimit, TOO_LONG, wordCount, type MeetingKey } from './description';
import type { MeetingContextView } from './types';

const READ_TRIES = 6;
const PLACEHOLDER = 'Details that describe the meeting being recorded, e.g. launching a new e-commerce product.';
const READ_PAUSE_MS = 400;

/** A per-meeting read retried up to 5 times, 400 ms apart; a newer key drops older replies. */
export async function readWithRetries<T>(
  read: () => Promise<T>,
  current: () => boolean,
  wait = (ms: number) => new Promise((r) => setTimeout(r, ms)),
): Promise<T | undefined> {
  for (let i = 0; i < READ_TRIES; i++) {
    try {
      const v = await read();
      return current() ? v : undefined;
    } catch {
      if (!current()) return undefined;
      if (i < READ_TRIES - 1) await wait(READ_PAUSE_MS);
    }
  }
  return undefined;
}

/** The description of a meeting as the shared saves hold it, read when the meeting or `readKey` changes. */
export function useDescription(meetingId: MeetingKey, readKey: unknown = null) {
  const [, setTick] = useState(0);
  useEffect(() => descriptionSaves.subscribe(() => setTick((t) => t + 1)), []);
  useEffect(() => {
    let current = true;
    void readWithRetries(
      () => invoke<MeetingContextView>('get_meeting_context', { meetingId }),
      () => current,
    ).then((c) => c && descriptionSaves.setStored(meetingId, c));
    return () => {
      current = false;
    };
  }, [meetingId, readKey]);
  const stored = descriptionSaves.stored(meetingId);
  const unsaved = descriptionSaves.unsaved(meetingId);
  return { stored, unsaved, text: descriptionSaves.text(meetingId) };
}

function DescriptionArea({ meetingId, stored, text, autoFocus }: { meetingId: MeetingKey; stored: MeetingContextView; text: string; autoFocus?: boolean }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (autoFocus) area.current?.focus();
  }, []);
  const words = wordCount(text);
  const over = overLimit(text, stored);
  return (
    <div class="description-area">
      <textarea
        ref={area}
        class="text-area"
        rows={5}
        aria-label="Meeting description"
        placeholder={PLACEHOLDER}
        value={text}
        onInput={(e) => descriptionSaves.edit(meetingId, (e.currentTarget as HTMLTextAreaElement).value)}
        onBlur={() => descriptionSaves.flush(meetingId)}
      />
      <span
        class={`counter${over ? ' over' : ''}`}
        title={charCount(text) > stored.charLimit ? `${charCount(text)} / ${stored.charLimit} characters` : undefined}
      >
        {`${words} / ${stored.wordLimit} words`}
      </span>
    </div>
  );
}

/** Regenerate, asking first whether edited action items stay. */
export function KeepQuestion({ onAnswer, onBack }: { onAnswer: (keep: boolean) => void; onBack: () => void }) {
  return (
    <div class="keep-question" role="group" aria-label="Regenerate the action items as well?">
      <p class="block-title">Regenerate the action items as well?</p>
      <p class="muted">Keeping them leaves your ticks and edits as they are.</p>
      <div class="inline-actions">
        <Button kind="ghost" onClick={onBack}>
          Back
        </Button>
        <Button onClick={() => onAnswer(false)}>Replace them</Button>
        <Button kind="primary" onClick={() => onAnswer(true)}>
          Keep them
        </Button>
      </div>
    </div>
  );
}

export interface ProjectControl {
  project: string | null;
  projects: string[];
  onSet: (name: string | null) => Promise<string | null>;
}

/** "Project": the known projects, "New project…" (a field in place of the button) and "No project". */
export function ProjectMenu({ project, projects, onSet }: ProjectControl) {
  const [typing, setTyping] = useState(false);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const saving = useRef(false);
  const wrap = useRef<HTMLSpanElement>(null);
  const set = async (value: string | null) => {
    setError(await onSet(value));
  };
  const focusButton = () => requestAnimationFrame(() => wrap.current?.querySelector<HTMLButtonElement>('button')?.focus());
  const commit = async () => {
    const n = name.trim();
    if (saving.current) return;
    if (!n) {
      setTyping(false);
      return;
    }
    saving.current = true;
    await set(n);
    saving.current = false;
    setTyping(false);
    setName('');
    focusButton();
  };
  const names = [...new Set([...projects, ...(project ? [project] : [])])].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' }));
  const items: MenuButtonItem[] = [
    ...names.map((n) => ({ kind: 'check' as const, label: n, checked: n === project, onSelect: () => void set(n) })),
    ...(names.length ? [{ kind: 'rule' as const }] : []),
    { kind: 'item', label: 'New project…', onSelect: () => setTyping(true) },
    ...(project ? [{ kind: 'item' as const, label: 'No project', onSelect: () => void set(null) }] : []),
  ];
  return (
    <span class="project-menu" ref={wrap}>
      {typing ? (
        <input
          class="text-input project-field"
          type="text"
          aria-label="New project name"
          placeholder="Project name"
          maxLength={60}
          value={name}
          ref={(el) => {
            if (el && document.activeElement !== el && !saving.current && name === '') el.focus();
          }}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.isComposing) {
              e.preventDefault();
              void commit();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setTyping(false);
              setName('');
              focusButton();
            }
          }}
          onBlur={() => void commit()}
        />
      ) : (
        <MenuButton label={project ? `Project, ${project}` : 'Project'} items={items}>
          <span class="project-name">{project ?? 'Project'}</span>
        </MenuButton>
      )}
      <StatusLine text={error} />
    </span>
  );
}

export interface Regeneration {
  hasSummary: boolean;
  running: boolean;
  itemsEdited: boolean;
  run: (keep: boolean) => Promise<void>;
}

/** The description button and its popover "Meeting details" / "Meeting description". */
export function DescriptionButton({
  meetingId,
  project,
  regen,
  readKey,
  extra,
}: {
  meetingId: MeetingKey;
  project?: ProjectControl;
  regen?: Regeneration;
  readKey?: unknown;
  /** More controls under the project menu (the recorder's calendar picker). */
  extra?: ComponentChildren;
}) {
  const d = useDescription(meetingId, readKey);
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const text = d.text ?? '';
  const changed = !!d.stored?.changed;
  const title = project ? 'Meeting details' : 'Meeting description';
  const label = project ? 'Meeting details' : text.trim() === '' ? 'Add description' : 'Meeting description';
  const close = () => {
    descriptionSaves.flush(meetingId);
    setOpen(false);
    setAsking(false);
    button.current?.focus();
  };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!panel.current?.contains(t) && !button.current?.contains(t) && !(t instanceof Element && t.closest('.menu'))) close();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [open]);
  const regenerate = async (keep: boolean) => {
    setAsking(false);
    const err = await descriptionSaves.drain(meetingId);
    if (err) {
      setError(err);
      return;
    }
    await regen!.run(keep);
    close();
  };
  const over = d.stored ? overLimit(text, d.stored) : false;
  const saved = !d.unsaved && text.trim() !== '';
  const status = over ? TOO_LONG : (d.unsaved?.error ?? error);
  const offerRegen = !!regen && regen.hasSummary && !regen.running && changed;
  return (
    <span class="popover-anchor description-button">
      <button
        ref={button}
        type="button"
        class="btn btn-secondary"
        aria-haspopup="dialog"
        aria-expanded={open}
        disabled={!d.stored}
        title={changed ? 'Description changed since this summary was written.' : undefined}
        onClick={() => (open ? close() : setOpen(true))}
      >
        {label}
        {(text.trim() !== '' || changed) && <span class={`desc-dot${changed ? ' changed' : ''}`} aria-hidden="true" />}
      </button>
      {open && d.stored && (
        <div
          ref={panel}
          class="popover below description-popover"
          role="dialog"
          aria-label={title}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && !e.defaultPrevented) {
              e.preventDefault();
              close();
            }
          }}
        >
          <div class="popover-head">
            <h2 class="block-title">{title}</h2>
            <CloseButton onClick={close} />
          </div>
          {(project || extra) && (
            <div class="popover-controls">
              {project && <ProjectMenu {...project} />}
              {extra}
            </div>
          )}
          <DescriptionArea meetingId={meetingId} stored={d.stored} text={text} autoFocus />
          <StatusLine text={status} />
          {asking ? (
            <KeepQuestion onAnswer={(keep) => void regenerate(keep)} onBack={() => setAsking(false)} />
          ) : offerRegen ? (
            <div class="popover-foot">
              <span class="muted">Description changed since this summary was written.</span>
              <Button kind="secondary" onClick={close}>
                Done
              </Button>
              <Button kind="primary" disabled={over || !!d.unsaved} onClick={() => (regen!.itemsEdited ? setAsking(true) : void regenerate(false))}>
                Regenerate summary
              </Button>
            </div>
          ) : (
            <div class="popover-foot">
              <span class="muted">{saved ? (regen?.hasSummary ? 'Saved · The summary uses this description.' : 'Saved') : ''}</span>
              <Button kind="primary" onClick={close}>
                Done
              </Button>
            </div>
          )}
        </div>
      )}
    </span>
  );
}

/** The recorder's description field (idle view). */
export function DescriptionField({ meetingId, project, readKey }: { meetingId: MeetingKey; project?: ProjectControl; readKey?: unknown }) {
  const d = useDescription(meetingId, readKey);
  const text = d.text ?? '';
  const over = d.stored ? overLimit(text, d.stored) : false;
  return (
    <div class="description-field">
      <div class="description-field-head">
        <span class="field-label">Meeting description</span>
        <InfoTip
          label="Meeting description"
          tip={{
            title: 'Meeting description',
            text: 'Helps Dravo **spell names** correctly and write better notes.',
            examples: ['Attendees: Talia Vance, Omar Reyes, Greta Holm'],
          }}
        />
        {!d.unsaved && text.trim() !== '' && <span class="saved-mark">Saved</span>}
        <span class="flex" />
        {project && <ProjectMenu {...project} />}
      </div>
      {d.stored ? (
        <DescriptionArea meetingId={meetingId} stored={d.stored} text={text} />
      ) : (
        <div class="description-area">
          <textarea class="text-area" rows={5} aria-label="Meeting description" disabled placeholder={PLACEHOLDER} />
        </div>
      )}
      <StatusLine text={over ? TOO_LONG : (d.unsaved?.error ?? null)} />
    </div>
  );
}

/** The project of a meeting: read with retries, written through `set_meeting_project`. */
export function useProject(meetingId: MeetingKey, readKey: unknown = null): ProjectControl {
  const [project, setProject] = useState<string | null>(null);
  const [projects, setProjects] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    void readWithRetries(
      () => invoke<string | null>('get_meeting_project', { meetingId }),
      () => current,
    ).then((p) => p !== undefined && setProject(p));
    invoke<{ name: string }[]>('meeting_projects').then(
      (rows) => current && setProjects(rows.map((r) => r.name)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [meetingId, readKey]);
  return {
    project,
    projects,
    onSet: async (name) => {
      try {
        setProject(await invoke<string | null>('set_meeting_project', { meetingId, project: name }));
        return null;
      } catch (e) {
        return errorText(e);
      }
    },
  };
}
