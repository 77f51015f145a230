#!/usr/bin/env node
'use strict';
// Several displays at once: one, two and three 1920x1080 outputs streaming
// whole-frame changes through their own Captures (openCapture, frames()),
// on the test platform, each figure of N beside N times the figure of one
// measured in the same run:
//
// - time for one frame of every display (wall time / frames of each);
// - CPU for the same (user + system of the whole process);
// - event-loop delay p99 while they stream: as fast as they can, and at
//   60 frames a second each, as a display refreshes; beside an idle event
//   loop's, the floor of this machine at the time.
//
// - the main thread's own CPU for each frame (building the frame objects,
//   settling the promises, the collector) and the collector's pauses a
//   second: the work on the event loop, steadier than its p99 on a machine
//   shared with other work.
//
// With the compression pool sized as by default (every core, when nothing
// else asks for one) and with four threads, which leave cores to the event
// loop on a busy machine; then with the default pool and `sharedBuffer:
// true`, one Buffer a frame for the tiles' bytes.
//
// The test platform hands each duplication a new whole picture at every
// acquisition, as fast as it is read, so a frame costs the copy of the
// picture, the tile test and the JPEG of every tile: the module's own work,
// with no display server between (Xvfb serializes every grab in its one
// thread, which would measure the server).
//
//   node bench/captures.js      (QM_BUILD_DIR selects the build tree)

const { scriptOutputs, endStreams, stream: streamCaptures, idleLoopDelay } = require('./support/capture-stream');

const WIDTH = 1920;
const HEIGHT = 1080;
const OUTPUTS = 3;
const DURATION_MS = Number(process.env.QM_BENCH_CAPTURES_MS || 4000);

const out = (line = '') => process.stderr.write(`${line}\n`);
const ms = (value) => `${value.toFixed(2)} ms`;

const stream = (count, options, { durationMs = DURATION_MS, paceMs = 0 } = {}) =>
  streamCaptures(count, { durationMs, paceMs, options });

async function main() {
  scriptOutputs(OUTPUTS, WIDTH, HEIGHT);
  out(`Captures streaming whole ${WIDTH}x${HEIGHT} frames on the test platform, ${DURATION_MS} ms each`);
  out('(N displays against N times one; goal: 1.10x at most, event-loop p99 2 ms at most)');
  const idle = await idleLoopDelay(2000);
  const configurations = [
    ['compression pool: the default size', { threads: 0 }],
    ['compression pool: 4 threads', { threads: 4 }],
    ['compression pool: the default size, sharedBuffer: true', { threads: 0, sharedBuffer: true }],
  ];
  for (const [title, options] of configurations) {
    out(`  ${title}`);
    const one = await stream(1, options);
    const rows = [one];
    for (let count = 2; count <= OUTPUTS; count++) rows.push(await stream(count, options));
    for (const row of rows) {
      const n = row.count;
      const wallRatio = row.wallPerRound / (n * one.wallPerRound);
      const cpuRatio = row.cpuPerRound / (n * one.cpuPerRound);
      const paced = await stream(n, options, { durationMs: 2000, paceMs: 1000 / 60 });
      out(`    ${n} display${n > 1 ? 's' : ' '}: ${row.each} frames each; a frame of every display ${ms(row.wallPerRound)}`
        + ` (${wallRatio.toFixed(2)}x of ${n}x one), CPU ${ms(row.cpuPerRound)} (${cpuRatio.toFixed(2)}x of ${n}x one);`
        + ` event-loop p99 ${ms(row.p99)}, at 60 fps each ${ms(paced.p99)};`
        + ` main thread ${ms(row.mainPerFrame)} a frame, collector ${ms(row.pausesPerSecond)} a second`
        + ` (longest ${ms(row.longestPause)})`);
    }
  }
  out(`  event-loop p99 of an idle loop in the same run: ${ms(idle)}`);
  endStreams();
}

main().catch((error) => {
  out(error.stack);
  process.exitCode = 1;
});
