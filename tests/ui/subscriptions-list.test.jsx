// The subscriptions page beyond its first form: renewing and overdue dates,
// search and order, keys, choices the drop-downs do not offer, one save at a
// time, and undoing a delete or a renewal.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { todayLocal } from '../../ui/src/format.js';
import { SubscriptionsPage, UNDO_MS } from '../../ui/src/SubscriptionsPage.jsx';
import { currencyOptions, isOverdue, isRealDate, orderList, searchList } from '../../ui/src/subscriptions.js';
import { ui } from '../../ui/src/store.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
let banner;
beforeEach(() => {
  api = answerAll();
  // Messages are read as they are set: an earlier test's banner timer may
  // clear the store at any moment.
  banner = vi.spyOn(ui, 'setError');
});
afterEach(() => {
  banner.mockRestore();
});
const shown = (text) => vi.waitFor(() => expect(banner).toHaveBeenLastCalledWith(text));
afterEach(() => {
  vi.useRealTimers();
});

function localDate(daysAhead) {
  const d = new Date();
  d.setDate(d.getDate() + daysAhead);
  return todayLocal(d);
}

// A promise the test settles by hand, to hold a call in flight.
function held() {
  let settle;
  const promise = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  return Object.assign(promise, settle);
}

const rowNames = () => [...document.querySelectorAll('.rows > .row .row-name')].map((e) => e.textContent);
const row = (name) => screen.getByText(name, { selector: '.row-name' }).closest('.row');

async function showPage(records) {
  api.get_all_subscriptions.mockResolvedValue(records);
  render(<SubscriptionsPage />);
  if (records.length) await screen.findByText(records[0].name, { selector: '.row-name' });
  else await screen.findByText('暂无订阅');
}

describe('overdue and today', () => {
  it.each([
    ['active, yesterday', { next_billing_date: '2026-03-01' }, '2026-03-02', true],
    ['active, today', { next_billing_date: '2026-03-02' }, '2026-03-02', false],
    ['paused, long past', { next_billing_date: '2020-01-01', status: 'paused' }, '2026-03-02', false],
    ['an unknown status', { next_billing_date: '2020-01-01', status: 'trial' }, '2026-03-02', false],
    ['no date', { next_billing_date: '' }, '2026-03-02', false],
    ['not a date', { next_billing_date: '1.3.2026' }, '2026-03-02', false],
    ['a day the month does not have', { next_billing_date: '2026-02-30' }, '2026-03-02', false],
    ['a cycle the program does not know', { next_billing_date: '2020-01-01', cycle: 'P3Q' }, '2026-03-02', false],
  ])('%s', (_, fields, today, expected) => {
    expect(isOverdue(sub({ name: 'x', ...fields }), today)).toBe(expected);
  });

  it.each([
    ['2028-02-29', true],
    ['2000-02-29', true],
    ['0001-01-01', true],
    ['9999-12-31', true],
    ['2027-02-29', false],
    ['1900-02-29', false],
    ['2026-04-31', false],
    ['2026-13-01', false],
    ['0000-01-01', false],
    ['2026-1-01', false],
    ['', false],
  ])('%j is a real date: %s', (text, real) => {
    expect(isRealDate(text)).toBe(real);
  });

  it('today is the local date, not the UTC one', () => {
    const zone = process.env.TZ;
    try {
      process.env.TZ = 'Asia/Shanghai';
      expect(todayLocal(new Date('2026-03-01T20:00:00Z'))).toBe('2026-03-02');
      process.env.TZ = 'America/New_York';
      expect(todayLocal(new Date('2026-03-02T03:00:00Z'))).toBe('2026-03-01');
    } finally {
      process.env.TZ = zone;
      if (zone === undefined) delete process.env.TZ;
    }
  });
});

