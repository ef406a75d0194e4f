// Writes docs/import-semicolon-csv-{dialog,list}-{light,dark}.png: a
// spreadsheet's CSV with Chinese headers and semicolons, as a new user's
// spreadsheet program saves it, offered for import and then in the list.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/import_screenshots.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });
const files = mkdtempSync(join(tmpdir(), 'quillory-import-shots-'));
const csv = join(files, '我的订阅.csv');
writeFileSync(
  csv,
  '\uFEFF名称;价格;周期;货币;下次续费;分类\r\n' +
    '视频会员;25,5;每月;¥;2027/1/15;流媒体\r\n' +
    '云盘;21;每月;¥;2027/1/3;云存储\r\n' +
    '外文报纸;89;每年;€;2027/3/1;其他\r\n',
);

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  await server.invoke('lock');
  for (const scheme of ['light', 'dark']) {
    await server.invoke('unlock', { password: 'demo' });
    await server.invoke('import_data', { text: '[]', mode: 'replace' });
    await server.invoke('lock');
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme: scheme, locale: 'zh-CN' });
    const page = await context.newPage();
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill('demo');
    await page.getByRole('button', { name: '解锁' }).click();
    await page.getByRole('button', { name: '设置', exact: true }).click();
    await page.locator('input[type=file][accept*=".json"]').setInputFiles(csv);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('包含 3 条记录').waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(docs, `import-semicolon-csv-dialog-${scheme}.png`) });
    await dialog.getByRole('button', { name: '合并' }).click();
    await page.getByText('已导入 3 条（新增 3，更新 0）').waitFor();
    await page.getByRole('button', { name: '订阅', exact: true }).click();
    await page.locator('.row').nth(2).waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(docs, `import-semicolon-csv-list-${scheme}.png`) });
    await context.close();
  }
} finally {
  await browser.close();
  await server.stop();
  rmSync(files, { recursive: true, force: true });
}
