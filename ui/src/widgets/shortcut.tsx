// Shortcut display (key caps joined by "+") and the shortcut row that captures a new one.
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { captureShortcut, shortcutCaps } from '../format';
import { Button, StatusLine } from './basic';
import { useRunner } from './runner';

export function ShortcutDisplay({ shortcut, keys, accent }: { shortcut?: string; keys?: string[]; accent?: boolean }) {
  const caps = keys ?? shortcutCaps(shortcut ?? '');
  return (
    <span class={`shortcut${accent ? ' accent' : ''}`} aria-label={caps.join(' + ')}>
      {caps.map((c, i) => (
        <Fragment key={i}>
          {i > 0 && (
            <span class="shortcut-plus" aria-hidden="true">
              +
            </span>
          )}
          <kbd class="keycap" aria-hidden="true">
            {c}
          </kbd>
        </Fragment>
      ))}
    </span>
  );
}

export function ShortcutRow({
  shortcut,
  save,
  clear,
  prefix = 'Could not set shortcut',
  disabled,
}: {
  shortcut: string | null;
  /** The row's save command: name and arguments for the captured shortcut. */
  save: (shortcut: string) => { cmd: string; args: Record<string, unknown> };
  clear?: { cmd: string; args?: Record<string, unknown> };
  prefix?: string;
  disabled?: boolean;
}) {
  const runner = useRunner(prefix);
  const [listening, setListening] = useState(false);
  useEffect(() => {
    if (!listening) return;
    // Every key press in the window is ours while listening, before other handlers.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const c = captureShortcut(e);
      if (c.kind === 'ignore') return;
      if (c.kind === 'refused') {
        runner.setStatus(c.message);
        return;
      }
      setListening(false);
      if (c.kind === 'cancel') return;
      const { cmd, args } = save(c.shortcut);
      void runner.runSetting(cmd, args);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [listening]);
  const set = !!shortcut;
  return (
    <div class="row-control-stack">
      <div class="row-control">
        {listening ? (
          <>
            <Button disabled class="shortcut-listening">
              Press a key combination…
            </Button>
            <Button kind="ghost" onClick={() => setListening(false)}>
              Cancel
            </Button>
          </>
        ) : (
          <>
            {set ? <ShortcutDisplay shortcut={shortcut!} /> : <span class="shortcut-unset">Not set</span>}
            <Button
              disabled={disabled || runner.pending}
              onClick={() => {
                runner.setStatus(null);
                setListening(true);
              }}
            >
              {set ? 'Change' : 'Set shortcut'}
            </Button>
            {clear && set && (
              <Button kind="ghost" disabled={disabled || runner.pending} onClick={() => void runner.runSetting(clear.cmd, clear.args ?? {})}>
                Clear
              </Button>
            )}
          </>
        )}
      </div>
      <StatusLine text={runner.status} />
    </div>
  );
}
