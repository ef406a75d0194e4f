import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUiStore } from '../../ui/src/store.js';
import { watchAppMenu } from '../../ui/src/menu.js';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const ask = (action) => window.dispatchEvent(new CustomEvent('app-menu', { detail: action }));

describe("the window's File menu", () => {
  it('opens the settings page and presses the button of the action, once it is drawn', () => {
    vi.useFakeTimers();
    const store = createUiStore();
    store.setView('main');
    const stop = watchAppMenu(window, store);
    const pressed = [];
    // The settings page is drawn a moment after it is asked for.
    store.subscribe(() => {
      if (store.get().page !== 'settings' || document.querySelector('[data-menu]')) return;
      setTimeout(() => {
        for (const action of ['import', 'export-json']) {
          const button = document.createElement('button');
          button.dataset.menu = action;
          button.onclick = () => pressed.push(action);
          document.body.append(button);
        }
      }, 50);
    });
    ask('export-json');
    expect(store.get().page).toBe('settings');
    vi.advanceTimersByTime(100);
    ask('import');
    expect(pressed).toEqual(['export-json', 'import']);
    stop();
    ask('import');
    expect(pressed).toEqual(['export-json', 'import']);
  });

  it('does nothing while locked', () => {
    const store = createUiStore();
    const stop = watchAppMenu(window, store);
    const button = document.createElement('button');
    button.dataset.menu = 'export-csv';
    button.onclick = vi.fn();
    document.body.append(button);
    ask('export-csv');
    expect(button.onclick).not.toHaveBeenCalled();
    expect(store.get().page).toBe('subscriptions');
    stop();
  });
});
