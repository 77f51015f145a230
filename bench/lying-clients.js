#!/usr/bin/env node
'use strict';
// The viewer's server for a minute under two clients that lie about what
// they read (test/js/support/lying-clients.js): both never read a byte; one
// acknowledges 0xFFFFFFFF frames every 10 ms, the other a frame more every
// 10 ms, which is mostly no more than were sent. Whole 1920 x 1080 frames
// stream at 30 a second, 2.2 MB each: were the cost unbounded, a minute of
// them would be gigabytes.
// Prints the server's resident and Buffer memory with them, beside the same
// figures with no client (the reference), the growth after the first 10 s,
// the longest send queue beside its limit, and the memory after they left.
// The suite's few seconds of the same (test/js/viewer-lying-clients.test.js)
// check the queue's bound; this run also fails when a bound is broken:
// a client dropped, a queue over its limit and a frame, resident memory
// growing 64 MB after the first 10 s, or Buffers not given back.
//
//   node bench/lying-clients.js [SECONDS]   (default 60)
const { soak, WIDTH, HEIGHT } = require('../test/js/support/lying-clients');

const GROWTH_BOUND = 64 * 1048576;
const SETTLED_S = 10;

const out = (line = '') => process.stdout.write(`${line}\n`);
const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

async function main() {
  const seconds = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) || 60);
  let counted = 0;
  const broken = [];
  let mostQueued = 0;
  const { alone, reports, after } = await soak({
    claims: [() => 0xffffffff, () => ++counted],
    seconds,
    onReport(report, s) {
      if (report.clients.length !== 2) broken.push(`${s} s: ${report.clients.length} clients, not 2`);
      for (const client of report.clients) {
        mostQueued = Math.max(mostQueued, client.queued);
        if (client.queued > report.limit + report.frameBytes) broken.push(`${s} s: ${client.queued} bytes queued`);
      }
    },
  });
  const last = reports[reports.length - 1];
  const rss = reports.map((report) => report.memory.rss);
  const most = {
    rss: Math.max(...rss),
    arrayBuffers: Math.max(...reports.map((report) => report.memory.arrayBuffers)),
  };
  const settled = Math.min(SETTLED_S, rss.length) - 1;
  const growth = Math.max(...rss.slice(settled)) - rss[settled];
  if (!last.clients.every((client) => client.behind)) broken.push('a client that reads nothing is not treated as behind');
  if (!(last.clients[0]?.badMessages > 0)) broken.push('acknowledgements of frames never sent were not counted');
  if (growth >= GROWTH_BOUND) broken.push(`resident memory grew by ${mb(growth)} after the first ${settled + 1} s`);
  if (after.clients.length !== 0) broken.push(`${after.clients.length} clients left after they closed`);
  if (after.memory.arrayBuffers >= alone.memory.arrayBuffers + GROWTH_BOUND) broken.push('Buffers not given back');

  out(`viewer server under 2 clients that never read (one acknowledges 0xFFFFFFFF every 10 ms, one a frame more), ${WIDTH}x${HEIGHT} whole-screen frames at 30/s, ${seconds} s`);
  out(`  no client (reference)   rss ${mb(alone.memory.rss)}, Buffers ${mb(alone.memory.arrayBuffers)}`);
  out(`  with them, at most      rss ${mb(most.rss)} (${ratio(most.rss, alone.memory.rss)}), Buffers ${mb(most.arrayBuffers)} (${ratio(most.arrayBuffers, alone.memory.arrayBuffers)})`);
  out(`${`  rss growth after ${settled + 1} s`.padEnd(26)}${mb(growth)} (bound ${mb(GROWTH_BOUND)})`);
  out(`  send queue at most      ${mb(mostQueued)} (${ratio(mostQueued, last.limit + last.frameBytes)} of the limit ${mb(last.limit)} and a frame of ${mb(last.frameBytes)})`);
  out(`  after they left         rss ${mb(after.memory.rss)} (${ratio(after.memory.rss, alone.memory.rss)}), Buffers ${mb(after.memory.arrayBuffers)} (${ratio(after.memory.arrayBuffers, alone.memory.arrayBuffers)})`);
  if (broken.length) throw new Error(`bounds broken:\n  ${broken.join('\n  ')}`);
}

main().then(
  () => process.exit(0),
  (err) => {
    process.stderr.write(`bench/lying-clients.js: ${err.message}\n`);
    process.exit(1);
  },
);
