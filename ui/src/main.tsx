// Document start, for both windows: read the window's label, install the context-menu
// policy and the material attributes, then draw by label.
import { render } from 'preact';
import { installEventSink, invoke, windowLabel } from './bridge';
import { MainScreen } from './app/MainScreen';
import { CaptureBar } from './overlay/CaptureBar';
import './fonts.css';
import './theme.css';
import './styles/base.css';
import './styles/shell.css';
import './styles/widgets.css';
import './styles/overlay.css';

const EDITABLE_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

/** The browser's menu opens only over an editable field or the current selection (main window). */
export function contextMenuAllowed(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (el) {
    if (el.closest('textarea, [contenteditable=""], [contenteditable="true"]')) return true;
    const input = el.closest('input');
    if (input && EDITABLE_INPUTS.has((input.getAttribute('type') ?? 'text').toLowerCase())) return true;
  }
  const sel = window.getSelection();
  if (sel && !sel.isCollapsed && el) {
    for (let i = 0; i < sel.rangeCount; i++) if (sel.getRangeAt(i).intersectsNode(el)) return true;
  }
  return false;
}

function UnknownWindow({ label }: { label?: string }) {
  return (
    <main class="unknown-window">
      <p>{label === undefined ? 'This page runs inside a Dravo window; none is present here.' : `Unknown window label: ${label}`}</p>
    </main>
  );
}

function start(): void {
  installEventSink();
  const label = windowLabel();
  const root = document.documentElement;
  if (label === 'main') {
    // A solid ground for two frames, so the window does not flash before the styles
    // apply: white, or the dark paper under a dark scheme (white would flash there).
    const dark = window.matchMedia?.('(prefers-color-scheme: dark)').matches;
    const paper = getComputedStyle(root).getPropertyValue('--paper').trim();
    root.style.background = dark && paper ? paper : 'white';
    requestAnimationFrame(() => requestAnimationFrame(() => root.style.removeProperty('background')));
  }
  document.addEventListener('contextmenu', (e) => {
    if (label === 'overlay' || !contextMenuAllowed(e.target)) e.preventDefault();
  });
  if (label !== undefined) root.dataset.window = label;
  root.dataset.os = 'linux';
  if (label === 'main') {
    invoke<string>('get_applied_window_material').then(
      (m) => {
        root.dataset.material = String(m);
        if (m !== 'solid') root.classList.add('materials-active');
      },
      () => {},
    );
  } else if (label === 'overlay') {
    invoke<string>('get_applied_overlay_material').then(
      (m) => (root.dataset.material = String(m)),
      () => {},
    );
  }
  const app = document.getElementById('app')!;
  if (label === 'main') render(<MainScreen />, app);
  else if (label === 'overlay') render(<CaptureBar />, app);
  else render(<UnknownWindow label={label} />, app);
}

start();
