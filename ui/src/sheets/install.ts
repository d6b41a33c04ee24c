// The update install shared by the What's new sheet and the About page: one state per window.
import { useEffect } from 'preact/hooks';
import { errorText, invoke, subscribe } from '../bridge';
import { Store, updaterStore, useStore } from '../stores';
import type { UpdateDownloadProgress, UpdaterStatus } from '../types';

export type InstallState = { kind: 'idle' } | { kind: 'installing'; downloadedBytes: number; totalBytes: number | null } | { kind: 'failed'; error: string };

export const installStore = new Store<InstallState>({ initial: { kind: 'idle' } });

/** Follows "update-download-progress" while the calling screen is shown. */
export function useInstallProgress(): InstallState | undefined {
  useEffect(
    () =>
      subscribe('update-download-progress', (p) => {
        const e = p as UpdateDownloadProgress;
        installStore.push({ kind: 'installing', downloadedBytes: e.downloadedBytes, totalBytes: e.totalBytes });
      }),
    [],
  );
  return useStore(installStore).value;
}

export async function install(): Promise<void> {
  if (installStore.get()?.kind === 'installing') return;
  installStore.push({ kind: 'installing', downloadedBytes: 0, totalBytes: null });
  try {
    await invoke('install_update');
  } catch (e) {
    const text = errorText(e);
    try {
      const status = await invoke<UpdaterStatus>('get_updater_check_status');
      updaterStore.push(status);
      if (status.installWaits) return installStore.push({ kind: 'idle' });
    } catch {
      // The failure below says what went wrong.
    }
    installStore.push({ kind: 'failed', error: text });
  }
}

export function installLine(s: InstallState | undefined): string | undefined {
  if (s?.kind === 'installing') return s.totalBytes ? `Downloading ${Math.round((s.downloadedBytes / s.totalBytes) * 100)}%…` : 'Downloading…';
  if (s?.kind === 'failed') return `Install failed: ${s.error}`;
  return undefined;
}
