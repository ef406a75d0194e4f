// Payments and price history in Chromium against a real quillory-devserver:
// a price edited from a date ahead, the change shown on its row, and the
// record's history panel recording a missed payment and skipping a bill.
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

it('edits a price from a date, shows the change ahead, and records and skips payments in the history', async () => {
  await server.invoke('setup_master_password', { password: PASSWORD });
  await server.invoke('create_subscription', {
    subscription: {
      id: 'video', name: '视频会员', category: '流媒体', price: 25, cycle: 'monthly', currency: '¥',
      next_billing_date: localDate(10), remind_days: 3, status: 'active', notes: '',
      created_at: '2025-01-02T03:04:05.006Z', updated_at: '2025-01-02T03:04:05.006Z',
    },
  });
  const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    const row = page.locator('.row', { has: page.locator('.row-name', { hasText: '视频会员' }) });
    await row.waitFor();

    // The new price from a date of the user's: asked beside 保存, keyboard first.
    await row.getByRole('button', { name: '编辑' }).click();
    const editor = page.getByRole('dialog');
    const question = editor.getByRole('group', { name: '从何时起？' });
    assert.equal(await question.count(), 0);
    await editor.getByLabel('价格', { exact: true }).fill('30');
    await question.waitFor();
    assert.equal(await question.getByRole('radio', { name: /下次扣费/ }).isChecked(), true);
    // By the keyboard: the arrows go through the choices, Tab on to the date.
    await question.getByRole('radio', { name: /下次扣费/ }).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await question.getByRole('radio', { name: '指定日期' }).isChecked(), true);
    await page.keyboard.press('Tab');
    const dateField = question.getByLabel('指定日期', { exact: true }).and(page.locator('input[type=date]'));
    assert.equal(await dateField.evaluate((el) => el === document.activeElement), true);
    await dateField.fill(localDate(40));
    await editor.getByRole('button', { name: '保存' }).click();
    await editor.waitFor({ state: 'detached' });

    // The record keeps its price until the date; its row says what comes.
    const badge = row.locator('.badge-change');
    await badge.waitFor();
    assert.equal(await badge.textContent(), `${localDate(40)}起 ¥30`);
    assert.equal((await server.invoke('get_all_subscriptions'))[0].price, 25);
    assert.deepEqual(await server.invoke('get_price_changes', { id: 'video' }), [
      { effective_from: localDate(40), price: 30, currency: '¥', cycle: 'monthly' },
    ]);

    // The history: the change waiting, no payment yet; a missed one added, then skipped.
    await row.getByRole('button', { name: '付款与价格历史' }).click();
    const panel = page.getByRole('dialog', { name: '「视频会员」的付款与价格' });
    await panel.getByText('还没有付款记录').waitFor();
    assert.equal(await panel.locator('.change-item').textContent(), `${localDate(40)}¥30/每月待生效`);
    await panel.getByLabel('账单日期').fill(localDate(-20));
    await panel.getByLabel('金额 (¥)').fill('24,5');
    await panel.getByRole('button', { name: '补记一笔' }).click();
    const amount = panel.getByLabel(`${localDate(-20)} 的金额`);
    await amount.waitFor();
    assert.equal(await amount.inputValue(), '24.5');
    assert.equal(await panel.locator('.paid-total').textContent(), `自 ${localDate(-20)} 起共付 ¥24.50`);
    await panel.getByRole('button', { name: '标为跳过' }).click();
    await panel.getByRole('button', { name: '标为已付' }).waitFor();
    assert.equal(await panel.locator('.paid-total').count(), 0);
    const [payment] = await server.invoke('get_payments', { subscription_id: 'video' });
    assert.deepEqual(
      [payment.due_date, payment.paid_on, payment.amount, payment.currency, payment.status],
      [localDate(-20), localDate(-20), 24.5, '¥', 'skipped'],
    );
    assert.notEqual(payment.updated_at, payment.created_at);

    // Escape closes it, and the focus goes back to the row's button.
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-action')), 'history');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
