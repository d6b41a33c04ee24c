// The small widgets: buttons, chips, close button, disclosure, banner, loading line.
import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';
import { Icon } from './icons';

export type Tone = 'ok' | 'warn' | 'info' | 'neutral' | 'accent' | 'recording' | 'danger';
export type ButtonKind = 'primary' | 'secondary' | 'ghost' | 'square' | 'danger' | 'stop' | 'pane-link' | 'readout-link';

type ButtonProps = { kind?: ButtonKind; small?: boolean } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> & {
    type?: 'button' | 'submit';
  };

export function Button({ kind = 'secondary', small, class: cls, type = 'button', children, ...rest }: ButtonProps) {
  return (
    <button type={type} class={`btn btn-${kind}${small ? ' btn-small' : ''}${cls ? ` ${cls}` : ''}`} {...rest}>
      {children}
    </button>
  );
}

export function Chip({
  tone = 'neutral',
  dot,
  small,
  tip,
  children,
}: {
  tone?: Tone;
  dot?: 'static' | 'pulsing';
  small?: boolean;
  tip?: string;
  children: ComponentChildren;
}) {
  return (
    <span class={`chip tone-${tone}${small ? ' chip-small' : ''}`} title={tip}>
      {dot && <span class={`chip-dot${dot === 'pulsing' ? ' pulsing' : ''}`} aria-hidden="true" />}
      {children}
    </span>
  );
}

export function CloseButton({ onClick, label = 'Close' }: { onClick: () => void; label?: string }) {
  return (
    <button type="button" class="btn btn-square" aria-label={label} onClick={onClick}>
      <Icon name="close" size={14} />
    </button>
  );
}

/** The chevron of a control that shows more: it points right (or down, `down`) and turns when open. */
export function Chevron({ open, down }: { open: boolean; down?: boolean }) {
  return <Icon name="chevron" size={14} class={`chevron${down ? ' chevron-down' : ''}${open ? ' open' : ''}`} />;
}

/** A titled part that opens in place: the browser's details element, drawn with the application's chevron (turned by CSS when open). */
export function Disclosure({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <details class="disclosure">
      <summary>
        <Chevron open={false} />
        {title}
      </summary>
      {children}
    </details>
  );
}

export interface BannerAction {
  label: string;
  kind: 'button' | 'link';
  run: () => void;
}

export function Banner({
  tone = 'warning',
  text,
  action,
  onDismiss,
}: {
  tone?: 'warning' | 'error';
  text: ComponentChildren;
  action?: BannerAction;
  onDismiss?: () => void;
}) {
  return (
    <div class={`banner banner-${tone}`} role={tone === 'error' ? 'alert' : 'status'}>
      <Icon name="warning" size={14} class="banner-icon" />
      <div class="banner-text">{text}</div>
      {action &&
        (action.kind === 'button' ? (
          <Button small onClick={action.run}>
            {action.label}
          </Button>
        ) : (
          <button type="button" class="btn btn-pane-link" onClick={action.run}>
            {action.label} ›
          </button>
        ))}
      {onDismiss && <CloseButton label="Dismiss" onClick={onDismiss} />}
    </div>
  );
}

export function LoadingLine({ text = 'Loading…' }: { text?: string }) {
  return (
    <p class="loading-line" role="status">
      {text}
    </p>
  );
}

/** The error line under a control (the command runner's status). */
export function StatusLine({ text }: { text?: string | null }) {
  if (!text) return null;
  return (
    <p class="status-line" role="alert">
      {text}
    </p>
  );
}
