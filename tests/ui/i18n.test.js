import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { failureText } from '../../ui/src/failures.js';
import {
  applyLanguage,
  catalogues,
  chooseLanguage,
  currentLanguage,
  resolveLanguage,
  watchAppLanguage,
} from '../../ui/src/i18n.js';

const root = join(__dirname, '../../');
const han = /\p{Script=Han}/u;

afterEach(() => applyLanguage('zh-CN'));

const keysOf = (catalogue) => Object.keys(catalogue).filter((key) => key.startsWith('$'));
const forms = (text) => (typeof text === 'object' ? Object.values(text) : [text]);
const placeholders = (text) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

describe('the catalogues', () => {
  const languages = Object.keys(catalogues).filter((code) => code !== 'zh-CN');

  it.each(languages)('%s has every key of the Chinese one and no other, with the same placeholders', (code) => {
    const zh = catalogues['zh-CN'];
    const other = catalogues[code];
    expect(keysOf(other).sort()).toEqual(keysOf(zh).sort());
    for (const key of keysOf(zh)) {
      const want = placeholders(forms(zh[key]).join(''));
      for (const [catalogue, text] of [['zh-CN', zh[key]], [code, other[key]]]) {
        for (const form of forms(text)) expect([catalogue, key, placeholders(form)]).toEqual([catalogue, key, want]);
      }
    }
  });

  it.each(Object.keys(catalogues))('%s has plural forms its language has, each with "other"', (code) => {
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    for (const [key, text] of Object.entries(catalogues[code])) {
      if (!key.startsWith('$') || typeof text !== 'object') continue;
      expect([key, Object.keys(text).filter((form) => !categories.includes(form))]).toEqual([key, []]);
      expect(text.other, key).toBeTypeOf('string');
    }
  });

  // A key written twice (an easy slip when sections of one file are merged)
  // keeps only its last text, silently.
  it.each(readdirSync(join(root, 'ui/src/locales')))('%s names each key once', (file) => {
    const keys = readFileSync(join(root, 'ui/src/locales', file), 'utf8').match(/^\s*\$\w+(?=\s*:)/gm);
    const seen = new Set();
    expect(keys.map((k) => k.trim()).filter((k) => seen.has(k) || !seen.add(k))).toEqual([]);
  });
});

describe('the language a choice stands for', () => {
  it.each([
    ['auto', ['en-GB', 'zh'], 'en'],
    ['auto', ['fr', 'zh-TW'], 'zh-CN'],
    ['auto', ['zh-Hans-CN', 'en'], 'zh-CN'],
    ['auto', ['fr'], 'zh-CN'],
    ['auto', [], 'zh-CN'],
    ['en', ['zh-CN'], 'en'],
    ['zh-CN', ['en-US'], 'zh-CN'],
    ['klingon', ['en-US'], 'en'],
  ])('%s with the languages %j is %s', (choice, preferred, code) => {
    expect(resolveLanguage(choice, preferred)).toBe(code);
  });
});

// Runs after the table above: once the window has spoken, "auto" is its language.
describe("the window's language", () => {
  it('is what "auto" stands for once the window says it, and leaves a choice alone', () => {
    const stop = watchAppLanguage();
    const says = (code) => window.dispatchEvent(new CustomEvent('app-language', { detail: code }));
    try {
      chooseLanguage('zh-CN');
      says('en');
      expect(currentLanguage()).toBe('zh-CN');
      // Back to automatic: the page was loaded in English, the desktop is Chinese.
      chooseLanguage('auto');
      expect(currentLanguage()).toBe('en');
      says('zh-CN');
      expect([currentLanguage(), document.documentElement.lang]).toEqual(['zh-CN', 'zh-CN']);
      says('fr');
      expect(currentLanguage()).toBe('zh-CN');
      expect(resolveLanguage('auto', ['en-US'])).toBe('zh-CN');
    } finally {
      stop();
      chooseLanguage('zh-CN');
    }
  });
});

// The Chinese string literals of the core's sources (comments left out).
function coreLiterals() {
  const files = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? files(join(dir, e.name)) : /\.(cc|h)$/.test(e.name) ? [join(dir, e.name)] : [],
    );
  const found = [];
  for (const file of [...files(join(root, 'core')), ...files(join(root, 'include/quillory'))]) {
    const source = readFileSync(file, 'utf8');
    const token = /\/\/[^\n]*|\/\*[^]*?\*\/|'(?:[^'\\\n]|\\.)*'|"((?:[^"\\\n]|\\.)*)"/g;
    for (const m of source.matchAll(token)) {
      if (m[1] === undefined || !han.test(m[1])) continue;
      // Joined to other text by +, or a prefix kept for that (it ends in ": "):
      // a piece of a text made at run time.
      const before = source.slice(0, m.index).trimEnd().at(-1);
      const after = source.slice(m.index + m[0].length).trimStart()[0];
      const piece = before === '+' || after === '+' || m[1].endsWith(': ');
      found.push({ text: m[1], piece, where: file.slice(root.length) });
    }
  }
  return found;
}

