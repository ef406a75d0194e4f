// The subscriptions list and its editor in English: every text the interface
// draws is English, counts take their plural forms, dates are written the
// English way, and what the user typed (and what is stored) stays as it is.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { addDays, todayLocal } from '../../ui/src/format.js';
import { applyLanguage } from '../../ui/src/i18n.js';
import { SubscriptionsPage } from '../../ui/src/SubscriptionsPage.jsx';
import { currencyNames, currencyOptions, cycleLabel, searchList } from '../../ui/src/subscriptions.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  applyLanguage('en');
});
afterEach(() => {
  applyLanguage('zh-CN');
  vi.restoreAllMocks();
});

const after = (days) => addDays(todayLocal(), days);
const rowOf = (name) => screen.getByText(name, { selector: '.row-name' }).closest('.row');
const detail = (name) => rowOf(name).querySelector('.row-detail').textContent;
const shownBadges = (name) => [...rowOf(name).querySelectorAll('.badge:not([hidden])')].map((b) => b.textContent);
const texts = (elements) => [...elements].map((e) => e.textContent);

// Han characters in what `root` draws (its text, titles, labels and
// placeholders), once the user's own texts are taken out.
function hanDrawn(root, userTexts = []) {
  const attributes = [...root.querySelectorAll('*')].flatMap((el) =>
    ['title', 'aria-label', 'placeholder'].map((a) => el.getAttribute(a) ?? ''),
  );
  let drawn = [root.textContent, ...attributes].join('\n');
  for (const text of userTexts) drawn = drawn.replaceAll(text, '');
  return drawn.match(/\p{Script=Han}/gu) ?? [];
}

async function showPage(records) {
  api.get_all_subscriptions.mockResolvedValue(records);
  render(<SubscriptionsPage />);
  await screen.findByText(records[0].name, { selector: '.row-name' });
}

describe('cycles and currencies in English', () => {
  it.each([
    ['monthly', 'month'],
    ['weekly', 'week'],
    ['yearly', 'year'],
    ['P1D', 'day'],
    ['P3M', '3 months'],
    ['P2W', '2 weeks'],
    ['P28D', '28 days'],
    ['P2Y', '2 years'],
    ['once', 'One-time'],
    ['daily', 'daily'],
  ])('%s reads %j', (cycle, label) => {
    expect(cycleLabel(cycle)).toBe(label);
  });

  it('names every currency sign offered in English, and a sign not offered not at all', () => {
    const names = currencyOptions.map((sign) => currencyNames.get(sign));
    expect(names.slice(0, 3)).toEqual(['Yuan', 'US dollar', 'Euro']);
    expect(names.filter((name) => !name || /\p{Script=Han}/u.test(name))).toEqual([]);
    expect([currencyNames.has('Kč'), currencyNames.get('Kč')]).toEqual([false, undefined]);
  });
});

