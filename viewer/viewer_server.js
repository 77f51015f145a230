'use strict';
// The viewer's HTTP and WebSocket server: serves the page and streams the
// tiles of a display to every WebSocket that connects to /stream (the
// display its query names, see wire.js), along with that capture's state,
// the display list and the pointer.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WebSocketServer } = require('ws');
const { createAccessCheck, tokenCookie } = require('./access');
const { ConnectionGate } = require('./connection_gate');
const { createDisplaySource } = require('./display_source');
const { createSessionSource } = require('./session_source');

const PAGE_DIR = path.join(__dirname, 'page');
const PAGE = { file: path.join(PAGE_DIR, 'index.html'), type: 'text/html; charset=utf-8' };
const ASSETS = {
  '/': PAGE,
  '/index.html': PAGE,
  '/viewer.js': { file: path.join(PAGE_DIR, 'viewer.js'), type: 'text/javascript; charset=utf-8' },
  '/viewer.css': { file: path.join(PAGE_DIR, 'viewer.css'), type: 'text/css; charset=utf-8' },
  '/wire.js': { file: path.join(__dirname, 'wire.js'), type: 'text/javascript; charset=utf-8' },
};
const STREAM_PATH = '/stream';
const SESSION_POLL_MS = 250;

// No other page may frame ours (frame-ancestors; X-Frame-Options for
// browsers that predate it): a framed viewer could be dressed up to make
// its user click a display list they cannot see.
const CONTENT_POLICY = [
  "default-src 'none'", "script-src 'self'", "style-src 'self'", "connect-src 'self'", "img-src 'self'", "frame-ancestors 'none'",
];
const COMMON_HEADERS = {
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Content-Security-Policy': CONTENT_POLICY.join('; '),
  'X-Frame-Options': 'DENY',
};

function loadFiles() {
  const files = {};
  for (const [route, asset] of Object.entries(ASSETS)) files[route] = { body: fs.readFileSync(asset.file), type: asset.type };
  return files;
}

// The path and query of a request target, taken as written. Only
// origin-form targets ("/path?query") name our files: "//evil.example/"
// is a path of its own, not the page.
function splitTarget(target) {
  const q = target.indexOf('?');
  const route = q < 0 ? target : target.slice(0, q);
  const query = new URLSearchParams(q < 0 ? '' : target.slice(q + 1));
  return { route, query };
}

function reply(res, status, text, extra = {}) {
  res.writeHead(status, { ...COMMON_HEADERS, 'Content-Type': 'text/plain; charset=utf-8', ...extra });
  res.end(`${text}\n`);
}

