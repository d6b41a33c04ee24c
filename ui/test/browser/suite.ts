// The two colour schemes the page pictures are taken in.
export const SCHEMES = [
  { scheme: 'light', dark: false },
  { scheme: 'dark', dark: true },
];