describe('the list in English', () => {
  const records = [
    sub({ name: 'Video', category: '流媒体', price: 10, next_billing_date: '2030-01-15' }),
    sub({ name: 'Gym', category: '我的健身房', cycle: 'P3M', price: 30, status: 'paused', next_billing_date: '2030-01-15' }),
    sub({ name: 'Album', cycle: 'once', price: 5, next_billing_date: '2024-02-29' }),
    sub({ name: 'Trial ends today', trial_ends: after(0), next_billing_date: after(1) }),
    sub({ name: 'Trial of three', trial_ends: after(2), next_billing_date: after(3) }),
    sub({ name: 'Late', next_billing_date: after(-2) }),
    sub({ name: 'Notice', next_billing_date: after(40), notice_days: 30, extra_reminders: [10] }),
  ];

  it('draws rows, badges, filters, order and the hint in English, the user’s category as it is', async () => {
    await showPage(records);
    expect(screen.getByRole('heading').textContent).toBe('Subscriptions');
    expect(screen.getByRole('button', { name: 'Add subscription' })).toBeTruthy();
    expect(texts(document.querySelectorAll('.filter'))).toEqual(['All', 'Active', 'Paused', 'Cancelled']);
    expect(texts(screen.getByLabelText('Sort').options)).toEqual(['Renewal date', 'Price', 'Name']);
    expect(screen.getByPlaceholderText('Search subscriptions')).toBeTruthy();

    expect(detail('Video')).toBe('¥10/month · Renews Jan 15, 2030');
    expect(rowOf('Video').querySelector('.row-category').textContent).toBe('Streaming');
    expect(detail('Gym')).toBe('¥30/3 months · Renews Jan 15, 2030');
    expect(rowOf('Gym').querySelector('.row-category').textContent).toBe('我的健身房');
    expect(shownBadges('Gym')).toEqual(['Paused']);
    expect(detail('Album')).toBe('¥5 · One-time · Paid Feb 29, 2024');
    expect(rowOf('Album').querySelector('.row-category').textContent).toBe('Other');
    expect(shownBadges('Trial ends today')).toEqual(['Active', 'Trial · 1 day left']);
    expect(shownBadges('Trial of three')).toEqual(['Active', 'Trial · 3 days left']);
    expect(shownBadges('Late')).toEqual(['Active', 'Overdue']);
    expect(shownBadges('Notice')[1]).toMatch(/^Cancel by [A-Z][a-z]{2} \d{1,2}, \d{4}$/);
    expect([...rowOf('Video').querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))).toEqual([
      'Renew',
      'Payments and prices',
      'Edit',
      'Delete',
    ]);
    expect(document.querySelector('.overdue-line').textContent).toBe('1 overdueRenew all');
    // The figure is the currency module's (its English is tested with the dashboard).
    const hint = /^💡 Cancel all active subscriptions to save (.*144.*) a year$/.exec(
      document.querySelector('.savings').textContent,
    );
    expect(hint).not.toBeNull();

    expect(hanDrawn(document.body, ['我的健身房', hint[1]])).toEqual([]);
  });

  it('says when nothing matches', async () => {
    await showPage(records);
    fireEvent.input(screen.getByLabelText('Search subscriptions'), { target: { value: 'zzz' } });
    expect(document.querySelector('.empty').textContent).toBe('No matching subscriptions');
  });

  // The same records searched in one language and then the other: what is
  // searched follows the language in use.
  it.each([
    ['en', 'streaming', ['Video']],
    ['en', 'PAUSED', ['Gym']],
    ['en', '3 months', ['Gym']],
    ['en', '流媒体', ['Video']],
    ['zh-CN', 'streaming', []],
    ['zh-CN', '暂停', []],
    ['zh-CN', '每 3 个月', ['Gym']],
    ['en', 'one-time', ['Album']],
  ])('in %s a search for %j finds %j', (language, query, names) => {
    applyLanguage(language);
    expect(searchList(records, query).map((s) => s.name)).toEqual(names);
  });

  it('rows drawn in Chinese are drawn in English once the language changes', async () => {
    applyLanguage('zh-CN');
    await showPage(records.slice(5, 6));
    expect(shownBadges('Late')).toEqual(['活跃', '已过续费日']);
    cleanup();
    applyLanguage('en');
    await showPage(records.slice(5, 6));
    expect(shownBadges('Late')).toEqual(['Active', 'Overdue']);
    expect(within(rowOf('Late')).getByRole('button', { name: 'Renew' })).toBeTruthy();
  });

  it('toasts a renewal with its English date, and names what Renew all could not renew', async () => {
    await showPage([sub({ name: 'A', next_billing_date: after(-3) }), sub({ name: 'B', next_billing_date: after(-1) })]);
    api.renew_subscription.mockResolvedValueOnce({ next_billing_date: '2030-02-15' });
    fireEvent.click(within(rowOf('A')).getByRole('button', { name: 'Renew' }));
    expect((await screen.findByRole('status')).textContent).toBe('Renewed “A”, next on Feb 15, 2030Undo');

    api.renew_subscription.mockResolvedValueOnce(null).mockRejectedValueOnce('应用已锁定');
    fireEvent.click(screen.getByRole('button', { name: 'Renew all' }));
    const note = await screen.findByRole('alert');
    expect(note.textContent).toMatch(/^1 couldn't be renewedB: [^\p{Script=Han}]+$/u);
    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('Renewed 1 subscription: AUndo'));
    expect(within(screen.getByRole('alert')).getByRole('button', { name: 'Close' })).toBeTruthy();
  });
});

