// The command runner of a control: pending while the command runs, the reply to the
// screen, a failure as "{prefix}: {error}" in the control's status line.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { settingsStore } from '../stores';
import type { SettingsSnapshot } from '../types';

export const DEFAULT_PREFIX = 'Could not update';

export interface Runner {
  pending: boolean;
  status: string | null;
  setStatus(text: string | null): void;
  /** Runs a command; resolves to its reply, or undefined when it failed. */
  run<T>(command: () => Promise<T>, onReply?: (reply: T) => void, prefix?: string): Promise<T | undefined>;
  /** Runs a setter: its reply is the new settings snapshot, which replaces the store. */
  runSetting(cmd: string, args?: Record<string, unknown>, prefix?: string): Promise<SettingsSnapshot | undefined>;
}

export function useRunner(defaultPrefix = DEFAULT_PREFIX): Runner {
  const [pending, setPending] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const run = async <T>(command: () => Promise<T>, onReply?: (reply: T) => void, prefix = defaultPrefix) => {
    setPending(true);
    setStatus(null);
    try {
      const reply = await command();
      onReply?.(reply);
      return reply;
    } catch (e) {
      if (live.current) setStatus(`${prefix}: ${errorText(e)}`);
      return undefined;
    } finally {
      if (live.current) setPending(false);
    }
  };
  const runSetting = (cmd: string, args: Record<string, unknown> = {}, prefix = defaultPrefix) =>
    run(
      () => invoke<SettingsSnapshot>(cmd, args),
      (snapshot) => settingsStore.push(snapshot),
      prefix,
    );
  return { pending, status, setStatus, run, runSetting };
}
