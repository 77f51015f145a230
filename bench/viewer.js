#!/usr/bin/env node
'use strict';
// The live viewer under a continuously changing 1920 x 1080 screen, with one
// browser page (Debian's chromium, headless, through playwright-core):
// frames per second painted by the page, beside the frames per second that
// the module (getFrameAsync, or getFrame) delivered to the viewer's server in
// the same run (their ratio is
// the share of captured frames the page showed), the latency from getFrame
// returning to the frame's last tile painted (median, 95th percentile), and
// the bytes per second the page received.
//
//   node bench/viewer.js [SECONDS] [--memory-only]
//                                      (default 10; QM_BUILD_DIR selects the build tree)
//
// Two scenes, each painted by qm-xpaint in its own process: a bouncing square
// repainted 60 times a second (a few tiles a frame), and the whole screen
// repainted with a new pattern as fast as qm-xpaint can (every tile, every
// frame). The viewer's server runs in this process, as `npm start` runs it.
//
// Before them, the server's memory under clients that lie: a viewer server
// in a child process, fed whole-screen frames by a stand-in for the module
// (test/js/support/lying-clients.js), with LIARS clients that never read and
// acknowledge 0xFFFFFFFF frames every 10 ms. Its resident and Buffer memory
// with them, beside the same figures with no client at all (the reference),
// and after they left. bench/lying-clients.js runs two such clients for a
// minute.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startXvfb } = require('../viewer/xvfb');
const { startViewer } = require('../viewer/viewer_server');
const { launchChromium } = require('../scripts/chromium');
const { soak } = require('../test/js/support/lying-clients');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const MODULE = path.join(BUILD, 'Release', 'quillmere-native.node');
const XPAINT = path.join(BUILD, 'bin', 'qm-xpaint');
const WIDTH = 1920;
const HEIGHT = 1080;
const SCENE_FPS = 60;
const WARM_UP_MS = 2000;
const LIARS = 10;
const LIARS_SECONDS = 30;

// Whatever this process started, if it is made to leave early (playwright's
// launcher calls process.exit when it cannot run): no Xvfb, painter or
// server outlives it.
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});
function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;

async function measureLiars(seconds) {
  let most = { rss: 0, arrayBuffers: 0 };
  let mostQueued = 0;
  const { alone: { memory: alone }, reports, after: { memory: after } } = await soak({
    claims: Array.from({ length: LIARS }, () => () => 0xffffffff),
    seconds,
    track,
    onReport(report) {
      most = { rss: Math.max(most.rss, report.memory.rss), arrayBuffers: Math.max(most.arrayBuffers, report.memory.arrayBuffers) };
      for (const c of report.clients) mostQueued = Math.max(mostQueued, c.queued);
    },
  });
  const report = reports[reports.length - 1];
  out(`viewer server under ${LIARS} clients that never read and acknowledge 0xFFFFFFFF every 10 ms, ${WIDTH}x${HEIGHT} whole-screen frames at 30/s, ${seconds} s`);
  out(`  no client (reference)   rss ${mb(alone.rss)}, Buffers ${mb(alone.arrayBuffers)}`);
  out(`  with them, at most      rss ${mb(most.rss)} (${(most.rss / alone.rss).toFixed(2)}x), Buffers ${mb(most.arrayBuffers)}; one client's send queue at most ${mb(mostQueued)} (limit ${mb(report.limit)})`);
  out(`  after they left         rss ${mb(after.rss)} (${(after.rss / alone.rss).toFixed(2)}x), Buffers ${mb(after.arrayBuffers)} (${(after.arrayBuffers / alone.arrayBuffers).toFixed(2)}x)`);
}

// playwright-core names the Node.js it needs; below that its launcher ends
// the process, so the browser scenes are left out instead.
function browserUnusableReason() {
  const wanted = /(\d+)/.exec(require('playwright-core/package.json').engines?.node || '');
  const major = Number(process.versions.node.split('.')[0]);
  return wanted && major < Number(wanted[1]) ? `playwright-core needs Node.js ${wanted[1]} or later, this is ${process.version}` : null;
}

// Painters in their own processes; DISPLAY stands for the Xvfb's name.
const SCENES = [
  {
    name: `a bouncing square repainted ${SCENE_FPS} times a second`,
    command: [XPAINT, 'DISPLAY', 'animate', String(SCENE_FPS), '3600'],
  },
  {
    // Every tile changes on every repaint: the most the stream has to carry.
    name: 'the whole screen repainted as fast as qm-xpaint can',
    command: ['sh', '-c', `i=0; while "$0" "$1" pattern $i; do i=$(( (i + 7) % 256 )); done`, XPAINT, 'DISPLAY'],
  },
];

// The module writes its own lines to stdout; the figures go to stderr, so
// that they stay together.
const out = (line = '') => process.stderr.write(`${line}\n`);

