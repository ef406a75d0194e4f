// Payments and price history in the interface: the editor's "从何时起？", a
// change ahead on its row, past bills offered after a save, and a record's
// history panel; then the same in English.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { addDays, todayLocal } from '../../ui/src/format.js';
import { applyLanguage } from '../../ui/src/i18n.js';
import { SubscriptionsPage } from '../../ui/src/SubscriptionsPage.jsx';
import { billsSince } from '../../ui/src/subscriptions.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  api.get_upcoming_price_changes.mockResolvedValue([]);
  api.get_payments.mockResolvedValue([]);
  api.get_price_changes.mockResolvedValue([]);
});
afterEach(() => applyLanguage('zh-CN'));

const today = todayLocal();
const rowOf = (name) => screen.getByText(name, { selector: '.row-name' }).closest('.row');
const changeBadge = (name) => rowOf(name).querySelector('.badge-change');

async function showPage(records) {
  api.get_all_subscriptions.mockResolvedValue(records);
  render(<SubscriptionsPage />);
  await screen.findByText(records[0].name, { selector: '.row-name' });
}

async function openEditor(record, edit = '编辑') {
  await showPage([record]);
  fireEvent.click(within(rowOf(record.name)).getByRole('button', { name: edit }));
  return screen.getByRole('dialog');
}

async function saved(dialog) {
  fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
  await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  return api.update_subscription.mock.lastCall;
}

const type = (dialog, label, value) => fireEvent.input(within(dialog).getByLabelText(label), { target: { value } });
const pick = (dialog, label, value) => fireEvent.change(within(dialog).getByLabelText(label), { target: { value } });

describe('从何时起？', () => {
  const record = sub({ name: 'a', price: 25, next_billing_date: '2030-03-01' });

  it.each([
    ['the next billing date by default', [], '2030-03-01'],
    ['today', [['今天']], today],
    ['a date typed in, which picks its choice', [['date', '2030-06-15']], '2030-06-15'],
    ['the date choice, then another date', [['指定日期'], ['date', '2031-01-31']], '2031-01-31'],
  ])('sends price_from: %s', async (_, steps, from) => {
    const dialog = await openEditor(record);
    expect(within(dialog).queryByRole('group', { name: '从何时起？' })).toBeNull();
    type(dialog, '价格', '30');
    const question = within(dialog).getByRole('group', { name: '从何时起？' });
    expect(within(question).getByRole('radio', { name: /下次扣费/ }).checked).toBe(true);
    expect(within(question).getByRole('radio', { name: /下次扣费/ }).parentNode.textContent).toBe('下次扣费2030-03-01');
    for (const [choice, value] of steps) {
      if (choice === 'date') fireEvent.input(within(question).getByLabelText('指定日期', { selector: 'input[type=date]' }), { target: { value } });
      else fireEvent.click(within(question).getByRole('radio', { name: choice }));
    }
    expect(await saved(dialog)).toEqual([{ ...record, price: 30, updated_at: expect.any(String) }, from]);
  });

  it.each([
    ['the currency', (d) => pick(d, '货币', '$')],
    ['the cycle', (d) => pick(d, '计费周期', 'yearly')],
  ])('is asked when %s changes', async (_, change) => {
    const dialog = await openEditor(record);
    change(dialog);
    expect(within(dialog).getByRole('group', { name: '从何时起？' })).toBeTruthy();
    expect((await saved(dialog))[1]).toBe('2030-03-01');
  });

  it('is not asked, and no date is sent, when the terms are as loaded', async () => {
    const dialog = await openEditor(record);
    type(dialog, '价格', '30');
    type(dialog, '价格', '25');
    type(dialog, '备注', 'x');
    expect(within(dialog).queryByRole('group', { name: '从何时起？' })).toBeNull();
    expect(await saved(dialog)).toEqual([{ ...record, notes: 'x', updated_at: expect.any(String) }, undefined]);
  });

  it('is not asked of a new record', async () => {
    api.get_all_subscriptions.mockResolvedValue([]);
    render(<SubscriptionsPage />);
    fireEvent.click(await screen.findByRole('button', { name: '添加订阅' }));
    const dialog = screen.getByRole('dialog');
    type(dialog, '订阅名称', 'n');
    type(dialog, '价格', '30');
    expect(within(dialog).queryByRole('group', { name: '从何时起？' })).toBeNull();
  });

  it('refuses the date choice without a date, at its field', async () => {
    const dialog = await openEditor(record);
    type(dialog, '价格', '30');
    fireEvent.click(within(dialog).getByRole('radio', { name: '指定日期' }));
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('请选择新价格生效的日期');
    expect(document.activeElement).toBe(within(dialog).getByLabelText('指定日期', { selector: 'input[type=date]' }));
    expect(api.update_subscription).not.toHaveBeenCalled();
  });
});

