// The notes-writer status of the meetings pages: read at the start, on every
// "settings-changed", and when the notes model's download state changes; the latest read counts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, subscribe } from '../bridge';
import { includedDownloadsStore, useStore } from '../stores';
import type { NotesModelStatus } from './types';

export function useNotesStatus(): NotesModelStatus | undefined {
  const [v, setV] = useState<NotesModelStatus>();
  const seq = useRef(0);
  const fetch = useStore(includedDownloadsStore).value?.find((d) => d.role === 'meeting_notes')?.fetch.state;
  const read = () => {
    const mine = ++seq.current;
    invoke<NotesModelStatus>('meeting_notes_model_status').then(
      (x) => mine === seq.current && setV(x),
      () => {},
    );
  };
  useEffect(() => subscribe('settings-changed', read), []);
  useEffect(read, [fetch]);
  return v;
}
