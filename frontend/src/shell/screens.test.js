import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { useWorkspaceStore } from '../stores/workspace.js';
import CreateWorkspaceDialog from './CreateWorkspaceDialog.vue';
import WelcomePage from './WelcomePage.vue';
import WorkspaceSwitcher from './WorkspaceSwitcher.vue';

const plan = (name, problem = '', existing = false) => ({
  directory: { path: `/home/u/W/${name}`, display: `~/W/${name}` },
  parent: { path: '/home/u/W', display: '~/W' },
  problem,
  existing,
});

let fake;
beforeEach(() => {
  setActivePinia(createPinia());
  fake = createFakeTransport({
    'WorkspaceService.DefaultLocation': () => ({ path: '/home/u/W', display: '~/W' }),
    'WorkspaceService.Plan': (_p, name) =>
      name === 'Old' ? plan(name, 'папка уже является рабочим пространством', true) : plan(name),
    'WorkspaceService.Recent': () => [],
    'WorkspaceService.Open': (dir) => ({ id: 'x', name: 'Old', directory: dir, trusted: true }),
    'SystemService.Info': () => ({ build: { version: '0.9.0' }, website: 'https://vantrell.dev' }),
  });
  useTransport(fake);
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const buttonByText = (text) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

describe('create dialog', () => {
  it('a blank name disables Создать; an existing workspace offers Открыть instead', async () => {
    vi.useFakeTimers();
    const w = mount(CreateWorkspaceDialog, { attachTo: document.body });
    await flushPromises();
    expect(buttonByText('Создать').disabled).toBe(true);
    const name = document.querySelector('input[placeholder="Например, Платёжный шлюз"]');
    name.value = '   ';
    name.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.callsOf('WorkspaceService.Plan')).toHaveLength(0);
    expect(buttonByText('Создать').disabled).toBe(true);

    name.value = 'Old';
    name.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(200);
    await flushPromises();
    expect(document.body.textContent).toContain('папка уже является рабочим пространством');
    expect(buttonByText('Создать').disabled).toBe(true);
    buttonByText('Открыть').click();
    await flushPromises();
    expect(fake.callsOf('WorkspaceService.Open')[0].args).toEqual(['/home/u/W/Old']);
    expect(w.emitted('close')).toHaveLength(1);

    name.value = 'New';
    name.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(200);
    await flushPromises();
    expect(document.body.textContent).toContain('Будет создана папка ~/W/New');
    expect(buttonByText('Создать').disabled).toBe(false);
    w.unmount();
  });
});

describe('recent workspaces', () => {
  const entry = (name, available = true) => ({
    directory: `/home/u/${name}`,
    displayDirectory: `~/${name}`,
    name,
    openedAt: '2026-05-20T10:00:00+03:00',
    available,
  });

  it('the welcome page shows a vanished folder disabled until it is removed', async () => {
    fake.handlers['WorkspaceService.Recent'] = () => [entry('A'), entry('Gone', false)];
    const w = mount(WelcomePage, {
      attachTo: document.body,
      global: { provide: { openCreateDialog: () => {} } },
    });
    await flushPromises();
    const items = w.findAll('.recent__item');
    expect(items).toHaveLength(2);
    const gone = items[1].find('.recent__open');
    expect(gone.attributes('disabled')).toBeDefined();
    expect(gone.attributes('title')).toBe('Папка не найдена');
    expect(items[1].text()).toContain('Папка не найдена · ~/Gone');
    expect(items[1].find('[aria-label="Показать на диске"]').exists()).toBe(false);
    await gone.trigger('click');
    expect(fake.callsOf('WorkspaceService.Open')).toHaveLength(0);
    expect(w.text()).toContain('Версия 0.9.0');
    w.unmount();
  });

  it('the switcher lists at most 5 other available workspaces, never the open one', async () => {
    const names = ['Cur', 'A', 'B', 'Gone', 'C', 'D', 'E', 'F'];
    fake.handlers['WorkspaceService.Recent'] = () => names.map((n) => entry(n, n !== 'Gone'));
    const store = useWorkspaceStore();
    store.current = { id: '1', name: 'Cur', directory: '/home/u/Cur', displayDirectory: '~/Cur' };
    await store.refreshRecent();
    const w = mount(WorkspaceSwitcher, {
      attachTo: document.body,
      global: { provide: { openCreateDialog: () => {} } },
    });
    await w.find('.switcher__button').trigger('click');
    const listed = w.findAll('[role="menuitem"]').map((b) => b.find('.vt-menu-item__label').text());
    expect(listed).toEqual([
      'Переименовать…',
      'Показать на диске',
      'A',
      'B',
      'C',
      'D',
      'E',
      'Создать пространство…',
      'Открыть папку…',
      'Закрыть пространство',
    ]);
    w.unmount();
  });
});