describe('a change ahead on its row', () => {
  const records = [
    sub({ name: 'a', price: 25, next_billing_date: '2030-02-01' }),
    sub({ name: 'b', price: 10, next_billing_date: '2030-02-01' }),
    sub({ name: 'c', next_billing_date: '2030-02-01' }),
  ];
  const changes = [
    { subscription_id: 'a', effective_from: '2030-09-01', price: 40, currency: '¥', cycle: 'monthly' },
    { subscription_id: 'a', effective_from: '2030-03-01', price: 30, currency: '¥', cycle: 'monthly' },
    { subscription_id: 'b', effective_from: '2030-04-01', price: 100, currency: '$', cycle: 'yearly' },
  ];

  it('shows the first one, with a new cycle when it has one, from one call per load', async () => {
    api.get_upcoming_price_changes.mockResolvedValue(changes);
    await showPage(records);
    await vi.waitFor(() => expect(changeBadge('a').hidden).toBe(false));
    expect(changeBadge('a').textContent).toBe('2030-03-01起 ¥30');
    expect(changeBadge('b').textContent).toBe('2030-04-01起 $100/每年');
    expect(changeBadge('c').hidden).toBe(true);
    expect(api.get_upcoming_price_changes).toHaveBeenCalledTimes(1);

    // A renewal takes the change: the next load no longer has it.
    api.get_upcoming_price_changes.mockResolvedValue(changes.slice(0, 1));
    fireEvent.click(within(rowOf('a')).getByRole('button', { name: '续费' }));
    await vi.waitFor(() => expect(changeBadge('b').hidden).toBe(true));
    expect(changeBadge('a').textContent).toBe('2030-09-01起 ¥40');
    expect(api.get_upcoming_price_changes).toHaveBeenCalledTimes(2);
    // And undoing it brings the list's changes back.
    api.get_upcoming_price_changes.mockResolvedValue(changes);
    fireEvent.click(screen.getByRole('button', { name: '撤销' }));
    await vi.waitFor(() => expect(changeBadge('b').hidden).toBe(false));
    expect(api.undo_renewal).toHaveBeenCalledTimes(1);
  });

  it('is asked for again after a save, and a failed call shows none', async () => {
    api.get_upcoming_price_changes.mockRejectedValue('应用已锁定');
    await showPage(records);
    fireEvent.click(within(rowOf('a')).getByRole('button', { name: '编辑' }));
    api.get_upcoming_price_changes.mockResolvedValue(changes);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '保存' }));
    await vi.waitFor(() => expect(changeBadge('a').hidden).toBe(false));
    expect(api.get_upcoming_price_changes).toHaveBeenCalledTimes(2);
  });
});