function rejectUpgrade(socket, status, text) {
  const reason = http.STATUS_CODES[status];
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: ${text.length + 1}\r\n\r\n${text}\n`);
}

const UNAUTHORIZED = 'Unauthorized: open the URL the viewer printed (it carries the token), or send "Authorization: Bearer <token>"';

// The line for the terminal when a connection cap is first reached.
function describeCap({ kind, limit, address }) {
  const which = kind === 'address' ? `${limit} connections from ${address}, the most from one address` : `${limit} connections, the most the viewer keeps`;
  return `${which}: new connections now close the oldest that have not signed in, or are refused; signed-in pages stay`;
}

// The counters of every stream, open or closed, as the status line reads a hub's.
function hubTotals(source) {
  return {
    get stats() {
      const sum = { ...source.retired() };
      for (const hub of source.hubs()) for (const [name, value] of Object.entries(hub.stats)) sum[name] = (sum[name] || 0) + value;
      return sum;
    },
    get clients() {
      let size = 0;
      for (const hub of source.hubs()) size += hub.clients.size;
      return { size };
    },
    get behindClients() {
      let count = 0;
      for (const hub of source.hubs()) count += hub.behindClients;
      return count;
    },
  };
}

// capture: the module, or a stand-in in tests: getFrame, and where present
// getFrameAsync, getPointer, getCaptureState, listDisplays, startCapture,
// openCapture. perDisplay: a Capture of its own for every display a page
// watches (display_source.js; the default when capture has openCapture),
// else the module's one session, which the caller has started
// (session_source.js). captureOptions: what each Capture, or startCapture
// when a page picks a display, is given; target: the display the command
// line named ({}, {output} or {x, y}): what the session was started with,
// started again if a pick fails, or the display a page shows first.
// onSession(session, key): a stream's state changed (key: its display's,
// null for the session). onNotice(text): a line for the terminal (a
// connection cap was reached, a display's capture opened or closed). gate:
// ConnectionGate options (caps, the time to sign in); picker:
// DisplayPicker options; streams: DisplayStreams options (lingerMs,
// retryMs). Returns once the server listens: {url, port, hub, loop,
// picker (the session's), streams (the DisplayStreams), totals, gate,
// close()}. `close` stops polling, closes every connection and every
// Capture it opened; it does not stop the module's session.
async function startViewer({
  capture, perDisplay = typeof capture.openCapture === 'function', captureOptions = {}, target = {}, host = '127.0.0.1', port = 8080,
  token = null, hub: hubOptions, gate: gateOptions, picker: pickerOptions, streams: streamOptions,
  onError = () => {}, onSession = () => {}, onNotice = () => {},
} = {}) {
  const files = loadFiles();
  let listeningPort = 0;
  const check = createAccessCheck({ token, port: () => listeningPort });
  const wss = new WebSocketServer({ noServer: true, maxPayload: 4096, perMessageDeflate: false });
  const gate = new ConnectionGate({ ...gateOptions, onCapReached: (cap) => onNotice(describeCap(cap)) });

  const server = http.createServer((req, res) => {
    // Browsers ask for an icon without the page's cookie; there is none,
    // and saying so needs no token.
    if (req.url === '/favicon.ico') {
      res.writeHead(204, COMMON_HEADERS);
      return res.end();
    }
    const { route, query } = splitTarget(req.url);
    const access = check(req, { query });
    if (access.status !== 200) {
      const extra = access.status === 401 ? { 'WWW-Authenticate': 'Bearer' } : {};
      return reply(res, access.status, access.status === 401 ? UNAUTHORIZED : http.STATUS_CODES[access.status], extra);
    }
    gate.signIn(req.socket);
    if (req.method !== 'GET' && req.method !== 'HEAD') return reply(res, 405, 'Method not allowed', { Allow: 'GET, HEAD' });
    const file = Object.hasOwn(files, route) ? files[route] : null;
    if (!file) return reply(res, 404, 'Not found');
    if (access.viaQuery && file.type === PAGE.type) {
      // Swap the token in the address bar (and in history, and in anything
      // the user copies) for a cookie that scripts cannot read.
      query.delete('token');
      const rest = query.toString();
      res.writeHead(303, { ...COMMON_HEADERS, 'Set-Cookie': tokenCookie(token, listeningPort), Location: `${route}${rest ? `?${rest}` : ''}`, 'Content-Length': 0 });
      return res.end();
    }
    res.writeHead(200, { ...COMMON_HEADERS, 'Content-Type': file.type, 'Content-Length': file.body.length });
    res.end(req.method === 'HEAD' ? undefined : file.body);
  });

  server.on('upgrade', (req, socket, head) => {
    const { route, query } = splitTarget(req.url);
    const access = check(req, { websocket: true, query });
    if (access.status !== 200) return rejectUpgrade(socket, access.status, http.STATUS_CODES[access.status]);
    if (route !== STREAM_PATH) return rejectUpgrade(socket, 404, 'Not found');
    gate.signIn(socket);
    const stream = source.attach(query);
    if (stream.status) return rejectUpgrade(socket, stream.status, stream.status === 404 ? 'No such display' : 'The display cannot be captured now');
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on('error', () => ws.terminate());
      stream.hub.addClient(ws);
      // After the hub's own listener, which lets the page go.
      ws.on('close', stream.left);
    });
    // A handshake that failed leaves the stream unwatched: it may close.
    stream.left();
  });

  server.on('connection', (socket) => gate.admit(socket));

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  listeningPort = server.address().port;

  const source = perDisplay
    ? createDisplaySource({ capture, captureOptions, target, hubOptions, streams: streamOptions, onError, onSession, onNotice })
    : createSessionSource({ capture, captureOptions, target, hubOptions, pickerOptions, onError, onSession });
  source.start();
  const sessionTimer = setInterval(() => source.poll(), SESSION_POLL_MS);

  const shownHost = host === '0.0.0.0' || host === '::' ? '127.0.0.1' : host.includes(':') ? `[${host}]` : host;
  const query = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  const url = `http://${shownHost}:${listeningPort}/${query}`;

  let closing = null;
  function close() {
    if (!closing) {
      closing = new Promise((resolve) => {
        clearInterval(sessionTimer);
        for (const hub of source.hubs()) for (const client of hub.clients) client.ws.close(1001, 'viewer stopped');
        source.stop();
        server.close(() => resolve());
        // Give the close frames a moment, then drop whatever is left.
        setTimeout(() => {
          gate.close();
          for (const socket of gate.sockets()) socket.destroy();
        }, 200).unref();
      });
    }
    return closing;
  }

  return {
    url, port: listeningPort, hub: source.hub, loop: source.loop, picker: source.picker, streams: source.streams,
    totals: hubTotals(source), gate, server, close,
  };
}

module.exports = { startViewer, STREAM_PATH };
