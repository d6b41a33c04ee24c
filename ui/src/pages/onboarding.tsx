// The onboarding screens, from the step setup_state answered: a frame with the stage,
// Back and the next step, and one screen per step.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { settingsStore, useStore } from '../stores';
import type { SettingsSnapshot, SetupProgress } from '../types';
import { Button, ExternalLink, Icon, SUPPORT_MAIL } from '../widgets';
import { DictationAndMeetings, KeysStep, TryStep, type TryResult } from './onboarding_steps';
import { ModelsStep } from './onboarding_models';
import { HowToCards } from '../sheets/how_to_use';
import { DownloadsPill } from './onboarding_downloads';
import { askPermissions } from '../permissions';
import {
  headingOf,
  item,
  granted,
  permissionSignals,
  stageOf,
  startStep,
  stepList,
  type PermissionSnapshot,
  type PillMessage,
  type Step,
} from './onboarding_model';
import './pages.css';
import './onboarding.css';

export interface OnboardingProps {
  start: SetupProgress;
  /** Setup finished: the application is shown. */
  onFinished: () => void;
}

const signal = (s: Record<string, unknown>) => void invoke('record_setup_signal', { signal: s }).catch(() => {});

const SUBS: Record<Step, string> = {
  dictation_and_meetings: 'Each one asks only when you press it.',
  models: 'Your voice is turned into text here, not on a server.',
  keys: 'Choose your keys, then check your microphone.',
  try_it: 'Say the sentence and watch it land in the box.',
  how_to_use: 'You can open this page again from Settings › About.',
};

