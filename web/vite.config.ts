import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Rendering and analysis tests take several seconds on a busy two-core machine; a timeout is only
    // a guard against a hung test, never a wait.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
