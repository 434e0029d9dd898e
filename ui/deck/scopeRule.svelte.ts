// The scope rule: the bridge client always holds the active project's linked files and folders, so
// that the daemon is told them on every link and whenever the operator switches projects or links
// or unlinks a path (the client sends them only to a daemon that reads them).

export interface ScopeRuleStores {
  readonly client: { setProjectScope(paths: readonly string[]): void };
  readonly projects: { readonly active: { readonly paths?: readonly string[] } };
}

/** Installs the rule as an effect of the calling component (or effect root). */
export function applyScopeRule({ client, projects }: ScopeRuleStores): void {
  $effect.pre(() => {
    client.setProjectScope(projects.active.paths ?? []);
  });
}
