// The entry form (one or two fields, "→" between) and its "Add" button.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button } from './basic';

export interface EntryField {
  label: string;
  placeholder?: string;
  initial?: string;
  /** A three-line text area instead of a one-line field (second field only). */
  multiline?: boolean;
}

export function EntryForm({
  fields,
  submitLabel,
  submitKind = 'primary',
  busy,
  onSubmit,
  onCancel,
}: {
  fields: [EntryField] | [EntryField, EntryField];
  submitLabel: string;
  submitKind?: 'primary' | 'danger';
  busy?: boolean;
  onSubmit: (values: string[]) => void;
  onCancel: () => void;
}) {
  const [values, setValues] = useState(() => fields.map((f) => f.initial ?? ''));
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const ready = !busy && values.every((v) => v.trim() !== '');
  const submit = () => ready && onSubmit(values);
  const set = (i: number, v: string) => setValues((vs) => vs.map((x, k) => (k === i ? v : x)));
  return (
    <form
      class="entry-form"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          onCancel();
        }
      }}
    >
      <div class="entry-fields">
        {fields.map((f, i) => (
          <Fragment key={f.label}>
            {i === 1 && (
              <span class="entry-arrow" aria-hidden="true">
                →
              </span>
            )}
            <label class="field">
              <span class="field-label">{f.label}</span>
              {f.multiline ? (
                <textarea
                  class="text-area"
                  rows={3}
                  value={values[i]}
                  placeholder={f.placeholder}
                  readOnly={busy}
                  onInput={(e) => set(i, (e.currentTarget as HTMLTextAreaElement).value)}
                />
              ) : (
                <input
                  ref={i === 0 ? first : undefined}
                  class="text-input"
                  type="text"
                  value={values[i]}
                  placeholder={f.placeholder}
                  readOnly={busy}
                  onInput={(e) => set(i, (e.currentTarget as HTMLInputElement).value)}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    e.preventDefault();
                    if (e.isComposing || e.keyCode === 229) return;
                    submit();
                  }}
                />
              )}
            </label>
          </Fragment>
        ))}
      </div>
      <div class="entry-actions">
        <Button kind="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button kind={submitKind} type="submit" disabled={!ready}>
          {submitLabel}
        </Button>
      </div>
    </form>
  );
}

export function AddButton({ noun, onClick, disabled }: { noun: string; onClick: () => void; disabled?: boolean }) {
  return (
    <Button kind="secondary" aria-label={`Add ${noun}`} onClick={onClick} disabled={disabled}>
      Add
    </Button>
  );
}
