// Builds the widget gallery (test/gallery) into a temporary folder for the browser checks.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import preact from '@preact/preset-vite';
import { build } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

export async function buildGallery(): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), 'dravo-gallery-'));
  await build({
    configFile: false,
    root: resolve(here, '../gallery'),
    publicDir: resolve(here, '../../public'),
    logLevel: 'warn',
    plugins: [preact({ prerender: { enabled: false } })],
    build: { outDir: out, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false }, target: 'es2022' },
  });
  return out;
}
