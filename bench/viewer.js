#!/usr/bin/env node
'use strict';
// The live viewer under a continuously changing 1920 x 1080 screen, with one
// browser page (Debian's chromium, headless, through playwright-core):
// frames per second painted by the page, beside the frames per second that
// getFrame delivered to the viewer's server in the same run (their ratio is
// the share of captured frames the page showed), the latency from getFrame
// returning to the frame's last tile painted (median, 95th percentile), and
// the bytes per second the page received.
//
//   node bench/viewer.js [SECONDS]     (default 10; QM_BUILD_DIR selects the build tree)
//
// Two scenes, each painted by qm-xpaint in its own process: a bouncing square
// repainted 60 times a second (a few tiles a frame), and the whole screen
// repainted with a new pattern as fast as qm-xpaint can (every tile, every
// frame). The viewer's server runs in this process, as `npm start` runs it.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startXvfb } = require('../scripts/xvfb');
const { startViewer } = require('../viewer/viewer_server');
const { launchChromium } = require('../scripts/chromium');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const MODULE = path.join(BUILD, 'Release', 'quillmere-native.node');
const XPAINT = path.join(BUILD, 'bin', 'qm-xpaint');
const WIDTH = 1920;
const HEIGHT = 1080;
const SCENE_FPS = 60;
const WARM_UP_MS = 2000;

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
  const painter = spawn(scene.command[0], scene.command.slice(1).map((arg) => arg.replace('DISPLAY', display)), { stdio: 'ignore' });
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
    out(`  getFrame (reference)  ${captureFps.toFixed(1)} frames/s  ${(got.tiles / Math.max(1, got.frames)).toFixed(1)} tiles/frame  ${(got.bytes / elapsed / 1024).toFixed(0)} KB/s  (${got.polls} calls)`);
    out(`  page                  ${pageFps.toFixed(1)} frames/s  ${(pageStats.tiles / Math.max(1, pageStats.frames)).toFixed(1)} tiles/frame  ${(pageStats.bytes / elapsed / 1024).toFixed(0)} KB/s received`);
    out(`  page / getFrame       ${(pageFps / captureFps).toFixed(3)} of the frames  (${got.dropped} frames not sent to a client behind, ${pageStats.badTiles} undecodable tiles)`);
    out(`  capture-to-paint      median ${percentile(latencies, 0.5).toFixed(1)} ms, 95% ${percentile(latencies, 0.95).toFixed(1)} ms  (${latencies.length} frames)`);
  } finally {
    painter.kill('SIGTERM');
    await new Promise((resolve) => (painter.exitCode !== null || painter.signalCode !== null ? resolve() : painter.once('exit', resolve)));
  }
}

async function main() {
  const seconds = Number(process.argv[2] || 10);
  for (const [file, what] of [[MODULE, 'the module'], [XPAINT, 'qm-xpaint']]) {
    if (!fs.existsSync(file)) throw new Error(`${what} is not built (${file}); run scripts/setup`);
  }

  const xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
  const cleanup = [() => xvfb.stop()];
  try {
    process.env.DISPLAY = xvfb.display;
    const native = require(MODULE);
    if (!native.startCapture()) throw new Error(`startCapture failed on ${xvfb.display}`);
    cleanup.push(() => native.stopCapture());
    const viewer = await startViewer({ capture: native, port: 0 });
    cleanup.push(() => viewer.close());

    const browser = await launchChromium();
    cleanup.push(() => browser.close());
    const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.qmViewer && window.qmViewer.wholePictures >= 1, null, { timeout: 30000 });
    out(`viewer: ${WIDTH}x${HEIGHT} Xvfb, one headless chromium page, the server in this process`);
    for (const scene of SCENES) await measure(page, viewer, xvfb.display, scene, seconds);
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
