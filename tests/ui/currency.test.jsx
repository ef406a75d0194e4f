import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { moneyText, readCurrencies, sumFigure } from '../../ui/src/currency.js';
import { SubscriptionsPage } from '../../ui/src/SubscriptionsPage.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

// One euro buys 7.5 yuan, 1.25 dollars and 1500 won: a dollar is ¥6, a won ¥0.005.
const currencies = {
  main: 'CNY',
  codes: { '¥': 'CNY', $: 'USD', '€': 'EUR', '₩': 'KRW', '₽': 'RUB', '฿': null },
  auto_update: 'off',
  rates: [
    { code: 'CNY', per_eur: 7.5, as_of: '2026-12-16', source: 'ECB' },
    { code: 'KRW', per_eur: 1500, as_of: '2026-12-10', source: 'manual' },
    { code: 'USD', per_eur: 1.25, as_of: '2026-12-16', source: 'ECB' },
  ],
};
const cur = readCurrencies(currencies);

let api;
beforeEach(() => {
  api = answerAll();
  api.get_currencies.mockResolvedValue(currencies);
  ui.setError('');
});
afterEach(() => vi.useRealTimers());

describe('amounts and sums', () => {
  it.each([
    ['₩', 94680, 'KRW', '₩94,680'],
    ['₹', 1477898.28, 'INR', '₹1,477,898.28'],
    ['¥', 1234.5, 'JPY', '¥1,235'],
    ['¥', 1234.5, 'CNY', '¥1,234.50'],
    ['$', 15.99, undefined, '$15.99'],
    ['฿', 3, null, '฿3.00'],
  ])('%s%d as %s is %s', (sign, x, code, text) => {
    expect(moneyText(sign, x, code)).toBe(text);
  });

  it.each([
    ['one sign of the main currency stays as it was', [['¥', 750]], ['750', '元']],
    ['¥ as the yen is no longer 元', [['¥', 750]], ['¥750', ''], { codes: { '¥': 'JPY' } }],
    ['a lone dollar converts', [['$', 10]], ['≈ ¥60.00', '']],
    ['several signs that convert add up', [['¥', 100], ['$', 10], ['₩', 1000], ['€', 2]], ['≈ ¥180.00', '']],
    ['a sign without a rate keeps them apart', [['¥', 100], ['₽', 300]], null],
    ['a sign without a code keeps them apart', [['$', 1], ['฿', 3]], null],
    ['a lone sign without a rate is its own', [['₽', 300]], ['₽300.00', '']],
    ['a main currency without a rate converts nothing', [['¥', 1], ['$', 1]], null, { main: 'GBP' }],
    ['the euro as main needs no rate of its own', [['€', 1], ['$', 1.25]], ['≈ €2.00', ''], { main: 'EUR' }],
    ['beside converted figures, the main’s own amount in its form', [['¥', 21]], ['¥21.00', ''], {}, true],
  ])('%s', (_, amounts, figure, change = {}, inMain = false) => {
    const c = readCurrencies({ ...currencies, ...change, codes: { ...currencies.codes, ...change.codes } });
    expect(sumFigure(c, new Map(amounts), '¥', inMain)).toEqual(figure);
  });

  it('reads a malformed answer as the defaults with no rates', () => {
    const c = readCurrencies({ main: 'yen', codes: { '¥': 'yen', $: 'USD' }, rates: [{ code: 'USD', per_eur: -1 }, null, 'x'] });
    expect([c.main, c.codes.get('¥'), c.codes.get('$'), [...c.rates.keys()]]).toEqual(['EUR', null, 'USD', ['USD']]);
    expect(sumFigure(c, new Map([['$', 1], ['€', 1]]), '¥')).toBeNull();
    expect(readCurrencies('nonsense').codes.get('₩')).toBe('KRW');
  });
});

const stats = {
  total_subscriptions: 5,
  active_count: 5,
  monthly_total: 1415,
  yearly_total: 16980,
  upcoming_renewals: [],
  category_stats: [
    { category: '流媒体', count: 2, monthly_cost: 110 },
    { category: '音乐', count: 2, monthly_cost: 1005 },
    { category: '其他', count: 1, monthly_cost: 300 },
  ],
};
const months = (currency, total) =>
  Array.from({ length: 12 }, (_, i) => ({ month: `2027-${String(i + 1).padStart(2, '0')}`, currency, total }));
