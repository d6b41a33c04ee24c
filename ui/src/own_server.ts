// The own-server form's rules: address comparison, the plain-text warning, the credential
// a verification or a save sends, and the texts of a verification result.

export interface VerifyResult {
  baseUrl: string;
  models: string[];
  model: string | null;
  runtimeContextTokens: number | null;
  plainHttp: boolean;
  chat: { state: 'ok'; latencyMs: number } | { state: 'failed'; kind: string };
  structuredOutput: { state: string; kind?: string };
}

export type Credential = { kind: 'replace'; secret: string } | { kind: 'useSaved' } | { kind: 'none' };

/** Trim; drop trailing "/", a trailing chat/completions path, and "/" again. */
export function normaliseAddress(address: string): string {
  let s = address.trim().replace(/\/+$/, '');
  s = s.replace(/(\/(chat|completions))+$/, '');
  return s.replace(/\/+$/, '');
}

function isLoopback(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase();
  return (
    h === 'localhost' ||
    h === '::1' ||
    /^127\.\d+\.\d+\.\d+$/.test(h) ||
    /^::ffff:127\.\d+\.\d+\.\d+$/.test(h) ||
    /^::ffff:7f[0-9a-f]{2}:[0-9a-f]{1,4}$/.test(h)
  );
}

export const PLAIN_TEXT_WARNING = 'This address isn’t encrypted; your text and key travel in the clear.';

export function plainTextWarning(address: string): boolean {
  try {
    const u = new URL(address.trim());
    return u.protocol === 'http:' && !isLoopback(u.hostname);
  } catch {
    return false;
  }
}

export function credential(typedKey: string, keySaved: boolean, typedAddress: string, savedAddress: string | undefined): Credential {
  if (typedKey !== '') return { kind: 'replace', secret: typedKey };
  if (keySaved && savedAddress !== undefined && normaliseAddress(typedAddress) === normaliseAddress(savedAddress)) return { kind: 'useSaved' };
  return { kind: 'none' };
}

export const FAILURE_TEXTS: Record<string, string> = {
  invalidUrl: 'That isn’t a web address. Start it with http:// or https://.',
  unreachable: 'Couldn’t reach this address. Check it, and that the server is running.',
  timeout: 'The server didn’t answer in time. Check that it is running and not busy.',
  unauthorized: 'The server rejected the key. Check the API key.',
  noModel: 'The server lists several models. Pick one.',
  modelNotFound: 'The server doesn’t have that model. Pick one it lists.',
  notOpenAiCompatible: 'This address doesn’t answer like an OpenAI-compatible server.',
  structuredOutputUnsupported: 'This server can’t reply in the structured form meeting notes need.',
};

export const SLOW_MS = 3000;

/** Whether "Use this server" may save: chat passed, structured replies not failed (and passed when asked), a model given. */
export function canSave(r: VerifyResult | undefined, checkStructured: boolean, model: string): boolean {
  if (!r || r.chat.state !== 'ok' || model.trim() === '') return false;
  if (r.structuredOutput.state === 'failed') return false;
  return !checkStructured || r.structuredOutput.state === 'ok';
}

const GROUPED = new Intl.NumberFormat('en-GB');
export const grouped = (n: number) => GROUPED.format(n);

/** "{host and path}" of a saved address, for the saved view's hint. */
export function hostAndPath(address: string): string {
  try {
    const u = new URL(address);
    return `${u.host}${u.pathname === '/' ? '' : u.pathname}`;
  } catch {
    return address;
  }
}
