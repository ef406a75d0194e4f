import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { SubscriptionsPage } from '../../ui/src/SubscriptionsPage.jsx';
import { filterList, yearlySavings } from '../../ui/src/subscriptions.js';
import { ui } from '../../ui/src/store.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
let banner;
beforeEach(() => {
  api = answerAll();
  ui.setError('');
  // Messages are read as they are set: an earlier test's banner timer may
  // clear the store at any moment.
  banner = vi.spyOn(ui, 'setError');
});
afterEach(() => {
  banner.mockRestore();
  vi.restoreAllMocks();
});
const shown = (text) => vi.waitFor(() => expect(banner).toHaveBeenLastCalledWith(text));

const list = [
  sub({ name: 'm', price: 10, cycle: 'monthly' }),
  sub({ name: 'w', price: 10, cycle: 'weekly' }),
  sub({ name: 'y', price: 100, cycle: 'yearly' }),
  sub({ name: 'p', price: 1000, status: 'paused' }),
  sub({ name: 'c', price: 1000, status: 'cancelled' }),
  sub({ name: 'odd status', price: 1000, status: 'trial' }),
];

describe('the savings hint', () => {
  it.each([
    ['10 monthly + 10 weekly + 100 yearly', list.slice(0, 3), [['¥', 740]]],
    ['paused, cancelled and unknown statuses never count', list, [['¥', 740]]],
    ['an unknown cycle counts once a year', [sub({ name: 'd', price: 7.5, cycle: 'daily' })], [['¥', 7.5]]],
    ['each sign apart, in the order they come', [...list, sub({ name: 'u', currency: '$', price: 2 })], [['¥', 740], ['$', 24]]],
    ['none active', list.slice(3), null],
    ['empty list', [], null],
  ])('%s', (_, records, expected) => {
    expect(yearlySavings(records)).toEqual(expected && new Map(expected));
  });
});

describe('filters', () => {
  it.each([
    ['all', ['m', 'w', 'y', 'p', 'c', 'odd status']],
    ['active', ['m', 'w', 'y']],
    ['paused', ['p']],
    ['cancelled', ['c']],
  ])('%s keeps list order', (filter, names) => {
    expect(filterList(list, filter).map((s) => s.name)).toEqual(names);
  });
});

const rowNames = () => [...document.querySelectorAll('.rows > .row .row-name')].map((e) => e.textContent);

describe('the page', () => {
  it('draws rows, badges, cycle labels and the hint from the loaded list', async () => {
    api.get_all_subscriptions.mockResolvedValue([...list, sub({ name: 'd', price: 9.9, cycle: 'daily', currency: '$' })]);
    render(<SubscriptionsPage />);
    await screen.findByText('m');
    // ¥ and $ are never added up without a rate.
    expect(document.querySelector('.savings').textContent).toBe('💡 如果取消所有活跃订阅，一年能省 ¥740.00 · $9.90');
    const odd = screen.getByText('odd status').closest('.row');
    expect(within(odd).getByText('活跃').className).toContain('badge-active');
    expect(screen.getByText('$9.9/daily · 下次续费: 2025-03-01')).toBeTruthy();
    expect(screen.getByText('¥10/每周 · 下次续费: 2025-03-01')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '活跃' }));
    expect(rowNames()).toEqual(['m', 'w', 'y', 'd']);
    fireEvent.click(screen.getByRole('button', { name: '已取消' }));
    expect(rowNames()).toEqual(['c']);
  });

  it('shows 暂无订阅 for an empty filter while the hint still counts the whole list', async () => {
    api.get_all_subscriptions.mockResolvedValue(list.slice(0, 3));
    render(<SubscriptionsPage />);
    await screen.findByText('m');
    fireEvent.click(screen.getByRole('button', { name: '暂停' }));
    expect(screen.getByText('暂无订阅')).toBeTruthy();
    expect(screen.getByText('740')).toBeTruthy();
  });

  it('with no records shows 暂无订阅 and no hint', async () => {
    render(<SubscriptionsPage />);
    await screen.findByText('暂无订阅');
    await Promise.resolve();
    expect(document.querySelector('.savings')).toBeNull();
  });

  it('deletes without asking and reloads; a failed delete keeps the row and shows the text', async () => {
    api.get_all_subscriptions.mockResolvedValue([sub({ name: 'a' })]);
    render(<SubscriptionsPage />);
    await screen.findByText('a');
    api.delete_subscription.mockRejectedValueOnce('应用已锁定');
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    await shown('应用已锁定');
    expect(api.get_all_subscriptions).toHaveBeenCalledTimes(1);

    api.get_all_subscriptions.mockResolvedValue([]);
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    await screen.findByText('暂无订阅');
    expect(api.delete_subscription).toHaveBeenLastCalledWith('a');
  });
});

