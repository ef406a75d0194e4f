import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/preact';
import { SettingsPage } from '../../ui/src/SettingsPage.jsx';
import { SubscriptionsPage } from '../../ui/src/SubscriptionsPage.jsx';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
});
afterEach(() => vi.restoreAllMocks());

// Each dialog opened from its page, with the call its work makes and the
// button that starts that work.
const dialogs = [
  [
    'the editor',
    async () => {
      render(<SubscriptionsPage />);
      await screen.findByText('暂无订阅');
      const opener = screen.getByRole('button', { name: '添加订阅' });
      opener.focus();
      fireEvent.click(opener);
      fireEvent.input(screen.getByLabelText('订阅名称'), { target: { value: 'n' } });
      // Closing it throws the typed name away: that is agreed to.
      vi.spyOn(window, 'confirm').mockReturnValue(true);
      return { opener, work: api.create_subscription, start: '保存', first: screen.getByLabelText('订阅名称') };
    },
  ],
  [
    'the import confirmation',
    async () => {
      render(<SettingsPage />);
      const opener = screen.getByRole('button', { name: '导入数据' });
      opener.focus();
      const input = document.querySelector('input[type=file]');
      Object.defineProperty(input, 'files', { configurable: true, value: [new File(['[]'], 'b.json')] });
      fireEvent.change(input);
      await screen.findByRole('dialog');
      return { opener, work: api.import_data, start: '合并', first: screen.getByRole('button', { name: '取消' }) };
    },
  ],
];

describe('the dialogs', () => {
  it.each(dialogs)(
    '%s ignores Escape while its work runs, takes back focus lost to the backdrop, and gives it back when closed',
    async (_, open) => {
      const { opener, work, start, first } = await open();
      let fail;
      work.mockReturnValue(new Promise((_, reject) => (fail = reject)));
      fireEvent.click(screen.getByRole('button', { name: start }));
      fireEvent.keyDown(document.activeElement, { key: 'Escape' });
      expect(screen.getByRole('dialog')).toBeTruthy();
      fail('应用已锁定');
      await new Promise((r) => setTimeout(r, 0));
      // What the failure adds to the dialog leaves its controls, and the focus, where they were.
      expect(document.activeElement).toBe(first);

      // A click on the backdrop leaves the focus on the page's body.
      document.activeElement.blur();
      fireEvent.keyDown(document.body, { key: 'Tab' });
      expect(document.activeElement).toBe(first);
      document.activeElement.blur();
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(document.activeElement).toBe(opener);
    },
  );
});
