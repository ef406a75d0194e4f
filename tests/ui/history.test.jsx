import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { applyLanguage } from '../../ui/src/i18n.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

// The past twelve months end with this one, 2026-03: ¥ paid every month
// from December, $ from January; March still has ¥71 and $2 due.
const monthKeys = ['2025-04', '2025-05', '2025-06', '2025-07', '2025-08', '2025-09', '2025-10', '2025-11', '2025-12', '2026-01', '2026-02', '2026-03'];
const paid = { '2025-12': { '¥': 15 }, '2026-01': { '¥': 15, $: 10 }, '2026-02': { '¥': 30, $: 10 }, '2026-03': { '¥': 18, $: 8 } };
const pastAnswer = {
  from: '2025-04-01',
  to: '2026-03-31',
  currencies: [{ currency: '¥', paid: 78 }, { currency: '$', paid: 28 }],
  months: monthKeys.map((month) => ({
    month,
    totals: Object.entries(paid[month] ?? {}).map(([currency, x]) => ({ currency, paid: x })),
  })),
  categories: [],
  subscriptions: [],
  skipped: 0,
  unrecorded: 0,
  increases: [],
};
const increase = { id: 'a', name: 'Music', effective_from: '2026-03-01', from_price: 15, to_price: 18, currency: '¥' };
const yearAnswer = {
  ...pastAnswer,
  from: '2026-01-01',
  currencies: [{ currency: '¥', paid: 63 }, { currency: '$', paid: 28 }],
  months: pastAnswer.months.slice(9),
  increases: [increase],
};
const spending = {
  currencies: [
    { currency: '¥', active_count: 2, monthly_total: 89, yearly_total: 1068 },
    { currency: '$', active_count: 1, monthly_total: 20, yearly_total: 240 },
  ],
  categories: [{ category: '流媒体', currency: '¥', count: 2, monthly_total: 89 }, { category: '工具', currency: '$', count: 1, monthly_total: 20 }],
  months: ['2026-03', '2026-04'].flatMap((month, i) => [
    { month, currency: '¥', total: i === 0 ? 71 : 89 },
    { month, currency: '$', total: i === 0 ? 2 : 20 },
  ]),
};

let api;
beforeEach(() => {
  api = answerAll();
  api.get_dashboard.mockResolvedValue({
    total_subscriptions: 3,
    active_count: 3,
    monthly_total: 109,
    yearly_total: 1308,
    upcoming_renewals: [],
    category_stats: [],
  });
  api.get_spending.mockResolvedValue(spending);
});
afterEach(() => applyLanguage('zh-CN'));

async function showDashboard({ past = pastAnswer, year = yearAnswer } = {}) {
  api.get_history.mockImplementation(async (range = {}) => (range.from ? year : past));
  render(<DashboardPage />);
  await screen.findByText(/^(仪表盘|Dashboard)$/);
  await new Promise((r) => setTimeout(r, 0));
}

const all = (selector, root = document) => [...root.querySelectorAll(selector)];
const texts = (selector, root) => all(selector, root).map((e) => e.textContent);