// Opens the editor for a new record, applies the typed texts and saves.
async function saveNew(typed) {
  render(<SubscriptionsPage />);
  await screen.findByText('暂无订阅');
  await Promise.resolve();
  fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
  const dialog = screen.getByRole('dialog', { name: '添加订阅' });
  fireEvent.input(within(dialog).getByLabelText('订阅名称'), { target: { value: 'n' } });
  for (const [label, text] of Object.entries(typed)) {
    fireEvent.input(within(dialog).getByLabelText(label), { target: { value: text } });
  }
  fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
  await vi.waitFor(() => expect(api.create_subscription).toHaveBeenCalled());
  return api.create_subscription.mock.calls[0][0];
}

describe('the editor', () => {
  it.each([
    ['价格', '9.9', 'price', 9.9],
    ['价格', '', 'price', 0],
    ['价格', '-3', 'price', -3],
    // A decimal comma, and thousands grouped by the other mark.
    ['价格', '15,99', 'price', 15.99],
    ['价格', '15.99', 'price', 15.99],
    ['价格', '1.234,5', 'price', 1234.5],
    ['价格', '1,234.5', 'price', 1234.5],
    ['下次续费日期', '2026-01-31', 'next_billing_date', '2026-01-31'],
  ])('%s typed as %j stores %s = %s', async (label, text, field, value) => {
    api.get_settings.mockResolvedValue({ auto_lock_minutes: 5, default_currency: '¥', remind_days: 7 });
    const saved = await saveNew({ [label]: text });
    expect(saved[field]).toBe(value);
  });

  // Text that is no number is never saved as 0: the field is marked, and
  // what was typed stays in it to be mended.
  it('refuses a price that is no number at its field, until it is mended', async () => {
    render(<SubscriptionsPage />);
    await screen.findByText('暂无订阅');
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    fireEvent.input(screen.getByLabelText('订阅名称'), { target: { value: 'n' } });
    const price = screen.getByLabelText('价格');
    fireEvent.input(price, { target: { value: 'abc' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    const note = screen.getByRole('alert');
    expect(note.textContent).toBe('请输入数字，如 15.99 或 15,99');
    expect([price.value, price.getAttribute('aria-invalid'), price.getAttribute('aria-describedby')]).toEqual(['abc', 'true', note.id]);
    expect(document.activeElement).toBe(price);
    await Promise.resolve();
    expect(api.create_subscription).not.toHaveBeenCalled();

    fireEvent.input(price, { target: { value: '25,5' } });
    expect([price.value, price.getAttribute('aria-invalid'), screen.queryByRole('alert')]).toEqual(['25,5', null, null]);
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await vi.waitFor(() => expect(api.create_subscription).toHaveBeenCalled());
    expect(api.create_subscription.mock.calls[0][0].price).toBe(25.5);
  });

  it('starts a new record from the stored defaults, with a fresh id and times', async () => {
    api.get_settings.mockResolvedValue({ auto_lock_minutes: 5, default_currency: '$', remind_days: 9 });
    const saved = await saveNew({});
    expect(saved).toMatchObject({ name: 'n', category: '其他', price: 0, cycle: 'monthly', currency: '$', remind_days: 9, status: 'active', notes: '' });
    expect(saved.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(saved.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(saved.updated_at).toBe(saved.created_at);
  });

  // 00:21 in Shanghai is still the day before in UTC: a record made for
  // today must not be overdue the moment it is saved.
  it('dates a new record today where the user is, not in UTC', async () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Shanghai';
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T16:21:00.000Z'));
    try {
      const saved = await saveNew({});
      expect(saved.next_billing_date).toBe('2026-03-02');
      expect(saved.created_at).toBe('2026-03-01T16:21:00.000Z');
    } finally {
      vi.useRealTimers();
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it('refuses a save without a date at the date field, until a date is picked', async () => {
    render(<SubscriptionsPage />);
    await screen.findByText('暂无订阅');
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    fireEvent.input(screen.getByLabelText('订阅名称'), { target: { value: 'n' } });
    const date = screen.getByLabelText('下次续费日期');
    fireEvent.input(date, { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    const note = screen.getByRole('alert');
    expect(note.textContent).toBe('请选择下次续费日期');
    expect(date.getAttribute('aria-invalid')).toBe('true');
    expect(date.getAttribute('aria-describedby')).toBe(note.id);
    expect(document.activeElement).toBe(date);
    await Promise.resolve();
    expect(api.create_subscription).not.toHaveBeenCalled();

    fireEvent.input(date, { target: { value: '2026-05-01' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await vi.waitFor(() => expect(api.create_subscription).toHaveBeenCalled());
    expect(api.create_subscription.mock.calls[0][0].next_billing_date).toBe('2026-05-01');
  });

  // Records written by another program: the field shows no date for them.
  it.each([[''], ['1.3.2026'], ['2026-02-30']])('refuses to save an edit of a record dated %j as it is', async (stored) => {
    api.get_all_subscriptions.mockResolvedValue([sub({ name: 'a', next_billing_date: stored })]);
    render(<SubscriptionsPage />);
    await screen.findByText('a');
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(screen.getByRole('alert').textContent).toBe('请选择下次续费日期');
    await Promise.resolve();
    expect(api.update_subscription).not.toHaveBeenCalled();
  });

  it('keeps the anchor day on save unless the date is changed', async () => {
    const loaded = sub({ name: 'a', next_billing_date: '2027-02-28', billing_day: 31 });
    api.get_all_subscriptions.mockResolvedValue([loaded]);
    render(<SubscriptionsPage />);
    await screen.findByText('a');
    const edit = async (typed) => {
      fireEvent.click(screen.getByRole('button', { name: '编辑' }));
      for (const [label, value] of Object.entries(typed)) fireEvent.input(screen.getByLabelText(label), { target: { value } });
      fireEvent.click(screen.getByRole('button', { name: '保存' }));
      await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      return api.update_subscription.mock.lastCall[0];
    };
    expect(await edit({ 备注: 'x' })).toMatchObject({ billing_day: 31, next_billing_date: '2027-02-28', notes: 'x' });
    const moved = await edit({ 下次续费日期: '2027-02-27' });
    expect(moved.next_billing_date).toBe('2027-02-27');
    expect(moved).not.toHaveProperty('billing_day');
  });

  it('falls back to ¥ and 3 when the settings cannot be read', async () => {
    api.get_settings.mockRejectedValue('应用已锁定');
    const saved = await saveNew({});
    expect(saved).toMatchObject({ currency: '¥', remind_days: 3 });
  });

  it('shows a price of 0 as an empty field, and keeps a partly typed number', async () => {
    render(<SubscriptionsPage />);
    await screen.findByText('暂无订阅');
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    const price = screen.getByLabelText('价格');
    expect(price.value).toBe('');
    fireEvent.input(price, { target: { value: '12' } });
    fireEvent.input(price, { target: { value: '' } });
    expect(price.value).toBe('');
    expect(screen.getByRole('group', { name: '到期提醒' }).textContent).toBe('提前 3 天');
  });

  it('saves an edit with id and created_at as loaded and a new updated_at', async () => {
    const loaded = sub({ name: 'a', id: 'id-1' });
    api.get_all_subscriptions.mockResolvedValue([loaded]);
    render(<SubscriptionsPage />);
    await screen.findByText('a');
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    const dialog = screen.getByRole('dialog', { name: '编辑订阅' });
    fireEvent.change(within(dialog).getByLabelText('状态'), { target: { value: 'paused' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await vi.waitFor(() => expect(api.update_subscription).toHaveBeenCalled());
    const saved = api.update_subscription.mock.calls[0][0];
    expect(saved).toEqual({ ...loaded, status: 'paused', updated_at: saved.updated_at });
    expect(saved.updated_at).not.toBe(loaded.updated_at);
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('marks an empty name on save without a note; a failed save keeps the dialog and the typing', async () => {
    render(<SubscriptionsPage />);
    await screen.findByText('暂无订阅');
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    const name = screen.getByLabelText('订阅名称');
    screen.getByRole('button', { name: '保存' }).focus();
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect([document.activeElement, name.getAttribute('aria-invalid'), screen.queryByRole('alert')]).toEqual([name, 'true', null]);
    await Promise.resolve();
    expect(api.create_subscription).not.toHaveBeenCalled();

    api.create_subscription.mockRejectedValue('应用已锁定');
    fireEvent.input(name, { target: { value: ' ' } });
    expect(name.getAttribute('aria-invalid')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await shown('应用已锁定');
    expect(screen.getByLabelText('订阅名称').value).toBe(' ');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(confirm).toHaveBeenCalledWith('放弃未保存的修改？');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes at once without changes and asks before throwing changes away', async () => {
    const loaded = sub({ name: 'a', notes: '家庭' });
    api.get_all_subscriptions.mockResolvedValue([loaded]);
    render(<SubscriptionsPage />);
    await screen.findByText('a');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const open = () => {
      fireEvent.click(screen.getByRole('button', { name: '编辑' }));
      return screen.getByRole('dialog');
    };
    const escape = () => fireEvent.keyDown(document.activeElement, { key: 'Escape' });

    // Nothing changed, or a change typed back as it was: no question.
    open();
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    const notes = () => within(screen.getByRole('dialog')).getByLabelText('备注');
    open();
    fireEvent.input(notes(), { target: { value: '家' } });
    fireEvent.input(notes(), { target: { value: '家庭' } });
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(confirm).not.toHaveBeenCalled();

    // A change: a refusal keeps the editor and the typing, both for Escape and 取消.
    open();
    fireEvent.change(within(screen.getByRole('dialog')).getByLabelText('状态'), { target: { value: 'paused' } });
    escape();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(confirm.mock.calls).toEqual([['放弃未保存的修改？'], ['放弃未保存的修改？']]);
    expect(within(screen.getByRole('dialog')).getByLabelText('状态').value).toBe('paused');
    confirm.mockReturnValue(true);
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    // A new record left as it opened closes at once too.
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(confirm).toHaveBeenCalledTimes(3);
    expect(api.update_subscription).not.toHaveBeenCalled();
  });

  it('is a modal dialog that takes the focus and keeps Tab inside', async () => {
    render(<SubscriptionsPage />);
    await screen.findByText('暂无订阅');
    const add = screen.getByRole('button', { name: '添加订阅' });
    add.focus();
    fireEvent.click(add);
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByLabelText('订阅名称'));
    const save = screen.getByRole('button', { name: '保存' });
    save.focus();
    fireEvent.keyDown(save, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByLabelText('订阅名称'));
    fireEvent.keyDown(document.activeElement, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
    add.focus();
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(document.activeElement).toBe(add);
  });
});

describe('the rows after a reload', () => {
  it('keep unchanged rows, redraw changed ones and show every record, shared ids included', async () => {
    const a = sub({ name: 'a', id: '1' });
    const b = sub({ name: 'b', id: '2' });
    api.get_all_subscriptions.mockResolvedValueOnce([a, b]);
    render(<SubscriptionsPage />);
    await screen.findByText('b');
    const rowA = screen.getByText('a').closest('.row');

    const changedB = { ...b, price: 2, status: 'paused' };
    api.get_all_subscriptions.mockResolvedValueOnce([a, changedB, { ...a, name: 'a twin' }]);
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    fireEvent.input(screen.getByLabelText('订阅名称'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await screen.findByText('a twin');

    expect(rowNames()).toEqual(['a', 'b', 'a twin']);
    expect(screen.getByText('a').closest('.row')).toBe(rowA);
    const rowB = screen.getByText('b').closest('.row');
    expect(within(rowB).getByText('暂停')).toBeTruthy();
    expect(within(rowB).getByText('¥2/每月 · 下次续费: 2025-03-01')).toBeTruthy();
    fireEvent.click(within(rowB).getByRole('button', { name: '编辑' }));
    expect(screen.getByLabelText('状态').value).toBe('paused');
  });
});
