// The words page: vocabulary, snippets and the terms cleanup keeps as written.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { settingsStore, useStore } from '../stores';
import type { SettingsSnapshot } from '../types';
import { AddButton, Button, Chip, EntryForm, LoadingLine, SectionHead, StatusLine, useRunner, type EntryField } from '../widgets';
import { cut } from './history_model';
import './pages.css';

interface ListSpec<E> {
  title: string;
  sub: string;
  tip: { title: string; text: string; examples: string[] };
  noun: string;
  empty: string;
  fields: [EntryField, EntryField];
  key: (e: E) => string;
  values: (e: E) => [string, string];
  show: (e: E) => preact.ComponentChildren;
  add: (v: string[]) => { cmd: string; args: Record<string, unknown> };
  update: (original: string, v: string[]) => { cmd: string; args: Record<string, unknown> };
  remove: (key: string) => { cmd: string; args: Record<string, unknown> };
}

const VOCABULARY: ListSpec<SettingsSnapshot['vocabulary'][number]> = {
  title: 'Vocabulary',
  sub: 'How names and terms are written.',
  tip: { title: 'Vocabulary', text: 'Dravo spells these **your way** in dictations and meeting transcripts.', examples: ['Talya → Talia', 'Greeta → Greta'] },
  noun: 'word',
  empty: 'No words yet. Add a name Dravo gets wrong.',
  fields: [{ label: 'Dravo writes' }, { label: 'Replace with' }],
  key: (e) => e.spoken,
  values: (e) => [e.spoken, e.written],
  show: (e) => (
    <>
      <span>{e.spoken}</span>
      <span class="arrow" aria-hidden="true">
        →
      </span>
      <strong>{e.written}</strong>
    </>
  ),
  add: ([spoken, written]) => ({ cmd: 'add_vocabulary_entry', args: { spoken, written } }),
  update: (originalSpoken, [spoken, written]) => ({ cmd: 'update_vocabulary_entry', args: { originalSpoken, spoken, written } }),
  remove: (spoken) => ({ cmd: 'remove_vocabulary_entry', args: { spoken } }),
};

const SNIPPETS: ListSpec<SettingsSnapshot['snippets'][number]> = {
  title: 'Snippets',
  sub: 'Say a phrase to insert saved text.',
  tip: {
    title: 'Snippets',
    text: 'Say the phrase and Dravo types the **saved text**.\nWorks in dictations and meetings.',
    examples: ['insert my signature → Best regards, Talia Vance'],
  },
  noun: 'snippet',
  empty: 'No snippets yet. Say a phrase to insert saved text.',
  fields: [{ label: 'Trigger phrase' }, { label: 'Text to type', multiline: true }],
  key: (e) => e.trigger,
  values: (e) => [e.trigger, e.expansion],
  show: (e) => (
    <>
      <strong>{e.trigger}</strong>
      <span class="entry-sub">{cut(e.expansion, 60)}</span>
    </>
  ),
  add: ([trigger, expansion]) => ({ cmd: 'add_snippet', args: { trigger, expansion } }),
  update: (originalTrigger, [trigger, expansion]) => ({ cmd: 'update_snippet', args: { originalTrigger, trigger, expansion } }),
  remove: (trigger) => ({ cmd: 'remove_snippet', args: { trigger } }),
};

export default function DictationWordsPage() {
  const { value: settings, error } = useStore(settingsStore);
  if (!settings) return error ? null : <LoadingLine />;
  return (
    <div class="page-content">
      <EntryList spec={VOCABULARY} entries={settings.vocabulary} />
      <EntryList spec={SNIPPETS} entries={settings.snippets} />
      {settings.cleanupMode !== 'off' && <KeepAsWritten terms={settings.cleanupVocabulary} />}
    </div>
  );
}

