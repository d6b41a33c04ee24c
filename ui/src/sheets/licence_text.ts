// Licence texts come hard-wrapped at their authors' widths (some at 70 columns, some at
// 105, some not at all). Shown as they are, a line longer than the sheet breaks twice:
// once where the sheet ends and again at the author's break. Lines broken only for width
// are joined here, so the sheet wraps each paragraph once; breaks the author meant
// (headings, list items, short last lines) stay.

const RULE = /^[=\-_*]{3,}$/;

/** The paragraphs of a licence text, each with its meant line breaks. */
export function licenceParagraphs(text: string): string[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const width = wrapWidth(lines);
  const out: string[] = [];
  let para: string[] = [];
  const flush = () => {
    if (para.length) out.push(para.join('\n'));
    para = [];
  };
  for (const line of lines) {
    if (line.trim() === '') {
      flush();
      continue;
    }
    const last = para.length - 1;
    if (last >= 0 && brokenForWidth(para[last], line, width)) para[last] = `${para[last].trimEnd()} ${line.trim()}`;
    else para.push(line.trimEnd());
  }
  flush();
  return out;
}

const indent = (line: string) => line.length - line.trimStart().length;

/** The author's wrap column: the longest line, when the text looks hard-wrapped at all. */
function wrapWidth(lines: string[]): number {
  const lengths = lines.map((l) => l.trimEnd().length).filter((n) => n > 0);
  return lengths.length ? Math.max(...lengths) : 0;
}

/**
 * Whether the break between two lines was made for width: the next line's first word
 * would not have fitted on the line, the next line is not a new item (a number, a
 * letter in brackets, a bullet) or a rule, and it is not set back to a shallower indent
 * (a hanging indent under an item continues the item).
 */
function brokenForWidth(line: string, next: string, width: number): boolean {
  const firstWord = next.trim().split(/\s+/)[0];
  if (line.trimEnd().length + 1 + firstWord.length <= width) return false;
  if (/^(\d+(\.\d+)*\.|\([a-z0-9]+\)|[-*•])\s/i.test(next.trim())) return false;
  if (RULE.test(next.trim()) || RULE.test(line.trim())) return false;
  return indent(next) >= indent(line) || indent(next) === 0;
}

export interface LicenceBlock {
  /** A heading: the paragraph was underlined with a rule of "=" or "-". */
  heading: boolean;
  /** Its lines, each with the indent (in characters) its author gave it. */
  lines: { indent: number; text: string }[];
}

/** The paragraphs as blocks to draw in the page's type: indents kept as hanging indents, rules as headings. */
export function licenceBlocks(text: string): LicenceBlock[] {
  return licenceParagraphs(text).map((p) => {
    const all = p.split('\n');
    const lines = all.filter((l) => !RULE.test(l.trim())).map((l) => ({ indent: Math.min(indent(l.replace(/\t/g, '    ')), 16), text: l.trim() }));
    return { heading: lines.length > 0 && lines.length < all.length, lines };
  });
}
