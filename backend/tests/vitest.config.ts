import { defineConfig } from "vitest/config";

// Request/answer checks against a throwaway PostgreSQL cluster and morel-rest.
export default defineConfig({
  test: {
    root: ".",
    include: ["backend/tests/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
