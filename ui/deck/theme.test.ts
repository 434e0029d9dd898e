// @vitest-environment node
// Views name the theme's tokens and keyframes; a name mistyped or dropped on either side breaks a
// view silently (the property falls back to nothing). Every `var(--…)` and every animation a view
// or the style sheet uses must therefore be defined, on the document root or in the same file; and a
// view's own style names its colours by those tokens only.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const themeCss = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');

function styledFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return ['node_modules', 'dist', 'e2e'].includes(entry.name) ? [] : styledFiles(path);
    return /\.(svelte|css)$/.test(entry.name) ? [path] : [];
  });
}

const rootBlock = /:root\s*{([^}]*)}/.exec(themeCss)?.[1] ?? '';
const tokens = new Set([...rootBlock.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
const keyframes = (text: string) => new Set([...text.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]));
const globalKeyframes = keyframes(themeCss);

const files = styledFiles(uiRoot).map((path) => ({ name: relative(uiRoot, path), text: readFileSync(path, 'utf8') }));

describe('theme', () => {
  test('the style sheet defines the tokens and keyframes views share', () => {
    expect(tokens.size).toBeGreaterThan(20);
    expect([...globalKeyframes].sort()).toEqual(
      expect.arrayContaining(['blink', 'fade-up', 'pulse', 'ring-flash', 'scan']),
    );
  });

  test.each(files.map((f) => [f.name, f.text] as const))(
    '%s uses only defined tokens and animations',
    (_name, text) => {
      const local = new Set([...text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
      const used = [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]);
      expect(used.filter((name) => !tokens.has(name) && !local.has(name))).toEqual([]);

      const localKeyframes = keyframes(text);
      const keywords = new Set(['inherit', 'initial', 'unset', 'revert', 'none']);
      const animations = [...text.matchAll(/animation(?:-name)?\s*:\s*([\w-]+)/g)].map((m) => m[1]);
      expect(
        animations.filter((name) => !keywords.has(name) && !globalKeyframes.has(name) && !localKeyframes.has(name)),
      ).toEqual([]);
    },
  );

  // A colour written into one view drifts from the same colour elsewhere when the theme changes.
  test.each(files.filter((f) => f.name.endsWith('.svelte')).map((f) => [f.name, f.text] as const))(
    '%s names every colour of its style by a theme variable',
    (_name, text) => {
      const style = /<style>([\s\S]*)<\/style>/.exec(text)?.[1] ?? '';
      expect(style.match(/#[0-9a-f]{3,8}\b|\b(?:rgb|hsl)a?\(/gi) ?? []).toEqual([]);
    },
  );
});