const spending = {
  currencies: [
    { currency: '₩', active_count: 1, monthly_total: 1000, yearly_total: 12000 },
    { currency: '₽', active_count: 1, monthly_total: 300, yearly_total: 3600 },
    { currency: '¥', active_count: 2, monthly_total: 105, yearly_total: 1260 },
    { currency: '$', active_count: 1, monthly_total: 10, yearly_total: 120 },
  ],
  categories: [
    { category: '流媒体', currency: '¥', count: 1, monthly_total: 100 },
    { category: '流媒体', currency: '$', count: 1, monthly_total: 10 },
    { category: '音乐', currency: '¥', count: 1, monthly_total: 5 },
    { category: '音乐', currency: '₩', count: 1, monthly_total: 1000 },
    { category: '其他', currency: '₽', count: 1, monthly_total: 300 },
  ],
  months: [...months('₩', 1000), ...months('₽', 300), ...months('¥', 105), ...months('$', 10)],
  converted: {
    currency: 'CNY',
    monthly_total: 1234.5,
    yearly_total: 14814,
    months: months(undefined, 170).map(({ month, total }) => ({ month, total })),
    as_of: '2026-12-10',
    unconverted: ['₽'],
  },
};

async function showDashboard(answer, today = '2026-12-12') {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(`${today}T12:00:00`));
  api.get_dashboard.mockResolvedValue(stats);
  api.get_spending.mockResolvedValue(answer);
  render(<DashboardPage />);
  await screen.findByText('仪表盘');
  await vi.waitFor(() => expect(api.get_currencies).toHaveBeenCalled());
  await new Promise((r) => setTimeout(r, 0));
}
const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

describe('the dashboard in the main currency', () => {
  it('puts the converted totals in the cards, says what they rest on and which signs are left out', async () => {
    await showDashboard(spending);
    expect(texts('.stat-value')).toEqual(['5', '5', '≈ ¥1,234.50/月', '≈ ¥14,814.00/年']);
    // Each sign's own line stays, in its currency's digits.
    expect(texts('.stat-signs')[0]).toBe('₩1,000 · ₽300.00 · ¥105.00 · $10.00 每月');
    // The won's rate was typed in, the others are the bank's; both are named.
    expect(texts('.rates-note > span')).toEqual(['按 2026-12-10 汇率 (ECB, 手动)', '₽ 无汇率设置汇率']);
    fireEvent.click(screen.getByRole('button', { name: '设置汇率' }));
    expect([ui.get().page, ui.takeAsked()]).toEqual(['settings', 'currencies']);
  });

  it('says when the rates are more than a week old, in the warning colour', async () => {
    await showDashboard(spending, '2026-12-17');
    expect(texts('.rates-stale')).toEqual([]);
    cleanup();
    await showDashboard(spending, '2026-12-28');
    expect(texts('.rates-stale')).toEqual(['汇率已 18 天未更新']);
  });

  it('converts a category only when all its signs convert, else keeps each sign apart', async () => {
    await showDashboard(spending);
    expect(texts('.category-line')).toEqual(['2个 · 月均 ≈ ¥160.00', '2个 · 月均 ≈ ¥10.00', '1个 · 月均 ₽300.00']);
  });

  it('draws the converted months first, in a colour of their own, and every sign in its own colour', async () => {
    await showDashboard(spending);
    const captions = texts('.chart-section:last-child .chart-caption');
    expect(captions[0]).toBe('合计 (CNY) · 12 个月合计 ¥2,040.00');
    const keys = [...document.querySelectorAll('.chart-section:last-child .chart-key')].map((k) => k.className);
    expect(keys).toEqual(['chart-key chart-bar sum', 'chart-key chart-bar s4', 'chart-key chart-bar s6', 'chart-key chart-bar s0', 'chart-key chart-bar s1']);
  });

  // The core answers null for a sum it could not make (a rate out of all measure).
  it('draws a converted total the core answers as null as —, never as 0', async () => {
    const unmade = months(undefined, 170).map(({ month, total }, i) => ({ month, total: i === 3 ? null : total }));
    await showDashboard({ ...spending, converted: { ...spending.converted, monthly_total: null, yearly_total: null, months: unmade } });
    expect(texts('.stat-value')).toEqual(['5', '5', '—', '—']);
    expect(texts('.chart-section:last-child .chart-caption')[0]).toBe('合计 (CNY) · 12 个月合计 —');
    const sum = document.querySelector('.chart-section:last-child svg');
    expect(sum.getAttribute('aria-label')).toContain('2027年4月 —');
    expect(sum.textContent).toContain('最高 ¥170.00');
  });

  it('with one sign in the main currency draws what it always drew', async () => {
    const one = {
      currencies: [spending.currencies[2]],
      categories: spending.categories.filter((c) => c.currency === '¥'),
      months: months('¥', 105),
      converted: { ...spending.converted, monthly_total: 105, yearly_total: 1260, unconverted: [] },
    };
    await showDashboard(one);
    expect(texts('.stat-value')).toEqual(['5', '5', '1415元', '16980元']);
    expect(texts('.rates-note')).toEqual([]);
    expect(texts('.chart-caption').some((c) => c.startsWith('合计'))).toBe(false);
  });

  it('without a conversion shows one sign’s total in its own sign, and none for several', async () => {
    const dollars = { ...spending, currencies: [spending.currencies[3]], converted: undefined };
    await showDashboard(dollars);
    expect(texts('.stat-value')).toEqual(['5', '5', '$1,415.00', '$16,980.00']);
    cleanup();
    await showDashboard({ ...spending, converted: undefined });
    expect(texts('.stat-value')).toEqual(['5', '5']);
    expect(texts('.stat-signs.alone')).toHaveLength(2);
    // A sign whose records are all on trial costs nothing and leaves the other alone.
    cleanup();
    const trial = { currency: '$', active_count: 1, monthly_total: 0, yearly_total: 0 };
    await showDashboard({ ...spending, currencies: [spending.currencies[2], trial], converted: undefined });
    expect(texts('.stat-value')).toEqual(['5', '5', '1415元', '16980元']);
  });
});

