// Words on screen: no page or onboarding step shows a command name, a quoted identifier
// or a remark about the build, even where every command it calls is refused with the
// system's developer texts.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PAGE_IDS } from '../../src/nav';
import { appScenario, fixture, open, session } from './harness';

const suite = session();

/** Every command the interface can call, read from its sources. */
function commandNames(): string[] {
  const root = resolve(__dirname, '../../src');
  const names = new Set<string>();
  const walk = (dir: string) => {
    for (const f of readdirSync(dir)) {
      const p = join(dir, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.tsx?$/.test(f) && !/\.test\./.test(f)) {
        for (const m of readFileSync(p, 'utf8').matchAll(/invoke(?:<[^>]*>)?\(\s*'([a-z][a-z0-9_]+)'/g)) names.add(m[1]);
      }
    }
  };
  walk(root);
  return [...names];
}

const PAGES = [...PAGE_IDS];
const STEPS = ['dictation_and_meetings', 'models', 'keys', 'try_it', 'how_to_use'];

/** Everything a person can read or hear on the page: its text and its labels. */
const readable = (page: import('playwright-core').Page) =>
  page.evaluate(() => {
    const labels = [...document.querySelectorAll('[aria-label], [title], [placeholder]')].map((el) =>
      ['aria-label', 'title', 'placeholder'].map((a) => el.getAttribute(a) ?? '').join(' '),
    );
    return `${document.title}\n${document.body.innerText}\n${labels.join('\n')}`;
  });

function developerWords(text: string, commands: string[]): string[] {
  const found: string[] = [];
  if (/\bthis build\b/i.test(text)) found.push('this build');
  if (/`/.test(text)) found.push('a backtick');
  for (const c of commands) if (new RegExp(`\\b${c}\\b`).test(text)) found.push(c);
  return found;
}

describe('wording', () => {
  const commands = commandNames();

  it('finds the commands it looks for', () => {
    expect(commands).toContain('get_settings');
    expect(commands).toContain('list_meetings');
  });

  // Only the start-up replies are given: every other command is refused as an
  // unfinished one is, "`{cmd}` is not available in this build yet".
  it.each(PAGES)('%s', async (page) => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario() });
    await o.emit('app-navigate', page);
    await o.page.waitForSelector('#page-heading');
    await o.settle();
    await o.settle();
    expect(developerWords(await readable(o.page), commands)).toEqual([]);
    await o.done();
  });

  // The permission rows are the system's own texts, in every state.
  it('settings_devices with the permission rows', async () => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario({ get_permission_guidance_snapshot: { value: fixture('permissions.json') } }) });
    await o.emit('app-navigate', 'settings_devices');
    await o.page.getByText("Notifications: couldn't check").waitFor();
    await o.settle();
    expect(developerWords(await readable(o.page), commands)).toEqual([]);
    await o.done();
  });

  // The same where no local model is offered (the installation lacks them) and the local
  // engine is missing.
  const lacking = {
    included_downloads_status: {
      value: ['dictation', 'meeting_speech', 'cleanup', 'meeting_notes'].map((role) => ({
        role,
        modelId: `${role}-1`,
        label: null,
        bytes: null,
        mirrors: null,
        replacing: false,
        fetch: role.startsWith('meeting_n') || role === 'cleanup' ? { state: 'unavailable', reason: 'not_in_this_build' } : { state: 'ready' },
      })),
    },
    get_local_cleanup_info: { value: { modelId: 'qwen-small', runtimeInstalled: false, installed: false } },
    meeting_notes_model_status: { value: { capability: { kind: 'modelMissing', bytes: 0 } } },
  };
  it.each(['dictation_settings', 'meetings_settings', 'settings_models', 'home'])('%s, nothing offered on this computer', async (page) => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario(lacking) });
    await o.emit('app-navigate', page);
    await o.page.waitForSelector('#page-heading');
    await o.settle();
    await o.settle();
    expect(developerWords(await readable(o.page), commands)).toEqual([]);
    await o.done();
  });

  it.each(
    STEPS.flatMap((step) => [
      { step, facts: 'all offered', extra: {} },
      { step, facts: 'nothing offered', extra: lacking },
    ]),
  )('onboarding: $step, $facts', async ({ step, extra }) => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        setup_state: { value: { step, modelsSkipped: false, tryCounted: false } },
        get_permission_guidance_snapshot: { value: fixture('permissions.json') },
        ...extra,
      }),
    });
    await o.page.waitForSelector('.onb, .onboarding, main');
    await o.settle();
    await o.settle();
    expect(developerWords(await readable(o.page), commands)).toEqual([]);
    await o.done();
  });
});
