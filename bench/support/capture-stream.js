'use strict';
// Captures of the test platform's outputs streaming whole-frame changes
// through frames(), measured while they stream: frames of each, wall and
// CPU time, the main thread's own CPU, the collector's pauses, and the
// event loop's delay p99. bench/captures.js and bench/frames.js use it.

const fs = require('node:fs');
const path = require('node:path');
const { monitorEventLoopDelay, PerformanceObserver } = require('node:perf_hooks');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const native = require(path.join(BUILD, 'test-addon', 'quillmere-native-test.node'));
const { createOpenCapture } = require('../../lib/capture');

const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);
const WARM_UP_FRAMES = 8;

const sleep = (delayMs) => new Promise((resolve) => setTimeout(resolve, delayMs));

// `count` outputs of width x height side by side, each given a picture and
// its negative in turn: every tile changes at every frame.
function scriptOutputs(count, width, height) {
  platform.reset();
  const adapter = platform.addAdapter('Bench Adapter');
  for (let i = 0; i < count; i++) platform.addOutput(adapter, i * width, 0, (i + 1) * width, height, width, height);
  const picture = platform.patternPixels(width, height, 1);
  const negative = Buffer.from(picture.map((byte) => 255 - byte));
  platform.streamFrames(picture, negative);
}

function endStreams() {
  platform.streamFrames();
  platform.reset();
}

// CPU ms of this thread alone (Linux: the main thread's task has the
// process's id), in clock ticks of 10 ms.
function mainThreadCpuMs() {
  const stat = fs.readFileSync(`/proc/self/task/${process.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

// The collector's pauses while enabled: total and longest, in ms.
function collectorPauses() {
  const pauses = { total: 0, longest: 0 };
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      pauses.total += entry.duration;
      pauses.longest = Math.max(pauses.longest, entry.duration);
    }
  });
  observer.observe({ entryTypes: ['gc'] });
  return { pauses, stop: () => observer.disconnect() };
}

// Streams the first `count` outputs at once for `durationMs` after a
// warm-up, each taking a frame every `paceMs` at most (0: as fast as frames
// come), with `options` for openCapture.
async function stream(count, { durationMs, paceMs = 0, options = {} }) {
  const captures = Array.from({ length: count }, (_, i) => openCapture(i, options));
  const controller = new AbortController();
  const frames = new Array(count).fill(0);
  let measuring = false;
  let warmedUp = 0;
  let begin;
  const started = new Promise((resolve) => { begin = resolve; });
  const loops = captures.map(async (capture, i) => {
    let seen = 0;
    for await (const frame of capture.frames({ signal: controller.signal })) {
      if (frame.tiles.length === 0) throw new Error('a frame without tiles');
      if (++seen === WARM_UP_FRAMES && ++warmedUp === count) begin();
      if (measuring) frames[i]++;
      if (paceMs > 0) await sleep(paceMs);
    }
  });
  await started;
  const delay = monitorEventLoopDelay({ resolution: 1 });
  const collector = collectorPauses();
  const cpu = process.cpuUsage();
  const mainCpu = mainThreadCpuMs();
  const wall = process.hrtime.bigint();
  measuring = true;
  delay.enable();
  await sleep(durationMs);
  measuring = false;
  delay.disable();
  const wallMs = Number(process.hrtime.bigint() - wall) / 1e6;
  const used = process.cpuUsage(cpu);
  const mainUsed = mainThreadCpuMs() - mainCpu;
  collector.stop();
  controller.abort();
  await Promise.all(loops);
  for (const capture of captures) capture.close();
  const each = Math.min(...frames);
  const all = frames.reduce((sum, n) => sum + n, 0);
  return {
    count,
    each,
    wallPerRound: wallMs / each,
    cpuPerRound: (used.user + used.system) / 1000 / each,
    mainPerFrame: mainUsed / all,
    pausesPerSecond: collector.pauses.total * 1000 / wallMs,
    longestPause: collector.pauses.longest,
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

module.exports = { native, scriptOutputs, endStreams, stream, idleLoopDelay, sleep };
