import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { CurrencySettings } from '../../ui/src/CurrencySettings.jsx';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { applyLanguage } from '../../ui/src/i18n.js';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

// One euro buys 7.5 yuan, 1.25 dollars and 1500 won; the rouble has no rate.
const currencies = {
  main: 'CNY',
  codes: { '¥': 'CNY', $: 'USD', '€': 'EUR', '₩': 'KRW', '₽': 'RUB', '฿': null },
  auto_update: 'off',
  rates: [
    { code: 'CNY', per_eur: 7.5, as_of: '2026-12-10', source: 'ECB' },
    { code: 'KRW', per_eur: 1500, as_of: '2026-12-10', source: 'manual' },
    { code: 'USD', per_eur: 1.25, as_of: '2026-12-10', source: 'ECB' },
  ],
};
// Twelve months from December 2026.
const months = (currency, total) =>
  Array.from({ length: 12 }, (_, i) => ({ month: i ? `2027-${String(i).padStart(2, '0')}` : '2026-12', currency, total }));
const stats = {
  total_subscriptions: 5,
  active_count: 5,
  monthly_total: 1415,
  yearly_total: 16980,
  upcoming_renewals: [{ id: 'r1', name: 'Netflix', currency: '¥', price: 15, next_billing_date: '2026-12-30' }],
  category_stats: [
    { category: '流媒体', count: 2, monthly_cost: 110 },
    { category: 'Tools', count: 1, monthly_cost: 300 },
  ],
  trials: { count: 1, ends: '2027-01-05' },
  cancel_by: { date: '2027-02-01', name: 'Gym' },
};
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
    { category: '流媒体', currency: '₩', count: 1, monthly_total: 1000 },
    { category: 'Tools', currency: '₽', count: 1, monthly_total: 300 },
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

let api;
beforeEach(() => {
  api = answerAll();
  api.get_currencies.mockResolvedValue(currencies);
  api.get_dashboard.mockResolvedValue(stats);
  api.get_spending.mockResolvedValue(spending);
  ui.setError('');
  applyLanguage('en');
});
afterEach(() => {
  applyLanguage('zh-CN');
  vi.useRealTimers();
});

const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
const attrs = (selector, name) => [...document.querySelectorAll(selector)].map((e) => e.getAttribute(name));
// Every text drawn, and every attribute a reader is given.
function everyText() {
  const shown = [document.body.textContent];
  for (const e of document.body.querySelectorAll('[aria-label], [placeholder], [title]')) {
    shown.push(e.getAttribute('aria-label'), e.getAttribute('placeholder'), e.getAttribute('title'));
  }
  return shown.filter(Boolean).join('\n');
}
const HAN = /\p{Script=Han}/u;

async function showDashboard(today = '2026-12-28') {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(`${today}T12:00:00`));
  render(<DashboardPage />);
  await screen.findByText('Dashboard');
  await vi.waitFor(() => expect(api.get_currencies).toHaveBeenCalled());
  await new Promise((r) => setTimeout(r, 0));
}

