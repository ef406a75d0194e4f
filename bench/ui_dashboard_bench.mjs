// The dashboard with its charts for 10,000 stored records, in Chromium against
// quillory-devserver: from the click on its sidebar entry to the first frame
// after both charts are drawn, beside the page's two commands alone (the same
// calls from the same page, one after the other). Prints medians; asserts nothing.
// Goal on the 2-core reference machine: the page drawn within 150 ms.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node bench/ui_dashboard_bench.mjs [runs]
import { launchChromium, startDevServer } from '../tests/e2e/support.mjs';
import { median, ms, post, seed, summaryRow } from './bench_util.mjs';

const PASSWORD = 'bench';
const RUNS = Number(process.argv[2] || 7);
const RECORDS = 10000;

// From the sidebar click to the frame after the last chart is in the document,
// with the moments both answers had arrived and the charts were inserted.
function openDashboard(page) {
  return page.evaluate(async () => {
    const marks = {};
    const fetchAnswer = window.fetch;
    window.fetch = async (url, init) => {
      const answer = await fetchAnswer(url, init);
      marks[String(url).split('/').pop()] ??= performance.now();
      return answer;
    };
    const charts = document.getElementsByClassName('chart-group');
    const entry = [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === '仪表盘');
    const t0 = performance.now();
    entry.click();
    await new Promise((resolve) => {
      const check = () =>
        charts.length > 0 && document.querySelectorAll('.chart-section').length === 2 ? resolve() : requestAnimationFrame(check);
      new MutationObserver((_, o) => {
        if (charts.length > 0) {
          marks.inserted ??= performance.now();
          o.disconnect();
        }
      }).observe(document.body, { childList: true, subtree: true });
      requestAnimationFrame(check);
    });
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const total = performance.now() - t0;
    window.fetch = fetchAnswer;
    const answered = Math.max(marks.get_dashboard, marks.get_spending) - t0;
    return { total, answered, inserted: marks.inserted - t0 };
  });
}

// The page's two commands, as it sends them, one after the other.
function commandsAlone(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    for (const name of ['get_dashboard', 'get_spending']) {
      await (await fetch(`/invoke/${name}`, { method: 'POST', body: '{}' })).json();
    }
    return performance.now() - t0;
  });
}

const server = await startDevServer();
const browser = await launchChromium();
try {
  await post(server.origin, 'setup_master_password', { password: PASSWORD });
  await seed(server.origin, 0, RECORDS);
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.goto(server.origin);
  await page.getByLabel('主密码').fill(PASSWORD);
  await page.getByRole('button', { name: '解锁' }).click();
  await page.getByRole('heading', { name: '订阅管理' }).waitFor();
  await page.getByRole('button', { name: '设置', exact: true }).click();
  const drawn = [];
  const alone = [];
  for (let i = 0; i <= RUNS; i++) {
    await page.getByRole('button', { name: '设置', exact: true }).click();
    await page.getByRole('heading', { name: '设置' }).waitFor();
    drawn.push(await openDashboard(page));
    alone.push(await commandsAlone(page));
  }
  // The first run meets code not yet optimised; it is left out.
  const warm = drawn.slice(1);
  const pick = (key) => median(warm.map((r) => r[key]));
  const [d, a] = [pick('total'), median(alone.slice(1))];
  console.log(`dashboard with charts, ${RECORDS} records (Chromium, quillory-devserver), median of ${RUNS} runs:`);
  console.log(
    `  sidebar click → charts drawn ${ms(d)} (both answers in ${ms(pick('answered'))},` +
      ` charts in the document ${ms(pick('inserted'))}); the two commands alone ${ms(a)}; first run ${ms(drawn[0].total)}`,
  );
  summaryRow(`dashboard + charts drawn, ${RECORDS} records, ${d.toFixed(0)} ms (Chromium)`, d / a, 'its two commands alone', 'all within 150 ms');
} finally {
  await browser.close();
  await server.stop();
}
