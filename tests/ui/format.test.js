import { describe, expect, it } from 'vitest';
import { readPrice, readSetting, readWhole, wholeText } from '../../ui/src/format.js';

describe('rounding to a whole figure', () => {
  it.each([
    [0, '0'],
    [0.5, '1'],
    [1.5, '2'],
    [2.5, '3'],
    [99.5, '100'],
    [1234.5, '1235'],
    [0.49, '0'],
    [-0.5, '-1'],
    [-2.5, '-3'],
    [-1.4, '-1'],
    [-0.4, '0'],
    [45.0000001, '45'],
    [1e21, '1000000000000000000000'],
  ])('%s is written %s', (x, text) => {
    expect(wholeText(x)).toBe(text);
  });
});

// The number fields' texts as they are typed.
describe('reading field texts', () => {
  it.each([
    ['9.9', 9.9],
    ['15', 15],
    ['', 0],
    ['-3', -3],
    ['0', 0],
    ['15,99', 15.99],
    ['1e2', NaN],
    ['abc', NaN],
  ])('price %j gives %s', (text, value) => {
    expect(readPrice(text)).toBe(value);
  });

  it.each([
    ['7', 7],
    ['0', 0],
    ['2.9', 2],
    ['-2.9', -2],
    ['45', 45],
    ['', 3],
  ])('reminder days %j gives %s (fallback 3)', (text, value) => {
    expect(readWhole(text, 3)).toBe(value);
  });

  it.each([
    ['15', 5, 15],
    ['90', 5, 90],
    ['-2', 5, -2],
    ['2.7', 5, 2],
    ['0', 5, 5],
    ['0.5', 5, 5],
    ['', 5, 5],
    ['', 3, 3],
    ['0', 3, 3],
  ])('setting %j gives %s-fallback %s', (text, fallback, value) => {
    expect(readSetting(text, fallback)).toBe(value);
  });
});
