import { describe, expect, it } from 'vitest';
import { openableUrl } from './link';

describe('links out of the application', () => {
  it.each([
    ['https://dravo.app/download', 'https://dravo.app/download'],
    ['http://127.0.0.1:8080/v1', 'http://127.0.0.1:8080/v1'],
    ['mailto:support@dravo.app', 'mailto:support@dravo.app'],
    ['HTTPS://Dravo.app', 'https://dravo.app/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<b>x</b>', null],
    ['dravo://localhost/index.html', null],
    ['/relative/page', null],
    ['', null],
  ])('%s opens as %s', (url, want) => expect(openableUrl(url)).toBe(want));
});