function EntryList<E>({ spec, entries }: { spec: ListSpec<E>; entries: E[] }) {
  const runner = useRunner('Could not update');
  // null: the add form; a key: that entry's edit form.
  const [editing, setEditing] = useState<string | null | undefined>(undefined);
  const [focusKey, setFocusKey] = useState<string>();
  const editButtons = useRef(new Map<string, HTMLButtonElement>());
  useEffect(() => {
    if (focusKey === undefined) return;
    editButtons.current.get(focusKey)?.focus();
    setFocusKey(undefined);
  });
  const submit = async (values: string[]) => {
    const v = values.map((x) => x.trim());
    const c = editing === null ? spec.add(v) : spec.update(editing!, v);
    const reply = await runner.runSetting(c.cmd, c.args);
    if (reply) {
      setEditing(undefined);
      setFocusKey(v[0]);
    }
  };
  const form = (initial?: [string, string]) => (
    <div class="entry-form-wrap">
      <EntryForm
        fields={[
          { ...spec.fields[0], initial: initial?.[0] },
          { ...spec.fields[1], initial: initial?.[1] },
        ]}
        submitLabel={initial ? 'Save' : 'Add'}
        busy={runner.pending}
        onSubmit={(v) => void submit(v)}
        onCancel={() => setEditing(undefined)}
      />
    </div>
  );
  return (
    <section class="row-group-block">
      <SectionHead
        title={spec.title}
        sub={spec.sub}
        tip={spec.tip}
        trailing={editing === undefined && <AddButton noun={spec.noun} onClick={() => (runner.setStatus(null), setEditing(null))} />}
      />
      <div class="row-group entry-list">
        {editing === null && form()}
        {entries.length === 0 && editing !== null && <p class="entry-empty">{spec.empty}</p>}
        {entries.map((e) => {
          const key = spec.key(e);
          if (editing === key) return <div key={key}>{form(spec.values(e))}</div>;
          return (
            <div class="entry-item" key={key}>
              <div class="entry-main">{spec.show(e)}</div>
              <button
                type="button"
                class="btn btn-ghost btn-small"
                ref={(b: HTMLButtonElement | null) => {
                  if (b) editButtons.current.set(key, b);
                  else editButtons.current.delete(key);
                }}
                onClick={() => (runner.setStatus(null), setEditing(key))}
              >
                Edit
              </button>
              <Button
                small
                kind="ghost"
                disabled={runner.pending}
                onClick={() => {
                  const c = spec.remove(key);
                  void runner.runSetting(c.cmd, c.args);
                }}
              >
                Remove
              </Button>
            </div>
          );
        })}
      </div>
      <StatusLine text={runner.status} />
    </section>
  );
}

function KeepAsWritten({ terms }: { terms: string[] }) {
  const runner = useRunner();
  const [adding, setAdding] = useState(false);
  return (
    <section class="row-group-block">
      <SectionHead
        title="Keep as written"
        sub="Cleanup never changes these words."
        tip={{
          title: 'Keep as written',
          text: 'Cleanup leaves these words exactly as you typed them.',
          examples: ['Kubernetes · Greta · harbourlight.example'],
        }}
        beside={
          <Chip tone="neutral" small>
            Cleanup on
          </Chip>
        }
        trailing={!adding && <AddButton noun="term" onClick={() => (runner.setStatus(null), setAdding(true))} />}
      />
      {/* No empty box while there is nothing to list. */}
      {(adding || terms.length > 0) && (
        <div class="row-group">
          {adding && (
            <div class="entry-form-wrap">
              <EntryForm
                fields={[{ label: 'Add a protected term', placeholder: 'Add a term' }]}
                submitLabel="Add"
                busy={runner.pending}
                onSubmit={async ([term]) => {
                  const ok = await runner.run(
                    () => invoke<SettingsSnapshot>('add_cleanup_vocabulary_term', { term: term.trim() }),
                    (s) => settingsStore.push(s),
                    'Could not add term',
                  );
                  if (ok) setAdding(false);
                }}
                onCancel={() => setAdding(false)}
              />
            </div>
          )}
          {terms.length > 0 && (
            <div class="term-list">
              {terms.map((t) => (
                <span class="term" key={t}>
                  {t}
                  <Button
                    small
                    kind="ghost"
                    aria-label={`Remove ${t}`}
                    disabled={runner.pending}
                    onClick={() =>
                      void runner.run(
                        () => invoke<SettingsSnapshot>('remove_cleanup_vocabulary_term', { term: t }),
                        (s) => settingsStore.push(s),
                        'Could not remove term',
                      )
                    }
                  >
                    Remove
                  </Button>
                </span>
              ))}
            </div>
          )}
        </div>
      )}
      <StatusLine text={runner.status} />
    </section>
  );
}
