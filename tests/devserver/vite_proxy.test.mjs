// `npm run dev`'s proxy in front of the real dev server: the interface that
// Vite serves can call the commands, a page elsewhere cannot.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

const ui = resolve(process.cwd(), 'ui');
const dataDir = mkdtempSync(join(tmpdir(), 'quillory-vite-'));
let devserver;
let devserverPort;
let vite;
let port;

before(async () => {
  devserver = spawn(process.env.QUILLORY_DEVSERVER, ['--data-dir', dataDir, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((done) => devserver.stdout.once('data', (d) => done(String(d))));
  const url = line.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)[1];
  process.env.QUILLORY_DEVSERVER = url;
  devserverPort = Number(url.split(':').at(-1));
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

// The reply to `request` sent to `to` by a process of the user nobody (not
// waited for in this process, which also runs Vite).
async function asNobody(to, request) {
  const script = 'exec 3<>/dev/tcp/127.0.0.1/$0 && printf %s "$1" >&3 && cat <&3';
  const { stdout } = await promisify(execFile)(
    'setpriv',
    ['--reuid=nobody', '--regid=nogroup', '--clear-groups', 'bash', '-c', script, String(to), request],
    { encoding: 'utf8', timeout: 30000 },
  );
  return stdout;
}

// The store is its user's alone, whichever way another user comes: straight
// to the dev server, or through Vite, whose forwarded calls arrive over a
// socket of the developer's own.
test('another user is refused, both directly and through the proxy', { skip: process.getuid() !== 0 && 'needs root' }, async () => {
  const refusal = /^HTTP\/1\.1 403 [^]*"connection from another user refused"$/;
  for (const [to, name] of [[devserverPort, 'the dev server'], [port, 'Vite']]) {
    for (const [path, origin] of [
      ['/invoke/get_all_subscriptions', ''],
      ['/invoke/get_all_subscriptions', `Origin: http://127.0.0.1:${to}\r\n`],
      ['/invoke/wipe_all_data', ''],
    ]) {
      const request = `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${to}\r\n${origin}Content-Length: 2\r\nConnection: close\r\n\r\n{}`;
      assert.match(await asNobody(to, request), refusal, `${name} ${path} ${origin}`);
    }
  }
  // The page Vite serves is its user's too.
  assert.match(await asNobody(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`), refusal);
  // What was asked was not done, and the developer is still served.
  assert.deepEqual(await post('/invoke/check_has_master_password', { host: `127.0.0.1:${port}` }), {
    status: 200,
    body: 'true',
  });
});
