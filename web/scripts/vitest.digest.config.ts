import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: { environment: 'node', include: ['scripts/*.digest.ts'], testTimeout: 600_000 },
});
