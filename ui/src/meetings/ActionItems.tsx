// A meeting's action items: tick, assign, jump to the line, remove with Undo, add.
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { clockDuration } from '../format';
import { AddButton, Button, Chip, Dropdown, EntryForm, StatusLine, type DropdownOption } from '../widgets';
import type { ActionItemView, ItemState, MeetingDetail } from './types';

/** An item's sequence number: the part of its id after the last ":". */
export const itemSeq = (id: string) => Number(id.slice(id.lastIndexOf(':') + 1));

const isOpen = (s: ItemState) => s === 'candidate' || s === 'confirmed';

/**
 * The line under the items' heading: a failed action-item call is a failure to try
 * again, never "no items"; notes with no items found say so; otherwise nothing.
 */
export function itemsNote(detail: Pick<MeetingDetail, 'notes' | 'itemsFailed'>, shown: number): { text: string; retry: boolean } | null {
  if (detail.itemsFailed) return { text: 'The action items could not be written.', retry: true };
  if (detail.notes && shown === 0) return { text: 'No action items were found in this meeting.', retry: false };
  return null;
}

type Assign = { kind: 'none' } | { kind: 'label' | 'text'; value: string } | { kind: 'other' };

function AssigneeControl({
  item,
  names,
  busy,
  onAssign,
}: {
  item: ActionItemView;
  names: string[];
  busy: boolean;
  onAssign: (a: { kind: 'label' | 'text'; value: string }) => void;
}) {
  const [typing, setTyping] = useState(false);
  const [text, setText] = useState('');
  const current = item.assignee;
  const custom = current !== null && !names.includes(current) ? current : null;
  const options: DropdownOption<Assign>[] = [
    { value: { kind: 'none' }, label: 'Assign', disabled: current !== null },
    ...names.map((n) => ({ value: { kind: 'label' as const, value: n }, label: n })),
    ...(custom ? [{ value: { kind: 'text' as const, value: custom }, label: custom }] : []),
    { value: { kind: 'other' }, label: 'Someone else…', ruleBefore: true },
  ];
  const selected = options.find((o) => 'value' in o.value && (o.value as { value: string }).value === current)?.value ?? options[0].value;
  if (typing)
    return (
      <input
        class="text-input assignee-field"
        type="text"
        placeholder="Name"
        aria-label={`Who ${item.text} is for`}
        value={text}
        ref={(el) => {
          if (el && text === '') el.focus();
        }}
        onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && text.trim()) {
            e.preventDefault();
            setTyping(false);
            onAssign({ kind: 'text', value: text.trim() });
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setTyping(false);
          }
        }}
        onBlur={() => {
          setTyping(false);
          if (text.trim()) onAssign({ kind: 'text', value: text.trim() });
        }}
      />
    );
  return (
    <Dropdown
      label={`Who ${item.text} is for`}
      options={options}
      value={selected}
      disabled={busy}
      onChange={(v) => {
        if (v.kind === 'other') {
          setText('');
          setTyping(true);
        } else if (v.kind === 'label' || v.kind === 'text') onAssign(v);
      }}
    />
  );
}

export function ActionItems({
  detail,
  onChanged,
  onMessage,
  onShowLine,
}: {
  detail: MeetingDetail;
  onChanged: () => void;
  onMessage: (m: { text: string; undo?: () => Promise<void> } | null) => void;
  onShowLine: (utteranceId: string) => void;
}) {
  const [busy, setBusy] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const meetingId = detail.row.id;
  const items = detail.actionItems.filter((i) => i.state !== 'rejected');
  const note = itemsNote(detail, items.length);
  const [retrying, setRetrying] = useState(false);
  const retry = async () => {
    setRetrying(true);
    setError(null);
    try {
      await invoke('regenerate_meeting_notes', { meetingId, keepItems: false });
      onChanged();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRetrying(false);
    }
  };
  const open = items.filter((i) => isOpen(i.state)).length;
  const done = items.filter((i) => i.state === 'done').length;

  const run = async (item: ActionItemView, cmd: string, args: Record<string, unknown>) => {
    setBusy(item.id);
    setError(null);
    try {
      await invoke(cmd, { meetingId, seq: itemSeq(item.id), ...args });
      onChanged();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(null);
    }
  };
  const setState = (item: ActionItemView, state: ItemState) => run(item, 'set_action_item_state', { state });
  const remove = async (item: ActionItemView) => {
    const before = item.state;
    if (await setState(item, 'rejected')) onMessage({ text: 'Removed.', undo: async () => void (await setState(item, before)) });
  };

  return (
    <section class="panel action-items">
      <div class="card-head">
        <h3 class="block-title">Action items</h3>
        <span class="muted">{`${open} open · ${done} done`}</span>
        <span class="flex" />
        {!adding && <AddButton noun="action item" onClick={() => setAdding(true)} />}
      </div>
      {adding && (
        <EntryForm
          fields={[{ label: 'Add an action item', placeholder: 'Add an action item…' }]}
          submitLabel="Add"
          onCancel={() => setAdding(false)}
          onSubmit={async ([text]) => {
            setError(null);
            try {
              await invoke('add_action_item', { meetingId, text });
              setAdding(false);
              onChanged();
            } catch (e) {
              setError(errorText(e));
            }
          }}
        />
      )}
      {note && !note.retry && <p class="muted">{note.text}</p>}
      {note?.retry && (
        <div class="notes-notice">
          <span>{note.text}</span>
          <Button small onClick={() => void retry()} disabled={retrying}>
            Try again
          </Button>
        </div>
      )}
      <ul class="items">
        {items.map((item) => (
          <li class={`item${item.state === 'done' ? ' done' : ''}`} key={item.id}>
            <input
              type="checkbox"
              aria-label={item.text}
              checked={item.state === 'done'}
              disabled={busy !== null}
              onChange={(e) => void setState(item, (e.currentTarget as HTMLInputElement).checked ? 'done' : 'confirmed')}
            />
            <span class="item-text">
              {item.text}
              {item.flagged && (
                <Chip small tone="warn" tip={item.flagged}>
                  needs a look
                </Chip>
              )}
            </span>
            <AssigneeControl
              item={item}
              names={detail.inviteNames}
              busy={busy !== null}
              onAssign={(a) => void run(item, 'set_action_item_assignee', { assignee: a })}
            />
            {item.saidByUtteranceId && item.saidByAtMs !== null && (
              <button type="button" class="btn btn-pane-link item-jump" onClick={() => onShowLine(item.saidByUtteranceId!)}>
                {`→ ${clockDuration(item.saidByAtMs)}`}
              </button>
            )}
            <button
              type="button"
              class="btn btn-square item-remove"
              aria-label={`Remove ${item.text}`}
              disabled={busy !== null}
              onClick={() => void remove(item)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <StatusLine text={error} />
    </section>
  );
}
