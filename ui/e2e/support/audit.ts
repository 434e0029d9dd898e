import AxeBuilder from '@axe-core/playwright';
import { expect, type Page } from '@playwright/test';

// The accessibility audit of one view: axe-core's whole rule set over the page as it stands. A
// critical, serious or moderate finding fails the test (softly, so one run reports every view); every finding
// and every result axe could not judge is printed, one line per view and one per rule, so a run's
// figures can be read off its log.

type Impact = 'critical' | 'serious' | 'moderate' | 'minor';
const IMPACTS: Impact[] = ['critical', 'serious', 'moderate', 'minor'];
const BLOCKING: Impact[] = ['critical', 'serious', 'moderate'];

export async function audit(page: Page, view: string): Promise<void> {
  // Entrance animations (0.18 s) settle first: a half-faded element measures the wrong contrast.
  await page.waitForTimeout(300);
  const results = await new AxeBuilder({ page }).analyze();
  const counts = Object.fromEntries(IMPACTS.map((impact) => [impact, 0])) as Record<Impact, number>;
  for (const violation of results.violations) counts[violation.impact as Impact] += violation.nodes.length;
  const figures = IMPACTS.map((impact) => `${impact} ${counts[impact]}`).join(' · ');
  const unjudged = results.incomplete.reduce((sum, rule) => sum + rule.nodes.length, 0);
  const lines = [`axe ${view}: ${figures} · incomplete ${unjudged}`];
  for (const violation of results.violations) {
    const targets = violation.nodes.map((node) => node.target.join(' ')).join(', ');
    lines.push(`  ${violation.impact} ${violation.id}: ${targets}`);
  }
  for (const rule of results.incomplete) {
    for (const node of rule.nodes) {
      const why = node.any.concat(node.all, node.none).find((check) => check.message)?.message ?? '';
      lines.push(`  incomplete ${rule.id}: ${node.target.join(' ')} — ${why}`);
    }
  }
  console.log(lines.join('\n'));

  const blocking = results.violations
    .filter((violation) => BLOCKING.includes(violation.impact as Impact))
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
  expect.soft(blocking, `critical, serious or moderate findings in ${view}`).toEqual([]);
}
