// The "Connect" group: one row per supported assistant with its state and actions, the
// plan panel that previews a change before it is made, Copy for setting one up by hand,
// and the other programs that read meetings.
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { when } from '../format';
import { RowPanel } from '../integrations/RowPanel';
import { focusRow, focusRowItself, targetRow, useActionTarget } from '../integrations/target';
import type { AssistantConnections } from '../types';
import { Button, Chip, copyText, LoadingLine, Row, RowGroup } from '../widgets';
import { connectedKey, useClients } from './facts';
import { actionAccessible, actionLabel, planSentence, stateHint, verb, type AssistantAction, type ClientRow, type ConnectPlan } from './types';
import '../integrations/integrations.css';
import './assistants.css';

type Panel = { client: string; action: AssistantAction; plan?: ConnectPlan; error?: string };

const readHint = (lastReadUnixMs: number | null) => (lastReadUnixMs === null ? 'No reads yet.' : `Last read ${when(new Date(lastReadUnixMs), new Date())}`);

/** The state's sentence, with the file it names set in monospace. */
function UnreadableHint({ error, file }: { error: string; file: string }) {
  const at = file ? error.indexOf(file) : -1;
  if (at < 0)
    return (
      <>
        {error} <span class="mono">{file}</span>
      </>
    );
  return (
    <>
      {error.slice(0, at)}
      <span class="mono">{file}</span>
      {error.slice(at + file.length)}
    </>
  );
}

function PlanPanel({ name, panel, busy, onConfirm, onCancel }: { name: string; panel: Panel; busy: boolean; onConfirm: () => void; onCancel: () => void }) {
  const plan = panel.plan;
  return (
    <RowPanel
      label={actionAccessible(panel.action, name)}
      confirm={verb(panel.action)}
      danger={panel.action === 'remove'}
      disabled={busy}
      ready={!!plan}
      onConfirm={onConfirm}
      onCancel={onCancel}
    >
      {!plan ? (
        <LoadingLine />
      ) : (
        <>
          <p class="row-panel-text">{planSentence(plan)}</p>
          <p class="row-panel-text mono plan-target">{plan.target}</p>
          {plan.replaces !== null && (
            <>
              <p class="row-panel-text">Replaces:</p>
              <pre class="code-block" role="group" aria-label="Replaces" tabIndex={0}>
                {plan.replaces}
              </pre>
            </>
          )}
          <pre class="code-block" role="group" aria-label={plan.way === 'command' ? 'Command' : 'Entry'} tabIndex={0}>
            {plan.text}
          </pre>
          {plan.warning && <p class="row-panel-text warn-line">{plan.warning}</p>}
        </>
      )}
      {panel.error && (
        <p class="error-line" role="alert">
          {panel.error}
        </p>
      )}
    </RowPanel>
  );
}

function CopyLine({ row, blocked }: { row: ClientRow; blocked: boolean }) {
  if (!blocked) return <p class="ok-line copy-line">{`Copied ${row.name}'s setup.`}</p>;
  return (
    <div class="copy-line">
      <p class="error-line">Couldn't copy here. Select the text below instead.</p>
      <pre class="code-block" role="group" aria-label={`${row.name} setup`} tabIndex={0}>
        {row.snippet.text}
      </pre>
    </div>
  );
}

