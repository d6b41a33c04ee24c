// Which "dictation-state" payload the capture bar draws, and when it leaves. A new
// recording asks for the transparency preference first; its generation number drops a
// reply that belongs to an earlier recording.
import type { DictationState } from '../types';
import { EXIT_MS, holdBeforeExit } from './model';

export type Visibility = 'visible' | 'exiting';

export class Presenter {
  latest: DictationState = { stage: 'idle' };
  shown: DictationState | undefined;
  visibility: Visibility = 'visible';
  reduceTransparency = true;

  private active = false;
  private awaiting = false;
  private pending: DictationState | undefined;
  private generation = 0;
  private leaveTimer: ReturnType<typeof setTimeout> | undefined;
  private exitTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly askTransparency: () => Promise<boolean>,
    private readonly changed: () => void,
  ) {}

  handle(p: DictationState): void {
    const previous = this.latest;
    this.latest = p;
    this.clearLeave();
    if (p.stage === 'idle') {
      this.active = false;
      this.awaiting = false;
      this.pending = undefined;
      this.generation++;
      this.scheduleLeave();
      this.changed();
      return;
    }
    const newRecording = p.stage === 'recording' && !(previous.stage === 'recording' && previous.startedAtMs === p.startedAtMs);
    if (newRecording || !this.active) this.begin(p);
    else if (this.awaiting) this.pending = p;
    else this.draw(p);
    this.changed();
  }

  dispose(): void {
    this.generation++;
    this.clearLeave();
    if (this.exitTimer) clearTimeout(this.exitTimer);
  }

  private begin(p: DictationState): void {
    this.active = true;
    this.awaiting = true;
    this.pending = p;
    const mine = ++this.generation;
    this.askTransparency()
      .then(
        (v) => v !== false,
        () => true,
      )
      .then((reduce) => {
        if (mine !== this.generation) return;
        this.awaiting = false;
        this.reduceTransparency = reduce;
        if (this.pending) this.draw(this.pending);
        this.pending = undefined;
        this.changed();
      });
  }

  private draw(p: DictationState): void {
    this.shown = p;
    this.visibility = 'visible';
    if (this.exitTimer) clearTimeout(this.exitTimer);
    this.exitTimer = undefined;
  }

  private scheduleLeave(): void {
    if (!this.shown) return;
    this.leaveTimer = setTimeout(() => {
      this.leaveTimer = undefined;
      this.visibility = 'exiting';
      this.changed();
      this.exitTimer = setTimeout(() => {
        this.exitTimer = undefined;
        this.shown = undefined;
        this.changed();
      }, EXIT_MS);
    }, holdBeforeExit(this.shown.stage));
  }

  private clearLeave(): void {
    if (this.leaveTimer) clearTimeout(this.leaveTimer);
    this.leaveTimer = undefined;
  }
}
