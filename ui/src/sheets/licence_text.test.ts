import { describe, expect, it } from 'vitest';
import { licenceBlocks, licenceParagraphs } from './licence_text';

describe('licence paragraphs', () => {
  it.each([
    {
      name: 'lines wrapped for width are joined into one paragraph',
      text: 'Permission is hereby granted, free of charge, to any\nperson obtaining a copy of this software, to deal in\nthe Software.\n\nThe above notice shall be included.',
      want: [
        'Permission is hereby granted, free of charge, to any person obtaining a copy of this software, to deal in the Software.',
        'The above notice shall be included.',
      ],
    },
    {
      name: 'a text of one line per paragraph is kept as it is',
      text: 'Apache License\nVersion 2.0, January 2004\n\n1. Definitions.\n\n"License" shall mean the terms and conditions for use, reproduction, and distribution.',
      want: [
        'Apache License\nVersion 2.0, January 2004',
        '1. Definitions.',
        '"License" shall mean the terms and conditions for use, reproduction, and distribution.',
      ],
    },
    {
      name: 'headings, underlines and indented bodies keep their breaks; the body joins',
      text: 'Mozilla Public License Version 2.0\n==================================\n\n1.1. "Contributor"\n    means each individual or legal entity that creates, contributes to\n    the creation of, or owns Covered Software.',
      want: [
        'Mozilla Public License Version 2.0\n==================================',
        '1.1. "Contributor"\n    means each individual or legal entity that creates, contributes to the creation of, or owns Covered Software.',
      ],
    },
    {
      name: 'an item whose lines hang under its text joins them',
      text: '1.5. "Incompatible"\n    means\n\n    (a) that the initial Contributor has attached the notice described\n        in Exhibit B to the Covered Software; or',
      want: [
        '1.5. "Incompatible"\n    means',
        '    (a) that the initial Contributor has attached the notice described in Exhibit B to the Covered Software; or',
      ],
    },
    {
      name: 'numbered items start their own line',
      text: 'The following conditions apply to every copy made of it:\n1. keep the notice in all copies of the Software;\n2. do not sell it.',
      want: ['The following conditions apply to every copy made of it:\n1. keep the notice in all copies of the Software;\n2. do not sell it.'],
    },
    { name: 'Windows line ends and blank runs', text: 'One.\r\n\r\n\r\nTwo.\r\n', want: ['One.', 'Two.'] },
  ])('$name', ({ text, want }) => expect(licenceParagraphs(text)).toEqual(want));
});

describe('licence blocks', () => {
  it('an underlined line is a heading without its rule; indents are kept per line', () => {
    expect(licenceBlocks('Mozilla Public License\n======================\n\n1.1. "Contributor"\n    means each individual\n\n\ta tabbed line')).toEqual([
      { heading: true, lines: [{ indent: 0, text: 'Mozilla Public License' }] },
      {
        heading: false,
        lines: [
          { indent: 0, text: '1.1. "Contributor"' },
          { indent: 4, text: 'means each individual' },
        ],
      },
      { heading: false, lines: [{ indent: 4, text: 'a tabbed line' }] },
    ]);
  });
});
