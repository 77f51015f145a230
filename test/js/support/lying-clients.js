'use strict';
// The viewer's server against clients that lie about what they read: a
// server in a process of its own, fed whole-screen frames by a stand-in for
// the module, and clients that never read a byte and keep acknowledging
// frames. The viewer's suite runs a few seconds of it; the benchmarks
// (bench/lying-clients.js, bench/viewer.js) run it for long.
//
//   node test/js/support/lying-clients.js   is that server's process
//                                            (startFakeServer starts it)
const net = require('node:net');
const crypto = require('node:crypto');
const { fork } = require('node:child_process');
const { once } = require('node:events');
const { startViewer } = require('../../../viewer/viewer_server');
const wire = require('../../../viewer/wire');

const WIDTH = 1920;
const HEIGHT = 1080;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A stand-in for the module that changes every tile of a 1920 x 1080 screen
// 30 times a second: 135 tiles of 16 KiB, 2.2 MB a frame.
function wholeScreenCapture() {
  const frame = () => {
    const tiles = [];
    for (let y = 0; y < HEIGHT; y += 128) {
      for (let x = 0; x < WIDTH; x += 128) {
        const data = Buffer.allocUnsafe(16384);
        data[0] = 0xff;
        data[1] = 0xd8;
        tiles.push({ x, y, width: Math.min(128, WIDTH - x), height: Math.min(128, HEIGHT - y), data });
      }
    }
    return { timestamp: 0, width: WIDTH, height: HEIGHT, tiles };
  };
  return {
    getFrame: frame,
    getFrameAsync: () => new Promise((resolve) => setTimeout(() => resolve(frame()), 33)),
  };
}

// The server's process: a viewer server over the stand-in, on a free port,
// reporting its memory and its clients' send queues when asked.
async function serveFake() {
  const viewer = await startViewer({ capture: wholeScreenCapture(), port: 0, token: null });
  process.on('message', (message) => {
    if (message === 'gc' && global.gc) global.gc();
    const clients = [...viewer.hub.clients].map((c) => ({ queued: c.ws.bufferedAmount, behind: Boolean(c.changed), badMessages: c.badMessages }));
    process.send({ memory: process.memoryUsage(), clients, limit: viewer.hub.limitBytes, frameBytes: viewer.hub.store.bytes });
  });
  process.on('disconnect', () => process.exit(0));
  process.send({ port: viewer.port });
}

// Starts the server's process; resolves {child, port, ask(), stop()} where
// ask() resolves its next report ('gc' first collects garbage).
async function startFakeServer() {
  const child = fork(__filename, [], { execArgv: ['--expose-gc'], stdio: ['ignore', 'ignore', 'inherit', 'ipc'] });
  const [{ port }] = await once(child, 'message');
  const ask = async (what = 'report') => {
    child.send(what);
    const [report] = await once(child, 'message');
    return report;
  };
  return { child, port, ask, stop: () => { child.disconnect(); return once(child, 'exit'); } };
}

// A client frame: masked, as the protocol requires of clients.
function clientFrame(payload) {
  const mask = crypto.randomBytes(4);
  const masked = Buffer.from(payload).map((byte, i) => byte ^ mask[i & 3]);
  return Buffer.concat([Buffer.from([0x82, 0x80 | masked.length]), mask, masked]);
}

// A client that opens /stream, never reads a byte, and every 10 ms claims to
// have painted `claim()` frames (default: 0xFFFFFFFF).
async function openLyingClient(port, claim = () => 0xffffffff) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  await once(socket, 'connect');
  socket.pause();
  const key = crypto.randomBytes(16).toString('base64');
  socket.write(`GET /stream HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  const timer = setInterval(() => socket.write(clientFrame(wire.encodeAck(claim()))), 10);
  return { close: () => { clearInterval(timer); socket.destroy(); } };
}

// The whole run: starts the server, lets it settle, takes its memory alone
// (after a collection), opens one lying client per entry of `claims`, takes
// a report every second for `seconds` (each handed to onReport with its
// second), closes them, and takes the memory again a second later (after a
// collection). `track` is handed the server's process as it starts. Resolves
// {alone, reports, after}; the server is stopped on every way out.
async function soak({ claims, seconds, settleMs = 3000, onReport = () => {}, track = () => {} }) {
  const server = await startFakeServer();
  track(server.child);
  const liars = [];
  try {
    await sleep(settleMs);
    const alone = await server.ask('gc');
    for (const claim of claims) liars.push(await openLyingClient(server.port, claim));
    const reports = [];
    for (let s = 0; s < seconds; s++) {
      await sleep(1000);
      const report = await server.ask();
      reports.push(report);
      onReport(report, s);
    }
    for (const liar of liars.splice(0)) liar.close();
    await sleep(1000);
    const after = await server.ask('gc');
    return { alone, reports, after };
  } finally {
    for (const liar of liars) liar.close();
    await server.stop();
  }
}

if (require.main === module) serveFake();

module.exports = { soak, startFakeServer, openLyingClient, WIDTH, HEIGHT };