describe('the subscriptions page with rates', () => {
  const records = [
    sub({ name: 'won', currency: '₩', price: 7890 }), // ¥39.45
    sub({ name: 'dollar', currency: '$', price: 20 }), // ¥120
    sub({ name: 'yuan', price: 50 }),
  ];
  const rowNames = () => texts('.rows > .row .row-name');

  it('orders by price and sums the savings in the main currency when every sign converts', async () => {
    api.get_all_subscriptions.mockResolvedValue(records);
    render(<SubscriptionsPage />);
    await screen.findByText('won');
    await vi.waitFor(() => expect(texts('.savings strong')).toEqual(['≈ ¥2,513.40']));
    fireEvent.change(screen.getByLabelText('排序'), { target: { value: 'price' } });
    expect(rowNames()).toEqual(['dollar', 'yuan', 'won']);
  });

  // The dollar (¥120), the yuan (¥50) and the won (¥39.45) convert; the
  // rouble and the baht have no rate and come after them, by their own figure.
  it('orders the signs without a rate after the converted ones, either way round, and keeps each sign apart', async () => {
    api.get_all_subscriptions.mockResolvedValue([
      sub({ name: 'rouble', currency: '₽', price: 900 }),
      ...records,
      sub({ name: 'baht', currency: '฿', price: 1000 }),
    ]);
    render(<SubscriptionsPage />);
    await screen.findByText('won');
    await vi.waitFor(() => expect(api.get_currencies).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    expect(texts('.savings strong')).toEqual(['₽10,800.00 · ₩94,680 · $240.00 · ¥600.00 · ฿12,000.00']);
    fireEvent.change(screen.getByLabelText('排序'), { target: { value: 'price' } });
    expect(rowNames()).toEqual(['dollar', 'yuan', 'won', 'baht', 'rouble']);
    const reverse = screen.getByRole('button', { name: '倒序' });
    fireEvent.click(reverse);
    expect([reverse.getAttribute('aria-pressed'), ...rowNames()]).toEqual(['true', 'won', 'yuan', 'dollar', 'rouble', 'baht']);
    fireEvent.change(screen.getByLabelText('排序'), { target: { value: 'name' } });
    expect(rowNames()).toEqual(['yuan', 'won', 'rouble', 'dollar', 'baht']);
  });

  it('leaves out of the hint a sign that saves nothing', async () => {
    const trial = sub({ name: 'trial', currency: '₽', price: 5, trial_ends: '2999-01-01' });
    api.get_all_subscriptions.mockResolvedValue([sub({ name: 'yuan', price: 50 }), trial]);
    api.get_currencies.mockRejectedValue('应用已锁定');
    render(<SubscriptionsPage />);
    await screen.findByText('yuan');
    expect(document.querySelector('.savings').textContent).toBe('💡 如果取消所有活跃订阅，一年能省 600 元');
  });
});
