// The page's only way to the system: commands through the shell's "dravo" message
// handler (one answer per call) and events that the shell evaluates as
// window.__dravo_event(name, payload) in every web view.

type Handler = (payload: unknown) => void;

interface ShellHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    __DRAVO_WINDOW__?: string;
    __dravo_event?: (name: string, payload: unknown) => void;
    /** Events the shell delivered before this document's sink was installed, oldest first. */
    __dravo_early?: [string, unknown][];
    webkit?: { messageHandlers?: { dravo?: ShellHandler } };
  }
}

const handlers = new Map<string, Set<Handler>>();

// Events whose last payload is the current state: a screen that subscribes after one
// arrived (the page's effects run a frame after its script) can still be given it.
const STATE_EVENTS = new Set(['dictation-state', 'meeting-phase']);
const lastState = new Map<string, unknown>();

function deliver(name: string, payload: unknown): void {
  if (STATE_EVENTS.has(name)) lastState.set(name, payload);
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.warn(`event handler for ${name} failed`, e);
    }
  }
}

let installed = false;

/**
 * Installs the event sink the shell calls, once per document: a later call (every
 * listen) leaves whatever sink is in place, so a wrapper put around it stays. Events the
 * shell's document-start sink queued before this are delivered first, in order.
 */
export function installEventSink(): void {
  if (installed && typeof window.__dravo_event === 'function') return;
  installed = true;
  const early = window.__dravo_early;
  delete window.__dravo_early;
  window.__dravo_event = deliver;
  if (Array.isArray(early)) for (const [name, payload] of early) deliver(name, payload);
}

/** The label of the window this document runs in, or undefined outside a shell window. */
export function windowLabel(): string | undefined {
  const label = window.__DRAVO_WINDOW__;
  return typeof label === 'string' ? label : undefined;
}

/**
 * WebKitGTK can reject a message only with a text, so a command that rejects with an
 * object (a meeting start's {sentence, exit}) arrives as that object's JSON: read it back.
 */
function rejection(e: unknown): unknown {
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : undefined;
  if (text === undefined || !text.startsWith('{')) return e;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' ? value : e;
  } catch {
    return e;
  }
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = window.webkit?.messageHandlers?.dravo;
  if (!shell) return Promise.reject('No Dravo window is present here.');
  return (shell.postMessage({ cmd, args }) as Promise<T>).catch((e: unknown) => Promise.reject(rejection(e)));
}

/** Subscribes to an event; resolves to the unlisten function. */
export function listen(name: string, handler: Handler): Promise<() => void> {
  installEventSink();
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  // A wrapper per call, so the same function listened twice is unlistened once each.
  const own: Handler = (p) => handler(p);
  set.add(own);
  return Promise.resolve(() => {
    const s = handlers.get(name);
    s?.delete(own);
    if (s && s.size === 0) handlers.delete(name);
  });
}

/**
 * Subscribes for the life of a screen: returns a synchronous stop. A subscription that
 * resolves after the stop is unlistened at once. With `current`, a state event that
 * arrived before the subscription is handed over at once.
 */
export function subscribe(name: string, handler: Handler, options: { current?: boolean } = {}): () => void {
  let stopped = false;
  let off: (() => void) | undefined;
  if (options.current && lastState.has(name)) handler(lastState.get(name));
  void listen(name, (p) => {
    if (!stopped) handler(p);
  }).then((u) => {
    if (stopped) u();
    else off = u;
  });
  return () => {
    stopped = true;
    off?.();
  };
}

/** What an unfinished feature reads as, wherever its command refuses. */
export const NOT_YET = "This isn't available in Dravo yet.";
/** What a failure meant for developers reads as. */
export const WENT_WRONG = 'Something went wrong. Try again.';

/**
 * A rejected command as text (the error display rule): the system's own sentence
 * unchanged, except that a text written for developers (a command name, a quoted
 * identifier, a word about the build) becomes one user sentence.
 */
export function errorText(e: unknown): string {
  return userSentence(rawErrorText(e));
}

function rawErrorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { sentence?: unknown }).sentence === 'string') {
    return (e as { sentence: string }).sentence;
  }
  return String(e);
}

export function userSentence(text: string): string {
  if (/\b(?:in|of) this build\b/i.test(text)) return NOT_YET;
  if (/`[^`]*`|\bnot allowed by ACL\b|^\[object /.test(text)) return WENT_WRONG;
  return text;
}
