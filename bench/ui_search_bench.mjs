// One character typed into the subscriptions page's search on 10,000 stored
// records → the filtered list drawn, in Chromium against quillory-devserver.
// Timed inside the page from the input event to the frame after the rows are
// in the document. Prints medians; asserts nothing. Goal: within 50 ms.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node bench/ui_search_bench.mjs [runs]
import { launchChromium, startDevServer } from '../tests/e2e/support.mjs';
import { median, ms, post, seed, summaryRow } from './bench_util.mjs';

const PASSWORD = 'bench';
const RUNS = Number(process.argv[2] || 9);
const SIZE = 10000;
const GOAL_MS = 50;

// Sets the search to `from`, lets it settle, then types `to` and times it to
// the frame after; then waits for the rows far from view to follow and counts
// the rows shown.
function typeInSearch(page, from, to) {
  return page.evaluate(
    async ([a, b]) => {
      const input = document.querySelector('input[aria-label="搜索订阅"]');
      const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const set = (text) => {
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const list = document.querySelector('.rows');
      set(a);
      await afterFrame();
      await afterFrame();
      const t0 = performance.now();
      set(b);
      await afterFrame();
      const ms = performance.now() - t0;
      return { ms, rows: Number(list.querySelector('.row')?.getAttribute('aria-setsize') ?? 0) };
    },
    [from, to],
  );
}

const server = await startDevServer();
const browser = await launchChromium();
try {
  await post(server.origin, 'setup_master_password', { password: PASSWORD });
  await seed(server.origin, 0, SIZE);
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(server.origin);
  await page.getByLabel('主密码').fill(PASSWORD);
  await page.getByRole('button', { name: '解锁' }).click();
  await page.waitForFunction((n) => document.querySelector('.row')?.getAttribute('aria-setsize') === String(n), SIZE);

  console.log(`one character typed into the search on ${SIZE} records → the list drawn (Chromium), median of ${RUNS}`);
  const cases = [
    ['"n" into an empty search', '', 'n'],
    ['"e" after "n"', 'n', 'ne'],
    ['"9" into an empty search', '', '9'],
    ['"身" after "健"', '健', '健身'],
    ['"q" into an empty search (nothing left)', '', 'q'],
    ['backspace from "n" (everything back)', 'n', ''],
    // The same path with nothing to draw: the input, the search and one frame.
    ['"z" after "q" (nothing changes)', 'q', 'qz'],
  ];
  const medians = [];
  for (const [what, from, to] of cases) {
    const runs = [];
    for (let i = 0; i < RUNS + 1; i++) runs.push(await typeInSearch(page, from, to));
    const warm = runs.slice(1);
    const m = median(warm.map((r) => r.ms));
    medians.push(m);
    console.log(
      `  ${what}: ${ms(m)}, fastest ${ms(Math.min(...warm.map((r) => r.ms)))} (${warm[0].rows} rows shown), first run ${ms(runs[0].ms)}`,
    );
  }
  const slowest = Math.max(...medians.slice(0, 6));
  summaryRow(`search keystroke on ${SIZE} records (Chromium), ${slowest.toFixed(1)} ms`, slowest / GOAL_MS, '50 ms', '<= 1');
  summaryRow('search keystroke, slowest case', slowest / medians[6], 'a keystroke that changes nothing', 'near 1');
} finally {
  await browser.close();
  await server.stop();
}
