// Contracts as people have them: every-n cycles, purchases made once, free
// trials, notice periods and several reminders, in the figures, the editor,
// the rows and the dashboard.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { addDays, todayLocal } from '../../ui/src/format.js';
import { SubscriptionsPage } from '../../ui/src/SubscriptionsPage.jsx';
import {
  canRenew,
  cancelByDue,
  cycleLabel,
  isOverdue,
  monthlyCost,
  orderList,
  readCycle,
  trialDaysLeft,
  writeCycle,
  yearlyCost,
  yearlySavings,
} from '../../ui/src/subscriptions.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
});

const TODAY = '2026-03-10';
const after = (days) => addDays(todayLocal(), days);

describe('cycles', () => {
  // label, monthly equivalent and yearly cost of 840, renewable
  it.each([
    ['weekly', '每周', 840 * 4.33, 840 * 52, true],
    ['monthly', '每月', 840, 840 * 12, true],
    ['yearly', '每年', 70, 840, true],
    ['P3M', '每 3 个月', 280, 3360, true],
    ['P6M', '每 6 个月', 140, 1680, true],
    ['P2Y', '每 2 年', 35, 420, true],
    ['P28D', '每 28 天', (840 * 4.33 * 7) / 28, (840 * 365) / 28, true],
    ['P2W', '每 2 周', (840 * 4.33) / 2, 840 * 26, true],
    ['P1D', '每天', 840 * 4.33 * 7, 840 * 365, true],
    ['P999Y', '每 999 年', 840 / (12 * 999), 840 / 999, true],
    ['once', '一次性', 0, 0, false],
    // what the program does not know: shown as it is, counted as monthly and once a year
    ['P0M', 'P0M', 840, 840, false],
    ['P03M', 'P03M', 840, 840, false],
    ['P1000D', 'P1000D', 840, 840, false],
    ['daily', 'daily', 840, 840, false],
    ['p3m', 'p3m', 840, 840, false],
  ])('%s', (cycle, label, monthly, yearly, renewable) => {
    const s = sub({ name: 'x', price: 840, cycle });
    expect(cycleLabel(cycle)).toBe(label);
    expect(monthlyCost(s, TODAY)).toBeCloseTo(monthly, 9);
    expect(yearlyCost(s, TODAY)).toBeCloseTo(yearly, 9);
    expect(canRenew(s)).toBe(renewable);
  });

  it('writes one week, month or year by name and every other step as P<n><unit>', () => {
    for (const cycle of ['weekly', 'monthly', 'yearly', 'P3M', 'P28D', 'P2W', 'P1D', 'P999Y']) {
      const { n, unit } = readCycle(cycle);
      expect(writeCycle(n, unit)).toBe(cycle);
    }
    expect(writeCycle(1, 'M')).toBe('monthly');
  });

  it('a trial costs nothing through its last day and a once record is never overdue', () => {
    const trial = sub({ name: 't', price: 30, trial_ends: TODAY });
    expect([monthlyCost(trial, TODAY), yearlyCost(trial, TODAY)]).toEqual([0, 0]);
    expect([monthlyCost(trial, '2026-03-11'), yearlyCost(trial, '2026-03-11')]).toEqual([30, 360]);
    expect(yearlySavings([trial, sub({ name: 'o', cycle: 'once', price: 998 }), sub({ name: 'm', price: 5 })], TODAY)).toEqual(new Map([['¥', 60]]));
    expect(isOverdue(sub({ name: 'o', cycle: 'once', next_billing_date: '2020-01-01' }), TODAY)).toBe(false);
  });

  it('orders by the monthly equivalent, a trial and a purchase made once last', () => {
    const list = [
      sub({ name: 'once', cycle: 'once', price: 9999 }),
      sub({ name: 'trial', price: 100, trial_ends: TODAY }),
      sub({ name: 'quarter', cycle: 'P3M', price: 90 }), // 30
      sub({ name: 'two years', cycle: 'P2Y', price: 960 }), // 40
      sub({ name: '28 days', cycle: 'P28D', price: 28 }), // 30.31
      sub({ name: 'month', price: 35 }),
    ];
    expect(orderList(list, 'price', TODAY).map((s) => s.name)).toEqual(['two years', 'month', '28 days', 'quarter', 'once', 'trial']);
  });

  it.each([
    ['the last day of a trial', { trial_ends: TODAY }, 1],
    ['a week of trial left', { trial_ends: '2026-03-16' }, 7],
    ['a trial that has ended', { trial_ends: '2026-03-09' }, null],
    ['a paused record', { trial_ends: '2026-03-16', status: 'paused' }, null],
    ['no trial', {}, null],
  ])('days of trial left: %s', (_, fields, left) => {
    expect(trialDaysLeft(sub({ name: 'x', ...fields }), TODAY)).toBe(left);
  });

  // The billing date is 2026-04-09: 30 days' notice makes the cancel-by date
  // 2026-03-10, today.
  it.each([
    ['cancel by today, reminded 3 days ahead', { notice_days: 30 }, TODAY],
    ['cancel by in 10 days, beyond a 3-day lead', { notice_days: 20 }, null],
    ['cancel by in 10 days, within an extra lead of 14', { notice_days: 20, extra_reminders: [14] }, '2026-03-20'],
    ['cancel by in 10 days, a lead of exactly 10', { notice_days: 20, remind_days: 10 }, '2026-03-20'],
    ['cancel by yesterday: too late to say', { notice_days: 31 }, null],
    ['a paused record', { notice_days: 30, status: 'paused' }, null],
    ['no notice period', { remind_days: 365 }, null],
  ])('cancel-by line: %s', (_, fields, date) => {
    expect(cancelByDue(sub({ name: 'x', next_billing_date: '2026-04-09', ...fields }), TODAY)).toBe(date);
  });
});