function ClientRowView({
  row,
  connection,
  busy,
  panel,
  copied,
  onAction,
  onCopy,
  onConfirm,
  onCancel,
}: {
  row: ClientRow;
  connection: AssistantConnections['rows'][number] | undefined;
  busy: boolean;
  panel: Panel | undefined;
  copied: 'copied' | 'blocked' | undefined;
  onAction: (action: AssistantAction, confirm: boolean) => void;
  onCopy: () => void;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const s = row.state;
  const hint = connection ? (
    readHint(connection.lastReadUnixMs)
  ) : s.state === 'unreadable' ? (
    <UnreadableHint error={s.error} file={s.file} />
  ) : (
    stateHint(s, row.name)
  );
  const title = (
    <>
      <span>{row.name}</span>
      {connection && (
        <Chip small tone="ok">
          Connected
        </Chip>
      )}
    </>
  );
  const controls = (
    <>
      {row.actions.map((a) => (
        <Button
          key={a.action}
          kind={a.action === 'remove' ? 'danger' : a.action === 'forget' ? 'ghost' : 'secondary'}
          aria-label={actionAccessible(a.action, row.name)}
          aria-expanded={a.confirm ? panel?.action === a.action : undefined}
          data-action={a.action}
          disabled={busy}
          onClick={() => onAction(a.action, a.confirm)}
        >
          {actionLabel(a.action)}
        </Button>
      ))}
      {row.actions.length < 2 && (
        <Button kind="ghost" aria-label={`Copy ${row.name} setup to paste into ${row.snippet.place}`} onClick={onCopy}>
          Copy
        </Button>
      )}
    </>
  );
  return (
    <div class="panel-row" data-target={`connect-${row.client}`} tabIndex={-1}>
      <Row title={title} hint={hint}>
        {controls}
      </Row>
      {copied && <CopyLine row={row} blocked={copied === 'blocked'} />}
      {panel && <PlanPanel name={row.name} panel={panel} busy={busy} onConfirm={onConfirm} onCancel={onCancel} />}
    </div>
  );
}

export function ConnectList({ connections, connectionsError }: { connections?: AssistantConnections; connectionsError?: string }) {
  const clients = useClients(connectedKey(connections));
  const [panel, setPanel] = useState<Panel | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const [copied, setCopied] = useState<{ client: string; result: 'copied' | 'blocked' }>();
  const rows = clients.rows;
  const others = (connections?.rows ?? []).filter((r) => r.client === null);
  const rowOf = (client: string) => targetRow(`connect-${client}`);
  const focusAction = (client: string, action: AssistantAction) =>
    requestAnimationFrame(() => {
      const row = rowOf(client);
      const button = row?.querySelector<HTMLElement>(`button[data-action="${action}"]`);
      if (button) button.focus();
      else focusRow(row);
    });

  const openPlan = async (client: string, action: AssistantAction) => {
    setError(undefined);
    setPanel({ client, action });
    try {
      const plan = await invoke<ConnectPlan>('assistant_connect_plan', { client, action });
      setPanel((p) => (p?.client === client && p.action === action ? { ...p, plan } : p));
    } catch (e) {
      setPanel((p) => (p?.client === client && p.action === action ? null : p));
      setError(errorText(e));
      void clients.read();
    }
  };

  const run = async (client: string, action: AssistantAction, fromPanel: boolean) => {
    setBusy(true);
    setError(undefined);
    try {
      const row = await invoke<ClientRow>('assistant_connect', { client, action });
      clients.replace(row);
      setPanel(null);
      requestAnimationFrame(() => focusRowItself(rowOf(client)));
    } catch (e) {
      const text = errorText(e);
      const fresh = await clients.read();
      const offered = !!fresh?.find((r) => r.client === client)?.actions.some((a) => a.action === action);
      if (fromPanel && offered) setPanel((p) => (p ? { ...p, error: text } : p));
      else {
        setPanel(null);
        setError(text);
      }
    } finally {
      setBusy(false);
    }
  };

  const onAction = (client: string, action: AssistantAction, confirm: boolean) => {
    setCopied(undefined);
    if (!confirm) return void run(client, action, false);
    if (panel?.client === client && panel.action === action) return closePanel();
    void openPlan(client, action);
  };

  const closePanel = () => {
    if (!panel) return;
    const { client, action } = panel;
    setPanel(null);
    focusAction(client, action);
  };

  const copy = async (row: ClientRow) => setCopied({ client: row.client, result: await copyText(row.snippet.text) });

  useActionTarget('connect', !!rows, (client, action) => {
    if (action !== 'repair' && action !== 'reconnect') return false;
    const offered = rows?.find((r) => r.client === client)?.actions.find((a) => a.action === action && a.confirm);
    if (!offered) return false;
    void openPlan(client, offered.action);
    return true;
  });

  return (
    <RowGroup
      title="Connect"
      note="Connect the assistants you use, or copy their setup."
      tip={{ title: 'Connect', text: 'Dravo changes only its own entry, after you confirm.\n**Copy** gives you the setup to paste yourself.' }}
    >
      {!rows ? (
        clients.error ? (
          <p class="error-line group-error" role="alert">
            {clients.error}
          </p>
        ) : (
          <div class="row">
            <LoadingLine />
          </div>
        )
      ) : (
        <>
          {rows.map((r) => (
            <ClientRowView
              key={r.client}
              row={r}
              connection={connections?.rows.find((c) => c.client === r.client)}
              busy={busy}
              panel={panel?.client === r.client ? panel : undefined}
              copied={copied?.client === r.client ? copied.result : undefined}
              onAction={(a, confirm) => onAction(r.client, a, confirm)}
              onCopy={() => void copy(r)}
              onConfirm={() => void run(r.client, panel!.action, true)}
              onCancel={closePanel}
            />
          ))}
          {others.map((o, i) => (
            <div class="panel-row" key={`other-${i}`}>
              <Row
                title={
                  <>
                    <span>{o.name}</span>
                    <Chip small tone="ok">
                      Connected
                    </Chip>
                  </>
                }
                hint={readHint(o.lastReadUnixMs)}
              />
            </div>
          ))}
          {(error || clients.error || connectionsError) && (
            <div class="panel-row">
              <p class="error-line group-error" role="alert">
                {error ?? clients.error ?? connectionsError}
              </p>
            </div>
          )}
        </>
      )}
    </RowGroup>
  );
}
