// The main window: nothing until setup_state answers, then onboarding or AppShell.
// Listens throughout to "app-navigate" and "whats-new-open".
import { useCallback, useEffect, useState } from 'preact/hooks';
import { invoke, subscribe } from '../bridge';
import { isPageId } from '../nav';
import Onboarding from '../pages/onboarding';
import type { SetupProgress } from '../types';
import { AppShell, type PageRequest } from './AppShell';

type Screen = { kind: 'waiting' } | { kind: 'onboarding'; start: SetupProgress } | { kind: 'app' };

const TRY_AGAIN: SetupProgress = { step: 'try_it', modelsSkipped: null, tryCounted: false };

export function MainScreen() {
  const [screen, setScreen] = useState<Screen>({ kind: 'waiting' });
  const [pageRequest, setPageRequest] = useState<PageRequest>();
  const [whatsNewSeq, setWhatsNewSeq] = useState(0);

  useEffect(() => {
    let gone = false;
    invoke<SetupProgress | null>('setup_state').then(
      (reply) => {
        if (gone) return;
        setScreen(reply && typeof reply === 'object' ? { kind: 'onboarding', start: reply } : { kind: 'app' });
      },
      () => !gone && setScreen({ kind: 'app' }),
    );
    const stopNav = subscribe('app-navigate', (p) => {
      if (isPageId(p)) setPageRequest((r) => ({ page: p, seq: (r?.seq ?? 0) + 1 }));
    });
    const stopNew = subscribe('whats-new-open', () => setWhatsNewSeq((n) => n + 1));
    return () => {
      gone = true;
      stopNav();
      stopNew();
    };
  }, []);

  useEffect(() => {
    if (screen.kind === 'onboarding') document.title = 'Dravo · Setup';
  }, [screen.kind]);

  const reopenTry = useCallback(() => setScreen({ kind: 'onboarding', start: TRY_AGAIN }), []);

  if (screen.kind === 'waiting') return null;
  if (screen.kind === 'onboarding') return <Onboarding start={screen.start} onFinished={() => setScreen({ kind: 'app' })} />;
  return <AppShell pageRequest={pageRequest} whatsNewSeq={whatsNewSeq} onReopenTry={reopenTry} />;
}
