// Serves the built interface on 127.0.0.1 with dravo-app's content policy and opens it
// in Debian's Chromium with the fake bridge. A policy violation or a console error
// fails the test that caused it.
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { installFakeBridge, type Scenario } from './fake-bridge';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, '../..');
export const distDir = resolve(process.env.DRAVO_UI_DIST ?? join(uiRoot, 'dist'));
export const screenshotDir = resolve(process.env.DRAVO_SCREENSHOTS ?? join(uiRoot, 'screenshots'));

/** The policy dravo-app sends with every asset, read from the shell's source. */
export function contentPolicy(): string {
  const src = readFileSync(resolve(uiRoot, '../app/shell/context.cpp'), 'utf8');
  const m = /kContentPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(src);
  if (!m) throw new Error('content policy not found in app/shell/context.cpp');
  return [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((x) => x[1]).join('');
}

const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
  '.svg': 'image/svg+xml',
};

export interface Served {
  origin: string;
  close(): Promise<void>;
}

export function serveDist(root = distDir): Promise<Served> {
  if (!existsSync(join(root, 'index.html'))) throw new Error(`no built interface in ${root}`);
  const policy = contentPolicy();
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': MIME[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () => {
      const port = (server.address() as { port: number }).port;
      ok({ origin: `http://127.0.0.1:${port}`, close: () => new Promise<void>((done) => server.close(() => done())) });
    }),
  );
}

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.DRAVO_CHROMIUM ?? '/usr/bin/chromium-headless-shell',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--font-render-hinting=none'],
  });
}

export interface OpenOptions {
  label?: string | null;
  scenario?: Scenario;
  width?: number;
  height?: number;
  dark?: boolean;
  reducedMotion?: boolean;
  /** The browser's time zone (an IANA name); the machine's when absent. */
  timezoneId?: string;
  /** Installs Playwright's clock at this time (Unix ms) before the page loads. */
  clockAt?: number;
  /** Console errors that the scenario provokes on purpose. */
  allowConsoleErrors?: RegExp;
}

export interface Opened {
  page: Page;
  context: BrowserContext;
  errors: string[];
  /** Pushes an event as the shell does. */
  emit(name: string, payload?: unknown): Promise<void>;
  calls(cmd?: string): Promise<{ cmd: string; args: Record<string, unknown> }[]>;
  /** Answers the oldest pending call of a command. */
  answer(cmd: string, reply: { value?: unknown; error?: unknown }): Promise<void>;
  /** Replaces a command's reply from now on. */
  setReply(cmd: string, reply: unknown): Promise<void>;
  shot(name: string): Promise<void>;
  /** Lets the page handle what it was sent and draw it (two animation frames). */
  settle(): Promise<void>;
  /**
   * Waits until nothing in the page moves but what loops: every transition and every entry
   * or exit animation has ended, so what is read next is where things come to rest.
   */
  still(): Promise<void>;
  /** Fails on console errors and policy violations, then closes. */
  done(): Promise<void>;
}

