'use strict';
// The viewer's HTTP and WebSocket server: serves the page and streams the
// tiles of the running capture to every page that connects to /stream,
// along with the session's state, the display list and the pointer.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WebSocketServer } = require('ws');
const { createAccessCheck, tokenCookie } = require('./access');
const { CaptureLoop } = require('./capture_loop');
const { ConnectionGate } = require('./connection_gate');
const { DisplayPicker } = require('./display_picker');
const { StreamHub } = require('./stream_hub');
const { startSession, readDisplays } = require('./session');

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
// Displays come and go rarely, and listing them asks the system: not on
// every poll of the state, but when the state changes and now and then.
const DISPLAYS_POLL_MS = 5000;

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

// capture: the module, or a stand-in in tests: getFrame, and where present
// getFrameAsync, getPointer, getCaptureState, listDisplays, startCapture.
// captureOptions: what startCapture is given when a page picks a display;
// target: what the running session was started with ({}, {output} or
// {x, y}), started again if a pick fails. onSession(session): the state
// changed. onNotice(text): a line for the terminal (a connection cap was
// reached). gate: ConnectionGate options (caps, the time to sign in);
// picker: DisplayPicker options. Returns once the server listens:
// {url, port, hub, loop, gate, close()}. `close` stops polling and closes
// every connection; it does not stop the capture session.
async function startViewer({
  capture, captureOptions = {}, target = {}, host = '127.0.0.1', port = 8080, token = null, hub: hubOptions,
  gate: gateOptions, picker: pickerOptions, onError = () => {}, onSession = () => {}, onNotice = () => {},
} = {}) {
  const files = loadFiles();
  let listeningPort = 0;
  const check = createAccessCheck({ token, port: () => listeningPort });
  const hub = new StreamHub(hubOptions);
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
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on('error', () => ws.terminate());
      hub.addClient(ws);
    });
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

  let lastPointer = null;
  function pollPointer() {
    if (typeof capture.getPointer !== 'function') return;
    const pointer = capture.getPointer();
    if (!pointer) return;
    const same = lastPointer && lastPointer.x === pointer.x && lastPointer.y === pointer.y && lastPointer.visible === pointer.visible;
    if (same && !pointer.shape) return;
    lastPointer = pointer;
    hub.publishPointer(pointer);
  }

  let lastStateText = null;
  let lastSessionText = null;
  let displays = [];
  let displaysAt = -Infinity;
  function pollSession() {
    hub.tick();
    if (typeof capture.getCaptureState !== 'function') return;
    const state = capture.getCaptureState();
    const stateText = JSON.stringify(state);
    if (stateText !== lastStateText || Date.now() - displaysAt >= DISPLAYS_POLL_MS) {
      displays = readDisplays(capture);
      displaysAt = Date.now();
    }
    lastStateText = stateText;
    const session = { ...state, displays };
    const text = JSON.stringify(session);
    if (text === lastSessionText) return;
    lastSessionText = text;
    hub.publishSession(session);
    onSession(session);
  }

  // A page picked a display: only points of listed displays are taken.
  let current = target;
  let currentDisplay = null; // the display last picked and started
  function restartOn(chosen) {
    hub.restart();
    lastPointer = null;
    if (startSession(capture, chosen.point, captureOptions)) {
      current = chosen.point;
      currentDisplay = chosen;
    } else {
      onError(new Error(`startCapture failed for ${chosen.name || 'the chosen display'}; back to the one before`));
      startSession(capture, current, captureOptions);
    }
    pollSession();
  }
  const picker = new DisplayPicker({
    ...pickerOptions,
    shown: () => {
      const state = typeof capture.getCaptureState === 'function' ? capture.getCaptureState() : null;
      return state && state.output ? state.output : currentDisplay;
    },
    restart: restartOn,
  });
  hub.onSelect = (point) => {
    if (typeof capture.startCapture !== 'function') return;
    // The list the pages were sent; it is read again when it may have changed.
    const listed = displays.length ? displays : readDisplays(capture);
    const chosen = listed.find((d) => d.point && d.point.x === point.x && d.point.y === point.y);
    if (chosen) picker.pick(chosen);
  };

  const loop = new CaptureLoop({
    getFrame: () => capture.getFrame(),
    getFrameAsync: typeof capture.getFrameAsync === 'function' ? () => capture.getFrameAsync() : undefined,
    onFrame: (frame, timeMs) => hub.publish(frame, timeMs),
    onPoll: pollPointer,
    onError,
  });
  pollSession();
  loop.start();
  const sessionTimer = setInterval(pollSession, SESSION_POLL_MS);

  const shownHost = host === '0.0.0.0' || host === '::' ? '127.0.0.1' : host.includes(':') ? `[${host}]` : host;
  const query = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  const url = `http://${shownHost}:${listeningPort}/${query}`;

  let closing = null;
  function close() {
    if (!closing) {
      closing = new Promise((resolve) => {
        loop.stop();
        clearInterval(sessionTimer);
        picker.close();
        for (const client of hub.clients) client.ws.close(1001, 'viewer stopped');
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

  return { url, port: listeningPort, hub, loop, gate, picker, server, close };
}

module.exports = { startViewer, STREAM_PATH };
