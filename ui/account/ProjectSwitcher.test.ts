import { cleanup, render } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, test, vi } from 'vitest';
import ProjectSwitcher from './ProjectSwitcher.svelte';
import { ProjectRegistry } from './projects.svelte';
import { inAccount } from './testing';

afterEach(cleanup);

function switcher(
  options: { canPick?: boolean; pickPath?: (o: { directory: boolean; title: string }) => Promise<string | null> } = {},
) {
  const registry = new ProjectRegistry(() => null);
  const view = render(ProjectSwitcher, inAccount({ projects: registry }, { canPick: false, ...options }));
  const user = userEvent.setup();
  const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const texts = (selector: string) => [...view.container.querySelectorAll(selector)].map((e) => e.textContent?.trim());
  const click = (name: string) => user.click(view.getByRole('button', { name }));
  const openMenu = () => user.click(q('.trigger')!);
  return { registry, view, user, q, texts, click, openMenu };
}

describe('ProjectSwitcher menu', () => {
  test('the trigger toggles the menu; the scrim closes it', async () => {
    const { q, openMenu, click } = switcher();
    expect([q('.menu'), q('.trigger')!.getAttribute('aria-expanded')]).toEqual([null, 'false']);
    await openMenu();
    expect(q('.trigger')!.getAttribute('aria-expanded')).toBe('true');
    expect(q('.menu .menu-label.label')!.textContent).toBe('Projects');
    await click('close');
    expect(q('.menu')).toBeNull();
  });

  test('picking a row, the active one included, selects it, counts a selection and closes', async () => {
    const { registry, q, openMenu, user, texts } = switcher();
    registry.add('Web', 'ws://127.0.0.1:9001');
    const before = registry.selections;
    await openMenu();
    expect(texts('.item .nm')).toEqual(['Local', 'Web']);
    expect(texts('.item.active .check')).toEqual(['●']);
    await user.click(q('.item')!);
    expect(registry.activeId).toBe('local');
    expect(q('.menu')).toBeNull();
    await openMenu();
    await user.click(q('.item.active')!);
    expect([registry.activeId, registry.selections - before]).toEqual(['local', 2]);
  });
});

describe('ProjectSwitcher scope block', () => {
  test('empty text, then typed paths linked by Enter and "Link" (blank ignored), unlinked by ×', async () => {
    const { registry, q, texts, openMenu, user, click, view } = switcher();
    await openMenu();
    expect(q('.scope .label')!.textContent).toBe('Scope · Local');
    expect(q('.scope-empty')!.textContent).toContain('No files or folders linked.');
    const field = view.getByPlaceholderText('/path/to/repo or file') as HTMLInputElement;
    await user.type(field, '  /src/app  {Enter}');
    await user.type(field, '   ');
    await click('Link');
    await user.type(field, '/very/long/path/to/the/docs');
    await click('Link');
    expect(registry.active.paths).toEqual(['/src/app', '/very/long/path/to/the/docs']);
    expect(field.value).toBe('');
    expect(texts('.ppath')).toEqual(['/src/app', '/very/long/path/to/the/docs']);
    expect(q('.ppath')!.getAttribute('title')).toBe('/src/app');
    await user.click(view.getAllByRole('button', { name: 'unlink' })[0]);
    expect(registry.active.paths).toEqual(['/very/long/path/to/the/docs']);
    expect(q('.menu')).not.toBeNull();
  });

  test('no picker buttons outside the shell', async () => {
    const { q, openMenu } = switcher();
    await openMenu();
    expect(q('.pickrow')).toBeNull();
  });

  test('the picker: folder and file titles; the result goes to the project active when it returns', async () => {
    let answer: (path: string | null) => void = () => {};
    const pickPath = vi.fn(() => new Promise<string | null>((resolve) => (answer = resolve)));
    const { registry, openMenu, click } = switcher({ canPick: true, pickPath });
    registry.add('Web', '');
    await openMenu();
    await click('＋ Folder');
    registry.select('local');
    answer('/home/op/web');
    await vi.waitFor(() => expect(registry.list[0].paths).toEqual(['/home/op/web']));
    await click('＋ File');
    answer(null);
    expect(pickPath.mock.calls).toEqual([
      [{ directory: true, title: 'Link a folder' }],
      [{ directory: false, title: 'Link a file' }],
    ]);
    expect(registry.list[1].paths).toEqual([]);
  });

  test('a failing picker links nothing and shows nothing', async () => {
    const { registry, openMenu, click, q } = switcher({
      canPick: true,
      pickPath: () => Promise.reject(new Error('no')),
    });
    await openMenu();
    await click('＋ File');
    expect(registry.active.paths).toEqual([]);
    expect(q('.menu')).not.toBeNull();
  });
});

describe('ProjectSwitcher new-project form', () => {
  test('"Add" creates the project, counts a selection, resets the form and closes', async () => {
    const { registry, openMenu, click, view, user, q } = switcher();
    await openMenu();
    await click('+ New project');
    const address = view.getByPlaceholderText('ws://127.0.0.1:port') as HTMLInputElement;
    expect(address.value).toBe('ws://127.0.0.1:7878');
    await click('Add');
    expect(registry.list).toHaveLength(1);
    await user.type(view.getByPlaceholderText('Project name'), 'Shop');
    await user.clear(address);
    await user.type(address, 'ws://127.0.0.1:9100');
    await click('Add');
    expect(registry.active).toMatchObject({ id: 'shop-1', bridgeUrl: 'ws://127.0.0.1:9100' });
    expect(registry.selections).toBe(1);
    expect(q('.menu')).toBeNull();
    await openMenu();
    expect(q('.addform')).toBeNull();
    await click('+ New project');
    expect((view.getByPlaceholderText('Project name') as HTMLInputElement).value).toBe('');
    expect((view.getByPlaceholderText('ws://127.0.0.1:port') as HTMLInputElement).value).toBe('ws://127.0.0.1:7878');
  });

  test.each(['127.0.0.1:9100', 'http://127.0.0.1:9100'])(
    'the address %j is refused with a clear text',
    async (typed) => {
      const { registry, openMenu, click, view, user, q } = switcher();
      await openMenu();
      await click('+ New project');
      await user.type(view.getByPlaceholderText('Project name'), 'Shop');
      const address = view.getByPlaceholderText('ws://127.0.0.1:port');
      await user.clear(address);
      await user.type(address, typed);
      await click('Add');
      expect(q('.form-err')!.textContent).toBe('The bridge address must start with ws:// or wss://');
      expect([registry.list.length, registry.selections]).toEqual([1, 0]);
      await user.type(address, 'x');
      expect(q('.form-err')).toBeNull();
    },
  );

  test('"Cancel" and closing the menu keep what was typed; a blank address means the default', async () => {
    const { registry, openMenu, click, view, user, q } = switcher();
    await openMenu();
    await click('+ New project');
    await user.type(view.getByPlaceholderText('Project name'), 'Kept');
    await click('close');
    await openMenu();
    expect((view.getByPlaceholderText('Project name') as HTMLInputElement).value).toBe('Kept');
    await click('Cancel');
    expect(q('.addform')).toBeNull();
    await click('+ New project');
    await user.clear(view.getByPlaceholderText('ws://127.0.0.1:port'));
    await click('Add');
    expect(registry.active).toMatchObject({ name: 'Kept', bridgeUrl: 'ws://127.0.0.1:7878' });
  });
});
