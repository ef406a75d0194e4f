// The subscriptions page's list tools in Chromium against a real
// quillory-devserver: renewing and advancing overdue records, the search with
// its keys, the order, undoing a delete, and where the keys and the focus go.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { launchChromium, localDate, startDevServer } from './support.mjs';

const PASSWORD = 'correct horse';
let browser;
let server;

before(async () => {
  browser = await launchChromium();
  server = await startDevServer();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

function record(id, name, fields) {
  return {
    id, name, category: '其他', price: 10, cycle: 'monthly', currency: '¥', next_billing_date: localDate(20),
    remind_days: 3, status: 'active', notes: '', created_at: '2025-01-02T03:04:05.006Z',
    updated_at: '2025-01-02T03:04:05.006Z', ...fields,
  };
}

async function eventually(check, { tries = 200, every = 50 } = {}) {
  for (let i = 1; ; i++) {
    try {
      return await check();
    } catch (e) {
      if (i >= tries) throw e;
      await new Promise((r) => setTimeout(r, every));
    }
  }
}

it('renews, advances all, searches with its keys, orders and undoes a delete', async () => {
  await server.invoke('setup_master_password', { password: PASSWORD });
  for (const r of [
    record('old', '云盘', { next_billing_date: localDate(-40), cycle: 'yearly', price: 240, category: '云存储' }),
    record('late', 'Netflix', { next_billing_date: localDate(-3), cycle: 'weekly', category: '流媒体' }),
    record('paused', '健身房', { next_billing_date: localDate(-9), status: 'paused', notes: 'NETWORK 会员' }),
    record('future', '阿里音乐', { next_billing_date: localDate(5), price: 15 }),
  ]) {
    await server.invoke('create_subscription', { subscription: r });
  }
  const context = await browser.newContext({ viewport: { width: 800, height: 560 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    const names = () => page.locator('.row-name:visible').allTextContents();
    const row = (name) => page.locator('.row', { has: page.locator('.row-name', { hasText: name }) });
    await eventually(async () => assert.deepEqual(await names(), ['云盘', '健身房', 'Netflix', '阿里音乐']));

    // Overdue: the two active records before today, not the paused one.
    const line = page.getByText('2 个订阅的续费日期已过');
    await line.waitFor();
    const overdue = async () => page.locator('.row:has(.badge-overdue:not([hidden])) .row-name').allTextContents();
    assert.deepEqual(await overdue(), ['云盘', 'Netflix']);

    // One row renewed: a week on from three days ago, and the list in its order again.
    await row('Netflix').getByRole('button', { name: '续费' }).click();
    await page.getByText('1 个订阅的续费日期已过').waitFor();
    assert.deepEqual(await overdue(), ['云盘']);
    const renewed = (await server.invoke('get_all_subscriptions')).find((s) => s.id === 'late');
    assert.equal(renewed.next_billing_date, localDate(4));
    await eventually(async () => assert.deepEqual(await names(), ['云盘', '健身房', 'Netflix', '阿里音乐']));

    // Advance all: the rest, past today.
    await page.getByRole('button', { name: '全部顺延' }).click();
    await eventually(async () => assert.equal(await page.getByText(/续费日期已过/).count(), 0));
    assert.deepEqual(await overdue(), []);
    for (const s of await server.invoke('get_all_subscriptions')) {
      if (s.status === 'active') assert.ok(s.next_billing_date > localDate(0), `${s.name} ${s.next_billing_date}`);
    }

    // "/" goes to the search; the list narrows as one types (name, notes, any case).
    const search = page.getByLabel('搜索订阅');
    await page.locator('.page-title').click();
    await page.keyboard.press('/');
    assert.equal(await search.evaluate((el) => el === document.activeElement), true);
    await page.keyboard.type('net');
    await eventually(async () => assert.deepEqual(await names(), ['健身房', 'Netflix']));
    // "/" typed in the search is a character; Ctrl+A and Backspace edit the field.
    await page.keyboard.press('/');
    assert.equal(await search.inputValue(), 'net/');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    assert.equal(await search.inputValue(), '');
    await eventually(async () => assert.equal((await names()).length, 4));

    // Ctrl+F from elsewhere; the order by price (monthly equivalent).
    await page.getByLabel('排序').selectOption('price');
    await page.keyboard.press('Control+F');
    assert.equal(await search.evaluate((el) => el === document.activeElement), true);
    assert.deepEqual(await names(), ['Netflix', '云盘', '阿里音乐', '健身房']);

    // Ctrl+N opens the editor; Escape closes it and the focus is back in the search.
    await page.keyboard.press('Control+N');
    const dialog = page.getByRole('dialog', { name: '添加订阅' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await dialog.count(), 0));
    assert.equal(await search.evaluate((el) => el === document.activeElement), true);

    // A delete can be undone: the same record comes back.
    const before = (await server.invoke('get_all_subscriptions')).find((s) => s.id === 'future');
    await row('阿里音乐').getByRole('button', { name: '删除' }).click();
    const toast = page.getByRole('status');
    await toast.getByText('已删除「阿里音乐」').waitFor();
    await toast.getByRole('button', { name: '撤销' }).click();
    // The row may still be on screen from before the delete's reload: the
    // store is what tells that the record came back.
    await eventually(async () =>
      assert.deepEqual((await server.invoke('get_all_subscriptions')).find((s) => s.id === 'future'), before),
    );
    await row('阿里音乐').waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A fresh store holding `records`, and a page unlocked on it.
async function unlocked(records, contextOptions = {}) {
  const own = await startDevServer();
  await own.invoke('setup_master_password', { password: PASSWORD });
  for (const subscription of records) await own.invoke('create_subscription', { subscription });
  const context = await browser.newContext({ viewport: { width: 800, height: 560 }, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(own.origin);
  await page.getByLabel('主密码').fill(PASSWORD);
  await page.getByRole('button', { name: '解锁' }).click();
  await page.getByRole('heading', { name: '订阅管理' }).waitFor();
  return {
    server: own,
    page,
    row: (name) => page.locator('.row', { has: page.locator('.row-name', { hasText: name }) }),
    stored: async (id) => (await own.invoke('get_all_subscriptions')).find((s) => s.id === id),
    async close() {
      await context.close();
      await own.stop();
      assert.deepEqual(errors, []);
    },
  };
}

it('a double click renews once, and 撤销 writes the record back as it was', async () => {
  const app = await unlocked([record('late', 'Netflix', { next_billing_date: localDate(-3), cycle: 'weekly' })]);
  try {
    const { page, row, stored } = app;
    const before = await stored('late');
    await row('Netflix').getByRole('button', { name: '续费' }).dblclick();
    const toast = page.getByRole('status');
    await toast.getByText(`已续费「Netflix」，下次续费: ${localDate(4)}`).waitFor();
    await row('Netflix').getByText(`下次续费: ${localDate(4)}`).waitFor();
    // One week on from three days ago; a second renewal would be eleven days ahead.
    assert.equal((await stored('late')).next_billing_date, localDate(4));

    await toast.getByRole('button', { name: '撤销' }).click();
    await eventually(async () => assert.deepEqual(await stored('late'), before));
    await row('Netflix').locator('.badge-overdue:not([hidden])').waitFor();
  } finally {
    await app.close();
  }
});

it('a bill on the 31st stays on the last days of months when renewed, and 撤销 gives its day back', async () => {
  // Given on a 31st, now on the last day of February: the record carries its day.
  const app = await unlocked([record('end', '月末账单', { next_billing_date: '2025-02-28', billing_day: 31 })]);
  try {
    const { page, row, stored } = app;
    const before = await stored('end');
    assert.equal(before.billing_day, 31);
    await row('月末账单').getByRole('button', { name: '续费' }).click();
    await page.getByRole('status').getByText(/已续费「月末账单」/).waitFor();
    const renewed = await stored('end');
    const [y, m, d] = renewed.next_billing_date.split('-').map(Number);
    // The last day of its month, whichever month that is (a 31st carries no billing_day).
    assert.equal(d, new Date(Date.UTC(y, m, 0)).getUTCDate());
    assert.equal(renewed.billing_day, d === 31 ? undefined : 31);
    assert.ok(renewed.next_billing_date > localDate(0));

    await page.getByRole('status').getByRole('button', { name: '撤销' }).click();
    await eventually(async () => assert.deepEqual(await stored('end'), before));
  } finally {
    await app.close();
  }
});

it('全部顺延 passes over a record of an unknown cycle, renews the rest, and is undone', async () => {
  const app = await unlocked([
    record('old', '云盘', { next_billing_date: localDate(-40), cycle: 'yearly' }),
    record('odd', '季度会员', { next_billing_date: localDate(-5), cycle: 'P3Q' }),
    record('late', 'Netflix', { next_billing_date: localDate(-3), cycle: 'weekly' }),
  ]);
  try {
    const { page, row, stored } = app;
    await page.getByText('2 个订阅的续费日期已过').waitFor();
    // The odd record: no 续费, no 已过续费日.
    assert.equal(await row('季度会员').getByRole('button', { name: '续费' }).count(), 0);
    assert.equal(await row('季度会员').locator('.badge-overdue:not([hidden])').count(), 0);
    const before = await Promise.all(['old', 'odd', 'late'].map(stored));

    await page.getByRole('button', { name: '全部顺延' }).click();
    const toast = page.getByRole('status');
    await toast.getByText('已顺延 2 个订阅：云盘、Netflix').waitFor();
    await eventually(async () => assert.equal(await page.getByText(/续费日期已过/).count(), 0));
    assert.equal(await page.locator('.unrenewed').count(), 0);
    assert.ok((await stored('old')).next_billing_date > localDate(0));
    assert.equal((await stored('late')).next_billing_date, localDate(4));
    assert.deepEqual(await stored('odd'), before[1]);

    await toast.getByRole('button', { name: '撤销' }).click();
    await page.getByText('2 个订阅的续费日期已过').waitFor();
    assert.deepEqual(await Promise.all(['old', 'odd', 'late'].map(stored)), before);
  } finally {
    await app.close();
  }
});

it('a new record is dated today where the user is, and is not overdue', async () => {
  // A zone whose date differs from UTC's now, with an hour's margin: fourteen
  // hours ahead from 11:00 UTC on, twelve behind before it.
  const timezoneId = new Date().getUTCHours() >= 11 ? 'Pacific/Kiritimati' : 'Etc/GMT+12';
  const app = await unlocked([], { timezoneId });
  try {
    const { page, row } = app;
    const local = await page.evaluate(() => {
      const d = new Date();
      const pad = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    });
    assert.notEqual(local, new Date().toISOString().slice(0, 10), timezoneId);

    await page.getByRole('button', { name: '添加订阅' }).click();
    const dialog = page.getByRole('dialog', { name: '添加订阅' });
    assert.equal(await dialog.getByLabel('下次续费日期').inputValue(), local);
    await dialog.getByLabel('订阅名称').fill('今天');
    // A cleared date is refused at the field.
    await dialog.getByLabel('下次续费日期').fill('');
    await dialog.getByRole('button', { name: '保存' }).click();
    assert.equal(await dialog.getByRole('alert').textContent(), '请选择下次续费日期');
    assert.deepEqual(await app.server.invoke('get_all_subscriptions'), []);

    await dialog.getByLabel('下次续费日期').fill(local);
    await dialog.getByRole('button', { name: '保存' }).click();
    await row('今天').getByText(`下次续费: ${local}`).waitFor();
    assert.equal(await row('今天').locator('.badge-overdue:not([hidden])').count(), 0);
    assert.equal(await page.getByText(/续费日期已过/).count(), 0);
  } finally {
    await app.close();
  }
});

it('puts the focus on the list after unlocking and on the next row after a delete', async () => {
  const app = await unlocked([
    record('a', 'Alpha', { next_billing_date: localDate(1) }),
    record('b', 'Beta', { next_billing_date: localDate(2) }),
    record('c', 'Gamma', { next_billing_date: localDate(3) }),
  ]);
  try {
    const { page, row } = app;
    // The focused control as "row name, button" or the control's own text.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const name = el.closest('.row')?.querySelector('.row-name').textContent;
        return name ? `${name} ${el.getAttribute('aria-label')}` : el.textContent.trim() || el.tagName;
      });
    await eventually(async () => assert.equal(await focused(), 'Alpha 续费'));

    // Deleted from the keyboard: the next row, the one before the last, then the add button.
    for (const [name, next] of [
      ['Beta', 'Gamma 续费'],
      ['Gamma', 'Alpha 续费'],
      ['Alpha', '添加订阅'],
    ]) {
      await row(name).getByRole('button', { name: '删除' }).focus();
      await page.keyboard.press('Enter');
      await eventually(async () => assert.equal(await focused(), next));
    }
    await page.getByText('暂无订阅').waitFor();
  } finally {
    await app.close();
  }
});

it('Ctrl+N and Ctrl+F from every page, Enter in the name saves, Escape asks before throwing changes away', async () => {
  const app = await unlocked([record('a', 'Alpha', { currency: '$', price: 15.99, cycle: 'yearly' })]);
  try {
    const { page, row, server } = app;
    const asked = [];
    page.on('dialog', (d) => {
      asked.push(d.message());
      return asked.length === 1 ? d.dismiss() : d.accept();
    });
    const heading = page.getByRole('heading', { name: '订阅管理' });
    const editor = page.getByRole('dialog', { name: '添加订阅' });
    const search = page.getByLabel('搜索订阅');

    // From the dashboard, Ctrl+N opens the page with a new record; Enter saves it.
    await page.getByRole('button', { name: '仪表盘' }).click();
    await heading.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+N');
    await editor.getByLabel('订阅名称').waitFor();
    assert.equal(await heading.count(), 1);
    await page.keyboard.type('Delta');
    await page.keyboard.press('Enter');
    await row('Delta').waitFor();
    assert.equal(await editor.count(), 0);
    assert.deepEqual((await server.invoke('get_all_subscriptions')).map((s) => s.name).sort(), ['Alpha', 'Delta']);

    // From the settings, Ctrl+F goes to the search, which finds a price and a cycle's label.
    await page.getByRole('button', { name: '设置' }).click();
    await heading.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+F');
    await heading.waitFor();
    await eventually(async () => assert.equal(await search.evaluate((el) => el === document.activeElement), true));
    const names = () => page.locator('.row-name:visible').allTextContents();
    await page.keyboard.type('$15.99/每年');
    await eventually(async () => assert.deepEqual(await names(), ['Alpha']));
    await page.keyboard.type('0');
    await page.getByText('没有匹配的订阅').waitFor();
    await search.fill('');

    // Escape: an untouched editor closes at once; with a change it asks, and
    // a refusal keeps the typing; the second time it is agreed to.
    await page.keyboard.press('Control+N');
    await editor.waitFor();
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(asked, []);
    await page.keyboard.press('Control+N');
    await page.keyboard.type('Epsilon');
    await page.keyboard.press('Escape');
    assert.deepEqual(asked, ['放弃未保存的修改？']);
    assert.equal(await editor.getByLabel('订阅名称').inputValue(), 'Epsilon');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    assert.equal(asked.length, 2);
    assert.equal((await server.invoke('get_all_subscriptions')).length, 2);

    // Locked and unlocked on another page: the focus starts on that page's entry.
    await page.getByRole('button', { name: '仪表盘' }).click();
    await page.getByRole('button', { name: '锁定' }).click();
    await page.getByLabel('主密码').fill(PASSWORD);
    await page.keyboard.press('Enter');
    const nav = page.getByRole('button', { name: '仪表盘' });
    await eventually(async () => assert.equal(await nav.evaluate((el) => el === document.activeElement), true));
  } finally {
    await app.close();
  }
});
