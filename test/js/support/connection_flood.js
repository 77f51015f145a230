'use strict';
// A local user who opens idle connections to a port and holds every one the
// server keeps, run as a child of a test (its own process: its work is not
// the server's):
//   node connection_flood.js PORT COUNT
// The first 3,000 come from 127.0.0.2, the rest from 127.0.0.3 to
// 127.0.0.99 (as any local user may choose). At most PENDING connects are
// under way at once. It sends {done, connected, closed, failed, held, ms}
// over IPC once all COUNT were tried, keeps holding what is left, and exits
// when the parent disconnects.
const net = require('node:net');

const PENDING = 256;
const [port, count] = process.argv.slice(2).map(Number);

const held = new Set();
const result = { connected: 0, closed: 0, failed: 0 };
let started = 0;
let settled = 0;
const t0 = Date.now();

function sourceAddress(i) {
  return i < 3000 ? '127.0.0.2' : `127.0.0.${3 + (i % 97)}`;
}

function openOne() {
  const i = started++;
  const socket = net.connect({ port, host: '127.0.0.1', localAddress: sourceAddress(i) });
  let connected = false;
  socket.on('connect', () => {
    connected = true;
    result.connected++;
    held.add(socket);
    next();
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    held.delete(socket);
    if (connected) result.closed++;
    else {
      result.failed++;
      next();
    }
  });
}

function next() {
  settled++;
  if (started < count) openOne();
  else if (settled === count) process.send({ done: true, ...result, held: held.size, ms: Date.now() - t0 });
}

process.on('disconnect', () => {
  for (const socket of held) socket.destroy();
  process.exit(0);
});
process.on('message', (message) => {
  if (message === 'report') process.send({ ...result, held: held.size, ms: Date.now() - t0 });
});

for (let i = 0; i < Math.min(PENDING, count); i++) openOne();