describe('the dashboard in English', () => {
  it('draws every text in English, with English dates, months and plural forms', async () => {
    await showDashboard();
    const [bars, columns] = document.querySelectorAll('.chart-section');
    const yuanBars = bars.querySelectorAll('svg')[2];
    const sums = columns.querySelector('svg');
    const shown = {
      '.stat-label': ['Subscriptions', 'Active', 'Monthly spend', 'Yearly spend'],
      '.stat-value': ['5', '5', '≈ ¥1,234.50/mo', '≈ ¥14,814.00/yr'],
      '.stat-signs': ['₩1,000 · ₽300.00 · ¥105.00 · $10.00 a month', '₩12,000 · ₽3,600.00 · ¥1,260.00 · $120.00 a year'],
      '.rates-note > span': ['At rates of Dec 10, 2026 (ECB, Manual)', 'Rates are 18 days old', 'No rate for ₽Set rates'],
      '.term': ['On trial: 1, ends Jan 5, 2027', 'Cancel by Feb 1, 2027: Gym'],
      '.renewal': ['Netflix¥15 · Dec 30, 2026'],
      h3: ['Renewing within 7 days', 'Categories', 'Spending by category', 'Next 12 months'],
      // A preset category is drawn in English, one the user typed as it is.
      '.category-name': ['Streaming', 'Tools'],
      '.category-line': ['2 subscriptions · ≈ ¥165.00 a month', '1 subscription · ₽300.00 a month'],
    };
    for (const [selector, expected] of Object.entries(shown)) expect([selector, texts(selector)]).toEqual([selector, expected]);
    expect(yuanBars.getAttribute('aria-label')).toBe('¥ monthly spending by category: Streaming ¥100.00');
    expect([...bars.querySelectorAll('title')].map((t) => t.textContent)).toContain('Streaming: ₩1,000 a month, 1 subscription');
    expect(texts('.chart-caption')).toContain('Total (CNY) · ¥2,040.00 over 12 months');
    // The months start in December; the year is shown where it turns.
    expect([...sums.querySelectorAll('.chart-tick')].map((t) => t.textContent).slice(0, 6)).toEqual([
      'Max ¥170.00', 'Dec', '2026', 'Jan', '2027', 'Feb',
    ]);
    expect(sums.getAttribute('aria-label')).toMatch(/^Total \(CNY\) charges over the next 12 months: December 2026 ¥170\.00, January 2027 ¥170\.00, /);
    expect(sums.querySelector('g:last-of-type title').textContent).toBe('November 2027: ¥170.00');
    expect(everyText()).not.toMatch(HAN);
    fireEvent.click(screen.getByRole('button', { name: 'Set rates' }));
    expect(ui.takeAsked()).toBe('currencies');
  });

  it('writes the yuan like any other currency, and says so when nothing is active', async () => {
    api.get_spending.mockResolvedValue({ currencies: [], categories: [], months: [] });
    await showDashboard();
    expect(texts('.stat-value')).toEqual(['5', '5', '¥1,415.00', '¥16,980.00']);
    expect(texts('.category-line')).toEqual(['2 subscriptions · ¥110.00 a month', '1 subscription · ¥300.00 a month']);
    expect(texts('.chart-empty')).toEqual(['No active subscriptions. Spending charts will show here.']);
    expect(everyText()).not.toMatch(HAN);
  });
});

describe('the currencies and rates section in English', () => {
  it('draws every text in English, and the outcome of an import or update with plural forms', async () => {
    api.get_spending.mockResolvedValue({ currencies: [{ currency: '¥' }, { currency: '₽' }], categories: [], months: [] });
    render(<CurrencySettings />);
    const rouble = await screen.findByLabelText('RUB rate: CNY for 1 RUB');
    expect(rouble.placeholder).toBe('No rate');
    expect(screen.getByLabelText('Currency code of ฿').placeholder).toBe('None');
    expect(screen.getByLabelText('Main currency').value).toBe('CNY');
    expect(texts('#currencies h3, #currencies h4, #currencies th, #currencies button, #currencies label.switch-row')).toEqual([
      'Currencies and rates', 'Codes of the currency signs', 'Rates', 'Currency', 'In CNY', 'Date', 'Source',
      'CNY¥', 'KRW₩', 'RUB₽', 'USD$', ' Import rates from file', ' Update now', 'Update rates every day',
    ]);
    const won = screen.getByLabelText('KRW rate: CNY for 1 KRW');
    expect([[...won.closest('tr').cells].map((c) => c.textContent), won.value]).toEqual([
      ['KRW₩', '1 KRW =  CNY', 'Dec 10, 2026', 'Manual'],
      '0.005',
    ]);
    expect(everyText()).not.toMatch(HAN);

    api.update_rates.mockResolvedValueOnce({ as_of: '2026-12-16', count: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('Updated 1 rate of Dec 16, 2026'));
    const input = document.querySelector('#currencies input[type=file]');
    Object.defineProperty(input, 'files', { configurable: true, value: [new File(['<xml/>'], 'eurofxref.xml')] });
    api.import_rates.mockResolvedValueOnce({ as_of: '2026-12-17', count: 30 });
    fireEvent.change(input);
    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('Imported 30 rates of Dec 17, 2026'));
    // The core's reason, in Chinese, is shown in English.
    api.update_rates.mockRejectedValueOnce('汇率更新失败: 汇率文件无效: 不是欧洲央行的参考汇率文件');
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await vi.waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('Rate update failed: Invalid rate file: Not an ECB reference rate file'),
    );

    fireEvent.change(rouble, { target: { value: '-3' } });
    expect(ui.get().error).toBe('A rate must be a number above 0: -3');
  });
});
