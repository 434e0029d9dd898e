import { describe, expect, test } from 'vitest';
import { ShellError } from '../shell/bridge';
import { NOT_VERIFIED, PKCE_KEY, SESSION_KEY } from './auth.svelte';
import { NOW, SETTINGS, fakeShell, jwt, reply, sealed, storedSession } from './authTesting';
import { NETWORK_ERROR, NetworkError } from '../core/errors';

const ACCOUNT = { email: 'ops@example.com', plan: 'team' };

/** A shell holding a protected session, with init run to its end. */
async function restored(setup: (shell: ReturnType<typeof fakeShell>) => void) {
  const shell = fakeShell({
    stored: { [SESSION_KEY]: sealed(storedSession()), [PKCE_KEY]: sealed('{"verifier":"v","state":"s"}') },
  });
  setup(shell);
  await shell.session.init();
  return shell;
}

/** Signs in through startLogin and the callback of the address that was opened. */
async function signIn(shell: ReturnType<typeof fakeShell>, accessToken = jwt({ sub: 'u1', email: 'ops@example.com' })) {
  await shell.session.startLogin();
  const state = new URL(shell.opened.at(-1)!).searchParams.get('state')!;
  shell.queueToken(reply(200, { access_token: accessToken, refresh_token: 'r1', expires_in: 60 }));
  shell.queueAccount(reply(200, ACCOUNT));
  await shell.session.handleCallback(`vellumcord://callback?code=c1&state=${state}`);
}

