// @vitest-environment node
// The theme is plain CSS that every view depends on by name; a token or
// keyframe renamed or mistyped here silently breaks views elsewhere.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';

const css = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');

const root = /:root\s*{([^}]*)}/.exec(css)?.[1] ?? '';
const tokens = new Map([...root.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map(([, name, value]) => [name, value.trim()]));

describe('theme', () => {
  test.each([
    ['--bg', '#0a0d0a'],
    ['--panel', '#0f130f'],
    ['--panel-2', '#0c0f0c'],
    ['--line', 'rgba(255, 255, 255, 0.08)'],
    ['--line-bright', 'rgba(255, 255, 255, 0.14)'],
    ['--ink', '#e8ece3'],
    ['--muted', '#9aa495'],
    ['--muted-2', '#6b7367'],
    ['--green', '#65ce65'],
    ['--green-bright', '#7ad972'],
    ['--green-deep', '#4fb958'],
    ['--green-soft', 'rgba(101, 206, 101, 0.14)'],
    ['--green-line', 'rgba(101, 206, 101, 0.3)'],
    ['--green-dim', '#07210d'],
    ['--cyan', '#a0cfd4'],
    ['--cyan-soft', 'rgba(160, 207, 212, 0.12)'],
    ['--red', '#ffb4ab'],
    ['--red-soft', 'rgba(255, 180, 171, 0.12)'],
    ['--amber', '#e0b341'],
    ['--amber-soft', 'rgba(224, 179, 65, 0.12)'],
    ['--font-display', "'Space Grotesk', system-ui, sans-serif"],
    ['--font-mono', "'JetBrains Mono', ui-monospace, monospace"],
    ['--font-body', "'Inter', system-ui, -apple-system, sans-serif"],
  ])('%s is %s', (name, value) => {
    expect(tokens.get(name)).toBe(value);
  });

  test.each(['pulse', 'ring-flash', 'fade-up', 'scan', 'blink'])('defines the keyframes %s', (name) => {
    expect(css).toMatch(new RegExp(`@keyframes ${name}\\s*{`));
  });
});
