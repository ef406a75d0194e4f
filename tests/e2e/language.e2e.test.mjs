// The interface in English, in Chromium against a real quillory-devserver.
// The records are named in Latin letters and filed under the preset
// categories (stored in Chinese, drawn in the language in use) or one of the
// user's own, so any Han character on an English page is the interface's.
// The language is chosen on the settings page; "auto" follows the browser's
// languages (the context's locale).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchChromium, localDate, startDevServer } from './support.mjs';

const PASSWORD = 'correct horse';
const stamp = '2026-01-01T00:00:00.000Z';
const record = (name, fields) => ({
  id: name, name, category: '其他', price: 10, cycle: 'monthly', currency: '¥', next_billing_date: localDate(20),
  remind_days: 3, status: 'active', notes: '', created_at: stamp, updated_at: stamp, ...fields,
});
// Every kind the list draws: each cycle, a trial, a notice period, several
// leads, paused and cancelled, an overdue date, several signs.
const records = [
  record('Stream Plus', { category: '流媒体', price: 25, next_billing_date: localDate(2) }),
  record('Cloud Drive', { category: '云存储', price: 1234.5, cycle: 'yearly', currency: '$', next_billing_date: '2027-03-09' }),
  record('Music Trial', {
    category: '音乐', price: 9.99, cycle: 'P28D', currency: '£', next_billing_date: localDate(6),
    trial_ends: localDate(5), extra_reminders: [1],
  }),
  record('Gym Contract', { category: '健身', price: 49, cycle: 'P3M', currency: '€', next_billing_date: localDate(40), notice_days: 30 }),
  record('Chat Helper', { category: 'AI工具', price: 20, cycle: 'P2W', currency: 'CHF' }),
  record('Game Pass', { category: '游戏', price: 30, cycle: 'weekly', currency: '₽', status: 'paused' }),
  record('Old Office', { category: '办公', price: 99, cycle: 'P2Y', currency: 'HK$', status: 'cancelled' }),
  record('Lifetime App', { category: 'Hobby', price: 199, cycle: 'once', next_billing_date: localDate(-30) }),
  record('Late Paper', { price: 5, next_billing_date: localDate(-2) }),
];

let browser;
let files;
before(async () => {
  browser = await launchChromium();
  files = mkdtempSync(join(tmpdir(), 'quillory-e2e-language-'));
});
after(async () => {
  await browser?.close();
  rmSync(files, { recursive: true, force: true });
});

// A fresh server with `records` set up, and a page in a context whose
// browser languages are `locale`'s, at the lock screen.
async function withApp({ locale = 'zh-CN', withRecords = true }, body) {
  const server = await startDevServer();
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 }, locale });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    if (withRecords) {
      await server.invoke('setup_master_password', { password: PASSWORD });
      for (const subscription of records) await server.invoke('create_subscription', { subscription });
      await server.invoke('lock');
    }
    await page.goto(server.origin);
    await page.locator('.auth-form').waitFor();
    await body({ server, page });
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
    await server.stop();
  }
}

// Every text the page shows or gives to assistive technology that holds a
// Han character: visible text, the options of its lists, labels, tooltips,
// placeholders and the charts' titles. The language choice names 中文 in
// Chinese in every language, and is left out.
function hanTexts(page) {
  return page.evaluate(() => {
    const han = /\p{Script=Han}/u;
    const spared = (node) => node.closest('section:has(option[value="zh-CN"])');
    const where = (el) => `${el.localName}${el.className && typeof el.className === 'string' ? `.${el.className.split(' ').join('.')}` : ''}`;
    const found = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      const el = node.parentElement;
      const shown = el.checkVisibility() || el.closest('option, svg title');
      if (shown && !spared(el) && han.test(node.data)) found.push(`${where(el)}: ${node.data.trim()}`);
    }
    for (const el of document.body.querySelectorAll('*')) {
      if (!el.checkVisibility() || spared(el)) continue;
      for (const name of ['aria-label', 'title', 'placeholder', 'alt', 'aria-description']) {
        const value = el.getAttribute(name);
        if (value && han.test(value)) found.push(`${where(el)}[${name}]: ${value}`);
      }
    }
    return found;
  });
}

async function assertEnglish(page, what) {
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', what);
  assert.deepEqual(await hanTexts(page), [], what);
}

const nav = (page, n) => page.locator('.nav-item').nth(n);
const [DASHBOARD, SUBSCRIPTIONS, SETTINGS] = [0, 1, 2];
const languageChoice = (page) => page.locator('select:has(option[value="zh-CN"])');

async function unlock(page) {
  await page.locator('.auth-input').fill(PASSWORD);
  await page.locator('.auth-btn').click();
  await page.locator('.layout').waitFor();
}

// The row of the record named `name`.
const row = (page, name) => page.locator('.row', { has: page.locator('.row-name', { hasText: name }) });

