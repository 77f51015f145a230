'use strict';
// The viewer's server against clients that lie about what they read: a
// server in its own process (bench/viewer.js --fake-server) streams
// whole-screen frames for a minute to clients that never read a byte and
// keep acknowledging frames. What they cost must stay bounded, and be given
// back when they leave.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startFakeServer, openLyingClient } = require('../../bench/viewer');

const SECONDS = 60;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('clients that acknowledge what they never read cost bounded memory, given back when they leave', async (t) => {
  const server = await startFakeServer();
  t.after(() => server.stop());
  const liars = [];
  t.after(() => liars.forEach((liar) => liar.close()));

  await sleep(3000);
  const alone = (await server.ask('gc')).memory;
  // One claims every frame there could be; one claims a frame more every
  // 10 ms, which is mostly no more than were sent.
  let counted = 0;
  liars.push(await openLyingClient(server.port), await openLyingClient(server.port, () => ++counted));

  const rss = [];
  for (let s = 0; s < SECONDS; s++) {
    await sleep(1000);
    const report = await server.ask();
    rss.push(report.memory.rss);
    assert.equal(report.clients.length, 2, 'a client was dropped');
    for (const [i, client] of report.clients.entries()) {
      assert.ok(client.queued <= report.limit + report.frameBytes,
        `${s} s: ${client.queued} bytes queued for client ${i}, limit ${report.limit} + a frame of ${report.frameBytes}`);
    }
  }
  const last = await server.ask();
  assert.ok(last.clients.every((client) => client.behind), 'a client that reads nothing is not treated as behind');
  assert.ok(last.clients[0].badMessages > 0, 'acknowledgements of frames never sent were not counted');
  // 30 whole 2.2 MB frames a second: unbounded, a minute of them is gigabytes.
  const growth = Math.max(...rss.slice(10)) - rss[9];
  assert.ok(growth < 64 * 1048576, `resident memory grew by ${growth} bytes after the first 10 s`);

  for (const liar of liars.splice(0)) liar.close();
  await sleep(1000);
  const after = await server.ask('gc');
  assert.equal(after.clients.length, 0);
  assert.ok(after.memory.arrayBuffers < alone.arrayBuffers + 64 * 1048576,
    `Buffers: ${after.memory.arrayBuffers} bytes after they left, ${alone.arrayBuffers} before`);
});
