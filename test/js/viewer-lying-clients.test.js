'use strict';
// The viewer's server against clients that lie about what they read: a
// server in its own process (test/js/support/lying-clients.js) streams
// whole-screen frames for a minute to clients that never read a byte and
// keep acknowledging frames. What they cost must stay bounded, and be given
// back when they leave.
const test = require('node:test');
const assert = require('node:assert/strict');
const { soak } = require('./support/lying-clients');

const SECONDS = 60;

test('clients that acknowledge what they never read cost bounded memory, given back when they leave', async () => {
  // One claims every frame there could be; one claims a frame more every
  // 10 ms, which is mostly no more than were sent.
  let counted = 0;
  const { alone, reports, after } = await soak({
    claims: [() => 0xffffffff, () => ++counted],
    seconds: SECONDS,
    onReport(report, s) {
      assert.equal(report.clients.length, 2, 'a client was dropped');
      for (const [i, client] of report.clients.entries()) {
        assert.ok(client.queued <= report.limit + report.frameBytes,
          `${s} s: ${client.queued} bytes queued for client ${i}, limit ${report.limit} + a frame of ${report.frameBytes}`);
      }
    },
  });
  const last = reports[reports.length - 1];
  assert.ok(last.clients.every((client) => client.behind), 'a client that reads nothing is not treated as behind');
  assert.ok(last.clients[0].badMessages > 0, 'acknowledgements of frames never sent were not counted');
  // 30 whole 2.2 MB frames a second: unbounded, a minute of them is gigabytes.
  const rss = reports.map((report) => report.memory.rss);
  const growth = Math.max(...rss.slice(10)) - rss[9];
  assert.ok(growth < 64 * 1048576, `resident memory grew by ${growth} bytes after the first 10 s`);

  assert.equal(after.clients.length, 0);
  assert.ok(after.memory.arrayBuffers < alone.memory.arrayBuffers + 64 * 1048576,
    `Buffers: ${after.memory.arrayBuffers} bytes after they left, ${alone.memory.arrayBuffers} before`);
});