describe('the past twelve months on the dashboard', () => {
  it('draws them beside the next twelve, this month split into paid and still due', async () => {
    await showDashboard();
    expect(texts('h3')).toEqual(['今年的涨价', '支出分布', '过去 12 个月', '未来 12 个月']);
    const pair = document.querySelector('.months-pair');
    expect(texts('h3', pair)).toEqual(['过去 12 个月', '未来 12 个月']);
    expect(texts('.chart-legend-item', pair)).toEqual(['已付', '本月待付']);
    const [yuan, dollar] = all('.past-months svg');
    expect(yuan.getAttribute('aria-label')).toMatch(/^¥ 过去 12 个月已付：2025年4月 ¥0.00，.*2025年12月 ¥15.00，2026年1月 ¥15.00，2026年2月 ¥30.00，2026年3月 ¥18.00$/);
    expect(texts('.past-months .chart-caption')).toEqual(['¥ · 12 个月已付 ¥78.00', '$ · 12 个月已付 $28.00']);
    // The tallest column is March's 18 paid and 71 due; February's 30 is in
    // proportion to it, and only March has a part still due.
    expect(all('title', yuan).slice(-2).map((t) => t.textContent)).toEqual(['2026年2月：¥30.00', '2026年3月：已付 ¥18.00，待付 ¥71.00']);
    const bars = all('rect.chart-bar:not(.chart-due)', yuan).map((r) => Number(r.getAttribute('height')));
    expect(bars.slice(-2).map((h) => h.toFixed(2))).toEqual([((30 / 89) * 96).toFixed(2), ((18 / 89) * 96).toFixed(2)]);
    const due = all('rect.chart-due', yuan);
    expect(due).toHaveLength(1);
    expect(Number(due[0].getAttribute('height')).toFixed(2)).toBe(((71 / 89) * 96).toFixed(2));
    expect(all('rect.chart-due', dollar)).toHaveLength(1);
    // The future chart is drawn as before.
    expect(texts('.chart-caption', pair.children[1])).toEqual(['¥ · 12 个月合计 ¥160.00', '$ · 12 个月合计 $22.00']);
  });

  it('leaves a store without payments as it always was', async () => {
    const none = { ...pastAnswer, currencies: [], months: pastAnswer.months.map((m) => ({ ...m, totals: [] })) };
    for (const [past, year] of [[none, { ...yearAnswer, currencies: [], months: [] }], [null, null]]) {
      await showDashboard({ past, year });
      expect(document.querySelector('.months-pair')).toBeNull();
      expect(texts('h3')).toEqual(year ? ['今年的涨价', '支出分布', '未来 12 个月'] : ['支出分布', '未来 12 个月']);
      expect(texts('.stat-label')).toEqual(['订阅总数', '活跃订阅', '月度支出', '年度支出']);
      cleanup();
    }
  });

  it.each([
    ['two signs without rates: each sign’s own', yearAnswer, [], ['¥63.00 · $28.00']],
    ['one sign in yuan', { ...yearAnswer, currencies: [{ currency: '¥', paid: 63 }] }, ['63元'], []],
    ['nothing paid yet', { ...yearAnswer, currencies: [] }, ['0元'], []],
    [
      'two signs that convert: the sum in the main currency, each sign below',
      { ...yearAnswer, converted: { currency: 'CNY', paid: 175, months: [], as_of: '2026-03-10', unconverted: [] } },
      ['≈ ¥175.00'],
      ['¥63.00 · $28.00'],
    ],
  ])('paid this year: %s', async (_, year, figure, lines) => {
    await showDashboard({ year });
    const card = all('.stat-card').at(-1);
    expect(card.querySelector('.stat-label').textContent).toBe('今年已付');
    expect(texts('.stat-value', card)).toEqual(figure);
    expect(texts('.stat-signs', card)).toEqual(lines);
  });

  it('lists the price increases of the year', async () => {
    await showDashboard({ year: { ...yearAnswer, increases: [increase, { ...increase, id: 'b', name: 'Cloud', currency: '$', from_price: 8, to_price: 9.5, effective_from: '2026-02-01' }] } });
    expect(all('.increase').map((row) => [...row.children].map((c) => c.textContent))).toEqual([
      ['Music', '¥15.00 → ¥18.00 · 2026-03-01'],
      ['Cloud', '$8.00 → $9.50 · 2026-02-01'],
    ]);
  });

  it('is written in English', async () => {
    applyLanguage('en');
    await showDashboard();
    expect(texts('h3')).toEqual(['Price increases this year', 'Spending by category', 'Past 12 months', 'Next 12 months']);
    expect(all('.stat-card').at(-1).querySelector('.stat-label').textContent).toBe('Paid this year');
    expect(texts('.chart-legend-item')).toEqual(['Paid', 'Still due this month']);
    expect(texts('.past-months .chart-caption')).toEqual(['¥ · ¥78.00 paid over 12 months', '$ · $28.00 paid over 12 months']);
    expect(all('.past-months svg title')[11].textContent).toBe('March 2026: ¥18.00 paid, ¥71.00 still due');
    expect(all('.past-months svg')[0].getAttribute('aria-label')).toMatch(/^¥ paid over the past 12 months: April 2025 ¥0.00/);
    expect(all('.increase')[0].lastChild.textContent).toMatch(/^¥15.00 → ¥18.00 · /);
  });
});
