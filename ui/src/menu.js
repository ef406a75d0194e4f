import { ui } from './store.js';

// The window's File menu asks for the settings page's data actions by the
// "app-menu" event on the window ('import', 'export-json', 'export-csv',
// 'export-calendar'): the settings page opens and the action's button is
// pressed, as if by the user. Nothing happens while the program is locked.
const WAIT_MS = 2000;

export function watchAppMenu(target = window, store = ui, root = document) {
  const onMenu = (e) => {
    const action = String(e.detail);
    if (store.get().view !== 'main' || !/^[a-z-]+$/.test(action)) return;
    store.setPage('settings');
    const selector = `[data-menu="${action}"]`;
    const press = () => {
      const button = root.querySelector(selector);
      button?.click();
      return Boolean(button);
    };
    // The page may need a moment to be drawn.
    if (press()) return;
    const started = Date.now();
    const retry = () => {
      if (!press() && Date.now() - started < WAIT_MS) setTimeout(retry, 16);
    };
    setTimeout(retry, 0);
  };
  target.addEventListener('app-menu', onMenu);
  return () => target.removeEventListener('app-menu', onMenu);
}
