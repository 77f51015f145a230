#!/usr/bin/env node
'use strict';
// getFrame on a 1920 x 1080 Xvfb that this script starts, in three scenes:
// a still screen, one small region repainted per frame, the whole screen
// repainted per frame. Each scene is measured twice on the same paints: with
// getFrame of the real module, and with bare capture (no encoding, no tiles)
// through __captureFrame of the capture probe build
// (build/test-addon/quillmere-native-probe.node), the floor. Then RSS over
// many getFrame calls and many startCapture/stopCapture cycles.
//
//   node bench/getframe.js            (QM_BUILD_DIR selects the build tree)
//
// Figures are per frame: wall time and CPU time of the getFrame calls only
// (painting happens in qm-xpaint, another process, between the calls).

if (typeof global.gc !== 'function') {
  // Re-run with a callable collector, so RSS readings are not just garbage.
  const { spawnSync } = require('node:child_process');
  const run = spawnSync(process.execPath, ['--expose-gc', __filename, ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(run.status ?? 1);
}

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { startXvfb } = require('../scripts/xvfb');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const MODULE = path.join(BUILD, 'Release', 'quillmere-native.node');
const PROBE = path.join(BUILD, 'test-addon', 'quillmere-native-probe.node');
const XPAINT = path.join(BUILD, 'bin', 'qm-xpaint');
const WIDTH = 1920;
const HEIGHT = 1080;

// The module's console lines would drown the figures: keep fd 1 for them
// and print figures on stderr.
const out = (line = '') => process.stderr.write(`${line}\n`);

function paint(display, args) {
  execFileSync(XPAINT, [display, ...args.map(String)]);
}

function cpuMs(since) {
  const u = process.cpuUsage(since);
  return (u.user + u.system) / 1000;
}

// Runs `frames` rounds of paint-then-capture. `capture` returns null or a
// result; `measure(result)` gives { tiles, bytes }. Only the capture calls
// are timed. A round whose damage has not arrived yet calls again (counted).
function scene(display, { frames, paintArgs, capture, measure }) {
  let wallNs = 0n;
  let cpu = 0;
  let calls = 0;
  let got = 0;
  let tiles = 0;
  let bytes = 0;
  for (let i = 0; i < frames; i++) {
    if (paintArgs) paint(display, paintArgs(i));
    for (let attempt = 0; attempt < 10; attempt++) {
      const c0 = process.cpuUsage();
      const t0 = process.hrtime.bigint();
      const result = capture();
      wallNs += process.hrtime.bigint() - t0;
      cpu += cpuMs(c0);
      calls++;
      if (result !== null) {
        got++;
        const m = measure(result);
        tiles += m.tiles;
        bytes += m.bytes;
        break;
      }
      if (!paintArgs) break;
    }
  }
  const wallMs = Number(wallNs) / 1e6;
  return {
    calls, frames: got,
    callsPerSecond: calls / (wallMs / 1000),
    framesPerSecond: got / (wallMs / 1000),
    wallMsPerFrame: wallMs / Math.max(got, 1),
    cpuMsPerCall: cpu / calls,
    cpuMsPerFrame: cpu / Math.max(got, 1),
    tilesPerFrame: tiles / Math.max(got, 1),
    bytesPerFrame: bytes / Math.max(got, 1),
  };
}

const frameSize = (frame) => ({
  tiles: frame.tiles.length,
  bytes: frame.tiles.reduce((sum, t) => sum + t.data.length, 0),
});

// Brings a fresh session past its keyframe burst.
function freshSession(mod, display) {
  mod.stopCapture();
  if (!mod.startCapture()) throw new Error('startCapture failed');
  for (let i = 0; i < 5; i++) {
    paint(display, ['pattern', 3]);
    for (let a = 0; a < 10 && mod.getFrame() === null; a++);
  }
  while (mod.getFrame() !== null);
}

// Buffers are freed by finalizers that run after a collection, on a later
// turn of the event loop: collect, yield, collect again before reading.
async function rssMb() {
  for (let i = 0; i < 3; i++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return process.memoryUsage().rss / (1024 * 1024);
}

async function main() {
  for (const file of [MODULE, XPAINT]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build first`);
  }
  const xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
  process.env.DISPLAY = xvfb.display;
  let animation = null;
  try {
    const native = require(MODULE);
    const probe = fs.existsSync(PROBE) ? require(PROBE) : null;
    paint(xvfb.display, ['pattern', 3]);

    // Small region: a 64 x 64 square moving along a line, two colours, so
    // every frame changes one to four tiles.
    const small = (i) => ['rect', (i * 37) % (WIDTH - 64), (i * 23) % (HEIGHT - 64), 64, 64, i % 2 ? 'ff4000' : '00c0ff'];
    // Whole screen: the block pattern with another seed each frame.
    const whole = (i) => ['pattern', (i * 29 + 1) % 256];
    const scenes = [
      { name: 'still screen', frames: 100, paintArgs: null },
      { name: 'small region per frame', frames: 300, paintArgs: small },
      { name: 'whole screen per frame', frames: 100, paintArgs: whole },
    ];

    out(`getFrame on Xvfb ${WIDTH}x${HEIGHT} (${xvfb.display}); floor: bare capture through ${probe ? path.relative(ROOT, PROBE) : '(probe not built)'}`);
    out();
    for (const s of scenes) {
      freshSession(native, xvfb.display);
      const g = scene(xvfb.display, { ...s, capture: () => native.getFrame(), measure: frameSize });
      native.stopCapture();
      let f = null;
      if (probe) {
        if (!probe.__startProbe()) throw new Error('the probe could not set up');
        while (probe.__captureFrame() !== null);
        f = scene(xvfb.display, { ...s, capture: () => probe.__captureFrame(), measure: () => ({ tiles: 0, bytes: 0 }) });
        probe.__stopProbe();
      }
      out(`${s.name}:`);
      if (!s.paintArgs) {
        out(`  getFrame     ${g.callsPerSecond.toFixed(1)} calls/s, CPU ${(g.cpuMsPerCall * 1000).toFixed(0)} us/call, ${g.frames} frames in ${g.calls} calls`);
        if (f) {
          out(`  bare capture ${f.callsPerSecond.toFixed(1)} calls/s, CPU ${(f.cpuMsPerCall * 1000).toFixed(0)} us/call`);
          out(`  ratio        calls/s ${(g.callsPerSecond / f.callsPerSecond).toFixed(2)}, CPU/call ${(g.cpuMsPerCall / f.cpuMsPerCall).toFixed(2)}`);
        }
      } else {
        out(`  getFrame     ${g.framesPerSecond.toFixed(1)} frames/s (${g.wallMsPerFrame.toFixed(2)} ms/frame), ` +
          `${g.tilesPerFrame.toFixed(1)} tiles/frame, ${(g.bytesPerFrame / 1024).toFixed(1)} KiB/frame, CPU ${g.cpuMsPerFrame.toFixed(2)} ms/frame` +
          ` (${g.frames}/${s.frames} frames, ${g.calls} calls)`);
        if (f) {
          out(`  bare capture ${f.framesPerSecond.toFixed(1)} frames/s (${f.wallMsPerFrame.toFixed(2)} ms/frame), CPU ${f.cpuMsPerFrame.toFixed(2)} ms/frame` +
            ` (${f.frames}/${s.frames} frames, ${f.calls} calls)`);
          out(`  ratio        time/frame ${(g.wallMsPerFrame / f.wallMsPerFrame).toFixed(2)}, CPU/frame ${(g.cpuMsPerFrame / f.cpuMsPerFrame).toFixed(2)}`);
        }
      }
      out();
    }

    // Memory. A running animation keeps damage coming, so most getFrame
    // calls capture and encode a frame instead of waiting.
    freshSession(native, xvfb.display);
    animation = spawn(XPAINT, [xvfb.display, 'animate', 0, 3600], { stdio: 'ignore' });
    let frames = 0;
    const poll = (n) => { for (let i = 0; i < n; i++) if (native.getFrame() !== null) frames++; };
    poll(100);
    const rss100 = await rssMb();
    poll(4900);
    const rss5000 = await rssMb();
    poll(5000);
    const rss10000 = await rssMb();
    const signed = (mb) => `${mb >= 0 ? '+' : ''}${mb.toFixed(1)} MiB`;
    out(`memory, getFrame: RSS ${rss100.toFixed(1)} MiB after 100 calls, ${rss5000.toFixed(1)} after 5000, ` +
      `${rss10000.toFixed(1)} after 10000 (${signed(rss10000 - rss100)} since 100, ${signed(rss10000 - rss5000)} since 5000; ` +
      `${frames} frames; one frame's pixels are ${(WIDTH * HEIGHT * 4 / 1048576).toFixed(1)} MiB)`);
    animation.kill();
    animation = null;
    native.stopCapture();

    const cycle = (n) => {
      for (let i = 0; i < n; i++) {
        if (!native.startCapture()) throw new Error('startCapture failed');
        native.stopCapture();
      }
    };
    cycle(100);
    const cycles100 = await rssMb();
    cycle(900);
    const cycles1000 = await rssMb();
    out(`memory, startCapture/stopCapture: RSS ${cycles100.toFixed(1)} MiB after 100 cycles, ` +
      `${cycles1000.toFixed(1)} after 1000 (${signed(cycles1000 - cycles100)})`);
  } finally {
    if (animation) animation.kill();
    await xvfb.stop();
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack}\n`);
  process.exitCode = 1;
});
