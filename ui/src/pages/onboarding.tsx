// The onboarding screens, from the step setup_state answered.
import type { SetupProgress } from '../types';

export interface OnboardingProps {
  start: SetupProgress;
  /** Setup finished: the application is shown. */
  onFinished: () => void;
}

export default function Onboarding(_props: OnboardingProps) {
  return <main class="onboarding" />;
}
