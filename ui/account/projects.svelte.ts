// The project registry: which daemon bridge to talk to and which files and
// folders the agent is told about. Fields are replaced wholesale, never edited
// in place, so every view that reads them re-renders on a change.

export interface Project {
  readonly id: string;
  readonly name: string;
  readonly bridgeUrl: string;
  readonly color: string;
  readonly paths: readonly string[];
}

export const DEFAULT_BRIDGE_URL = 'ws://127.0.0.1:7878';

export const DEFAULT_PROJECT: Project = Object.freeze({
  id: 'local',
  name: 'Local',
  bridgeUrl: DEFAULT_BRIDGE_URL,
  color: '#1fb97a',
  paths: Object.freeze([]) as readonly string[],
});

export class ProjectRegistry {
  list = $state.raw<readonly Project[]>([DEFAULT_PROJECT]);
  activeId = $state.raw<string>(DEFAULT_PROJECT.id);

  /** The project whose id is `activeId`, else the first of the list. */
  readonly active: Project = $derived(this.list.find((p) => p.id === this.activeId) ?? this.list[0]);

  /** Links a file or folder to a project: trimmed, not blank, no duplicates. */
  addPath(projectId: string, path: string): void {
    const trimmed = path.trim();
    if (trimmed === '') return;
    this.list = this.list.map((p) =>
      p.id === projectId && !p.paths.includes(trimmed) ? { ...p, paths: [...p.paths, trimmed] } : p,
    );
  }

  /** Unlinks the path equal to the given one from a project. */
  removePath(projectId: string, path: string): void {
    this.list = this.list.map((p) => (p.id === projectId ? { ...p, paths: p.paths.filter((q) => q !== path) } : p));
  }
}

export const projects = new ProjectRegistry();
