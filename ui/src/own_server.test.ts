import { describe, expect, it } from 'vitest';
import { canSave, credential, normaliseAddress, plainTextWarning, type VerifyResult } from './own_server';

describe('own server addresses', () => {
  it.each([
    ['http://10.0.0.5:8080/v1/chat/completions/', 'http://10.0.0.5:8080/v1'],
    ['  https://llm.home.arpa/v1/  ', 'https://llm.home.arpa/v1'],
    ['http://h/v1/completions', 'http://h/v1'],
    ['http://h/v1', 'http://h/v1'],
  ])('%s compares as %s', (typed, normal) => {
    expect(normaliseAddress(typed)).toBe(normal);
  });

  it.each([
    ['http://10.0.0.5:8080/v1/chat/completions/', true],
    ['http://localhost:8080/v1/chat/completions/', false],
    ['http://127.0.0.9/v1', false],
    ['http://[::1]:8080/v1', false],
    ['http://[::ffff:127.0.0.1]/v1', false],
    ['https://10.0.0.5/v1', false],
    ['http://127.example.org/v1', true],
    ['not an address', false],
  ])('%s warns of plain text: %s', (address, warns) => {
    expect(plainTextWarning(address)).toBe(warns);
  });

  it.each([
    ['typed key replaces', 'sk-1', true, 'http://h/v1', 'http://h/v1', { kind: 'replace', secret: 'sk-1' }],
    ['the saved key for the saved address', '', true, 'http://h/v1/chat/completions/', 'http://h/v1', { kind: 'useSaved' }],
    ['no saved key for another address', '', true, 'http://other/v1', 'http://h/v1', { kind: 'none' }],
    ['nothing saved', '', false, 'http://h/v1', 'http://h/v1', { kind: 'none' }],
  ])('%s', (_n, key, saved, typed, savedAddress, expected) => {
    expect(credential(key, saved, typed, savedAddress)).toEqual(expected);
  });
});

describe('saving a verified server', () => {
  const result = (over: Partial<VerifyResult>): VerifyResult => ({
    baseUrl: 'http://h/v1',
    models: ['m'],
    model: 'm',
    runtimeContextTokens: null,
    plainHttp: false,
    chat: { state: 'ok', latencyMs: 200 },
    structuredOutput: { state: 'notChecked' },
    ...over,
  });
  it.each([
    ['chat passed, structured not asked', result({}), false, 'm', true],
    ['no model', result({}), false, ' ', false],
    ['chat failed', result({ chat: { state: 'failed', kind: 'timeout' } }), false, 'm', false],
    ['structured failed', result({ structuredOutput: { state: 'failed', kind: 'structuredOutputUnsupported' } }), false, 'm', false],
    ['structured asked but not checked', result({}), true, 'm', false],
    ['structured asked and passed', result({ structuredOutput: { state: 'ok' } }), true, 'm', true],
  ])('%s', (_n, r, structured, model, ok) => {
    expect(canSave(r, structured, model)).toBe(ok);
  });
});
