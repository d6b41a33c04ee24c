// The notes-writer status of the meetings pages: read at the start, on every
// "settings-changed", and when the notes model's download state changes; the latest read counts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, subscribe } from '../bridge';
import { includedDownloadsStore, useStore } from '../stores';
import type { NotesModelStatus } from './types';

export function useNotesStatus(): { value?: NotesModelStatus; error?: string } {
  const [state, setState] = useState<{ value?: NotesModelStatus; error?: string }>({});
  const seq = useRef(0);
  const fetch = useStore(includedDownloadsStore).value?.find((d) => d.role === 'meeting_notes')?.fetch.state;
  const read = () => {
    const mine = ++seq.current;
    invoke<NotesModelStatus>('meeting_notes_model_status').then(
      (value) => mine === seq.current && setState({ value }),
      (e) => mine === seq.current && setState((s) => ({ value: s.value, error: `Could not read the meeting notes model: ${errorText(e)}` })),
    );
  };
  useEffect(() => subscribe('settings-changed', read), []);
  useEffect(read, [fetch]);
  return state;
}
