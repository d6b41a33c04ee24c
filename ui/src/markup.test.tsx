import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { Markup, plainText } from './markup';
import { mount } from './test-utils';

describe('text markup', () => {
  it.each([
    ['Press **Ctrl + V** to paste', 'Press <strong>Ctrl + V</strong> to paste'],
    ['**a** and **b**', '<strong>a</strong> and <strong>b</strong>'],
    ['no ** marks ** with spaces', 'no <strong> marks </strong> with spaces'],
    ['a ****  b', 'a ****  b'],
    ['**across\nlines**', '<span class="markup-line">**across</span><span class="markup-line">lines**</span>'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['**<b>x</b>**', '<strong>&lt;b&gt;x&lt;/b&gt;</strong>'],
  ])('draws %j', (text, html) => {
    const m = mount(<Markup text={text} />);
    expect(m.root.innerHTML).toBe(html);
    m.unmount();
  });

  it('reads aloud without marks and with spaces for line breaks', () => {
    expect(plainText('Hold **Right Ctrl**\nthen speak')).toBe('Hold Right Ctrl then speak');
  });
});

// Outside texts (dictated text, paths, device names, licences, release notes) must
// never become markup: no source builds HTML from strings.
describe('no HTML from strings', () => {
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((f) => {
      const p = join(dir, f);
      return statSync(p).isDirectory() ? files(p) : /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) ? [p] : [];
    });
  it.each(files(join(__dirname)).map((f) => [f.slice(__dirname.length + 1), f]))('%s', (_name, file) => {
    const src = readFileSync(file, 'utf8');
    expect(src).not.toMatch(/dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write\(|new Function\(|\beval\(/);
  });
});
