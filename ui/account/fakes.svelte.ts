// Stand-ins for the sign-in and update stores in view tests: the same observable members the
// views read, changed by the test through plain methods.
import type { AuthStatus } from './auth.svelte';
import type { AuthStore, UpdatesStore } from './context';
import type { UpdateStatus } from './updates.svelte';

export class FakeAuth implements AuthStore {
  status: AuthStatus = $state.raw('signedin');
  token: string = $state.raw('token-1');
  user: { email?: string | null } | null = $state.raw({ email: 'ada@example.com' });
  account: Readonly<Record<string, unknown>> | null = $state.raw(null);
  error: string | null = $state.raw(null);
  inits = 0;
  logins = 0;
  logouts = 0;

  init(): void {
    this.inits++;
  }

  startLogin(): void {
    this.logins++;
    this.error = null;
    this.status = 'authorizing';
  }

  cancelLogin(): void {
    if (this.status === 'authorizing') this.status = 'signedout';
  }

  logout(): void {
    this.logouts++;
    this.status = 'signedout';
    this.token = '';
    this.user = null;
    this.account = null;
  }
}

export class FakeUpdates implements UpdatesStore {
  status: UpdateStatus = $state.raw('idle');
  version: string | null = $state.raw(null);
  error: string | null = $state.raw(null);
  progress: number = $state.raw(0);
  checks: (boolean | undefined)[] = [];
  installs = 0;
  dismissals = 0;

  check(silent?: boolean): void {
    this.checks.push(silent);
  }

  install(): void {
    this.installs++;
  }

  dismiss(): void {
    this.dismissals++;
  }
}
