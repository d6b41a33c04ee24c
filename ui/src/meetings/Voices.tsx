// Voices: the saved people meetings recognise, one person's voiceprints, rename and forget.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { countedNoun, when } from '../format';
import { Button, LoadingLine, StatusLine } from '../widgets';
import type { SavedPerson, SavedVoiceDetail } from './types';
import './meetings.css';

const STATE_WORDS = { candidate: 'Candidate', confirmed: 'Confirmed', trusted: 'Trusted' } as const;

export function VoicesPage() {
  const [people, setPeople] = useState<{ value?: SavedPerson[]; error?: string }>({});
  const [selected, setSelected] = useState<string | null>(null);
  const [detail, setDetail] = useState<{ value?: SavedVoiceDetail; error?: string; loading?: boolean }>({});
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [forgetting, setForgetting] = useState(false);
  const renameButton = useRef<HTMLButtonElement>(null);
  const forgetButton = useRef<HTMLButtonElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const detailSeq = useRef(0);

  const readList = async (focusSelected = false) => {
    try {
      const value = await invoke<SavedPerson[]>('list_saved_voices');
      setPeople({ value });
      setSelected((s) => {
        const next = value.some((p) => p.personId === s) ? s : (value[0]?.personId ?? null);
        if (focusSelected)
          requestAnimationFrame(() => (next ? document.querySelector<HTMLElement>(`[data-person="${CSS.escape(next)}"]`) : heading.current)?.focus());
        return next;
      });
    } catch (e) {
      setPeople({ error: errorText(e) });
    }
  };
  const readDetail = (personId: string) => {
    const mine = ++detailSeq.current;
    setDetail((d) => ({ value: d.value?.person.personId === personId ? d.value : undefined, loading: true }));
    invoke<SavedVoiceDetail>('saved_voice_detail', { personId }).then(
      (value) => mine === detailSeq.current && setDetail({ value }),
      (e) => mine === detailSeq.current && setDetail({ error: errorText(e) }),
    );
  };
  useEffect(() => void readList(), []);
  useEffect(() => {
    setRenaming(null);
    setForgetting(false);
    setActionError(null);
    if (selected) readDetail(selected);
    else setDetail({});
  }, [selected]);

  const act = async (work: () => Promise<unknown>, after: () => Promise<void> | void) => {
    setBusy(true);
    setActionError(null);
    try {
      await work();
      await after();
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (people.error) return <p class="error-line">{`Could not read the saved voices: ${people.error}`}</p>;
  if (!people.value) return <LoadingLine />;
  const list = people.value;
  const person = list.find((p) => p.personId === selected);
  const now = new Date();
  return (
    <div class="voices">
      <section class="card voices-list">
        <div class="card-head">
          <h2 class="block-title" tabIndex={-1} ref={heading}>
            Saved voices
          </h2>
          <span class="muted">{list.length === 0 ? 'nobody yet' : list.length === 1 ? '1 person' : `${list.length} people`}</span>
        </div>
        {list.length === 0 ? (
          <p class="muted empty-line">Nobody is saved yet. Name a speaker in a meeting and tick Remember this voice.</p>
        ) : (
          <ul class="voice-rows">
            {list.map((p) => (
              <li key={p.personId}>
                <button
                  type="button"
                  data-person={p.personId}
                  class={`voice-row${p.personId === selected ? ' selected' : ''}`}
                  aria-current={p.personId === selected ? 'true' : undefined}
                  onClick={() => setSelected(p.personId)}
                >
                  <span class="voice-avatar" aria-hidden="true">
                    {[...p.name.trim()][0]?.toUpperCase() ?? '?'}
                  </span>
                  <span class="voice-text">
                    <span class="voice-name">{p.name}</span>
                    <span class="muted">{`${countedNoun(p.voiceprints, 'voiceprint')} · last seen ${when(new Date(p.lastSeenUnixMs), now)}`}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
        <p class="muted foot-line">Dravo recognises these people in your next meeting.</p>
      </section>
      <section class="card voice-detail">
        {!person ? (
          <div class="detail-empty">
            <p class="block-title">Nobody selected</p>
            <p class="muted">Saved voices are the people a meeting can recognise next time.</p>
          </div>
        ) : (
          <>
            <div class="detail-head">
              {renaming !== null ? (
                <input
                  class="text-input rename-field"
                  type="text"
                  aria-label="Name this person"
                  value={renaming}
                  ref={(el) => {
                    if (el && el.dataset.ready !== '1') {
                      el.dataset.ready = '1';
                      el.focus();
                      el.select();
                    }
                  }}
                  onInput={(e) => setRenaming((e.currentTarget as HTMLInputElement).value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && !e.isComposing) {
                      e.preventDefault();
                      const name = renaming.trim();
                      if (!name) return;
                      void act(
                        () => invoke('rename_saved_voice', { personId: person.personId, name }),
                        async () => {
                          setRenaming(null);
                          readDetail(person.personId);
                          await readList();
                        },
                      );
                    } else if (e.key === 'Escape') {
                      e.preventDefault();
                      setRenaming(null);
                      requestAnimationFrame(() => renameButton.current?.focus());
                    }
                  }}
                />
              ) : (
                <h2 class="detail-heading">{person.name}</h2>
              )}
              <span class="flex" />
              <Button ref={renameButton} disabled={busy} onClick={() => setRenaming(person.name)}>
                Rename
              </Button>
              <Button ref={forgetButton} kind="danger" disabled={busy} onClick={() => setForgetting(true)}>
                Forget person
              </Button>
            </div>
            {forgetting && (
              <div class="confirm-box" role="group" aria-label={`Forget ${person.name}`}>
                <p>{`Forget ${person.name}? Every voiceprint of theirs is deleted, and a meeting cannot recognise them again until someone names them.`}</p>
                <div class="inline-actions">
                  <Button
                    kind="danger"
                    disabled={busy}
                    onClick={() =>
                      void act(
                        () => invoke('forget_saved_voice', { personId: person.personId }),
                        async () => {
                          setForgetting(false);
                          await readList(true);
                        },
                      )
                    }
                  >
                    {`Forget ${person.name}`}
                  </Button>
                  <Button
                    kind="ghost"
                    disabled={busy}
                    onClick={() => {
                      setForgetting(false);
                      requestAnimationFrame(() => forgetButton.current?.focus());
                    }}
                  >
                    Cancel
                  </Button>
                </div>
              </div>
            )}
            <h3 class="block-title">Voiceprints</h3>
            {detail.error ? (
              <p class="error-line">{detail.error}</p>
            ) : !detail.value ? (
              <LoadingLine />
            ) : detail.value.voiceprints.length === 0 ? (
              <p class="muted">{`No voiceprints are saved for ${person.name} yet.`}</p>
            ) : (
              <ul class="voiceprints">
                {detail.value.voiceprints.map((v) => {
                  const at = v.sourceMeetingAtUnixMs === null ? null : when(new Date(v.sourceMeetingAtUnixMs), now);
                  return (
                    <li key={v.id} class="voiceprint">
                      <span class={`vp-state vp-${v.state}`}>{STATE_WORDS[v.state]}</span>
                      <span class="muted">{at ? `${at} · ${v.cleanS} s` : `${v.cleanS} s`}</span>
                      <span class="flex" />
                      <button
                        type="button"
                        class="btn btn-square"
                        aria-label={at ? `Delete the voiceprint from ${at}` : 'Delete this voiceprint'}
                        disabled={busy}
                        onClick={() =>
                          void act(
                            () => invoke('delete_voiceprint', { personId: person.personId, voiceprintId: v.id }),
                            async () => {
                              readDetail(person.personId);
                              await readList();
                            },
                          )
                        }
                      >
                        ×
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
            <StatusLine text={actionError} />
          </>
        )}
      </section>
    </div>
  );
}
