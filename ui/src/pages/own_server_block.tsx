// The own-server block of the dictation settings: the saved server, and the form that
// verifies a server before it is saved.
import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { settingsStore } from '../stores';
import type { SettingsSnapshot } from '../types';
import { Button, Chip, Dropdown, Row, RowGroup, StatusLine, useRunner } from '../widgets';
import { canSave, credential, FAILURE_TEXTS, grouped, hostAndPath, PLAIN_TEXT_WARNING, plainTextWarning, SLOW_MS, type VerifyResult } from '../own_server';

interface Draft {
  baseUrl: string;
  model: string;
  context: string;
  key: string;
}

export function OwnServerBlock({ s, onSaved }: { s: SettingsSnapshot; onSaved: () => void }) {
  const saved = s.ownServer;
  const [form, setForm] = useState<Draft | undefined>(saved ? undefined : { baseUrl: '', model: '', context: '', key: '' });
  const remove = useRunner('Could not remove');
  if (saved && !form) {
    const context = saved.contextTokens ? `${grouped(saved.contextTokens)} tokens` : 'context unknown';
    return (
      <RowGroup title="Your server" note="Your dictated text goes here and nowhere else.">
        <Row
          title={
            <>
              <span class="mono">{saved.model}</span>
              {s.cleanupMode === 'own_server' ? (
                <Chip tone="ok" small>
                  In use
                </Chip>
              ) : (
                <Chip tone="info" small>
                  Saved
                </Chip>
              )}
            </>
          }
          hint={`${hostAndPath(saved.baseUrl)} · ${context} · ${s.ownServerKeySet ? 'key set' : 'no key'}`}
          hint2={plainTextWarning(saved.baseUrl) ? <span class="warn-line">{PLAIN_TEXT_WARNING}</span> : undefined}
        >
          <div class="row-stack">
            <div class="inline-actions">
              <Button
                onClick={() =>
                  setForm({ baseUrl: saved.baseUrl, model: saved.model, context: saved.contextTokens ? String(saved.contextTokens) : '', key: '' })
                }
              >
                Change
              </Button>
              <Button kind="ghost" disabled={remove.pending} onClick={() => void remove.runSetting('clear_own_server')}>
                Remove
              </Button>
            </div>
            <StatusLine text={remove.status} />
          </div>
        </Row>
      </RowGroup>
    );
  }
  return (
    <RowGroup title="Your server" note="Your dictated text goes here and nowhere else.">
      <ServerForm
        s={s}
        initial={form!}
        onClose={() => setForm(undefined)}
        onSaved={() => {
          setForm(undefined);
          onSaved();
        }}
      />
    </RowGroup>
  );
}

function ServerForm({ s, initial, onClose, onSaved }: { s: SettingsSnapshot; initial: Draft; onClose: () => void; onSaved: () => void }) {
  const saved = s.ownServer;
  const [d, setD] = useState<Draft>(initial);
  const [models, setModels] = useState<string[]>();
  const [result, setResult] = useState<VerifyResult>();
  const [checking, setChecking] = useState(false);
  const [verifyError, setVerifyError] = useState<string>();
  const edits = useRef(0);
  const save = useRunner('Could not save');
  const checkStructured = s.cleanupMode === 'own_server' && s.meetingNotesUseCleanupProvider;
  const keySaved = !!s.ownServerKeySet;
  const cred = () => credential(d.key, keySaved, d.baseUrl, saved?.baseUrl);

  const edit = (patch: Partial<Draft>) => {
    edits.current++;
    setResult(undefined);
    setChecking(false);
    setVerifyError(undefined);
    setD((old) => {
      const next = { ...old, ...patch };
      if (patch.baseUrl !== undefined || patch.model !== undefined) next.context = patch.context ?? '';
      return next;
    });
    if (patch.baseUrl !== undefined) setModels(undefined);
  };
  const verify = async () => {
    const mine = ++edits.current;
    setChecking(true);
    setVerifyError(undefined);
    setResult(undefined);
    const draft: Record<string, unknown> = { baseUrl: d.baseUrl.trim(), credential: cred(), checkStructured };
    if (d.model.trim() !== '') draft.model = d.model.trim();
    try {
      const r = await invoke<VerifyResult>('verify_own_server', { draft });
      if (mine !== edits.current) return;
      if (r.models.length > 0) setModels(r.models);
      const chatOk = r.chat.state === 'ok';
      setD((old) => ({
        ...old,
        baseUrl: r.baseUrl,
        model: old.model.trim() === '' && chatOk && r.model ? r.model : old.model,
        context: old.context === '' && chatOk && r.runtimeContextTokens ? String(r.runtimeContextTokens) : old.context,
      }));
      setResult(r);
    } catch (e) {
      if (mine === edits.current) setVerifyError(`Could not verify: ${errorText(e)}`);
    } finally {
      if (mine === edits.current) setChecking(false);
    }
  };
  const submit = async () => {
    const tokens = Number(d.context);
    const draft: Record<string, unknown> = { baseUrl: d.baseUrl.trim(), model: d.model.trim(), credential: cred() };
    if (tokens > 0) draft.contextTokens = tokens;
    const r = await save.run(
      () => invoke<SettingsSnapshot>('save_own_server', { draft, activate: true }),
      (snap) => settingsStore.push(snap),
    );
    if (r) {
      setD((old) => ({ ...old, key: '' }));
      onSaved();
    }
  };
  const ready = canSave(result, checkStructured, d.model);
  const modelOptions = models && (models.includes(d.model) || d.model === '' ? models : [d.model, ...models]);
  return (
    <div class="row server-form">
      <div class="server-fields">
        <label class="field">
          <span class="field-label">Server address</span>
          <input
            class="text-input wide"
            type="url"
            placeholder="http://192.168.1.20:8080/v1"
            value={d.baseUrl}
            onInput={(e) => edit({ baseUrl: (e.currentTarget as HTMLInputElement).value })}
          />
        </label>
        <label class="field">
          <span class="field-label">
            API key <em>(optional)</em>
          </span>
          <input
            class="text-input wide"
            type="password"
            autocomplete="off"
            placeholder={cred().kind === 'useSaved' ? 'API key (saved)' : 'API key'}
            value={d.key}
            onInput={(e) => edit({ key: (e.currentTarget as HTMLInputElement).value })}
          />
        </label>
        <div class="field">
          <span class="field-label">Model</span>
          {modelOptions ? (
            <Dropdown
              label="Model"
              placeholder="Pick a model"
              value={d.model || undefined}
              options={modelOptions.map((m) => ({ value: m, label: m }))}
              onChange={(model) => edit({ model })}
            />
          ) : (
            <input
              class="text-input wide"
              type="text"
              aria-label="Model"
              value={d.model}
              onInput={(e) => edit({ model: (e.currentTarget as HTMLInputElement).value })}
            />
          )}
        </div>
        <label class="field">
          <span class="field-label">Context size</span>
          <span class="unit-field">
            <input
              class="text-input"
              type="number"
              min={1024}
              step={1024}
              value={d.context}
              onInput={(e) => edit({ context: (e.currentTarget as HTMLInputElement).value })}
            />
            <span class="muted">tokens</span>
          </span>
        </label>
      </div>
      <CheckList checking={checking} result={result} typed={d.baseUrl} contextGiven={d.context.trim() !== ''} />
      {verifyError && (
        <p class="error-line" role="alert">
          {verifyError}
        </p>
      )}
      <div class="inline-actions">
        <Button disabled={checking || d.baseUrl.trim() === ''} onClick={() => void verify()}>
          Verify
        </Button>
        <Button kind="primary" disabled={!ready || save.pending} onClick={() => void submit()}>
          {saved ? 'Save changes' : 'Use this server'}
        </Button>
        {saved && (
          <Button kind="ghost" onClick={onClose}>
            Cancel
          </Button>
        )}
      </div>
      {!ready && <p class="muted">Verify first; Dravo switches only once the server answers.</p>}
      <StatusLine text={save.status} />
    </div>
  );
}