export default function Onboarding({ start, onFinished }: OnboardingProps) {
  const [modelsSkipped, setModelsSkipped] = useState(start.modelsSkipped);
  const steps = stepList(modelsSkipped);
  const [step, setStep] = useState<Step>(() => startStep(start.step, steps));
  const [busy, setBusy] = useState<'move' | 'finish'>();
  const [finishError, setFinishError] = useState<string>();
  const [snapshot, setSnapshot] = useState<PermissionSnapshot>();
  const [askedAx, setAskedAx] = useState(false);
  const settings = useStore(settingsStore);
  const tryResult = useRef<TryResult>('skipped');
  const tryReported = useRef(start.tryCounted);
  const first = useRef(true);
  const heading = useRef<HTMLHeadingElement>(null);
  const [pill, setPill] = useState<PillMessage>();
  const pillsShown = useRef(new Set<PillMessage>());
  const pillTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Each pill message shows at most once per onboarding, for 4 s.
  const showPill = (m: PillMessage) => {
    if (pillsShown.current.has(m)) return;
    pillsShown.current.add(m);
    setPill(m);
    clearTimeout(pillTimer.current);
    pillTimer.current = setTimeout(() => setPill(undefined), 4000);
  };
  useEffect(() => () => clearTimeout(pillTimer.current), []);
  const content = useRef<HTMLDivElement>(null);

  const readSnapshot = () => askPermissions('get_permission_guidance_snapshot').then(setSnapshot, () => {});
  useEffect(() => {
    void readSnapshot();
    const onVisible = () => document.visibilityState === 'visible' && void readSnapshot();
    window.addEventListener('focus', readSnapshot);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', readSnapshot);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);

  // Each step shown: the "reached" signal, the first one also saved; focus to its autofocus element or heading.
  useEffect(() => {
    if (first.current) {
      first.current = false;
      void invoke('set_setup_progress', { step }).catch(() => {});
    }
    signal({ kind: 'step', screen: step, event: 'reached' });
    const auto = content.current?.querySelector<HTMLElement>('[data-autofocus]:not([disabled])');
    (auto ?? heading.current)?.focus();
  }, [step]);

  // A hold key whose binding is off is registered again once Accessibility is granted.
  const axGranted = granted(item(snapshot, 'accessibility'));
  const lastAx = useRef<boolean | undefined>(undefined);
  useEffect(() => {
    const s = settings.value;
    if (snapshot && axGranted && lastAx.current !== true && s?.holdToTalkKey && !s.holdToTalkBindingActive) {
      void invoke<SettingsSnapshot>('set_hold_to_talk_key', { key: s.holdToTalkKey }).then(
        (r) => settingsStore.push(r),
        () => {},
      );
    }
    if (snapshot) lastAx.current = axGranted;
  }, [axGranted, snapshot]);

  const at = steps.indexOf(step);
  const sendTry = () => {
    if (tryReported.current) return;
    tryReported.current = true;
    signal({ kind: 'try', result: tryResult.current });
  };
  const moveTo = async (target: Step, event: 'next' | 'back') => {
    signal({ kind: 'step', screen: step, event });
    if (step === 'try_it' && event === 'next') sendTry();
    setBusy('move');
    let now = target;
    let skipped = modelsSkipped;
    try {
      const r = await invoke<{ step: Step; modelsSkipped: boolean | null }>('set_setup_progress', { step: target });
      skipped = r.modelsSkipped;
      if (stepList(skipped).includes(r.step)) now = r.step;
    } catch {
      // The move happens here all the same.
    }
    setModelsSkipped(skipped);
    setStep(now);
    setBusy(undefined);
    if (step === 'keys' && event === 'next') {
      if (now === 'models') showPill('background');
      else if (skipped) showPill('ready');
    }
  };
  const finish = async (event: 'next' | 'later') => {
    signal({ kind: 'step', screen: step, event });
    sendTry();
    for (const p of permissionSignals(snapshot, askedAx)) signal(p);
    setBusy('finish');
    const s = settings.value;
    if (s?.holdToTalkKey && !s.holdToTalkBindingActive && !axGranted) {
      await invoke<SettingsSnapshot>('set_hold_to_talk_key', { key: null }).then(
        (r) => settingsStore.push(r),
        () => {},
      );
    }
    try {
      await invoke('finish_setup');
    } catch (e) {
      setFinishError(`Could not save: ${errorText(e)}`);
    }
    setBusy(undefined);
    onFinished();
  };
  const last = at === steps.length - 1;
  const next = steps[at + 1];
  return (
    <main class="onboarding">
      <header class="onb-head" data-drag-region>
        <span class="wordmark">
          dravo<span class="dot">.</span>
        </span>
        <span class="onb-spacer" />
        <DownloadsPill message={pill} shown={step !== 'models'} />
        <span class="onb-stage">{`${stageOf(step)} · ${at + 1} of ${steps.length}`}</span>
      </header>
      <div class="onb-content" ref={content}>
        {settings.error && <p class="error-line">{`Could not load settings: ${settings.error}`}</p>}
        {finishError && <p class="error-line">{finishError}</p>}
        <h1 class="onb-heading" tabIndex={-1} ref={heading}>
          {headingOf(step)}
        </h1>
        <p class="muted onb-sub">{SUBS[step]}</p>
        {step === 'dictation_and_meetings' && (
          <DictationAndMeetings snapshot={snapshot} onSnapshot={setSnapshot} askedAx={askedAx} onAskedAx={() => setAskedAx(true)} settings={settings.value} />
        )}
        {step === 'models' && <ModelsStep />}
        {step === 'keys' && <KeysStep snapshot={snapshot} settings={settings.value} onBack={() => void moveTo('dictation_and_meetings', 'back')} />}
        {step === 'try_it' && <TryStep settings={settings.value} snapshot={snapshot} onResult={(r) => (tryResult.current = r)} />}
        {step === 'how_to_use' && <HowToCards />}
      </div>
      <footer class="onb-foot">
        {step === 'dictation_and_meetings' || step === 'models' || step === 'keys' ? (
          <Button kind="ghost" disabled={!!busy} onClick={() => void finish('later')}>
            {busy === 'finish' ? 'Saving…' : 'Set up later'}
          </Button>
        ) : (
          <ExternalLink href={SUPPORT_MAIL} class="btn btn-ghost">
            Get help
          </ExternalLink>
        )}
        {step === 'dictation_and_meetings' && askedAx && !axGranted && (
          <span class="onb-note">
            <Icon name="warning" size={14} /> Without Accessibility, your words go to the clipboard.
          </span>
        )}
        <span class="onb-spacer" />
        {at > 0 && (
          <Button disabled={!!busy} onClick={() => void moveTo(steps[at - 1], 'back')}>
            Back
          </Button>
        )}
        <Button kind="primary" disabled={!!busy} onClick={() => void (last ? finish('next') : moveTo(next, 'next'))}>
          {last ? (busy === 'finish' ? 'Saving…' : 'Start using Dravo') : `${stageOf(next)} →`}
        </Button>
      </footer>
    </main>
  );
}
