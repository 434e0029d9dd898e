import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// One source of truth for the compiled-in settings: the same JSON file CMake reads.
const flavor = process.env.VELLUMCORD_FLAVOR ?? 'dev';
const configPath = fileURLToPath(new URL(`../config/${flavor}.json`, import.meta.url));
const appConfig = JSON.parse(readFileSync(configPath, 'utf8'));

// The shell serves "/_app/version.json" beside the hashed bundles.
function versionFile() {
  return {
    name: 'vellumcord-version-file',
    generateBundle(this: { emitFile(f: object): void }) {
      this.emitFile({
        type: 'asset',
        fileName: '_app/version.json',
        source: JSON.stringify({ version: appConfig.version }),
      });
    },
  };
}

// Vite hoists the entry script into the head; the document keeps it inside its one container
// (the element styled `display: contents`), beside the place the page is mounted.
function startScriptInContainer() {
  return {
    name: 'vellumcord-start-script-in-container',
    apply: 'build' as const,
    transformIndexHtml: {
      order: 'post' as const,
      handler(html: string) {
        const script = /\n?\s*<script type="module"[^>]*><\/script>/.exec(html);
        const container = /(<div style="display: contents" id="app">)/;
        if (script === null || !container.test(html)) return html;
        const tag = script[0].trim();
        return html.replace(script[0], '').replace(container, `$1\n      ${tag}`);
      },
    },
  };
}

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  plugins: [svelte(), versionFile(), startScriptInContainer()],
  define: {
    __APP_CONFIG__: JSON.stringify(appConfig),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_app/immutable',
    target: 'es2022',
    // Fonts and the icon are files of their own; nothing is inlined as a data address.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
