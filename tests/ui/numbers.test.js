import { describe, expect, it } from 'vitest';
import { parseTypedNumber } from '../../ui/src/numbers.js';

describe('a number as it is typed', () => {
  it.each([
    // a decimal point or a decimal comma
    ['15.99', 15.99],
    ['15,99', 15.99],
    ['9.', 9],
    [',5', 0.5],
    ['-3', -3],
    ['+2,5', 2.5],
    ['  7 ', 7],
    // one mark alone and once is the decimal one, as the CSV import reads it
    ['1,234', 1.234],
    // the other mark, a space or an apostrophe groups the thousands
    ['1.234,5', 1234.5],
    ['1,234.5', 1234.5],
    ['1,234,567', 1234567],
    ['1.234.567,89', 1234567.89],
    ['1 234,5', 1234.5],
    ['1\u00a0234,50', 1234.5],
    ["1'234.50", 1234.5],
    // a Chinese input method's full-width digits and marks
    ['１５．９９', 15.99],
    ['１５，９９', 15.99],
    ['15。99', 15.99],
    // nothing typed
    ['', null],
    ['   ', null],
    // no number
    ['abc', NaN],
    ['15,99 €', NaN],
    ['¥15', NaN],
    ['-', NaN],
    ['.', NaN],
    ['1e2', NaN],
    ['0x10', NaN],
    ['Infinity', NaN],
    ['1,2,3', NaN],
    ['12.34,5', NaN],
    ['1.234.5', NaN],
    ['1,234.567,8', NaN],
    ['1.234 567', NaN],
    ['15 99', NaN],
    ['1.5.', NaN],
    ['9'.repeat(400), NaN],
  ])('%j reads as %s', (text, value) => {
    expect(parseTypedNumber(text)).toBe(value);
  });
});