function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs one scene for `seconds` after a warm-up and prints its figures.
async function measure(page, viewer, display, scene, seconds) {
  const painter = track(spawn(scene.command[0], scene.command.slice(1).map((arg) => arg.replace('DISPLAY', display)), { stdio: 'ignore' }));
  try {
    await sleep(WARM_UP_MS);
    // Both sides' counters start together and are read together.
    await page.evaluate(() => window.qmViewer.reset());
    const server0 = { ...viewer.hub.stats, polls: viewer.loop.polls };
    const t0 = performance.now();
    await sleep(seconds * 1000);
    const pageStats = await page.evaluate(() => {
      const s = window.qmViewer;
      return { frames: s.framesPainted, tiles: s.tilesPainted, bytes: s.bytesReceived, latencies: s.latencies, badTiles: s.badTiles };
    });
    const elapsed = (performance.now() - t0) / 1000;
    const server = viewer.hub.stats;
    const got = {
      frames: server.frames - server0.frames,
      tiles: server.tiles - server0.tiles,
      bytes: server.bytes - server0.bytes,
      dropped: server.droppedFrames - server0.droppedFrames,
      polls: viewer.loop.polls - server0.polls,
    };
    const latencies = pageStats.latencies.sort((a, b) => a - b);
    const captureFps = got.frames / elapsed;
    const pageFps = pageStats.frames / elapsed;
    out(`${scene.name}, ${elapsed.toFixed(1)} s`);
    out(`  module (reference)    ${captureFps.toFixed(1)} frames/s  ${(got.tiles / Math.max(1, got.frames)).toFixed(1)} tiles/frame  ${(got.bytes / elapsed / 1024).toFixed(0)} KB/s  (${got.polls} calls)`);
    out(`  page                  ${pageFps.toFixed(1)} frames/s  ${(pageStats.tiles / Math.max(1, pageStats.frames)).toFixed(1)} tiles/frame  ${(pageStats.bytes / elapsed / 1024).toFixed(0)} KB/s received`);
    out(`  page / module         ${(pageFps / captureFps).toFixed(3)} of the frames  (${got.dropped} frames not sent to a client behind, ${pageStats.badTiles} undecodable tiles)`);
    out(`  capture-to-paint      median ${percentile(latencies, 0.5).toFixed(1)} ms, 95% ${percentile(latencies, 0.95).toFixed(1)} ms  (${latencies.length} frames)`);
  } finally {
    painter.kill('SIGTERM');
    await new Promise((resolve) => (painter.exitCode !== null || painter.signalCode !== null ? resolve() : painter.once('exit', resolve)));
  }
}

// The server's event-loop delay while the whole screen streams, polling
// with getFrameAsync, beside the same polling with getFrame (the
// reference): what every socket and HTTP request of the server waits.
async function measureResponsiveness(viewer, display, scene, seconds) {
  const { monitorEventLoopDelay } = require('node:perf_hooks');
  const painter = track(spawn(scene.command[0], scene.command.slice(1).map((arg) => arg.replace('DISPLAY', display)), { stdio: 'ignore' }));
  const asyncCall = viewer.loop.getFrameAsync;
  const delays = {};
  try {
    for (const [name, call] of [['getFrameAsync', asyncCall], ['getFrame', undefined]]) {
      viewer.loop.getFrameAsync = call;
      await sleep(1000);
      const histogram = monitorEventLoopDelay({ resolution: 1 });
      histogram.enable();
      await sleep(seconds * 1000);
      histogram.disable();
      delays[name] = { p50: histogram.percentile(50) / 1e6, p99: histogram.percentile(99) / 1e6 };
    }
  } finally {
    viewer.loop.getFrameAsync = asyncCall;
    painter.kill('SIGTERM');
    await new Promise((resolve) => (painter.exitCode !== null || painter.signalCode !== null ? resolve() : painter.once('exit', resolve)));
  }
  const { getFrameAsync: a, getFrame: g } = delays;
  out(`server event-loop delay while ${scene.name}, ${seconds} s each`);
  out(`  getFrameAsync          median ${a.p50.toFixed(2)} ms, 99% ${a.p99.toFixed(2)} ms`);
  out(`  getFrame (reference)   median ${g.p50.toFixed(2)} ms, 99% ${g.p99.toFixed(2)} ms`);
  out(`  getFrameAsync / getFrame  ${(a.p99 / g.p99).toFixed(2)} of the 99th percentile`);
}

async function main() {
  const args = process.argv.slice(2);
  const memoryOnly = args.includes('--memory-only');
  const seconds = Number(args.find((arg) => /^\d+$/.test(arg)) || 10);

  await measureLiars(LIARS_SECONDS);
  if (memoryOnly) return;
  const unusable = browserUnusableReason();
  if (unusable) {
    out(`viewer: the browser scenes are left out: ${unusable}`);
    return;
  }
  for (const [file, what] of [[MODULE, 'the module'], [XPAINT, 'qm-xpaint']]) {
    if (!fs.existsSync(file)) throw new Error(`${what} is not built (${file}); run scripts/setup`);
  }

  const xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
  track(xvfb.process);
  const cleanup = [() => xvfb.stop()];
  try {
    process.env.DISPLAY = xvfb.display;
    const native = require(MODULE);
    if (!native.startCapture()) throw new Error(`startCapture failed on ${xvfb.display}`);
    cleanup.push(() => native.stopCapture());
    // The session this process started, not a Capture per display.
    const viewer = await startViewer({ capture: native, perDisplay: false, port: 0, token: null });
    cleanup.push(() => viewer.close());

    const browser = await launchChromium();
    cleanup.push(() => browser.close());
    const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.qmViewer && window.qmViewer.wholePictures >= 1, null, { timeout: 30000 });
    out(`viewer: ${WIDTH}x${HEIGHT} Xvfb, one headless chromium page, the server in this process`);
    for (const scene of SCENES) await measure(page, viewer, xvfb.display, scene, seconds);
    if (viewer.loop.getFrameAsync) await measureResponsiveness(viewer, xvfb.display, SCENES[1], Math.min(seconds, 5));
  } finally {
    while (cleanup.length) {
      try {
        await cleanup.pop()();
      } catch (err) {
        out(`bench: while stopping: ${err.message}`);
      }
    }
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    out(`bench/viewer.js: ${err.message}`);
    process.exit(1);
  },
);