function Check({ chip, tone = 'ok', text }: { chip: string; tone?: 'ok' | 'warn' | 'info'; text: string }) {
  return (
    <li class="check">
      <Chip tone={tone} small>
        {chip}
      </Chip>
      <span>{text}</span>
    </li>
  );
}

function CheckList({ checking, result: r, typed, contextGiven }: { checking: boolean; result?: VerifyResult; typed: string; contextGiven?: boolean }) {
  if (checking)
    return (
      <p class="muted" role="status">
        Checking the server…
      </p>
    );
  if (!r) return plainTextWarning(typed) ? <p class="warn-line muted">{PLAIN_TEXT_WARNING}</p> : null;
  const warning = r.plainHttp ? <Check chip="!" tone="warn" text={PLAIN_TEXT_WARNING} /> : null;
  const listed = r.models.length > 0;
  if (r.chat.state === 'failed' && !(r.chat.kind === 'noModel' && listed)) {
    return (
      <ul class="check-list" role="status">
        <Check chip="!" tone="warn" text={FAILURE_TEXTS[r.chat.kind] ?? r.chat.kind} />
        {warning}
      </ul>
    );
  }
  const n = r.models.length;
  return (
    <ul class="check-list" role="status">
      <Check chip="✓" text={n > 0 ? `Server answered · ${n} model${n === 1 ? '' : 's'}` : 'Server answered'} />
      {r.chat.state === 'ok' && (
        <>
          <Check
            chip={r.chat.latencyMs > SLOW_MS ? 'Slow' : '✓'}
            tone={r.chat.latencyMs > SLOW_MS ? 'warn' : 'ok'}
            text={`Test reply in ${grouped(r.chat.latencyMs)} ms${r.chat.latencyMs > SLOW_MS ? '. Slow answers fall back to formatted text.' : ''}`}
          />
          {r.runtimeContextTokens ? (
            <Check chip="✓" text={`Context ${grouped(r.runtimeContextTokens)} tokens, as the server runs it`} />
          ) : (
            // Asked for only while the field is empty.
            !contextGiven && <Check chip="?" tone="info" text="The server doesn’t say its context size; enter it to use this for meetings." />
          )}
          {r.structuredOutput.state === 'ok' && <Check chip="✓" text="Structured replies work, as meeting notes need" />}
        </>
      )}
      {r.chat.state === 'failed' && r.chat.kind === 'noModel' && listed && <Check chip="Pick" tone="info" text="The server lists several models. Pick one." />}
      {r.structuredOutput.state === 'failed' && (
        <Check chip="!" tone="warn" text={FAILURE_TEXTS[r.structuredOutput.kind ?? ''] ?? String(r.structuredOutput.kind)} />
      )}
      {warning}
    </ul>
  );
}