export async function open(browser: Browser, served: Served, o: OpenOptions = {}): Promise<Opened> {
  const context = await browser.newContext({
    viewport: { width: o.width ?? 1180, height: o.height ?? 760 },
    colorScheme: o.dark ? 'dark' : 'light',
    reducedMotion: o.reducedMotion ? 'reduce' : 'no-preference',
    deviceScaleFactor: 1,
    timezoneId: o.timezoneId,
  });
  const page = await context.newPage();
  if (o.clockAt !== undefined) await page.clock.install({ time: o.clockAt });
  const errors: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !(o.allowConsoleErrors && o.allowConsoleErrors.test(m.text()))) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  await page.addInitScript(installFakeBridge, { label: o.label === undefined ? 'main' : o.label, scenario: o.scenario ?? {} });
  await page.goto(`${served.origin}/index.html`);
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  // The main window listens to its events ("app-navigate") from its first effect, and draws
  // nothing before that: an event pushed earlier would be lost.
  if (o.label === undefined || o.label === 'main') await page.waitForFunction(() => document.getElementById('app')?.firstElementChild);
  // The other windows subscribe in effects that run after the first paint.
  const settle = () => page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
  await settle();
  return {
    page,
    context,
    errors,
    emit: (name, payload = null) =>
      page.evaluate(([n, p]) => (window as unknown as { __dravo_event(n: string, p: unknown): void }).__dravo_event(n as string, p), [name, payload] as const),
    calls: async (cmd) => {
      const all = (await page.evaluate(() => (window as unknown as { __calls: unknown }).__calls)) as {
        cmd: string;
        args: Record<string, unknown>;
      }[];
      return cmd ? all.filter((c) => c.cmd === cmd) : all;
    },
    answer: async (cmd, reply) => {
      const ok = await page.evaluate(([c, r]) => (window as unknown as { __answer(c: unknown, r: unknown): boolean }).__answer(c, r), [cmd, reply] as const);
      if (!ok) throw new Error(`no pending ${cmd} call`);
    },
    setReply: (cmd, reply) =>
      page.evaluate(
        ([c, r]) => {
          (window as unknown as { __scenario: Record<string, unknown> }).__scenario[c as string] = r;
        },
        [cmd, reply] as const,
      ),
    settle,
    still: async () => {
      await expect
        .poll(() =>
          page.evaluate(() =>
            document
              .getAnimations()
              .filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)
              .map((a) => (a as CSSAnimation).animationName ?? (a as CSSTransition).transitionProperty ?? 'animation'),
          ),
        )
        .toEqual([]);
    },
    shot: async (name) => {
      mkdirSync(screenshotDir, { recursive: true });
      await page.screenshot({ path: join(screenshotDir, `${name}.png`), animations: 'disabled' });
    },
    done: async () => {
      const violations = (await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)) ?? [];
      await context.close();
      expect(violations, 'content policy violations').toEqual([]);
      expect(errors, 'console errors').toEqual([]);
    },
  };
}

/**
 * Layout places boxes in steps of 1/64 px, and a box read one way (the page's client rectangles,
 * Playwright's box model) may land one step from the same box read another.
 */
export const LAYOUT_STEP = 1 / 64;

/** Whether two boxes (or any lists of lengths) agree within `step`. */
export function near(a: readonly number[] | null | undefined, b: readonly number[], step = LAYOUT_STEP): boolean {
  return !!a && a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= step + 1e-9);
}

/** The replies every main-window scenario starts from. */
export function fixture<T = unknown>(name: string): T {
  return JSON.parse(readFileSync(resolve(here, '../fixtures', name), 'utf8')) as T;
}

type WirePermissions = { items: { kind: string; copy: { state: string; headline: string; detail: string; fixes: string[] } }[] };

/** The permission snapshot as the system writes it, with some rows' states (and fixes) changed; `only` keeps just those kinds. */
export function permissions(states: Record<string, string | { state: string; fixes?: string[]; headline?: string }>, only = false): WirePermissions {
  const base = fixture<WirePermissions>('permissions.json');
  return {
    items: base.items
      .filter((i) => !only || i.kind in states)
      .map((i) => {
        const s = states[i.kind];
        if (s === undefined) return i;
        const change = typeof s === 'string' ? { state: s } : s;
        return { kind: i.kind, copy: { ...i.copy, ...change } };
      }),
  };
}

export function appScenario(extra: Scenario = {}): Scenario {
  return {
    setup_state: { value: null },
    get_applied_window_material: { value: 'solid' },
    get_settings: { value: fixture('settings.json') },
    get_attention_items: { value: [] },
    get_updater_check_status: { value: fixture('updater-idle.json') },
    included_downloads_status: { value: [] },
    get_release_notes: { value: null },
    take_whats_new_reopen: { value: false },
    ...extra,
  };
}

export interface Session {
  browser: Browser;
  served: Served;
}

/**
 * One Chromium and one server for the test file: started before its tests, stopped after.
 * `root` builds the folder to serve (the built interface when absent).
 */
export function session(root?: () => Promise<string>, cleanup?: () => void): Session {
  const s = {} as Session;
  beforeAll(async () => {
    s.served = await serveDist(root ? await root() : undefined);
    s.browser = await launch();
  });
  afterAll(async () => {
    await s.browser?.close();
    await s.served?.close();
    cleanup?.();
  });
  return s;
}