// The page with one record (or none), its editor open.
async function openEditor(record) {
  api.get_all_subscriptions.mockResolvedValue(record ? [record] : []);
  render(<SubscriptionsPage />);
  if (record) {
    await screen.findByText(record.name, { selector: '.row-name' });
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
  } else {
    await screen.findByText('暂无订阅');
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    fireEvent.input(screen.getByLabelText('订阅名称'), { target: { value: 'n' } });
  }
  return screen.getByRole('dialog');
}

// Saves and answers what was sent, the last update or else the new record.
async function save(dialog) {
  fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
  await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  return (api.update_subscription.mock.lastCall ?? api.create_subscription.mock.lastCall)[0];
}

const pick = (dialog, label, value) => fireEvent.change(within(dialog).getByLabelText(label), { target: { value } });
const type = (dialog, label, value) => fireEvent.input(within(dialog).getByLabelText(label), { target: { value } });

describe('the editor', () => {
  it.each([
    ['每周', [['计费周期', 'weekly']], 'weekly'],
    ['每季度', [['计费周期', 'P3M']], 'P3M'],
    ['每半年', [['计费周期', 'P6M']], 'P6M'],
    ['一次性', [['计费周期', 'once']], 'once'],
    ['every 28 days', [['计费周期', 'custom'], ['周期数', '28'], ['周期单位', 'D']], 'P28D'],
    ['every 2 years', [['计费周期', 'custom'], ['周期单位', 'Y'], ['周期数', '2']], 'P2Y'],
    ['every 999 weeks', [['计费周期', 'custom'], ['周期单位', 'W'], ['周期数', '999']], 'P999W'],
    ['every 1 week', [['计费周期', 'custom'], ['周期单位', 'W']], 'weekly'],
    ['every 1 day', [['计费周期', 'custom'], ['周期单位', 'D']], 'P1D'],
    ['custom from 每季度 keeps it', [['计费周期', 'P3M'], ['计费周期', 'custom']], 'P3M'],
    ['back from custom to a named one', [['计费周期', 'custom'], ['周期数', '5'], ['计费周期', 'yearly']], 'yearly'],
  ])('%s writes %j', async (_, steps, cycle) => {
    const dialog = await openEditor(null);
    for (const [label, value] of steps) (label === '周期数' ? type : pick)(dialog, label, value);
    expect((await save(dialog)).cycle).toBe(cycle);
  });

  it.each([
    ['P3M', '每季度', null],
    ['P28D', '自定义', ['28', 'D']],
    ['P2Y', '自定义', ['2', 'Y']],
    ['once', '一次性', null],
  ])('shows a stored %s as %s and saves it as it was', async (cycle, label, fields) => {
    const loaded = sub({ name: 'a', cycle });
    const dialog = await openEditor(loaded);
    const select = within(dialog).getByLabelText('计费周期');
    expect(select.selectedOptions[0].textContent).toBe(label);
    if (fields) {
      expect([within(dialog).getByLabelText('周期数').value, within(dialog).getByLabelText('周期单位').value]).toEqual(fields);
    } else {
      expect(within(dialog).queryByLabelText('周期数')).toBeNull();
    }
    expect(await save(dialog)).toEqual({ ...loaded, updated_at: expect.any(String) });
  });

  it.each([['0'], ['1000'], ['']])('refuses every %j units at its field', async (n) => {
    const dialog = await openEditor(null);
    pick(dialog, '计费周期', 'custom');
    const field = within(dialog).getByLabelText('周期数');
    type(dialog, '周期数', n);
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('请输入 1 到 999 之间的整数');
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    type(dialog, '周期数', '12');
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect((await save(dialog)).cycle).toBe('P12M');
  });

  it('a trial sets the first charge to the day after its end; switched off, no trial is sent', async () => {
    const dialog = await openEditor(null);
    const trial = within(dialog).getByRole('switch', { name: '免费试用' });
    fireEvent.click(trial);
    // A new record is dated today: a week's trial, then the first charge.
    expect(within(dialog).getByLabelText('试用最后一天').value).toBe(after(6));
    expect(within(dialog).getByLabelText('下次续费日期').value).toBe(after(7));
    type(dialog, '试用最后一天', '2031-01-31');
    expect(within(dialog).getByLabelText('下次续费日期').value).toBe('2031-02-01');
    // The first charge stays editable.
    type(dialog, '下次续费日期', '2031-02-03');
    api.get_all_subscriptions.mockImplementation(async () => api.create_subscription.mock.calls.map((c) => c[0]));
    expect(await save(dialog)).toMatchObject({ trial_ends: '2031-01-31', next_billing_date: '2031-02-03' });

    fireEvent.click(await screen.findByRole('button', { name: '编辑' }));
    const again = screen.getByRole('dialog');
    expect(within(again).getByRole('switch', { name: '免费试用' }).checked).toBe(true);
    fireEvent.click(within(again).getByRole('switch', { name: '免费试用' }));
    expect(within(again).queryByLabelText('试用最后一天')).toBeNull();
    expect(await save(again)).not.toHaveProperty('trial_ends');
  });

  it('a trial on a record billed ahead ends the day before, keeping the date and its anchor day', async () => {
    const loaded = sub({ name: 'a', next_billing_date: '2031-02-28', billing_day: 31 });
    const dialog = await openEditor(loaded);
    fireEvent.click(within(dialog).getByRole('switch', { name: '免费试用' }));
    expect(await save(dialog)).toMatchObject({ trial_ends: '2031-02-27', next_billing_date: '2031-02-28', billing_day: 31 });
  });

  it('refuses a trial without its last day', async () => {
    const dialog = await openEditor(null);
    fireEvent.click(within(dialog).getByRole('switch', { name: '免费试用' }));
    type(dialog, '试用最后一天', '');
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('请选择试用的最后一天');
    expect(document.activeElement).toBe(within(dialog).getByLabelText('试用最后一天'));
    expect(api.create_subscription).not.toHaveBeenCalled();
  });

  it.each([
    ['30', 30],
    ['365', 365],
    ['', undefined],
    ['0', undefined],
    ['30,0', 30],
  ])('提前取消天数 %j sends notice_days %s', async (text, days) => {
    const dialog = await openEditor(null);
    type(dialog, '提前取消天数', text);
    const saved = await save(dialog);
    if (days === undefined) expect(saved).not.toHaveProperty('notice_days');
    else expect(saved.notice_days).toBe(days);
  });

  it.each([['366'], ['-1'], ['abc']])('refuses 提前取消天数 %j at its field', async (text) => {
    const dialog = await openEditor(null);
    type(dialog, '提前取消天数', text);
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('请输入 1 到 365 之间的天数');
    expect(document.activeElement).toBe(within(dialog).getByLabelText('提前取消天数'));
    expect(api.create_subscription).not.toHaveBeenCalled();
  });

  it('adds and removes reminder chips, the largest lead first, each once', async () => {
    const dialog = await openEditor(null);
    const chips = () => [...within(dialog).getByRole('group', { name: '到期提醒' }).querySelectorAll('.chip')].map((c) => c.textContent);
    const field = within(dialog).getByLabelText('添加提醒天数');
    const add = (text, how) => {
      fireEvent.input(field, { target: { value: text } });
      if (how === 'enter') fireEvent.keyDown(field, { key: 'Enter' });
      else if (how === 'blur') fireEvent.blur(field);
      else fireEvent.click(within(dialog).getByRole('button', { name: '添加提醒' }));
    };
    // The one lead of a new record (the settings' 3) cannot be removed.
    expect(chips()).toEqual(['提前 3 天']);
    expect(within(dialog).queryByRole('button', { name: /删除提醒/ })).toBeNull();
    add('30', 'enter');
    add('0', 'button');
    add('7', 'blur');
    add('7', 'enter');
    expect(chips()).toEqual(['提前 30 天', '7 天', '3 天', '当天']);
    expect(field.value).toBe('');
    add('366', 'enter');
    expect(within(dialog).getByRole('alert').textContent).toBe('请输入 0 到 365 之间的天数');
    expect(chips()).toHaveLength(4);
    fireEvent.click(within(dialog).getByRole('button', { name: '删除提醒 30 天' }));
    expect(chips()).toEqual(['提前 7 天', '3 天', '当天']);
    // A lead still in the field is not lost: saving refuses it until it is mended.
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    expect(document.activeElement).toBe(field);
    add('365', 'blur');
    expect(await save(dialog)).toMatchObject({ remind_days: 365, extra_reminders: [7, 3, 0] });
  });

  it('a record left with one lead sends no extra_reminders; one not changed keeps its leads as loaded', async () => {
    const loaded = sub({ name: 'a', remind_days: 1, extra_reminders: [30, 7], notice_days: 14, trial_ends: '2031-01-01' });
    let dialog = await openEditor(loaded);
    expect(await save(dialog)).toEqual({ ...loaded, updated_at: expect.any(String) });

    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    dialog = screen.getByRole('dialog');
    expect([...dialog.querySelectorAll('.chip')].map((c) => c.textContent)).toEqual(['提前 1 天', '30 天', '7 天']);
    fireEvent.click(within(dialog).getByRole('button', { name: '删除提醒 30 天' }));
    fireEvent.click(within(dialog).getByRole('button', { name: '删除提醒 1 天' }));
    const saved = await save(dialog);
    expect(saved.remind_days).toBe(7);
    expect(saved).not.toHaveProperty('extra_reminders');
  });
});

