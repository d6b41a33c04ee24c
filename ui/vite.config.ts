import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import preact from '@preact/preset-vite';
import { defineConfig, type Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

// Both font licences travel beside the font files they cover.
function fontLicences(): Plugin {
  let outDir = '';
  return {
    name: 'dravo-font-licences',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      mkdirSync(join(outDir, 'fonts'), { recursive: true });
      for (const family of ['gabarito', 'hanken-grotesk']) {
        copyFileSync(join(here, 'node_modules/@fontsource', family, 'LICENSE'), join(outDir, 'fonts', `${family}-LICENSE.txt`));
      }
    },
  };
}

export default defineConfig({
  plugins: [preact({ prerender: { enabled: false } }), fontLicences()],
  build: {
    target: 'es2022',
    // The content policy refuses inline scripts and data: addresses.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        assetFileNames: (info) => (/\.woff2?$/.test(info.names?.[0] ?? '') ? 'fonts/[name]-[hash][extname]' : 'assets/[name]-[hash][extname]'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
