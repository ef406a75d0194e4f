// Contracts as people have them, made in the editor in Chromium against a real
// quillory-devserver: a quarterly plan, a 28-day plan, a purchase made once, a
// free trial and a contract with a notice period, as the store keeps them and
// as the list and the dashboard show them.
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

it('makes each kind in the editor and shows it in the list and on the dashboard', async () => {
  await server.invoke('setup_master_password', { password: PASSWORD });
  const context = await browser.newContext({ viewport: { width: 900, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await page.getByText('暂无订阅').waitFor();

    // Each record: its name, price and date, then what its kind sets.
    const make = async (name, price, date, fill) => {
      await page.getByRole('button', { name: '添加订阅' }).click();
      const dialog = page.getByRole('dialog', { name: '添加订阅' });
      await dialog.getByLabel('订阅名称').fill(name);
      await dialog.getByLabel('价格').fill(String(price));
      if (date) await dialog.getByLabel(/下次续费日期|付款日期/).fill(date);
      await fill?.(dialog);
      await dialog.getByRole('button', { name: '保存' }).click();
      await page.locator('.row-name', { hasText: name }).waitFor();
    };
    await make('季度会员', 90, localDate(40), (d) => d.getByLabel('计费周期').selectOption({ label: '每季度' }));
    await make('流量卡', 28, localDate(10), async (d) => {
      await d.getByLabel('计费周期').selectOption({ label: '自定义' });
      await d.getByLabel('周期数').fill('28');
      await d.getByLabel('周期单位').selectOption({ label: '天' });
    });
    await make('永久授权', 998, null, async (d) => {
      await d.getByLabel('计费周期').selectOption({ label: '一次性' });
      await d.getByLabel('付款日期').fill(localDate(-20));
    });
    // Switched on for a record dated today: a week's trial, charged the day after.
    await make('试用音乐', 15, null, async (d) => {
      await d.getByRole('switch', { name: '免费试用' }).check();
      assert.equal(await d.getByLabel('试用最后一天').inputValue(), localDate(6));
      assert.equal(await d.getByLabel('下次续费日期').inputValue(), localDate(7));
    });
    await make('健身合约', 100, localDate(40), async (d) => {
      await d.getByLabel('提前取消天数').fill('30');
      await d.getByLabel('添加提醒天数').fill('14');
      await d.getByLabel('添加提醒天数').press('Enter');
    });

    const stored = Object.fromEntries((await server.invoke('get_all_subscriptions')).map((s) => [s.name, s]));
    assert.equal(stored['季度会员'].cycle, 'P3M');
    assert.equal(stored['流量卡'].cycle, 'P28D');
    assert.deepEqual([stored['永久授权'].cycle, stored['永久授权'].next_billing_date], ['once', localDate(-20)]);
    assert.deepEqual([stored['试用音乐'].trial_ends, stored['试用音乐'].next_billing_date], [localDate(6), localDate(7)]);
    const contract = stored['健身合约'];
    assert.deepEqual([contract.notice_days, contract.remind_days, contract.extra_reminders], [30, 14, [3]]);
    for (const name of ['季度会员', '流量卡', '永久授权', '试用音乐']) {
      for (const key of ['trial_ends', 'notice_days', 'extra_reminders']) {
        if (!(name === '试用音乐' && key === 'trial_ends')) assert.equal(key in stored[name], false, `${name} ${key}`);
      }
    }

    const row = (name) => page.locator('.row', { has: page.locator('.row-name', { hasText: name }) });
    const detail = (name) => row(name).locator('.row-detail').textContent();
    const badges = (name) => row(name).locator('.badge:not([hidden])').allTextContents();
    assert.equal(await detail('季度会员'), `¥90/每 3 个月 · 下次续费: ${localDate(40)}`);
    assert.equal(await detail('流量卡'), `¥28/每 28 天 · 下次续费: ${localDate(10)}`);
    assert.equal(await detail('永久授权'), `¥998 · 一次性 · 付款日期: ${localDate(-20)}`);
    assert.deepEqual(await badges('永久授权'), ['活跃']);
    assert.equal(await row('永久授权').getByRole('button', { name: '续费' }).isVisible(), false);
    assert.equal(await page.getByText(/续费日期已过/).count(), 0);
    assert.deepEqual(await badges('试用音乐'), ['活跃', '试用中 · 还剩 7 天']);
    assert.deepEqual(await badges('健身合约'), ['活跃', `需在 ${localDate(10)} 前取消`]);

    // The monthly equivalent orders by price: 100, 30.31 (28 days), 30 (a
    // quarter), then the purchase made once and the trial at nothing.
    await page.getByLabel('排序').selectOption({ label: '价格' });
    assert.deepEqual(await page.locator('.row-name:visible').allTextContents(), ['健身合约', '流量卡', '季度会员', '永久授权', '试用音乐']);
    // A year of 90 × 4 + 28 × 365 / 28 + 100 × 12, nothing for the other two.
    assert.equal(await page.locator('.savings strong').textContent(), '1925');

    // The editor shows each stored cycle as it was made.
    await row('流量卡').getByRole('button', { name: '编辑' }).click();
    const editor = page.getByRole('dialog', { name: '编辑订阅' });
    assert.deepEqual(
      [await editor.getByLabel('周期数').inputValue(), await editor.getByLabel('周期单位').inputValue()],
      ['28', 'D'],
    );
    await editor.getByRole('button', { name: '取消' }).click();

    await page.getByRole('button', { name: '仪表盘', exact: true }).click();
    await eventually(async () =>
      assert.deepEqual(await page.locator('.term').allTextContents(), [
        `试用中: 1 个，最早 ${localDate(6)} 结束`,
        `需在 ${localDate(10)} 前取消: 健身合约`,
      ]),
    );
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
