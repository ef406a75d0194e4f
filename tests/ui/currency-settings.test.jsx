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
  await screen.findByLabelText('RUB 汇率');
}
const section = () => document.querySelector('#currencies');
const rowOf = (code) => screen.getByLabelText(`${code} 汇率`).closest('tr');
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
    expect(cells('USD')).toEqual(['USD$', '', '2026-12-16', '手动']);
    expect(cells('RUB')).toEqual(['RUB₽', '', '—', '']);
    expect(screen.getByLabelText('RUB 汇率').placeholder).toBe('无汇率');
    // A rate no sign uses is not listed, but its code can be the main currency.
    expect(screen.queryByLabelText('SEK 汇率')).toBeNull();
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

  it('saves a rate typed by hand; refuses one that is no positive number without sending it', async () => {
    await showSection();
    fireEvent.change(screen.getByLabelText('RUB 汇率'), { target: { value: '98.5' } });
    await vi.waitFor(() => expect(api.save_rate).toHaveBeenCalledWith('RUB', 98.5));
    for (const bad of ['0', '-3', 'abc']) {
      fireEvent.change(screen.getByLabelText('USD 汇率'), { target: { value: bad } });
      expect(ui.get().error).toBe(`汇率须为大于 0 的数字: ${bad}`);
    }
    expect(api.save_rate).toHaveBeenCalledTimes(1);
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