describe('the rows', () => {
  const rowOf = (name) => screen.getByText(name, { selector: '.row-name' }).closest('.row');
  const shownBadges = (row) => [...row.querySelectorAll('.badge:not([hidden])')].map((b) => b.textContent);

  it('show the cycle label, the trial, the cancel-by date and a purchase made once', async () => {
    api.get_all_subscriptions.mockResolvedValue([
      sub({ name: 'quarter', cycle: 'P3M', price: 30, next_billing_date: after(40) }),
      sub({ name: 'trial', cycle: 'P28D', trial_ends: after(4), next_billing_date: after(5) }),
      sub({ name: 'notice', next_billing_date: after(40), notice_days: 30, remind_days: 3, extra_reminders: [10] }),
      sub({ name: 'notice later', next_billing_date: after(40), notice_days: 30, remind_days: 3 }),
      sub({ name: 'once', cycle: 'once', price: 998, next_billing_date: after(-400) }),
    ]);
    render(<SubscriptionsPage />);
    await screen.findByText('quarter');
    expect(rowOf('quarter').querySelector('.row-detail').textContent).toBe(`¥30/每 3 个月 · 下次续费: ${after(40)}`);
    expect(shownBadges(rowOf('trial'))).toEqual(['活跃', '试用中 · 还剩 5 天']);
    expect(rowOf('trial').querySelector('.row-detail').textContent).toContain('/每 28 天');
    expect(shownBadges(rowOf('notice'))).toEqual(['活跃', `需在 ${after(10)} 前取消`]);
    expect(shownBadges(rowOf('notice later'))).toEqual(['活跃']);
    const once = rowOf('once');
    expect(once.querySelector('.row-detail').textContent).toBe(`¥998 · 一次性 · 付款日期: ${after(-400)}`);
    expect(shownBadges(once)).toEqual(['活跃']);
    const renew = (row) => row.querySelector('[aria-label="续费"]');
    expect([renew(once).hidden, renew(rowOf('quarter')).hidden]).toEqual([true, false]);
    expect(screen.queryByText(/续费日期已过/)).toBeNull();
  });
});

describe('the dashboard', () => {
  const stats = (fields) => ({
    total_subscriptions: 2,
    active_count: 2,
    monthly_total: 0,
    yearly_total: 0,
    upcoming_renewals: [],
    category_stats: [],
    ...fields,
  });
  const lines = () => [...document.querySelectorAll('.term')].map((e) => e.textContent);

  it.each([
    ['both', { trials: { count: 2, ends: '2026-03-12' }, cancel_by: { date: '2026-03-20', name: '健身房' } }, ['试用中: 2 个，最早 2026-03-12 结束', '需在 2026-03-20 前取消: 健身房']],
    ['a cancel-by date only', { cancel_by: { date: '2026-03-20', name: 'Gym' } }, ['需在 2026-03-20 前取消: Gym']],
    ['neither', {}, []],
    ['keys it cannot read', { trials: { count: '2' }, cancel_by: 'soon' }, []],
  ])('%s', async (_, fields, expected) => {
    api.get_dashboard.mockResolvedValue(stats(fields));
    render(<DashboardPage />);
    await screen.findByText('仪表盘');
    expect(lines()).toEqual(expected);
    if (!expected.length) expect(document.querySelector('.terms')).toBeNull();
  });
});
