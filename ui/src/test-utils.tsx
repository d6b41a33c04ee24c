// Helpers for component tests under happy-dom: mount, key presses, a settled render,
// and a fake shell handler.
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';

export function mount(node: ComponentChildren): { root: HTMLElement; unmount(): void } {
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(node, root));
  return {
    root,
    unmount: () => {
      act(() => render(null, root));
      root.remove();
    },
  };
}

export function press(target: EventTarget, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
}

export function type(input: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function click(el: Element): void {
  act(() => {
    (el as HTMLElement).click();
  });
}

export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** Installs a shell handler whose calls the test answers by hand. */
export function fakeShell(): FakeCall[] {
  const calls: FakeCall[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      dravo: {
        postMessage: ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) =>
          new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
      },
    },
  };
  return calls;
}