describe('English chosen in the settings', () => {
  it('is spoken at once without a reload, and every page, dialog and note speaks it', async () => {
    await withApp({}, async ({ server, page }) => {
      let navigations = 0;
      page.on('framenavigated', (frame) => frame === page.mainFrame() && navigations++);
      await unlock(page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      await row(page, 'Cloud Drive').waitFor();
      assert.match(await row(page, 'Cloud Drive').innerText(), /2027-03-09/);

      await page.evaluate(() => (window.stillHere = true));
      await nav(page, SETTINGS).click();
      await languageChoice(page).selectOption('en');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
      assert.equal(await server.invoke('get_language'), 'en');
      assert.equal(await page.evaluate(() => window.stillHere), true);
      assert.equal(navigations, 0);
      // Still on the settings page, the choice showing what was chosen.
      assert.equal(await languageChoice(page).inputValue(), 'en');
      await assertEnglish(page, 'settings');

      // The master password form's own refusals and the core's.
      const form = page.locator('.password-form');
      await form.locator('button[type="submit"]').click();
      await form.locator('[role="alert"]').waitFor();
      await assertEnglish(page, 'the master password form, nothing typed');
      const fields = form.locator('input[type="password"]');
      await fields.nth(0).fill('wrong');
      await fields.nth(1).fill('new one');
      await fields.nth(2).fill('new one');
      await form.locator('button[type="submit"]').click();
      await form.locator('[aria-invalid="true"]').waitFor();
      await assertEnglish(page, 'the master password form, a wrong password');

      // The import dialog, the core's refusal in it and the question before
      // a replacement.
      const file = join(files, 'backup.json');
      writeFileSync(file, JSON.stringify([{ id: 'x', name: 'Broken', price: 'free' }]));
      await page.locator('input[type="file"][accept*=".json"]').setInputFiles(file);
      const dialog = page.locator('.import-dialog');
      await dialog.waitFor();
      await assertEnglish(page, 'the import dialog');
      await dialog.locator('.merge-btn').click();
      await dialog.locator('.import-refusal').waitFor();
      await assertEnglish(page, 'the import dialog with a refusal');
      const question = new Promise((resolve) => page.once('dialog', (d) => d.dismiss().then(() => resolve(d.message()))));
      await dialog.locator('.replace-btn').click();
      assert.doesNotMatch(await question, /\p{Script=Han}/u);
      await dialog.locator('.cancel-btn').click();

      await nav(page, DASHBOARD).click();
      await page.locator('svg[role="img"]').first().waitFor();
      await assertEnglish(page, 'the dashboard');
      // Figures grouped, months named as English writes them.
      const dashboard = await page.locator('.content').innerText();
      assert.match(dashboard, /\$1,234\.50/);
      assert.match(dashboard, /\bMar/);

      await nav(page, SUBSCRIPTIONS).click();
      await row(page, 'Late Paper').waitFor();
      await assertEnglish(page, 'the subscriptions');
      assert.match(await row(page, 'Cloud Drive').innerText(), /Mar 9, 2027/);

      await row(page, 'Music Trial').locator('[data-action="edit"]').click();
      const editor = page.locator('[aria-modal="true"]');
      await editor.waitFor();
      await assertEnglish(page, 'the editor');
      // A cycle of no days is refused in the editor's words.
      await editor.locator('.every input').fill('0');
      await editor.locator('.save-btn').click();
      await editor.locator('.field-note').waitFor();
      await assertEnglish(page, 'the editor, a refusal');
      await editor.locator('.cancel-btn').click();

      await page.locator('.lock-btn').click();
      await page.locator('.auth-form').waitFor();
      await assertEnglish(page, 'the lock screen');
      await page.locator('.auth-input').fill('wrong');
      await page.locator('.auth-btn').click();
      await page.locator('.banner').waitFor();
      await assertEnglish(page, 'the lock screen, a wrong password');

      // And back to Chinese, as drawn before.
      await page.locator('.banner').click();
      await unlock(page);
      await nav(page, SETTINGS).click();
      await languageChoice(page).selectOption('zh-CN');
      await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
      await nav(page, SUBSCRIPTIONS).click();
      assert.match(await row(page, 'Cloud Drive').innerText(), /2027-03-09/);
      assert.equal(await page.evaluate(() => window.stillHere), true);
      assert.equal(navigations, 0);
    });
  });
});

// The editor in the program's default window, 1024×700, with every field a
// record can show (a cycle of its own, a trial, a notice period, several
// reminders), in each language: every field in view and Save too, with
// nothing to scroll to, and Tab going through them row by row as they are
// laid out.
describe('the editor at 1024×700', () => {
  const languages = {
    'zh-CN': {
      groups: ['基本信息', '价格与周期', '日期与提醒', '更多'],
      fields: ['添加订阅', '订阅名称', '价格', '计费周期', '周期数', '免费试用', '提前取消天数', '添加提醒天数', '保存'],
    },
    'en-US': {
      groups: ['Basics', 'Price and cycle', 'Dates and reminders', 'More'],
      fields: ['Add subscription', 'Name', 'Price', 'Billing cycle', 'Cycle length', 'Free trial', 'Notice (days)', 'New reminder days', 'Save'],
    },
  };
  for (const [locale, { groups, fields }] of Object.entries(languages)) {
    it(`${locale}: every field and Save in view, in the order Tab takes; an empty name marked, a decimal comma read`, async () => {
      const [add, name, price, cycle, count, trial, notice, reminder, save] = fields;
      await withApp({ locale }, async ({ server, page }) => {
        await page.setViewportSize({ width: 1024, height: 700 });
        await unlock(page);
        await page.getByRole('button', { name: add }).click();
        const editor = page.getByRole('dialog', { name: add });
        const saveButton = editor.getByRole('button', { name: save, exact: true });

        // An empty name: no note, but the focus in the field, marked in the warning colour.
        await saveButton.click();
        const nameField = editor.getByLabel(name, { exact: true });
        assert.deepEqual(
          await nameField.evaluate((el) => [el === document.activeElement, el.getAttribute('aria-invalid'), getComputedStyle(el).borderTopColor]),
          [true, 'true', 'rgb(255, 59, 48)'],
        );
        assert.equal(await editor.getByRole('alert').count(), 0);

        await nameField.fill('Gym');
        await editor.getByLabel(price, { exact: true }).fill('1.234,5');
        await editor.getByLabel(cycle).selectOption('custom');
        await editor.getByLabel(count).fill('2');
        await editor.getByRole('switch', { name: trial }).check();
        await editor.getByLabel(notice).fill('30');
        for (const days of ['14', '1']) {
          await editor.getByLabel(reminder).fill(days);
          await editor.getByLabel(reminder).press('Enter');
        }
        assert.deepEqual(await editor.locator('legend').allTextContents(), groups);
        if (locale === 'en-US') await assertEnglish(page, 'the editor at 1024×700');

        // Each control whole inside the editor's body, which has nothing
        // hidden to scroll to, and the buttons below it in the window.
        const view = await editor.evaluate((dialog) => {
          const body = dialog.querySelector('.fields');
          const box = body.getBoundingClientRect();
          const cut = [...body.querySelectorAll('input, select, textarea, button')].filter((el) => {
            const r = el.getBoundingClientRect();
            return r.top < box.top || r.bottom > box.bottom || r.left < box.left || r.right > box.right;
          });
          const buttons = dialog.querySelector('.dialog-buttons').getBoundingClientRect();
          return {
            cut: cut.map((el) => el.outerHTML),
            hidden: body.scrollHeight - body.clientHeight,
            buttons: buttons.top >= box.bottom && buttons.bottom <= innerHeight,
          };
        });
        assert.deepEqual(view, { cut: [], hidden: 0, buttons: true });

        // Tab from the name goes round every control once, each one right of
        // the last on its row or below it.
        await nameField.focus();
        const order = [];
        for (let i = 0; i < 60; i++) {
          const at = await page.evaluate(() => {
            const el = document.activeElement;
            const r = el.getBoundingClientRect();
            return { el: el.outerHTML.slice(0, 80), top: r.top, bottom: r.bottom, left: r.left };
          });
          if (order.length && at.el === order[0].el) break;
          // A date field takes a Tab for each of its parts.
          if (at.el !== order.at(-1)?.el) order.push(at);
          await page.keyboard.press('Tab');
        }
        assert.equal(order.length, await editor.locator('input, select, textarea, button').count());
        for (const [i, at] of order.entries()) {
          const last = order[i - 1];
          if (last) assert.ok(at.top >= last.bottom - 1 || (at.left > last.left && at.top < last.bottom), `${last.el} → ${at.el}`);
        }

        await saveButton.click();
        await editor.waitFor({ state: 'detached' });
        const made = (await server.invoke('get_all_subscriptions')).find((s) => s.name === 'Gym');
        assert.deepEqual([made.price, made.cycle, made.notice_days, made.remind_days, made.extra_reminders], [1234.5, 'P2M', 30, 14, [3, 1]]);
      });
    });
  }
});

describe('the browser languages with auto', () => {
  for (const [locale, language] of [
    ['en-US', 'en'],
    ['en-GB', 'en'],
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['fr-FR', 'zh-CN'],
  ]) {
    it(`${locale} draws ${language}`, async () => {
      await withApp({ locale, withRecords: false }, async ({ server, page }) => {
        assert.equal(await server.invoke('get_language'), 'auto');
        assert.equal(await page.evaluate(() => document.documentElement.lang), language);
        // The first start's screen.
        const han = await hanTexts(page);
        if (language === 'en') assert.deepEqual(han, []);
        else assert.ok(han.length > 0);
      });
    });
  }
});
