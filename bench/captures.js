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
// Twice: with the compression pool sized as by default (every core, when
// nothing else asks for one) and with four threads, which leave cores to
// the event loop on a busy machine.
//
// The test platform hands each duplication a new whole picture at every
// acquisition, as fast as it is read, so a frame costs the copy of the
// picture, the tile test and the JPEG of every tile: the module's own work,
// with no display server between (Xvfb serializes every grab in its one
// thread, which would measure the server).
//
//   node bench/captures.js      (QM_BUILD_DIR selects the build tree)

const path = require('node:path');
const { monitorEventLoopDelay } = require('node:perf_hooks');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const native = require(path.join(BUILD, 'test-addon', 'quillmere-native-test.node'));
const { createOpenCapture } = require('../lib/capture');

const WIDTH = 1920;
const HEIGHT = 1080;
const OUTPUTS = 3;
const WARM_UP_FRAMES = 8;
const DURATION_MS = Number(process.env.QM_BENCH_CAPTURES_MS || 4000);

const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);
const out = (line = '') => process.stderr.write(`${line}\n`);
const ms = (value) => `${value.toFixed(2)} ms`;

function scriptOutputs() {
  platform.reset();
  const adapter = platform.addAdapter('Bench Adapter');
  for (let i = 0; i < OUTPUTS; i++) {
    platform.addOutput(adapter, i * WIDTH, 0, (i + 1) * WIDTH, HEIGHT, WIDTH, HEIGHT);
  }
  // A picture and its negative in turn: every tile changes at every frame.
  const picture = platform.patternPixels(WIDTH, HEIGHT, 1);
  const negative = Buffer.from(picture.map((byte) => 255 - byte));
  platform.streamFrames(picture, negative);
}

const sleep = (delayMs) => new Promise((resolve) => setTimeout(resolve, delayMs));

// Streams `count` outputs at once for `durationMs` after a warm-up, each
// taking a frame every `paceMs` at most (0: as fast as frames come); frames
// of each, wall and CPU time, and the event loop's p99.
async function stream(count, { durationMs = DURATION_MS, paceMs = 0, threads = 0 } = {}) {
  const captures = Array.from({ length: count }, (_, i) => openCapture(i, { threads }));
  const controller = new AbortController();
  const frames = new Array(count).fill(0);
  let measuring = false;
  const loops = captures.map(async (capture, i) => {
    let seen = 0;
    for await (const frame of capture.frames({ signal: controller.signal })) {
      if (frame.tiles.length === 0) throw new Error('a frame without tiles');
      if (++seen === WARM_UP_FRAMES) warmed();
      if (measuring) frames[i]++;
      if (paceMs > 0) await sleep(paceMs);
    }
  });
  let warmedUp = 0;
  let begin;
  const started = new Promise((resolve) => { begin = resolve; });
  function warmed() { if (++warmedUp === count) begin(); }
  await started;
  const delay = monitorEventLoopDelay({ resolution: 1 });
  const cpu = process.cpuUsage();
  const wall = process.hrtime.bigint();
  measuring = true;
  delay.enable();
  await sleep(durationMs);
  measuring = false;
  delay.disable();
  const wallMs = Number(process.hrtime.bigint() - wall) / 1e6;
  const used = process.cpuUsage(cpu);
  controller.abort();
  await Promise.all(loops);
  for (const capture of captures) capture.close();
  const each = Math.min(...frames);
  return {
    count,
    each,
    wallPerRound: wallMs / each,
    cpuPerRound: (used.user + used.system) / 1000 / each,
    p99: delay.percentile(99) / 1e6,
  };
}

async function idleLoopDelay(durationMs) {
  const delay = monitorEventLoopDelay({ resolution: 1 });
  delay.enable();
  await sleep(durationMs);
  delay.disable();
  return delay.percentile(99) / 1e6;
}

async function main() {
  scriptOutputs();
  out(`Captures streaming whole ${WIDTH}x${HEIGHT} frames on the test platform, ${DURATION_MS} ms each`);
  out('(N displays against N times one; goal: 1.10x at most, event-loop p99 2 ms at most)');
  const idle = await idleLoopDelay(2000);
  for (const threads of [0, 4]) {
    out(`  compression pool: ${threads === 0 ? 'the default size' : `${threads} threads`}`);
    const one = await stream(1, { threads });
    const rows = [one];
    for (let count = 2; count <= OUTPUTS; count++) rows.push(await stream(count, { threads }));
    for (const row of rows) {
      const n = row.count;
      const wallRatio = row.wallPerRound / (n * one.wallPerRound);
      const cpuRatio = row.cpuPerRound / (n * one.cpuPerRound);
      const paced = await stream(n, { durationMs: 2000, paceMs: 1000 / 60, threads });
      out(`    ${n} display${n > 1 ? 's' : ' '}: ${row.each} frames each; a frame of every display ${ms(row.wallPerRound)}`
        + ` (${wallRatio.toFixed(2)}x of ${n}x one), CPU ${ms(row.cpuPerRound)} (${cpuRatio.toFixed(2)}x of ${n}x one);`
        + ` event-loop p99 ${ms(row.p99)}, at 60 fps each ${ms(paced.p99)}`);
    }
  }
  out(`  event-loop p99 of an idle loop in the same run: ${ms(idle)}`);
  platform.streamFrames();
  platform.reset();
}

main().catch((error) => {
  out(error.stack);
  process.exitCode = 1;
});
