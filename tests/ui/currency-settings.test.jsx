import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { CurrencySettings } from '../../ui/src/CurrencySettings.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

const codes = { '¥': 'CNY', $: 'USD', '€': 'EUR', '₽': 'RUB', '฿': null };
const currencies = {
  main: 'CNY',
  codes,
  auto_update: 'off',
  rates: [
    { code: 'CNY', per_eur: 7.5, as_of: '2026-12-16', source: 'ECB' },
    { code: 'SEK', per_eur: 11.2, as_of: '2026-12-16', source: 'ECB' },
    { code: 'USD', per_eur: 1.25, as_of: '2026-12-16', source: 'manual' },
  ],
};

let api;
beforeEach(() => {
  api = answerAll();
  api.get_currencies.mockResolvedValue(currencies);
  // The active records use ¥ and ₽.
  api.get_spending.mockResolvedValue({ currencies: [{ currency: '¥' }, { currency: '₽' }], categories: [], months: [] });
  ui.setError('');
});

async function showSection() {
  render(<CurrencySettings />);
  await screen.findByLabelText(/^RUB 汇率/);
}
const section = () => document.querySelector('#currencies');
const rateField = (code) => screen.getByLabelText(new RegExp(`^${code} 汇率`));
const rowOf = (code) => rateField(code).closest('tr');
const cells = (code) => [...rowOf(code).children].map((c) => c.textContent);

