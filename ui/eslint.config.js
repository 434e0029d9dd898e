// The page's linter: recommended rules for JavaScript, TypeScript and Svelte 5.
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';

const layers = ['core', 'shell', 'bridge', 'account', 'deck'];

export default ts.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/', 'playwright-report/'] },
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'] } },
  },
  {
    rules: {
      // Stores build a Map or URL locally and hand it on as a new value; nothing mutates one in place.
      'svelte/prefer-svelte-reactivity': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  // Imports point one way: core ← shell ← bridge ← account ← deck. Each folder may import only the
  // folders to its left (tests and their helpers too), so a feature never reaches into the page's
  // root nor into a feature that uses it. deck/, the root, may import them all.
  ...layers.slice(0, -1).map((folder, index) => ({
    files: [`${folder}/**`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: layers.slice(index + 1).flatMap((later) => [`../${later}`, `../${later}/**`]),
              message: `${folder}/ may import only ${layers.slice(0, index).join(', ') || 'its own files'} (core ← shell ← bridge ← account ← deck).`,
            },
          ],
        },
      ],
    },
  })),
  // Playwright fixtures take their argument as a pattern even when a hook needs none of them.
  { files: ['e2e/**'], rules: { 'no-empty-pattern': 'off' } },
);
