import { defineConfig } from 'vitest/config';

// The page in Debian's Chromium, driven by playwright-core against the built files.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // A polled condition gets a deadline that a loaded machine meets, not an instant's.
    expect: { poll: { timeout: 15_000 } },
  },
});
