import { afterEach, expect, test } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { isPagePath } from './route';
import ErrorView from './ErrorView.svelte';

afterEach(cleanup);

test.each([
  ['/', true],
  ['/index.html', false],
  ['/settings', false],
  ['/deck/', false],
  ['', false],
])('path %j is the page: %s', (path, expected) => {
  expect(isPagePath(path)).toBe(expected);
});

test('the error view shows the status as a heading over the message', () => {
  render(ErrorView, { status: 404, message: 'Not Found' });
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('404');
  expect(screen.getByText('Not Found').tagName).toBe('P');
});
