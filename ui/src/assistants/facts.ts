// The connection facts ("assistant-connections" and `assistant_connections`) and the
// assistant rows (`assistant_clients`), read for the screen that shows them.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, subscribe } from '../bridge';
import type { AssistantConnections } from '../types';
import type { ClientRow } from './types';

/**
 * The connection facts: the event is listened to before the read is sent, and the read's
 * reply counts only when no event came first (an event is always the newer state).
 */
export function useConnections(): { facts?: AssistantConnections; error?: string } {
  const [state, setState] = useState<{ facts?: AssistantConnections; error?: string }>({});
  useEffect(() => {
    let live = true;
    let evented = false;
    const stop = subscribe('assistant-connections', (p) => {
      evented = true;
      setState({ facts: p as AssistantConnections });
    });
    invoke<AssistantConnections>('assistant_connections').then(
      (f) => live && !evented && setState({ facts: f }),
      (e) => live && !evented && setState((s) => ({ ...s, error: errorText(e) })),
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return state;
}

/** The assistants the connection facts name, as one key that changes when that set does. */
export function connectedKey(facts: AssistantConnections | undefined): string {
  const ids = new Set((facts?.rows ?? []).flatMap((r) => (r.client ? [r.client] : [])));
  return [...ids].sort().join(',');
}

export interface Clients {
  rows?: ClientRow[];
  error?: string;
  /** Reads the rows again; resolves to them, or undefined when this read failed or was overtaken. */
  read(): Promise<ClientRow[] | undefined>;
  /** Replaces one assistant's row with a command's reply. */
  replace(row: ClientRow): void;
}

/** The assistant rows: read at the start, whenever `key` changes and on window focus; only the latest read counts. */
export function useClients(key: string): Clients {
  const [rows, setRows] = useState<ClientRow[]>();
  const [error, setError] = useState<string>();
  const seq = useRef(0);
  const live = useRef(true);
  const read = useCallback(() => {
    const mine = ++seq.current;
    return invoke<ClientRow[]>('assistant_clients').then(
      (r) => {
        if (mine !== seq.current || !live.current) return undefined;
        setRows(r);
        setError(undefined);
        return r;
      },
      (e) => {
        if (mine === seq.current && live.current) setError(errorText(e));
        return undefined;
      },
    );
  }, []);
  useEffect(() => {
    void read();
  }, [key]);
  useEffect(() => {
    const onFocus = () => void read();
    window.addEventListener('focus', onFocus);
    return () => {
      live.current = false;
      window.removeEventListener('focus', onFocus);
    };
  }, []);
  const replace = (row: ClientRow) => {
    seq.current++;
    setRows((rs) => rs?.map((r) => (r.client === row.client ? row : r)));
  };
  return { rows, error, read, replace };
}
