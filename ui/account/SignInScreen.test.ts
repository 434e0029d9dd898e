import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import type { AuthStatus } from './auth.svelte';
import SignInScreen from './SignInScreen.svelte';
import { makeTestClient } from '../bridge/testing';
import { FakeAuth } from './fakes.svelte';
import { inAccount } from './testing';

afterEach(cleanup);

function screen(status: AuthStatus, error: string | null = null) {
  const auth = Object.assign(new FakeAuth(), { status, error, startLogin: vi.fn(), cancelLogin: vi.fn() });
  const view = render(SignInScreen, inAccount({ client: makeTestClient().client, auth }));
  const text = (selector: string) => [...view.container.querySelectorAll(selector)].map((e) => e.textContent?.trim());
  const button = (label: string) => view.getByRole('button', { name: label });
  return { auth, view, text, button };
}

test.each([
  ['loading', 'err', [], ['Restoring your session…'], []],
  ['authorizing', 'Oops', ['Continue in your browser'], ['Waiting for sign-in…'], ['Reopen browser', 'Cancel']],
  ['signedout', 'Oops', ['Sign in to Vellumcord'], [], ['Sign in with Keyvane →']],
] as const)('face for "%s": heading, waiting text and buttons', (status, error, headings, waiting, buttons) => {
  const { text, view } = screen(status, error);
  expect(text('h1')).toEqual(headings);
  expect(text('.loading span:last-child')).toEqual(waiting);
  expect(text('button')).toEqual(buttons);
  expect(text('.err')).toEqual(status === 'loading' ? [] : ['Oops']);
  expect(text('.brandhead .wordmark')).toEqual(['Vellumcord']);
  expect(text('.wordmark .s')).toEqual(['cord']);
  expect([...view.container.querySelectorAll('button')].some((b) => b.disabled)).toBe(false);
});

test('without an error there is no error line', () => {
  expect(screen('signedout').text('.err')).toEqual([]);
});

test('an error text with markup is shown literally', () => {
  const { view } = screen('signedout', '<img src=x onerror=alert(1)><b>bold</b>');
  const line = view.container.querySelector('.err')!;
  expect(line.textContent).toBe('<img src=x onerror=alert(1)><b>bold</b>');
  expect(line.children).toHaveLength(0);
});

test.each([
  ['signedout', 'Sign in with Keyvane →', 'startLogin'],
  ['authorizing', 'Reopen browser', 'startLogin'],
  ['authorizing', 'Cancel', 'cancelLogin'],
] as const)('on the "%s" face, %j calls %s', async (status, label, operation) => {
  const { auth, button } = screen(status);
  await fireEvent.click(button(label));
  expect(auth[operation]).toHaveBeenCalledOnce();
  const other = operation === 'startLogin' ? auth.cancelLogin : auth.startLogin;
  expect(other).not.toHaveBeenCalled();
});
