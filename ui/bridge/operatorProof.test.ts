import { describe, expect, test, vi } from 'vitest';
import { operatorProofFor } from './operatorProof';

describe('operatorProofFor', () => {
  test('inside the shell, the shell is asked for the address as the browser reads it', async () => {
    const askShell = vi.fn(() => Promise.resolve('ab12'));
    await expect(operatorProofFor('WS://127.0.0.1:7878', 's1', 'c1', { inShell: true, askShell })).resolves.toBe(
      'ab12',
    );
    expect(askShell).toHaveBeenCalledWith('ws://127.0.0.1:7878/', 's1', 'c1');
  });

  test.each([
    ['outside the shell', false, () => Promise.resolve('ab12')],
    ['when the shell refuses', true, () => Promise.reject(new Error('the shell does not vouch for this bridge'))],
    ['when the shell answers no text', true, () => Promise.resolve(7 as unknown as string)],
  ])('there is no proof %s', async (_name, inShell, askShell) => {
    await expect(operatorProofFor('ws://127.0.0.1:7878', 's1', 'c1', { inShell, askShell })).resolves.toBeNull();
  });
});
