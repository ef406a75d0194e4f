// `npm run dev` answers only processes of the user who started it, as the dev
// server behind it does. The dev server checks the socket it is called on, and
// every call forwarded to it comes over Vite's own socket: without this check
// any local user could reach the store through Vite.
//
// A client on this machine shows in the kernel's socket tables (/proc/net/tcp
// and tcp6) as the row whose local port is the client's and whose remote port
// is ours; its uid column is the client's user. Every such row must be ours
// (a connection waiting out its time shows uid 0 and is passed over); no row,
// or a row of another user, is refused.
import { readFileSync } from 'node:fs';

const TIME_WAIT = '06';

function rowsOf(table) {
  try {
    return readFileSync(table, 'latin1').split('\n').slice(1);
  } catch {
    return [];
  }
}

// The uids of the sockets from port `from` to port `to` on this machine.
export function socketOwners(from, to) {
  const owners = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const row of rowsOf(table)) {
      // sl local remote st queues timer retransmits uid ...
      const [, local, remote, state, , , , uid] = row.trim().split(/\s+/);
      if (!local || !remote || state === TIME_WAIT) continue;
      const port = (address) => parseInt(address.slice(address.lastIndexOf(':') + 1), 16);
      if (port(local) === from && port(remote) === to) owners.push(Number(uid));
    }
  }
  return owners;
}

export function isOwnUser(socket, uid = process.getuid()) {
  const owners = socketOwners(socket.remotePort, socket.localPort);
  return owners.length > 0 && owners.every((owner) => owner === uid);
}

// A connection is looked up once, on its first request.
function refuseOtherUsers(server) {
  const checked = new WeakMap();
  server.middlewares.use((req, res, next) => {
    const socket = req.socket;
    if (!checked.has(socket)) checked.set(socket, isOwnUser(socket));
    if (checked.get(socket)) return next();
    res.statusCode = 403;
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify('connection from another user refused'));
  });
  // The reloading channel is a WebSocket: its upgrade is refused too.
  server.httpServer?.prependListener('upgrade', (req, socket) => {
    if (!isOwnUser(req.socket)) socket.destroy();
  });
}

export default function ownUserOnly() {
  return {
    name: 'quillory-own-user-only',
    // Added before Vite's own middlewares (the proxy among them).
    configureServer: refuseOtherUsers,
    configurePreviewServer: refuseOtherUsers,
  };
}
