// Builds fold.ts with the page's own tool chain (Svelte's client output, production mode) into one
// ES module that node runs. Vite and the Svelte plugin are loaded from ui/node_modules.
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const uiDir = fileURLToPath(new URL('../../ui/', import.meta.url));
const outDir = process.argv[2];
if (!outDir) throw new Error('usage: node build.mjs <out-dir>');

const vite = await import(pathToFileURL(`${uiDir}node_modules/vite/dist/node/index.js`).href);
const { svelte } = await import(pathToFileURL(`${uiDir}node_modules/@sveltejs/vite-plugin-svelte/src/index.js`).href);

await vite.build({
  configFile: false,
  root: uiDir,
  logLevel: 'warn',
  mode: 'production',
  plugins: [svelte()],
  define: { __APP_CONFIG__: '{}' },
  resolve: { conditions: ['browser'] },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'node20',
    minify: false,
    lib: { entry: `${here}fold.ts`, formats: ['es'], fileName: () => 'fold.mjs' },
    rollupOptions: { external: [/^node:/] },
  },
});