describe('past bills', () => {
  it.each([
    ['monthly, three months back', { next_billing_date: '2030-04-15' }, '2030-01-15', 3],
    ['the start date itself after the day of the month', { next_billing_date: '2030-04-15' }, '2030-01-16', 2],
    ['a month end kept by billing_day', { next_billing_date: '2030-03-31', billing_day: 31 }, '2030-02-28', 1],
    ['weekly', { cycle: 'weekly', next_billing_date: '2030-01-29' }, '2030-01-01', 4],
    ['every 3 months', { cycle: 'P3M', next_billing_date: '2030-07-01' }, '2029-07-01', 4],
    ['yearly from a leap day', { cycle: 'yearly', next_billing_date: '2032-02-29' }, '2028-02-28', 4],
    ['a start on the next billing date', { next_billing_date: '2030-04-15' }, '2030-04-15', 0],
    ['a purchase made once', { cycle: 'once', next_billing_date: '2030-04-15' }, '2020-01-01', 0],
    ['no start date', { next_billing_date: '2030-04-15' }, undefined, 0],
  ])('%s', (_, fields, from, count) => {
    expect(billsSince(sub({ name: 'x', ...fields }), from)).toBe(count);
  });

  it('are offered once after a save with a start date, and recorded with their number shown', async () => {
    const record = sub({ name: 'a', next_billing_date: '2030-04-15' });
    const dialog = await openEditor(record);
    api.get_all_subscriptions.mockImplementation(async () => [api.update_subscription.mock.lastCall?.[0] ?? record]);
    fireEvent.input(within(dialog).getByLabelText('开始订阅日期'), { target: { value: '2030-01-15' } });
    api.get_payments.mockResolvedValue([{ subscription_id: 'a', due_date: '2030-02-15', status: 'paid' }]);
    expect((await saved(dialog))[0].started_on).toBe('2030-01-15');
    expect(api.get_payments).toHaveBeenLastCalledWith({ subscription_id: 'a', from: '2030-01-15', to: '2030-04-14' });
    const toast = await screen.findByRole('status');
    expect(toast.textContent).toBe('「a」有 2 笔过去的账单没有付款记录补记过去的付款');
    api.record_past_payments.mockResolvedValue(2);
    fireEvent.click(within(toast).getByRole('button', { name: '补记过去的付款' }));
    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('已补记 2 笔付款'));
    expect(api.record_past_payments.mock.calls).toEqual([['a']]);

    // Saved again, the record is not offered them a second time.
    fireEvent.click(within(rowOf('a')).getByRole('button', { name: '编辑' }));
    await saved(screen.getByRole('dialog'));
    expect(api.get_payments).toHaveBeenCalledTimes(1);
  });

  it('are not offered when every bill has its payment, nor without a start date', async () => {
    const record = sub({ name: 'a', next_billing_date: '2030-04-15', started_on: '2030-03-15' });
    const dialog = await openEditor(record);
    api.get_payments.mockResolvedValue([{ subscription_id: 'a', due_date: '2030-03-15', status: 'skipped' }]);
    await saved(dialog);
    await vi.waitFor(() => expect(api.get_payments).toHaveBeenCalledTimes(1));
    fireEvent.click(within(rowOf('a')).getByRole('button', { name: '编辑' }));
    const again = screen.getByRole('dialog');
    fireEvent.input(within(again).getByLabelText('开始订阅日期'), { target: { value: '' } });
    expect((await saved(again))[0]).not.toHaveProperty('started_on');
    await Promise.resolve();
    expect(api.get_payments).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('the history panel', () => {
  const record = sub({ name: 'a', price: 25, next_billing_date: '2030-04-01' });
  const payment = (due_date, fields) => ({
    subscription_id: 'a',
    due_date,
    paid_on: due_date,
    amount: 25,
    currency: '¥',
    status: 'paid',
    note: '',
    created_at: '2030-01-01T00:00:00.000Z',
    updated_at: '2030-01-01T00:00:00.000Z',
    ...fields,
  });
  const payments = [
    payment('2030-03-01', { amount: 30 }),
    payment('2030-02-01', { status: 'skipped' }),
    payment('2030-01-01', { currency: '$', amount: 4.5 }),
    payment('2029-12-01', { amount: 0.1 }),
    payment('2029-11-01', { amount: 0.2 }),
  ];

  async function openPanel(ahead = []) {
    api.get_upcoming_price_changes.mockResolvedValue(ahead);
    await showPage([record]);
    fireEvent.click(within(rowOf('a')).getByRole('button', { name: '付款与价格历史' }));
    const panel = screen.getByRole('dialog', { name: '「a」的付款与价格' });
    await vi.waitFor(() => expect(api.get_price_changes).toHaveBeenCalled());
    return panel;
  }
  const lines = (panel) =>
    [...panel.querySelectorAll('.ledger-table tbody tr')].map((tr) =>
      [...tr.cells].slice(0, 4).map((td) => td.querySelector('input')?.value ?? td.textContent),
    );

  it('lists the payments newest first, totals what was paid per sign, and the changes oldest first', async () => {
    api.get_payments.mockResolvedValue(payments);
    api.get_price_changes.mockResolvedValue([
      { effective_from: '2029-06-01', price: 20, currency: '¥', cycle: 'monthly' },
      { effective_from: '2030-05-01', price: 35, currency: '¥', cycle: 'yearly' },
    ]);
    const panel = await openPanel([
      { subscription_id: 'a', effective_from: '2030-05-01', price: 35, currency: '¥', cycle: 'yearly' },
    ]);
    await within(panel).findByLabelText('2030-03-01 的金额');
    expect(api.get_payments).toHaveBeenCalledWith({ subscription_id: 'a' });
    expect(api.get_price_changes).toHaveBeenCalledWith('a');
    expect(lines(panel)).toEqual([
      ['2030-03-01', '2030-03-01', '30', '已付'],
      ['2030-02-01', '2030-02-01', '25', '已跳过'],
      ['2030-01-01', '2030-01-01', '4.5', '已付'],
      ['2029-12-01', '2029-12-01', '0.1', '已付'],
      ['2029-11-01', '2029-11-01', '0.2', '已付'],
    ]);
    // 0.1 + 0.2 + 30 in yuan, the dollars apart, the skipped bill not at all.
    expect(panel.querySelector('.paid-total').textContent).toBe('自 2029-11-01 起共付 ¥30.30 · $4.50');
    const changes = [...panel.querySelectorAll('.change-item')];
    expect(changes.map((li) => li.textContent)).toEqual(['2029-06-01¥20/每月', '2030-05-01¥35/每年待生效']);
    // Only the change not taken yet can be deleted; the list is told.
    expect(within(changes[0]).queryByRole('button')).toBeNull();
    fireEvent.click(within(panel).getByRole('button', { name: '删除 2030-05-01 起的价格' }));
    await vi.waitFor(() => expect(api.get_upcoming_price_changes).toHaveBeenCalledTimes(2));
    expect(api.delete_price_change.mock.calls).toEqual([['a', '2030-05-01']]);
  });

  it('edits an amount, skips and pays a bill, and deletes one', async () => {
    api.get_payments.mockResolvedValue(payments.slice(0, 2));
    const panel = await openPanel();
    const amount = await within(panel).findByLabelText('2030-03-01 的金额');
    fireEvent.input(amount, { target: { value: '28,5' } });
    fireEvent.keyDown(amount, { key: 'Enter' });
    // Left unchanged, or with no number, nothing is sent.
    fireEvent.blur(within(panel).getByLabelText('2030-02-01 的金额'));
    const other = within(panel).getByLabelText('2030-02-01 的金额');
    fireEvent.input(other, { target: { value: 'abc' } });
    fireEvent.blur(other);
    expect(other.value).toBe('25');
    const [row1, row2] = panel.querySelectorAll('.ledger-table tbody tr');
    fireEvent.click(within(row1).getByRole('button', { name: '标为跳过' }));
    fireEvent.click(within(row2).getByRole('button', { name: '标为已付' }));
    fireEvent.click(within(panel).getByRole('button', { name: '删除 2030-02-01 的付款' }));
    await vi.waitFor(() => expect(api.delete_payment).toHaveBeenCalled());
    const sent = api.save_payment.mock.calls.map(([p]) => p);
    expect(sent).toEqual([
      { ...payments[0], amount: 28.5, updated_at: expect.any(String) },
      { ...payments[0], status: 'skipped', updated_at: expect.any(String) },
      { ...payments[1], status: 'paid', updated_at: expect.any(String) },
    ]);
    expect(sent[0].updated_at).not.toBe(payments[0].updated_at);
    expect(api.delete_payment.mock.calls).toEqual([['a', '2030-02-01']]);
    // Every change is read back.
    await vi.waitFor(() => expect(api.get_payments).toHaveBeenCalledTimes(5));
    // A deleted payment comes back as it was.
    const said = await within(panel).findByRole('status');
    expect(said.textContent).toBe('已删除 2030-02-01 的付款撤销');
    fireEvent.click(within(said).getByRole('button', { name: '撤销' }));
    await vi.waitFor(() => expect(api.get_payments).toHaveBeenCalledTimes(6));
    expect(api.save_payment.mock.lastCall).toEqual([payments[1]]);
    expect(within(panel).queryByRole('status')).toBeNull();
  });

  it('adds a missed payment at the record price, refusing one without a date or of a bill that has one', async () => {
    api.get_payments.mockResolvedValue(payments.slice(0, 1));
    const panel = await openPanel();
    await within(panel).findByLabelText('2030-03-01 的金额');
    const add = within(panel).getByRole('button', { name: '补记一笔' });
    // The focus starts on the new bill's date.
    expect(document.activeElement).toBe(within(panel).getByLabelText('账单日期'));
    fireEvent.click(add);
    expect(within(panel).getByRole('alert').textContent).toBe('请选择账单日期');
    fireEvent.input(within(panel).getByLabelText('账单日期'), { target: { value: '2030-03-01' } });
    fireEvent.click(add);
    expect(within(panel).getByRole('alert').textContent).toBe('这笔账单已有付款记录');
    fireEvent.input(within(panel).getByLabelText('账单日期'), { target: { value: '2029-10-01' } });
    // A refused payment keeps what was typed, to try again.
    api.save_payment.mockRejectedValueOnce('应用已锁定');
    fireEvent.click(add);
    await vi.waitFor(() => expect(api.save_payment).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    expect(within(panel).getByLabelText('账单日期').value).toBe('2029-10-01');
    fireEvent.click(add);
    await vi.waitFor(() => expect(api.get_payments).toHaveBeenCalledTimes(2));
    expect(within(panel).getByLabelText('账单日期').value).toBe('');
    const [added] = api.save_payment.mock.lastCall;
    expect(added).toEqual({
      subscription_id: 'a',
      due_date: '2029-10-01',
      paid_on: '2029-10-01',
      amount: 25,
      currency: '¥',
      status: 'paid',
      note: '',
      created_at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
      updated_at: added.created_at,
    });
    expect(within(panel).queryByRole('alert')).toBeNull();
  });

  it('says when there are no payments and no price changes, holds the page keys, and closes with Escape', async () => {
    const panel = await openPanel();
    await within(panel).findByText('还没有付款记录');
    expect(within(panel).getByText('没有价格变动')).toBeTruthy();
    expect(panel.querySelector('.paid-total')).toBeNull();
    // The page's keys wait while it is open.
    fireEvent.keyDown(document.activeElement, { key: 'n', ctrlKey: true });
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('in English', () => {
  beforeEach(() => applyLanguage('en'));

  it('asks from when, shows the change ahead and the empty history in English', async () => {
    api.get_upcoming_price_changes.mockResolvedValue([
      { subscription_id: 'a', effective_from: '2030-03-01', price: 30, currency: '¥', cycle: 'monthly' },
    ]);
    const dialog = await openEditor(sub({ name: 'a', price: 25, next_billing_date: '2030-02-01' }), 'Edit');
    expect(within(dialog).getByLabelText('Subscribed since')).toBeTruthy();
    type(dialog, 'Price', '30');
    const question = within(dialog).getByRole('group', { name: 'From when?' });
    expect([...question.querySelectorAll('.from-choice')].map((c) => c.textContent)).toEqual([
      'Next billing dateFeb 1, 2030',
      'Today',
      'A date',
    ]);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(changeBadge('a').textContent).toBe('From Mar 1, 2030: ¥30');

    fireEvent.click(within(rowOf('a')).getByRole('button', { name: 'Payments and prices' }));
    const panel = screen.getByRole('dialog', { name: 'Payments and prices of “a”' });
    await within(panel).findByText('No payments yet');
    expect(within(panel).getByText('No price changes')).toBeTruthy();
    expect(panel.textContent).not.toMatch(/\p{Script=Han}/u);
    vi.restoreAllMocks();
  });
});
