// A panel that opens under a row to confirm a step (a sign-in, a change to an assistant's
// setup): what will happen, the step's button and Cancel; Escape cancels too.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { Button } from '../widgets';

export function RowPanel({
  label,
  confirm,
  danger,
  disabled,
  ready = true,
  onConfirm,
  onCancel,
  children,
}: {
  /** The panel's accessible name. */
  label: string;
  confirm: string;
  danger?: boolean;
  disabled?: boolean;
  /** Focus goes to the step's button once the panel has what it shows. */
  ready?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  children: ComponentChildren;
}) {
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (ready) button.current?.focus();
  }, [ready]);
  return (
    <div
      class="row-panel"
      role="group"
      aria-label={label}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        onCancel();
      }}
    >
      {children}
      <div class="inline-actions">
        <button ref={button} type="button" class={`btn btn-small ${danger ? 'btn-danger' : 'btn-primary'}`} disabled={disabled || !ready} onClick={onConfirm}>
          {confirm}
        </button>
        <Button small kind="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