// The core's Chinese texts that are no failures: what a reminder notification
// and a calendar event say, the labels an import reads (cycles, statuses, the
// default category), the schema's default category.
const NO_FAILURES = new Set([
  ...['天', '周', '个月', '年', '月', '今天', '明天', ' 天后', ' 试用将于 ', ' 结束，之后按 ', ' 扣费', ' 需在 '],
  ...[' 前取消，否则将于 ', ' 续费', ' 试用即将结束', ' 取消截止日将至', ' 即将续费', ' 个订阅即将续费', ' 个订阅需要留意'],
  ...['试用结束: ', '之后按 ', '取消截止: ', '否则将于 '],
  ...['每周', '每月', '每季度', '每半年', '每年', '一次性', '活跃', '暂停', '已取消', '每', '其他'],
  "category TEXT NOT NULL DEFAULT '其他', ",
  // The other names a CSV header may give a column.
  ...['名字', '服务', '订阅名称', '订阅', '金额', '费用', '计费周期', '币种', '下次续费日期', '下次扣费'],
  ...['下次扣费日期', '续费日期', '扣费日期', '付款日期', '类别', '提前提醒天数', '试用结束'],
]);

describe('the failure texts in English', () => {
  const failures = catalogues.en.failures;
  const keys = Object.keys(failures);
  const literals = coreLiterals().filter((l) => !NO_FAILURES.has(l.text));

  it('has every fixed failure text of the core, and a pattern holding every piece of one made at run time', () => {
    expect(literals.length).toBeGreaterThan(50);
    const missing = literals.filter(({ text, piece }) =>
      piece
        ? !keys.some((key) => key.includes('{}') && key.split('{}').some((part) => part.includes(text.trim())))
        : !(text in failures),
    );
    expect(missing).toEqual([]);
  });

  it('turns every text of the table, its patterns filled in, into text with no Han character', () => {
    applyLanguage('en');
    for (const key of keys) {
      const english = failureText(key.replaceAll('{}', '7'));
      expect([key, english, han.test(english)]).toEqual([key, english, false]);
    }
  });

  it.each([
    ['密码错误', 'Wrong password'],
    ['加密错误: 解密失败: authentication failed', 'Encryption error: Decryption failed: authentication failed'],
    ['第 3 条记录无效（第 4 行）: price "abc" 不是数字', 'Record 3 is invalid (line 4): price "abc" is not a number'],
    ['第 2 条记录无效: id "a" 与第 1 条记录重复', 'Record 2 is invalid: id "a" repeats record 1'],
    ['CSV 表头无效（第 1 行）: 第 2 列没有列名', 'Invalid CSV header (line 1): Column 2 has no name'],
    [
      'CSV 表头无效（第 1 行）: 未知的列 "下次付款"（第 5 列；可用的列: 名称、价格、下次续费、remind_days）',
      'Invalid CSV header (line 1): Unknown column "下次付款" (column 5; known columns: Name, Price, Next billing, remind_days)',
    ],
    [
      'CSV 表头无效（第 1 行）: 未知的列 "x"（第 2 列；可用的列: name、price）',
      'Invalid CSV header (line 1): Unknown column "x" (column 2; known columns: name, price)',
    ],
    ['汇率文件无效: USD 在 2024-01-02 出现两次', 'Invalid rate file: USD appears twice on 2024-01-02'],
    ['汇率更新失败: 2024-01-02 没有汇率', 'Rate update failed: 2024-01-02 has no rates'],
    ['汇率更新失败: 数据库错误: disk I/O error', 'Rate update failed: Database error: disk I/O error'],
    ['汇率更新失败: HTTP 503', 'Rate update failed: HTTP 503'],
    ['invalid args: missing field `id`', 'invalid args: missing field `id`'],
    ['一个没有的失败', '一个没有的失败'],
  ])('%s is shown as %s in English, and as it is in Chinese', (text, english) => {
    expect(failureText(text)).toBe(text);
    applyLanguage('en');
    expect(failureText(text)).toBe(english);
  });
});
