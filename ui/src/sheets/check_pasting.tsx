// The paste check sheet: why the last dictation went to the clipboard, and what to try.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { when } from '../format';
import { Button, Chip, COPY_BLOCKED, copyText, ExternalLink, Row, RowGroup, SUPPORT_MAIL } from '../widgets';
import { Sheet } from '../widgets/sheet';
import './sheets.css';

export interface PasteFacts {
  accessibility: boolean | null;
  temporaryLocation: boolean | null;
  lastCause: 'accessibility_off' | 'paste_keystroke_failed' | 'timed_out' | null;
  lastAtUnixMs: number | null;
  details: string;
}

const CAUSES: Record<string, string> = {
  accessibility_off: 'Accessibility was off.',
  paste_keystroke_failed: 'the paste keystroke failed.',
  timed_out: 'the paste took too long.',
};

export default function CheckPastingSheet({ onClose }: { onClose: () => void }) {
  const [facts, setFacts] = useState<PasteFacts>();
  const [error, setError] = useState<string>();
  const [message, setMessage] = useState<string>();
  const read = (opened: boolean) =>
    invoke<PasteFacts>('paste_check_facts', { opened }).then(
      (f) => (setFacts(f), setError(undefined)),
      (e) => setError(`Couldn't read the check: ${errorText(e)}`),
    );
  useEffect(() => {
    void read(true);
    const again = () => void read(false);
    const onVisible = () => document.visibilityState === 'visible' && again();
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
  const act = async (cmd: string, args: Record<string, unknown> = {}, after?: () => void) => {
    setMessage(undefined);
    try {
      await invoke(cmd, args);
      after?.();
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const done = () => {
    void invoke('dismiss_paste_check').catch(() => {});
    onClose();
    // After the sheet has given focus back to where it came from.
    requestAnimationFrame(() => document.getElementById('page-heading')?.focus());
  };
  return (
    <Sheet
      title="Check pasting"
      onClose={onClose}
      footer={
        <>
          <Button disabled={!facts} onClick={async () => setMessage((await copyText(facts!.details)) === 'copied' ? 'Details copied.' : COPY_BLOCKED)}>
            Copy details
          </Button>
          <ExternalLink href={SUPPORT_MAIL} class="btn btn-ghost">
            Get help
          </ExternalLink>
          <Button kind="primary" onClick={done}>
            Done
          </Button>
        </>
      }
    >
      <div class="sheet-content">
        <p>Your last dictation went to the clipboard instead of where you were typing.</p>
        {error && <p class="error-line">{error}</p>}
        {facts && (
          <RowGroup>
            {facts.accessibility !== null && (
              <Row
                title="Accessibility"
                tip={{ title: 'Accessibility', text: 'Dravo asked the desktop whether it may paste where you type.' }}
                hint={facts.accessibility ? 'The desktop says Dravo is allowed.' : "The desktop says Dravo isn't allowed."}
              >
                <Chip tone={facts.accessibility ? 'ok' : 'warn'}>{facts.accessibility ? 'Allowed' : 'Off'}</Chip>
              </Row>
            )}
            {facts.temporaryLocation !== null && (
              <Row
                title="Where Dravo runs from"
                tip={{ title: 'Where Dravo runs from', text: 'A copy on a mounted image loses its permissions when it moves.' }}
                hint={
                  facts.temporaryLocation ? (
                    <span class="warn-line">A mounted image. Copy Dravo to a lasting folder, then reopen it.</span>
                  ) : (
                    'Not a mounted image.'
                  )
                }
              >
                {facts.temporaryLocation ? <Button onClick={() => void act('quit_dravo')}>Quit Dravo</Button> : <Chip tone="ok">Installed</Chip>}
              </Row>
            )}
            {facts.lastCause && facts.lastAtUnixMs != null && (
              <Row
                title="Last dictation"
                tip={{ title: 'Last dictation', text: 'Dravo notes why a dictation went to the clipboard.' }}
                hint={`${when(new Date(facts.lastAtUnixMs), new Date())} · ${CAUSES[facts.lastCause] ?? facts.lastCause}`}
              >
                <Chip tone="warn">Clipboard</Chip>
              </Row>
            )}
          </RowGroup>
        )}
        <section class="sheet-group">
          <h3 class="sheet-group-title">Try these</h3>
          <ol class="try-list">
            <li>Click where you want the words, then dictate again.</li>
            {facts && facts.accessibility !== null && (
              <li>
                <strong>Already switched on?</strong> Check Dravo in the desktop's accessibility settings.{' '}
                <Button small onClick={() => void act('open_system_pane', { pane: 'accessibility' })}>
                  Open Settings
                </Button>
              </li>
            )}
          </ol>
        </section>
        {message && (
          <p class="muted" role="status">
            {message}
          </p>
        )}
      </div>
    </Sheet>
  );
}
