'use strict';
// The viewer's HTTP and WebSocket server: serves the page and streams the
// tiles of the running capture to every page that connects to /stream.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WebSocketServer } = require('ws');
const { createAccessCheck } = require('./access');
const { CaptureLoop } = require('./capture_loop');
const { StreamHub } = require('./stream_hub');

const PAGE_DIR = path.join(__dirname, 'page');
const ASSETS = {
  '/viewer.js': { file: path.join(PAGE_DIR, 'viewer.js'), type: 'text/javascript; charset=utf-8' },
  '/viewer.css': { file: path.join(PAGE_DIR, 'viewer.css'), type: 'text/css; charset=utf-8' },
  '/wire.js': { file: path.join(__dirname, 'wire.js'), type: 'text/javascript; charset=utf-8' },
};
const STREAM_PATH = '/stream';

const COMMON_HEADERS = {
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'",
};

function loadPage(token) {
  const query = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  const html = fs.readFileSync(path.join(PAGE_DIR, 'index.html'), 'utf8').replaceAll('{{query}}', query);
  const files = { '/': { body: Buffer.from(html), type: 'text/html; charset=utf-8' } };
  for (const [route, asset] of Object.entries(ASSETS)) files[route] = { body: fs.readFileSync(asset.file), type: asset.type };
  return files;
}

function reply(res, status, text, extra = {}) {
  res.writeHead(status, { ...COMMON_HEADERS, 'Content-Type': 'text/plain; charset=utf-8', ...extra });
  res.end(`${text}\n`);
}

function rejectUpgrade(socket, status, text) {
  const reason = http.STATUS_CODES[status];
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: ${text.length + 1}\r\n\r\n${text}\n`);
}

// capture: {getFrame} (the module, or a stand-in in tests). Returns once the
// server listens: {url, port, hub, loop, close()}. `close` stops polling and
// closes every connection; it does not stop the capture session.
async function startViewer({ capture, host = '127.0.0.1', port = 8080, token = null, hub: hubOptions, onError } = {}) {
  const files = loadPage(token);
  const check = createAccessCheck({ token });
  const hub = new StreamHub(hubOptions);
  const wss = new WebSocketServer({ noServer: true, maxPayload: 4096, perMessageDeflate: false });
  const sockets = new Set();

  const server = http.createServer((req, res) => {
    // Browsers ask for an icon without the page's query; there is none, and
    // saying so needs no token.
    if (req.url === '/favicon.ico') {
      res.writeHead(204, COMMON_HEADERS);
      return res.end();
    }
    let denied;
    try {
      denied = check(req);
    } catch {
      return reply(res, 400, 'Bad request');
    }
    if (denied) {
      const extra = denied.status === 401 ? { 'WWW-Authenticate': 'Bearer' } : {};
      return reply(res, denied.status, http.STATUS_CODES[denied.status], extra);
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') return reply(res, 405, 'Method not allowed', { Allow: 'GET, HEAD' });
    const route = new URL(req.url, 'http://request.invalid').pathname;
    const file = files[route === '/index.html' ? '/' : route];
    if (!file) return reply(res, 404, 'Not found');
    res.writeHead(200, { ...COMMON_HEADERS, 'Content-Type': file.type, 'Content-Length': file.body.length });
    res.end(req.method === 'HEAD' ? undefined : file.body);
  });

  server.on('upgrade', (req, socket, head) => {
    let denied;
    let route;
    try {
      denied = check(req, { websocket: true });
      route = new URL(req.url, 'http://request.invalid').pathname;
    } catch {
      return rejectUpgrade(socket, 400, 'Bad request');
    }
    if (denied) return rejectUpgrade(socket, denied.status, http.STATUS_CODES[denied.status]);
    if (route !== STREAM_PATH) return rejectUpgrade(socket, 404, 'Not found');
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on('error', () => ws.terminate());
      // The page sends nothing; anything it does send is ignored.
      hub.addClient(ws);
    });
  });

  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });

  const loop = new CaptureLoop({
    getFrame: () => capture.getFrame(),
    onFrame: (frame, timeMs) => hub.publish(frame, timeMs),
    onError: onError || (() => {}),
  });
  loop.start();

  const actualPort = server.address().port;
  const shownHost = host === '0.0.0.0' || host === '::' ? '127.0.0.1' : host.includes(':') ? `[${host}]` : host;
  const query = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  const url = `http://${shownHost}:${actualPort}/${query}`;

  let closing = null;
  function close() {
    if (!closing) {
      closing = new Promise((resolve) => {
        loop.stop();
        for (const client of hub.clients) client.ws.close(1001, 'viewer stopped');
        server.close(() => resolve());
        // Give the close frames a moment, then drop whatever is left.
        setTimeout(() => {
          for (const socket of sockets) socket.destroy();
        }, 200).unref();
      });
    }
    return closing;
  }

  return { url, port: actualPort, hub, loop, server, close };
}

module.exports = { startViewer, STREAM_PATH };
