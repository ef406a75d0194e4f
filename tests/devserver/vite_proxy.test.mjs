// `npm run dev`'s proxy in front of the real dev server: the interface that
// Vite serves can call the commands, a page elsewhere cannot.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

const ui = resolve(process.cwd(), 'ui');
const dataDir = mkdtempSync(join(tmpdir(), 'quillory-vite-'));
let devserver;
let vite;
let port;

before(async () => {
  devserver = spawn(process.env.QUILLORY_DEVSERVER, ['--data-dir', dataDir, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((done) => devserver.stdout.once('data', (d) => done(String(d))));
  const url = line.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)[1];
  process.env.QUILLORY_DEVSERVER = url;
  // Vite from the interface's own packages, with its own configuration.
  const { createServer } = await import(pathToFileURL(join(ui, 'node_modules/vite/dist/node/index.js')));
  vite = await createServer({
    root: ui,
    configFile: join(ui, 'vite.config.js'),
    logLevel: 'silent',
    server: { host: '127.0.0.1', port: 0, strictPort: true },
  });
  await vite.listen();
  port = vite.httpServer.address().port;
});

after(async () => {
  await vite?.close();
  devserver?.kill();
  rmSync(dataDir, { recursive: true, force: true });
});

function post(path, headers, body = '{}') {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'POST', headers }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => done({ status: res.statusCode, body }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

test('the proxy passes a foreign Origin on, and the dev server refuses it', async () => {
  const own = `127.0.0.1:${port}`;
  const refused = { status: 403, body: '"cross-origin request refused"' };
  const from = (origin) => (origin === undefined ? { host: own } : { host: own, origin });
  assert.deepEqual(
    await post('/invoke/setup_master_password', from(`http://${own}`), '{"password":"pw"}'),
    { status: 200, body: 'null' },
  );
  const cases = [
    [`http://${own}`, { status: 200, body: 'true' }],
    [undefined, { status: 200, body: 'true' }],
    ['http://evil.example', refused],
    [`http://localhost:${port}`, refused],
    ['null', refused],
  ];
  for (const [origin, answer] of cases) {
    assert.deepEqual(await post('/invoke/check_has_master_password', from(origin)), answer, `Origin ${origin}`);
  }
  // What a refused page asks for is not done.
  assert.deepEqual(await post('/invoke/wipe_all_data', from('http://evil.example')), refused);
  assert.deepEqual(await post('/invoke/check_has_master_password', from(`http://${own}`)), {
    status: 200,
    body: 'true',
  });
});