describe('the editor in English', () => {
  const pick = (dialog, label, value) => fireEvent.change(within(dialog).getByLabelText(label), { target: { value } });
  const type = (dialog, label, value) => fireEvent.input(within(dialog).getByLabelText(label), { target: { value } });
  const optionTexts = (dialog, label) => texts(within(dialog).getByLabelText(label).options);

  it('draws its labels, choices, plural units and leads in English and saves the stored values', async () => {
    const loaded = sub({
      name: 'Gym',
      category: '流媒体',
      cycle: 'P2M',
      remind_days: 7,
      extra_reminders: [1, 0],
      notice_days: 30,
      trial_ends: '2030-01-14',
      next_billing_date: '2030-01-15',
    });
    await showPage([loaded]);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Edit subscription');
    expect(optionTexts(dialog, 'Category')).toEqual([
      'Streaming',
      'Cloud storage',
      'AI tools',
      'Music',
      'Fitness',
      'Productivity',
      'Games',
      'Other',
    ]);
    expect(within(dialog).getByLabelText('Category').selectedOptions[0].textContent).toBe('Streaming');
    expect(optionTexts(dialog, 'Billing cycle')).toEqual([
      'Weekly',
      'Monthly',
      'Quarterly',
      'Every 6 months',
      'Yearly',
      'One-time',
      'Custom',
    ]);
    expect(optionTexts(dialog, 'Status')).toEqual(['Active', 'Paused', 'Cancelled']);
    expect(dialog.querySelector('.every-word').textContent).toBe('Every');
    expect(optionTexts(dialog, 'Cycle unit')).toEqual(['days', 'weeks', 'months', 'years']);
    type(dialog, 'Cycle length', '1');
    expect(optionTexts(dialog, 'Cycle unit')).toEqual(['day', 'week', 'month', 'year']);
    expect(texts(dialog.querySelectorAll('.chip'))).toEqual(['7 days before', '1 day', 'On the day']);
    expect(within(dialog).getByRole('button', { name: 'Remove reminder 1 day' })).toBeTruthy();
    for (const label of ['Name', 'Price', 'Currency', 'Next renewal', 'Notice (days)', 'Last day of trial', 'Notes']) {
      expect(within(dialog).getByLabelText(label)).toBeTruthy();
    }
    expect(within(dialog).getByRole('switch', { name: 'Free trial' }).checked).toBe(true);
    expect(hanDrawn(dialog)).toEqual([]);

    type(dialog, 'Notice (days)', '400');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Enter 1 to 365 days');
    type(dialog, 'Notice (days)', '30');
    pick(dialog, 'Category', '其他');
    expect(within(dialog).getByLabelText('Category').selectedOptions[0].textContent).toBe('Other');

    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(confirm).toHaveBeenCalledWith('Discard unsaved changes?');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(api.update_subscription).toHaveBeenCalled());
    expect(api.update_subscription.mock.lastCall[0]).toMatchObject({ category: '其他', cycle: 'monthly', status: 'active' });
  });

  it('a new record’s notes for a missing date and an empty reminder field say so in English', async () => {
    await showPage([sub({ name: 'x' })]);
    fireEvent.click(screen.getByRole('button', { name: 'Add subscription' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Add subscription');
    fireEvent.input(within(dialog).getByLabelText('Next renewal'), { target: { value: '' } });
    type(dialog, 'New reminder days', '400');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(texts(within(dialog).getAllByRole('alert'))).toEqual(['Choose the next renewal date', 'Enter 0 to 365 days']);
    pick(dialog, 'Billing cycle', 'once');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getAllByRole('alert')[0].textContent).toBe('Choose the payment date');
    expect(within(dialog).getByLabelText('Payment date')).toBeTruthy();
  });
});