describe('AuthSession: restoring at start', () => {
  test('the start-up list is asked for after the subscription goes out, without waiting for its answer', async () => {
    const shell = fakeShell({ stored: { [SESSION_KEY]: sealed(storedSession()) } });
    const calls: string[] = [];
    let answerSubscription = () => {};
    const subscribe = shell.deps.onOpenUrl;
    shell.deps.onOpenUrl = (handler) => {
      calls.push('subscribe');
      return new Promise((resolve) => (answerSubscription = () => resolve(subscribe(handler))));
    };
    shell.deps.getCurrent = async () => {
      calls.push('getCurrent');
      return null;
    };
    shell.queueAccount(reply(200, ACCOUNT));
    const starting = shell.session.init();
    await Promise.resolve();
    expect(calls).toEqual(['subscribe', 'getCurrent']);
    // The deck still waits for the subscription to be taken.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.session.status).toBe('loading');
    answerSubscription();
    await starting;
    expect(shell.session.status).toBe('signedin');
  });

  test('first start: from "loading" to "signedout" with no error and no request', async () => {
    const shell = fakeShell();
    expect(shell.session.status).toBe('loading');
    await shell.session.init();
    expect([shell.session.status, shell.session.error, shell.requests]).toEqual(['signedout', null, []]);
  });

  test('an expired token is refreshed once, the account asked again and the new tokens stored', async () => {
    const fresh = jwt({ sub: 'u1', email: 'ops@example.com', given_name: 'Ada' });
    const shell = await restored((s) => {
      s.queueAccount(reply(401), reply(200, ACCOUNT));
      s.queueToken(reply(200, { access_token: fresh, refresh_token: 'r2', expires_in: 60 }));
    });
    expect(shell.session.status).toBe('signedin');
    expect(shell.requests.map((r) => [r.method, r.url, r.headers.Authorization])).toEqual([
      ['GET', 'https://account.test/api/account/me', 'Bearer stored-access'],
      ['POST', 'https://signin.test/oauth/token', undefined],
      ['GET', 'https://account.test/api/account/me', `Bearer ${fresh}`],
    ]);
    expect(shell.requests[1].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(shell.requests[1].body).toBe(
      `{"grant_type":"refresh_token","refresh_token":"stored-refresh","client_id":"${SETTINGS.clientId}"}`,
    );
    expect(shell.rawSession()).toMatch(/^v1:/);
    expect(shell.storedSession()).toEqual({
      accessToken: fresh,
      refreshToken: 'r2',
      expiresAt: NOW + 60_000,
      user: { id: 'u1', email: 'ops@example.com', firstName: 'Ada', lastName: null },
    });
  });

  test.each([
    ['the refresh is refused', [reply(401)], [reply(400, { error: 'invalid_grant' })]],
    ['the refresh gets no reply', [reply(401)], [new NetworkError('connection refused')]],
    ['the retry is refused as well', [reply(401), reply(401)], [reply(200, { access_token: 'a2' })]],
  ])('%s: signed out with no error text, both records gone', async (_, accountReplies, tokenReplies) => {
    const shell = await restored((s) => {
      s.queueAccount(...accountReplies);
      s.queueToken(...tokenReplies);
    });
    expect([shell.session.status, shell.session.error, shell.session.token, shell.session.user]).toEqual([
      'signedout',
      null,
      '',
      null,
    ]);
    expect([...shell.storage.items.keys()]).toEqual([]);
  });

  test.each([
    ['500 with only "message"', reply(500, { message: 'Account service is down' }), 'Account service is down'],
    ['503 without a JSON body', reply(503, '<html>busy</html>'), 'Could not load your account'],
    ['no connection', new NetworkError('could not connect'), NETWORK_ERROR],
    ['a 200 that is not JSON', reply(200, 'not json'), /JSON/],
  ])('account load fails (%s): signed out with its text, the tokens kept', async (_, answer, expected) => {
    const shell = await restored((s) => s.queueAccount(answer));
    expect(shell.session.status).toBe('signedout');
    expect(shell.session.error).toMatch(expected);
    expect(shell.session.token).toBe('stored-access');
    expect(shell.storedSession()).toMatchObject({ accessToken: 'stored-access' });
  });

  test('a refresh reply without refresh_token keeps the old one; without expires_in one hour is assumed', async () => {
    const shell = await restored((s) => {
      s.queueAccount(reply(401), reply(200, ACCOUNT));
      s.queueToken(reply(200, { access_token: 'opaque-2' }));
    });
    expect(shell.storedSession()).toMatchObject({
      accessToken: 'opaque-2',
      refreshToken: 'stored-refresh',
      expiresAt: NOW + 3_600_000,
    });
    // Not a JWT: the user restored from storage stays.
    expect(shell.session.user?.firstName).toBe('Ada');
  });

  test.each([
    ['a record that is not JSON', 'v1:!!!'],
    ['plain text', 'hello'],
    ['an empty access token', storedSession({ accessToken: '' })],
  ])('%s counts as no session', async (_, value) => {
    const shell = fakeShell({ stored: { [SESSION_KEY]: value } });
    await shell.session.init();
    expect([shell.session.status, shell.session.error, shell.requests.length]).toEqual(['signedout', null, 0]);
  });
});

describe('AuthSession: protected records', () => {
  test('inside the shell a plain-JSON record is read and replaced by its protected form at once', async () => {
    const shell = fakeShell({ stored: { [SESSION_KEY]: storedSession() } });
    shell.queueAccount(reply(200, ACCOUNT));
    await shell.session.init();
    expect(shell.session.status).toBe('signedin');
    expect(shell.rawSession()).toMatch(/^v1:/);
    expect(shell.storedSession()).toEqual(JSON.parse(storedSession()));
  });

  test('outside the shell a plain record is read, new tokens stay in memory, nothing is written in clear', async () => {
    const before = storedSession();
    const shell = fakeShell({ inShell: false, stored: { [SESSION_KEY]: before } });
    shell.queueAccount(reply(401), reply(200, ACCOUNT));
    shell.queueToken(reply(200, { access_token: 'fresh-access', refresh_token: 'fresh-refresh' }));
    await shell.session.init();
    expect([shell.session.status, shell.session.token]).toEqual(['signedin', 'fresh-access']);
    expect(shell.protectCalls()).toBe(0);
    expect([...shell.storage.items.values()]).toEqual([before]);
    await shell.session.logout();
    expect(shell.storage.items.size).toBe(0);
  });

  test('outside the shell a protected record cannot be read and counts as none', async () => {
    const shell = fakeShell({ inShell: false, stored: { [SESSION_KEY]: sealed(storedSession()) } });
    await shell.session.init();
    expect(shell.session.status).toBe('signedout');
  });

  test('a save still being encrypted at sign-out never brings the session back', async () => {
    const shell = fakeShell();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    const release = shell.holdProtect();
    shell.queueToken(reply(200, { access_token: 'a1', refresh_token: 'r1' }));
    shell.queueAccount(reply(401));
    const callback = shell.session.handleCallback(`vellumcord://callback?code=c&state=${state}`);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const signedOut = shell.session.logout();
    release();
    await Promise.all([callback, signedOut]);
    expect(shell.protectCalls()).toBeGreaterThan(0);
    expect([...shell.storage.items.keys()]).toEqual([]);
    expect(shell.session.status).toBe('signedout');
  });
});

describe('AuthSession: signing in', () => {
  test('startLogin stores a fresh protected PKCE record and opens the authorize address, parameters in order', async () => {
    const shell = fakeShell();
    await shell.session.init();
    await shell.session.startLogin();
    expect(shell.session.status).toBe('authorizing');
    const pkce = shell.storedPkce()!;
    expect(shell.storage.items.get(PKCE_KEY)).toMatch(/^v1:/);
    expect([pkce.verifier.length, pkce.state.length]).toEqual([64, 32]);
    expect(pkce.verifier).toMatch(/^[A-Za-z0-9_-]+$/);
    const challenge = Buffer.from(
      await crypto.subtle.digest('SHA-256', new TextEncoder().encode(pkce.verifier)),
    ).toString('base64url');
    expect(shell.opened).toEqual([
      `${SETTINGS.authorizeUrl}?client_id=${SETTINGS.clientId}&response_type=code` +
        `&redirect_uri=vellumcord%3A%2F%2Fcallback&scope=openid+email+profile+offline_access` +
        `&state=${pkce.state}&code_challenge=${challenge}&code_challenge_method=S256`,
    ]);
  });

  test('the callback exchanges the code with the stored verifier, loads the account and signs in', async () => {
    const shell = fakeShell();
    await shell.session.init();
    await signIn(shell, jwt({ sub: 42, email: 'zoë@example.com', given_name: 'Zoë Ångström', family_name: '李' }));
    const exchange = shell.requests[0];
    expect(JSON.parse(exchange.body!)).toEqual({
      grant_type: 'authorization_code',
      code: 'c1',
      redirect_uri: 'vellumcord://callback',
      client_id: SETTINGS.clientId,
      code_verifier: expect.stringMatching(/^[A-Za-z0-9_-]{64}$/),
    });
    expect(Object.keys(JSON.parse(exchange.body!))).toEqual([
      'grant_type',
      'code',
      'redirect_uri',
      'client_id',
      'code_verifier',
    ]);
    expect(shell.session.status).toBe('signedin');
    expect(shell.session.user).toEqual({
      id: '42',
      email: 'zoë@example.com',
      firstName: 'Zoë Ångström',
      lastName: '李',
    });
    expect(shell.session.account).toEqual(ACCOUNT);
    expect(shell.storedPkce()).toBeUndefined();
    expect(shell.storedSession()).toMatchObject({ refreshToken: 'r1', expiresAt: NOW + 60_000 });
  });

  test('an access token that is not a JWT: no user until the account loads, then its e-mail', async () => {
    const shell = fakeShell();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    shell.queueToken(reply(200, { access_token: 'opaque.!!!.x' }));
    let userBeforeAccount: unknown = 'unset';
    const original = shell.deps.httpFetch;
    shell.deps.httpFetch = async (url, init) => {
      if (url.endsWith('/me')) userBeforeAccount = shell.session.user;
      return original(url, init);
    };
    shell.queueAccount(reply(200, { email: 'acct@example.com' }));
    await shell.session.handleCallback(`vellumcord://callback?code=c&state=${state}`);
    expect(userBeforeAccount).toBeNull();
    expect(shell.session.user).toEqual({ id: '', email: 'acct@example.com', firstName: null, lastName: null });
  });

  test('a second startLogin makes a new state; the first tab completing afterwards is not verified', async () => {
    const shell = fakeShell();
    await shell.session.startLogin();
    await shell.session.startLogin();
    const [first, second] = shell.opened.map((a) => new URL(a).searchParams);
    expect(first.get('state')).not.toBe(second.get('state'));
    expect(first.get('code_challenge')).not.toBe(second.get('code_challenge'));
    await shell.session.handleCallback(`vellumcord://callback?code=c&state=${first.get('state')}`);
    expect([shell.session.status, shell.session.error, shell.requests]).toEqual(['signedout', NOT_VERIFIED, []]);
    expect(shell.storedPkce()?.state).toBe(second.get('state'));
  });

  test('a second delivery of a callback being exchanged: one exchange, "signedin", the second one\'s text left', async () => {
    const shell = fakeShell();
    await shell.session.init();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    let answerExchange = () => {};
    shell.queueToken(new Promise((resolve) => (answerExchange = () => resolve(reply(200, { access_token: 'a' })))));
    shell.queueAccount(reply(200, ACCOUNT));
    const address = `vellumcord://callback?code=c&state=${state}`;
    const first = shell.session.handleCallback(address);
    await expect.poll(() => shell.requests.length).toBe(1);
    await shell.session.handleCallback(address);
    expect(shell.session.error).toBe(NOT_VERIFIED);
    answerExchange();
    await first;
    expect(shell.requests.filter((r) => r.url.endsWith('/oauth/token'))).toHaveLength(1);
    expect([shell.session.status, shell.session.error]).toEqual(['signedin', NOT_VERIFIED]);
  });

  test('two deliveries of one callback started together: one exchange, the other refused as not verified', async () => {
    const shell = fakeShell();
    await shell.session.init();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    shell.queueToken(reply(200, { access_token: 'a' }));
    shell.queueAccount(reply(200, ACCOUNT));
    const address = `vellumcord://callback?code=c&state=${state}`;
    // Neither waits for the other: both read the stored record before either has spent it. The
    // refused one says so as it ends; the exchange of the other then goes on to sign in.
    const [first, second] = await Promise.all([
      shell.session.handleCallback(address),
      shell.session.handleCallback(address).then(() => [shell.session.status, shell.session.error]),
    ]);
    expect(first).toBe(true);
    expect(second).toEqual(['signedout', NOT_VERIFIED]);
    expect(shell.requests.filter((r) => r.url.endsWith('/oauth/token'))).toHaveLength(1);
    expect(shell.session.status).toBe('signedin');
  });

  test('Cancel keeps the PKCE record: a sign-in completed in the browser afterwards still signs in', async () => {
    const shell = fakeShell();
    await shell.session.startLogin();
    shell.session.cancelLogin();
    expect(shell.session.status).toBe('signedout');
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    shell.queueToken(reply(200, { access_token: 'a' }));
    shell.queueAccount(reply(200, ACCOUNT));
    await shell.session.handleCallback(`vellumcord://callback?code=c&state=${state}`);
    expect(shell.session.status).toBe('signedin');
  });

  test.each([
    ['error with a description', '?error=access_denied&error_description=You+said+no', 'You said no'],
    ['bare error', '?error=access_denied', 'access_denied'],
    ['code without state', '?code=c', NOT_VERIFIED],
    ['code with a wrong state', '?code=c&state=nope', NOT_VERIFIED],
  ])('callback with %s: "signedout" showing %j, the PKCE record kept', async (_, query, error) => {
    const shell = fakeShell();
    await shell.session.startLogin();
    const pkce = shell.storage.items.get(PKCE_KEY);
    await shell.session.handleCallback(`vellumcord://callback${query}`);
    expect([shell.session.status, shell.session.error, shell.requests]).toEqual(['signedout', error, []]);
    expect(shell.storage.items.get(PKCE_KEY)).toBe(pkce);
  });

  test.each([['vellumcord://callback?foo=1'], ['not a url']])(
    'callback %j while authorizing changes nothing',
    async (address) => {
      const shell = fakeShell();
      await shell.session.startLogin();
      expect(await shell.session.handleCallback(address)).toBe(false);
      expect([shell.session.status, shell.session.error]).toEqual(['authorizing', null]);
    },
  );

  test('a callback with an error while signed in signs out with its text; the next start restores', async () => {
    const shell = await restored((s) => s.queueAccount(reply(200, ACCOUNT)));
    await shell.session.handleCallback('vellumcord://callback?error=server_error');
    expect([shell.session.status, shell.session.error]).toEqual(['signedout', 'server_error']);
    expect(shell.storedSession()).toMatchObject({ accessToken: 'stored-access' });
  });

  test.each([
    [
      'a reply with error_description and message',
      reply(400, { message: 'm', error_description: 'Code expired' }),
      'Code expired',
    ],
    ['a reply with errorDescription and error', reply(400, { error: 'e', errorDescription: 'camel' }), 'camel'],
    [
      'a reply with a null description',
      reply(400, { error_description: null, error: 'invalid_grant' }),
      'invalid_grant',
    ],
    ['a reply without JSON', reply(502, 'Bad gateway'), 'Sign-in failed'],
    ['no reply through the shell', new NetworkError('could not connect'), NETWORK_ERROR],
    ['no reply outside the shell', new TypeError('Failed to fetch'), 'Failed to fetch'],
    [
      'a success without an access token',
      reply(200, { token_type: 'Bearer' }),
      'The sign-in service sent no access token',
    ],
  ])('code exchange fails with %s: "signedout" showing %j', async (_, answer, error) => {
    const shell = fakeShell();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    shell.queueToken(answer);
    await shell.session.handleCallback(`vellumcord://callback?code=c&state=${state}`);
    expect([shell.session.status, shell.session.error, shell.session.token]).toEqual(['signedout', error, '']);
  });

  test('the browser not opening: "signedout" with the network text', async () => {
    const shell = fakeShell();
    shell.deps.openUrl = async () => {
      throw new NetworkError('no browser');
    };
    await shell.session.startLogin();
    expect([shell.session.status, shell.session.error]).toEqual(['signedout', NETWORK_ERROR]);
  });

  test('a data-protection failure while the session is kept shows its own text, not the network one', async () => {
    const shell = fakeShell();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    shell.deps.protect = async () => {
      throw new ShellError('protect.protect: the keyring is locked');
    };
    shell.queueToken(reply(200, { access_token: 'a1', refresh_token: 'r1', expires_in: 60 }));
    shell.queueAccount(reply(200, { email: 'ops@example.com' }));
    await shell.session.handleCallback(`vellumcord://callback?code=c&state=${state}`);
    expect(shell.session.error).toBe('protect.protect: the keyring is locked');
  });

  test('sign-out removes both records, keeps the error text and sends nothing', async () => {
    const shell = await restored((s) => s.queueAccount(reply(500, { message: 'down' })));
    const requests = shell.requests.length;
    await shell.session.logout();
    expect([shell.session.status, shell.session.error, shell.session.token, shell.session.account]).toEqual([
      'signedout',
      'down',
      '',
      null,
    ]);
    expect(shell.storage.items.size).toBe(0);
    expect(shell.requests).toHaveLength(requests);
  });
});

describe('AuthSession: callback delivery', () => {
  test('a start-up callback is handled instead of the stored session', async () => {
    const shell = fakeShell({ stored: { [SESSION_KEY]: sealed(storedSession()) } });
    shell.startWith(['vellumcord://callback?error=access_denied', 'vellumcord://callback?code=ignored']);
    await shell.session.init();
    expect([shell.session.status, shell.session.error, shell.requests]).toEqual(['signedout', 'access_denied', []]);
  });

  test('an ignored start-up address goes on with the stored session', async () => {
    const shell = fakeShell({ stored: { [SESSION_KEY]: sealed(storedSession()) } });
    shell.startWith(['vellumcord://callback']);
    shell.queueAccount(reply(200, ACCOUNT));
    await shell.session.init();
    expect(shell.session.status).toBe('signedin');
  });

  test('a sign-in completed while starting wins over the stored session read beside it', async () => {
    const shell = fakeShell({
      stored: { [SESSION_KEY]: sealed(storedSession()), [PKCE_KEY]: sealed('{"verifier":"v","state":"s"}') },
    });
    let answerStart: ((urls: string[] | null) => void) | null = null;
    shell.deps.getCurrent = () => new Promise((resolve) => (answerStart = resolve));
    shell.queueToken(reply(200, { access_token: 'handed-over', refresh_token: 'r9', expires_in: 60 }));
    shell.queueAccount(reply(200, ACCOUNT), reply(200, ACCOUNT));
    const starting = shell.session.init();
    await expect.poll(() => answerStart !== null).toBe(true);
    shell.deliver(['vellumcord://callback?code=c1&state=s']);
    await expect.poll(() => shell.session.status).toBe('signedin');
    answerStart!(null);
    await starting;
    expect(shell.requests.filter((r) => r.url.endsWith('/me')).map((r) => r.headers.Authorization)).toEqual([
      'Bearer handed-over',
      'Bearer handed-over',
    ]);
    expect([shell.session.status, shell.session.token, shell.storedSession()?.accessToken]).toEqual([
      'signedin',
      'handed-over',
      'handed-over',
    ]);
  });

  test('addresses delivered while running complete a sign-in; only the first of a list counts', async () => {
    const shell = fakeShell();
    await shell.session.init();
    await shell.session.startLogin();
    const state = new URL(shell.opened[0]).searchParams.get('state')!;
    shell.queueToken(reply(200, { access_token: 'a' }));
    shell.queueAccount(reply(200, ACCOUNT));
    shell.deliver([`vellumcord://callback?code=c&state=${state}`, 'vellumcord://callback?error=late']);
    await expect.poll(() => shell.session.status).toBe('signedin');
    expect(shell.session.error).toBeNull();
  });

  test('outside the shell no callback source is asked', async () => {
    const shell = fakeShell({ inShell: false });
    shell.deps.getCurrent = () => Promise.reject(new Error('must not be asked'));
    shell.deps.onOpenUrl = () => Promise.reject(new Error('must not be asked'));
    shell.startWith(['vellumcord://callback?error=x']);
    await shell.session.init();
    expect([shell.session.status, shell.session.error]).toEqual(['signedout', null]);
  });
});