describe('the currencies and rates section', () => {
  it('lists the rates of the codes signs map to, and the codes of the signs in use without one', async () => {
    await showSection();
    expect(screen.getByLabelText('¥ 的货币代码').value).toBe('CNY');
    expect(screen.getByLabelText('฿ 的货币代码').value).toBe('');
    // The euro aside; the rouble, in use, has no rate yet.
    expect([...section().querySelectorAll('tbody')[0].rows].map((r) => r.cells[0].textContent)).toEqual([
      'CNY¥',
      'RUB₽',
      'USD$',
    ]);
    expect(cells('USD')).toEqual(['USD$', '1 USD =  CNY', '2026-12-16', '手动']);
    expect(cells('RUB')).toEqual(['RUB₽', '1 RUB =  CNY', '—', '']);
    expect(rateField('RUB').placeholder).toBe('无汇率');
    // A rate no sign uses is not listed, but its code can be the main currency.
    expect(screen.queryByLabelText(/^SEK 汇率/)).toBeNull();
    expect([...screen.getByLabelText('主货币').options].map((o) => o.textContent)).toEqual([
      'CNY ¥', 'USD $', 'EUR €', 'RUB ₽', 'SEK',
    ]);
  });

  it.each([
    ['the main currency', () => fireEvent.change(screen.getByLabelText('主货币'), { target: { value: 'USD' } }), ['USD', codes, 'off']],
    ['a sign’s code, in capitals', () => fireEvent.change(screen.getByLabelText('¥ 的货币代码'), { target: { value: 'jpy ' } }), ['CNY', { ...codes, '¥': 'JPY' }, 'off']],
    ['a code cleared', () => fireEvent.change(screen.getByLabelText('₽ 的货币代码'), { target: { value: '' } }), ['CNY', { ...codes, '₽': null }, 'off']],
    ['the daily update', () => fireEvent.click(screen.getByRole('switch')), ['CNY', codes, 'on']],
  ])('saves %s with the rest as stored, then reads the section again', async (_, act, saved) => {
    await showSection();
    act();
    await vi.waitFor(() => expect(api.save_currencies).toHaveBeenCalledWith(...saved));
    await vi.waitFor(() => expect(api.get_currencies).toHaveBeenCalledTimes(2));
  });

  it('sends quick changes one after the other, each keeping what the one before saved', async () => {
    await showSection();
    let answer;
    api.save_currencies.mockReturnValueOnce(new Promise((r) => (answer = r)));
    fireEvent.change(screen.getByLabelText('主货币'), { target: { value: 'USD' } });
    fireEvent.change(screen.getByLabelText('¥ 的货币代码'), { target: { value: 'JPY' } });
    await Promise.resolve();
    expect(api.save_currencies).toHaveBeenCalledTimes(1);
    answer(null);
    await vi.waitFor(() => expect(api.save_currencies).toHaveBeenLastCalledWith('USD', { ...codes, '¥': 'JPY' }, 'off'));
  });

  // One euro buys 7.5 yuan and 1.25 dollars: a dollar is ¥6.
  it('asks each rate in the main currency, and the main’s own per euro', async () => {
    await showSection();
    expect([rateField('CNY'), rateField('USD'), rateField('RUB')].map((f) => [f.getAttribute('aria-label'), f.value])).toEqual([
      ['CNY 汇率：1 EUR 兑多少 CNY', '7.5'],
      ['USD 汇率：1 USD 兑多少 CNY', '6'],
      ['RUB 汇率：1 RUB 兑多少 CNY', ''],
    ]);
    expect(section().querySelector('thead').textContent).toContain('折合 CNY');
    expect(section().querySelector('.rates-per-euro')).toBeNull();
  });

  // A typed figure is "1 <code> = x CNY", stored per euro as 7.5 / x; the
  // main's own is stored as typed.
  it.each([
    ['USD', '1,08', 7.5 / 1.08],
    ['USD', '1.08', 7.5 / 1.08],
    ['RUB', '0,075', 100],
    ['RUB', '1.234,5', 7.5 / 1234.5],
    ['CNY', '7,8', 7.8],
  ])('stores %s typed as %j', async (code, typed, perEur) => {
    await showSection();
    fireEvent.change(rateField(code), { target: { value: typed } });
    await vi.waitFor(() => expect(api.save_rate).toHaveBeenCalledWith(code, perEur));
    expect(rateField(code).getAttribute('aria-invalid')).toBeNull();
  });

  it.each([
    ['', '6', null, ''],
    ['abc', 'abc', 'true', '汇率须为大于 0 的数字: abc'],
    ['0', '0', 'true', '汇率须为大于 0 的数字: 0'],
    ['-3', '-3', 'true', '汇率须为大于 0 的数字: -3'],
    // 1 USD = 0.0000000001 CNY would be 7.5e10 USD a euro: no currency's.
    ['0,0000000001', '0,0000000001', 'true', '没有货币的汇率是这个数（每欧元须在 0.0001 至 10000000 之间）: 0,0000000001'],
    ['100000000', '100000000', 'true', '没有货币的汇率是这个数（每欧元须在 0.0001 至 10000000 之间）: 100000000'],
  ])('sends nothing for %j: the field shows %j, marked %s', async (typed, shown, invalid, error) => {
    await showSection();
    const field = rateField('USD');
    fireEvent.change(field, { target: { value: typed } });
    await new Promise((r) => setTimeout(r, 0));
    expect([field.value, field.getAttribute('aria-invalid'), ui.get().error]).toEqual([shown, invalid, error]);
    if (invalid) expect(document.activeElement).toBe(field);
    expect(api.save_rate).not.toHaveBeenCalled();
    // A good figure then takes the mark away.
    fireEvent.change(field, { target: { value: '5' } });
    await vi.waitFor(() => expect(api.save_rate).toHaveBeenCalledWith('USD', 1.5));
    expect(field.getAttribute('aria-invalid')).toBeNull();
  });

  it('asks per euro, and says so, while the main currency has no rate', async () => {
    api.get_currencies.mockResolvedValue({ ...currencies, main: 'RUB' });
    await showSection();
    expect(rateField('USD').getAttribute('aria-label')).toBe('USD 汇率：1 EUR 兑多少 USD');
    expect(rateField('USD').value).toBe('1.25');
    expect(section().querySelector('.rates-per-euro').textContent).toMatch(/^RUB 还没有汇率/);
    fireEvent.change(rateField('USD'), { target: { value: '1,08' } });
    await vi.waitFor(() => expect(api.save_rate).toHaveBeenCalledWith('USD', 1.08));
  });

  it('puts back what is stored when the core refuses a change, and shows its reason', async () => {
    await showSection();
    api.save_currencies.mockRejectedValueOnce('invalid args `codes` for command `save_currencies`: unknown currency code "YE" for "¥"');
    const field = screen.getByLabelText('¥ 的货币代码');
    fireEvent.input(field, { target: { value: 'ye' } });
    fireEvent.change(field, { target: { value: 'ye' } });
    await vi.waitFor(() => expect(ui.get().error).toContain('unknown currency code "YE"'));
    expect(field.value).toBe('CNY');
  });

  it('imports a chosen rate file and says what it took; a bad file’s reason stays shown', async () => {
    await showSection();
    const input = section().querySelector('input[type=file]');
    const choose = (text) => {
      Object.defineProperty(input, 'files', { configurable: true, value: [new File([text], 'eurofxref.xml')] });
      fireEvent.change(input);
    };
    api.import_rates.mockResolvedValueOnce({ as_of: '2026-12-16', count: 30 });
    choose('<xml/>');
    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('已导入 30 种汇率，日期 2026-12-16'));
    expect(api.import_rates).toHaveBeenCalledWith('<xml/>');
    api.import_rates.mockRejectedValueOnce('汇率文件无效: 不是参考汇率文件');
    choose('nonsense');
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('汇率文件无效: 不是参考汇率文件'));
  });

  it('shows the update in progress, once however often pressed, then its failure', async () => {
    await showSection();
    let fail;
    api.update_rates.mockReturnValueOnce(new Promise((_, reject) => (fail = reject)));
    fireEvent.click(screen.getByRole('button', { name: '立即更新' }));
    const busy = screen.getByRole('button', { name: '正在更新…' });
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    fail('汇率更新失败: HTTP 404');
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('汇率更新失败: HTTP 404'));
    expect(within(section()).getByRole('button', { name: '立即更新' }).disabled).toBe(false);
    expect(api.update_rates).toHaveBeenCalledTimes(1);
  });
});
