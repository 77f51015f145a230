'use strict';
// The viewer's server against clients that lie about what they read: a
// server in its own process (test/js/support/lying-clients.js) streams
// whole-screen frames for a few seconds to clients that never read a byte
// and keep acknowledging frames. What they cost must stay bounded, and be
// given back when they leave. The minute-long run, with the memory over
// time, is bench/lying-clients.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const { soak } = require('./support/lying-clients');

const SECONDS = 4;

test('clients that acknowledge what they never read cost bounded memory, given back when they leave', async () => {
  // One claims every frame there could be; one claims a frame more every
  // 10 ms, which is mostly no more than were sent.
  let counted = 0;
  const { alone, reports, after } = await soak({
    claims: [() => 0xffffffff, () => ++counted],
    seconds: SECONDS,
    settleMs: 1000,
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

  assert.equal(after.clients.length, 0);
  assert.ok(after.memory.arrayBuffers < alone.memory.arrayBuffers + 64 * 1048576,
    `Buffers: ${after.memory.arrayBuffers} bytes after they left, ${alone.memory.arrayBuffers} before`);
});
