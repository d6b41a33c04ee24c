// The calendar meeting of a running or ended meeting: a list box of the meetings around
// now that links one to it, or clears the link. Titles come from the calendar and are
// shown as plain text.
import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import type { InviteView } from '../meetings/types';
import { Icon, MenuPopup, StatusLine, type MenuEntry } from '../widgets';
import { utcOffsetMinutes } from './format';
import type { MeetingList } from './types';

type Choice = { kind: 'link'; choiceId: string } | { kind: 'clear' } | { kind: 'none' };

export function CalendarPicker({
  meetingId,
  invite,
  onLinked,
}: {
  meetingId: string;
  /** The linked invite; null while it is unknown. */
  invite: InviteView | null;
  onLinked: (invite: InviteView) => void;
}) {
  const trigger = useRef<HTMLButtonElement>(null);
  const [list, setList] = useState<MeetingList | null>(null);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const title = invite?.title ?? null;

  const show = async () => {
    setError(null);
    try {
      const read = await invoke<MeetingList | null>('list_calendar_around_now', { utcOffsetMinutes: utcOffsetMinutes() });
      setList(read ?? { meetings: [], status: '', empty: null });
      setOpen(true);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const close = (focus: boolean) => {
    setOpen(false);
    if (focus) trigger.current?.focus();
  };
  const link = async (choiceId: string | null) => {
    try {
      onLinked(await invoke<InviteView>('link_meeting_invite', { meetingId, choiceId }));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const entries: MenuEntry[] = [];
  const choices: Choice[] = [];
  const add = (entry: MenuEntry, choice: Choice = { kind: 'none' }) => {
    entries.push(entry);
    choices.push(choice);
  };
  if (list) {
    add({ kind: 'group', label: 'Around now' });
    if (list.status) add({ kind: 'group', label: list.status });
    for (const m of list.meetings)
      add(
        { kind: 'item', label: m.title, detail: m.meta || undefined, hint: m.start, checked: m.choiceId === invite?.choiceId },
        { kind: 'link', choiceId: m.choiceId },
      );
    if (list.empty) add({ kind: 'group', label: list.empty });
    if (invite?.choiceId) {
      add({ kind: 'rule' });
      add({ kind: 'item', label: 'Clear' }, { kind: 'clear' });
    }
  }

  return (
    <div class="calendar-picker">
      <button
        ref={trigger}
        type="button"
        class="btn btn-secondary dropdown-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={title ? `Calendar meeting, ${title}` : 'Calendar meeting'}
        disabled={invite === null}
        onClick={() => (open ? close(false) : void show())}
      >
        <Icon name="calendar" size={14} />
        <span class="calendar-picker-title">{title ?? 'Calendar'}</span>
        <Icon name="caret" size={14} />
      </button>
      {open && (
        <MenuPopup
          role="listbox"
          label="Today’s meetings"
          trigger={trigger}
          checkStyle="tick"
          items={entries}
          onChoose={(i) => {
            const c = choices[i];
            close(true);
            if (c.kind === 'link' && c.choiceId !== invite?.choiceId) void link(c.choiceId);
            else if (c.kind === 'clear') void link(null);
          }}
          onClose={close}
        />
      )}
      <StatusLine text={error} />
    </div>
  );
}