describe('renewing', () => {
  const records = () => [
    sub({ name: 'late', next_billing_date: localDate(-1) }),
    sub({ name: 'paused', next_billing_date: localDate(-30), status: 'paused' }),
    sub({ name: 'later', next_billing_date: localDate(-40) }),
    sub({ name: 'now', next_billing_date: localDate(0) }),
  ];

  it('marks overdue active rows, renews one row and reloads', async () => {
    await showPage([
      ...records(),
      sub({ name: 'odd cycle', next_billing_date: localDate(-5), cycle: 'P3Q' }),
      sub({ name: 'no date', next_billing_date: '' }),
    ]);
    const marked = rowNames().filter((n) => !within(row(n)).getByText('已过续费日').hidden);
    expect(marked).toEqual(['late', 'later']);
    // What cannot be renewed offers no 续费.
    const renewable = rowNames().filter((n) => within(row(n)).queryByRole('button', { name: '续费' }));
    expect(renewable).toEqual(['late', 'paused', 'later', 'now']);

    fireEvent.click(within(row('now')).getByRole('button', { name: '续费' }));
    await vi.waitFor(() => expect(api.get_all_subscriptions).toHaveBeenCalledTimes(2));
    expect(api.renew_subscription.mock.calls).toEqual([['now']]);

    api.renew_subscription.mockRejectedValueOnce('应用已锁定');
    fireEvent.click(within(row('late')).getByRole('button', { name: '续费' }));
    await shown('应用已锁定');
    expect(api.get_all_subscriptions).toHaveBeenCalledTimes(2);
  });

  it('advances every overdue record in turn and reloads once', async () => {
    await showPage(records());
    const line = screen.getByText('2 个订阅的续费日期已过');
    const first = held();
    api.renew_subscription.mockReturnValueOnce(first);
    const advance = within(line).getByRole('button', { name: '全部顺延' });
    fireEvent.click(advance);
    fireEvent.click(advance); // ignored while the first round runs
    await Promise.resolve();
    expect(api.renew_subscription.mock.calls).toEqual([['late']]);

    api.get_all_subscriptions.mockResolvedValue(records().slice(1, 2));
    first.resolve(null);
    await vi.waitFor(() => expect(screen.queryByText(/续费日期已过/)).toBeNull());
    expect(api.renew_subscription.mock.calls).toEqual([['late'], ['later']]);
    expect(api.get_all_subscriptions).toHaveBeenCalledTimes(2);
  });

  it('counts and renews only the overdue records the search and the filter show', async () => {
    await showPage(records());
    const search = screen.getByLabelText('搜索订阅');
    const line = () => document.querySelector('.overdue-line')?.textContent ?? null;
    fireEvent.input(search, { target: { value: 'nothing like it' } });
    expect([line(), document.querySelector('.empty').textContent]).toEqual([null, '没有匹配的订阅']);
    fireEvent.input(search, { target: { value: 'late' } });
    expect(line()).toBe('2 个订阅的续费日期已过全部顺延');
    fireEvent.input(search, { target: { value: 'later' } });
    expect(line()).toBe('1 个订阅的续费日期已过全部顺延');
    fireEvent.click(screen.getByRole('button', { name: '全部顺延' }));
    await vi.waitFor(() => expect(api.get_all_subscriptions).toHaveBeenCalledTimes(2));
    expect(api.renew_subscription.mock.calls).toEqual([['later']]);
    fireEvent.input(search, { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '暂停' }));
    expect(line()).toBeNull();
  });

  it('renews every record it can and names the ones it could not, with why', async () => {
    await showPage([...records(), sub({ name: 'odd cycle', next_billing_date: localDate(-5), cycle: 'P3Q' })]);
    api.renew_subscription.mockRejectedValueOnce('没有这个订阅: late');
    fireEvent.click(screen.getByRole('button', { name: '全部顺延' }));
    const note = await screen.findByRole('alert');
    expect(api.renew_subscription.mock.calls).toEqual([['late'], ['later']]);
    expect(note.textContent).toBe('1 个订阅未能顺延「late」：没有这个订阅: late');
    await vi.waitFor(() => expect(api.get_all_subscriptions).toHaveBeenCalledTimes(2));
    expect(screen.getByRole('status').textContent).toBe('已顺延 1 个订阅：later撤销');
    expect(banner).not.toHaveBeenCalledWith(expect.stringContaining('没有这个订阅'));
    // The note stays until it is closed.
    fireEvent.click(within(note).getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('sends one renewal however often a row is pressed before the list shows it', async () => {
    await showPage(records());
    const renew = () => fireEvent.click(within(row('late')).getByRole('button', { name: '续费' }));
    const answer = held();
    api.renew_subscription.mockReturnValueOnce(answer);
    const reload = held();
    api.get_all_subscriptions.mockReturnValueOnce(reload);
    renew();
    renew();
    answer.resolve(sub({ name: 'late', next_billing_date: localDate(6) }));
    await vi.waitFor(() => expect(api.get_all_subscriptions).toHaveBeenCalledTimes(2));
    renew(); // the row still shows the old date
    expect(api.renew_subscription).toHaveBeenCalledTimes(1);
    reload.resolve([sub({ name: 'late', next_billing_date: localDate(6) })]);
    await screen.findByText(`¥1/每月 · 下次续费: ${localDate(6)}`);
    renew();
    expect(api.renew_subscription).toHaveBeenCalledTimes(2);
  });
});

describe('undoing a renewal', () => {
  it('hands the store the record as it was, its anchor day included', async () => {
    const before = sub({ name: '影音会员', id: 'v', next_billing_date: localDate(-3), billing_day: 31 });
    await showPage([before]);
    api.renew_subscription.mockResolvedValue({ ...before, next_billing_date: localDate(27) });
    fireEvent.click(screen.getByRole('button', { name: '续费' }));
    const toast = await screen.findByRole('status');
    expect(toast.textContent).toBe(`已续费「影音会员」，下次续费: ${localDate(27)}撤销`);
    fireEvent.click(within(toast).getByRole('button', { name: '撤销' }));
    await vi.waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(api.undo_renewal.mock.calls).toEqual([[before]]);
    expect(api.update_subscription).not.toHaveBeenCalled();
  });

  it('after 全部顺延 takes back every renewal it made', async () => {
    const a = sub({ name: 'a', next_billing_date: localDate(-2) });
    const b = sub({ name: 'b', next_billing_date: localDate(-1), cycle: 'weekly' });
    await showPage([a, b]);
    fireEvent.click(screen.getByRole('button', { name: '全部顺延' }));
    const toast = await screen.findByRole('status');
    expect(toast.textContent).toBe('已顺延 2 个订阅：a、b撤销');
    api.undo_renewal.mockRejectedValueOnce('应用已锁定');
    fireEvent.click(within(toast).getByRole('button', { name: '撤销' }));
    await shown('应用已锁定');
    // A failed undo is offered again; it takes back only what is still
    // renewed (the store refuses a renewal undone twice).
    expect(api.undo_renewal.mock.calls).toEqual([[a], [b]]);
    fireEvent.click(within(toast).getByRole('button', { name: '撤销' }));
    await vi.waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(api.undo_renewal.mock.calls).toEqual([[a], [b], [a]]);
  });
});

const shelf = [
  sub({ name: 'Netflix', category: '流媒体', price: 10, cycle: 'monthly' }),
  sub({ name: '张三的网盘', category: '云存储', price: 240, cycle: 'yearly', notes: '家庭 NETWORK 共享' }),
  sub({ name: '阿里健身', category: '健身', price: 3, cycle: 'weekly', status: 'paused' }),
  sub({ name: '北京音乐', category: '音乐', price: 10, cycle: 'monthly' }),
];

describe('search and order', () => {
  it.each([
    ['', ['Netflix', '张三的网盘', '阿里健身', '北京音乐']],
    ['net', ['Netflix', '张三的网盘']], // a name, and notes, in any case
    ['  NET  ', ['Netflix', '张三的网盘']],
    ['健身', ['阿里健身']], // name and category
    ['云存储', ['张三的网盘']],
    ['nothing', []],
  ])('searching %j', (query, names) => {
    expect(searchList(shelf, query).map((s) => s.name)).toEqual(names);
  });

  // The price as the row shows it: the sign, the price and the cycle's label.
  const priced = [
    sub({ name: 'Spotify', currency: '$', price: 15.99, cycle: 'yearly' }),
    sub({ name: '网盘', price: 15, cycle: 'monthly' }),
    sub({ name: 'Gym', currency: 'HK$', price: 120, cycle: 'weekly' }),
  ];
  it.each([
    ['15.99', ['Spotify']],
    ['15', ['Spotify', '网盘']],
    ['$', ['Spotify', 'Gym']], // HK$ is a dollar too
    ['hk$', ['Gym']],
    ['¥15/每月', ['网盘']],
    ['每年', ['Spotify']],
    ['每周', ['Gym']],
    ['yearly', []], // the stored word is not what the row shows
    ['15.990', []],
  ])('searching %j finds a price, a sign or a cycle', (query, names) => {
    expect(searchList(priced, query).map((s) => s.name)).toEqual(names);
  });

  it.each([
    ['date', ['Netflix', '张三的网盘', '阿里健身', '北京音乐']],
    // 20 a month, 12.99 a month, then two of 10 in their stored order
    ['price', ['张三的网盘', '阿里健身', 'Netflix', '北京音乐']],
    ['name', ['阿里健身', '北京音乐', '张三的网盘', 'Netflix']],
  ])('order %s', (order, names) => {
    expect(orderList(shelf, order).map((s) => s.name)).toEqual(names);
    expect(shelf[0].name).toBe('Netflix'); // the list itself is left as it was
  });

  it('combines the search with the status filter and the order; the hint counts the whole list', async () => {
    await showPage(shelf);
    const search = screen.getByLabelText('搜索订阅');
    fireEvent.input(search, { target: { value: 'NET' } });
    expect(rowNames()).toEqual(['Netflix', '张三的网盘']);
    fireEvent.change(screen.getByLabelText('排序'), { target: { value: 'price' } });
    expect(rowNames()).toEqual(['张三的网盘', 'Netflix']);
    fireEvent.click(screen.getByRole('button', { name: '暂停' }));
    expect(screen.getByText('没有匹配的订阅')).toBeTruthy();
    fireEvent.input(search, { target: { value: '' } });
    expect(rowNames()).toEqual(['阿里健身']);
    fireEvent.click(screen.getByRole('button', { name: '全部' }));
    fireEvent.change(screen.getByLabelText('排序'), { target: { value: 'name' } });
    expect(rowNames()).toEqual(['阿里健身', '北京音乐', '张三的网盘', 'Netflix']);
    // 10×12 + 240 + 10×12, whatever is shown
    expect(document.querySelector('.savings strong').textContent).toBe('480');
  });

  it('shows a long name whole on hover', async () => {
    const long = 'x'.repeat(300);
    await showPage([sub({ name: long })]);
    expect(row(long).querySelector('.row-name').title).toBe(long);
  });
});

describe('keys', () => {
  it('Ctrl+F and "/" go to the search; "/" typed in a field stays a character', async () => {
    await showPage(shelf);
    const search = screen.getByLabelText('搜索订阅');
    const add = screen.getByRole('button', { name: '添加订阅' });
    add.focus();
    expect(fireEvent.keyDown(add, { key: 'f', ctrlKey: true })).toBe(false);
    expect(document.activeElement).toBe(search);
    add.focus();
    expect(fireEvent.keyDown(add, { key: '/' })).toBe(false);
    expect(document.activeElement).toBe(search);
    expect(fireEvent.keyDown(search, { key: '/' })).toBe(true);
    // The Edit menu's keys pass through untouched.
    for (const key of ['a', 'c', 'v', 'x', 'z']) expect(fireEvent.keyDown(search, { key, ctrlKey: true })).toBe(true);
  });

  it('Ctrl+N opens a new record; Escape closes it and the focus goes back', async () => {
    await showPage(shelf);
    const search = screen.getByLabelText('搜索订阅');
    search.focus();
    fireEvent.keyDown(search, { key: 'n', ctrlKey: true });
    const dialog = screen.getByRole('dialog', { name: '添加订阅' });
    const name = within(dialog).getByLabelText('订阅名称');
    expect(document.activeElement).toBe(name);
    // Inside the editor "/" and Ctrl+F are plain keys.
    expect(fireEvent.keyDown(name, { key: '/' })).toBe(true);
    fireEvent.keyDown(name, { key: 'f', ctrlKey: true });
    expect(document.activeElement).toBe(name);
    fireEvent.keyDown(name, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(search);
    expect(api.create_subscription).not.toHaveBeenCalled();
  });
});

describe('the editor', () => {
  it('offers the twelve currency signs, ¥ and $ first', () => {
    expect(currencyOptions).toEqual(['¥', '$', '€', '£', '₩', '₹', '₽', 'HK$', 'NT$', 'A$', 'C$', 'CHF']);
  });

  it('shows stored values the lists do not offer as extra choices and keeps them on save', async () => {
    const odd = sub({ name: 'odd', currency: 'SEK', category: '学习', cycle: 'daily', status: 'trial' });
    await showPage([odd]);
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    const dialog = screen.getByRole('dialog');
    for (const [label, value, offered] of [
      ['货币', 'SEK', 13],
      ['分类', '学习', 9],
      ['计费周期', 'daily', 8],
      ['状态', 'trial', 4],
    ]) {
      const select = within(dialog).getByLabelText(label);
      expect(select.value).toBe(value);
      expect(select.selectedOptions[0].textContent).toBe(value);
      expect(select.options.length).toBe(offered);
    }
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await vi.waitFor(() => expect(api.update_subscription).toHaveBeenCalled());
    expect(api.update_subscription.mock.calls[0][0]).toEqual({ ...odd, updated_at: expect.any(String) });
  });

  it('sends one save however often 保存 is pressed while it is in flight', async () => {
    await showPage([]);
    fireEvent.click(screen.getByRole('button', { name: '添加订阅' }));
    fireEvent.input(screen.getByLabelText('订阅名称'), { target: { value: 'n' } });
    const answer = held();
    api.create_subscription.mockReturnValueOnce(answer);
    const save = screen.getByRole('button', { name: '保存' });
    fireEvent.click(save);
    fireEvent.click(save);
    answer.reject('应用已锁定');
    await shown('应用已锁定');
    expect(api.create_subscription).toHaveBeenCalledTimes(1);
    // Once answered, the next press saves again.
    fireEvent.click(save);
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(api.create_subscription).toHaveBeenCalledTimes(2);
  });
});

describe('undoing a delete', () => {
  const gone = sub({ name: '影音会员', id: 'id-7', notes: '家庭', created_at: '2024-05-06T07:08:09.010Z' });

  it('brings the same record back with 撤销', async () => {
    await showPage([gone]);
    api.get_all_subscriptions.mockResolvedValue([]);
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    const toast = await screen.findByRole('status');
    expect(toast.textContent).toBe('已删除「影音会员」撤销');
    api.get_all_subscriptions.mockResolvedValue([gone]);
    fireEvent.click(within(toast).getByRole('button', { name: '撤销' }));
    await vi.waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(api.create_subscription.mock.calls).toEqual([[gone]]);
    await screen.findByText('影音会员', { selector: '.row-name' });
  });

  it('offers it for a few seconds only', async () => {
    await showPage([gone]);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    await vi.waitFor(() => expect(screen.queryByRole('status')).not.toBeNull());
    await act(() => vi.advanceTimersByTime(UNDO_MS - 100));
    expect(screen.queryByRole('status')).not.toBeNull();
    await act(() => vi.advanceTimersByTime(100));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('a long list', () => {
  // jsdom lays nothing out: the page's view is the window's height (768 px),
  // rows are 69 px with 8 px between them, and scrolling is told by where the
  // list's top is against the page's.
  const many = Array.from({ length: 1000 }, (_, i) => sub({ id: `r${i}`, name: i % 100 === 7 ? `hit ${i}` : `row ${i}` }));
  const padding = () => [document.querySelector('.rows').style.paddingTop, document.querySelector('.rows').style.paddingBottom];
  const places = () => [...document.querySelectorAll('.rows > .row')].map((r) => `${r.getAttribute('aria-posinset')}/${r.getAttribute('aria-setsize')}`);
  let listTop = 0;
  beforeEach(() => {
    listTop = 0;
    const real = Element.prototype.getBoundingClientRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      return this.classList.contains('rows') ? { ...real.call(this), top: listTop } : real.call(this);
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it('draws the rows in view and a screen beyond, padding for the rest', async () => {
    await showPage(many);
    // Two screens: 1536 px / 77 px per row → 20 rows.
    expect(rowNames()).toEqual(many.slice(0, 20).map((s) => s.name));
    expect(padding()).toEqual(['', `${980 * 77}px`]);
    expect(places()[0]).toBe('1/1000');

    // Scrolled to the end: the last row (999) ends the view; three screens' worth drawn.
    const top = row('row 0');
    listTop = -(1000 * 77 - 8 - 768);
    fireEvent.scroll(document.querySelector('.page'));
    const from = 1000 - Math.ceil((3 * 768) / 77);
    expect(rowNames()).toEqual(many.slice(from).map((s) => s.name));
    expect(padding()).toEqual([`${from * 77}px`, '']);
    expect(top.isConnected).toBe(false);
  });

  it('draws what the search finds, even from below its end, counting only that', async () => {
    await showPage(many);
    listTop = -5000;
    fireEvent.scroll(document.querySelector('.page'));
    fireEvent.input(screen.getByLabelText('搜索订阅'), { target: { value: 'hit' } });
    expect(rowNames()).toEqual(many.filter((s) => s.name.startsWith('hit')).map((s) => s.name));
    expect(places()).toEqual(Array.from({ length: 10 }, (_, i) => `${i + 1}/10`));
    expect(padding()).toEqual(['', '']);

    // A row kept in view is the same element, not a new one.
    const kept = row('hit 707');
    fireEvent.input(screen.getByLabelText('搜索订阅'), { target: { value: 'hit 707' } });
    expect(rowNames()).toEqual(['hit 707']);
    expect(row('hit 707')).toBe(kept);
    fireEvent.click(within(kept).getByRole('button', { name: '编辑' }));
    expect(within(screen.getByRole('dialog')).getByDisplayValue('hit 707')).toBeTruthy();
  });
});
