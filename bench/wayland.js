#!/usr/bin/env node
'use strict';
// getFrame through the Wayland provider on a 1920x1080 headless sway, and
// through the portal provider (the stand-in portal handing out the node of
// qm-pwproduce, a scripted PipeWire source of 1920x1080), beside the X11
// provider on a 1920x1080 Xvfb showing the same pictures, and beside the
// bare JPEG floor (the encoder's work alone on those pictures, through the
// capture probe), all in this one run:
//
// - per-frame time, one small rectangle per frame;
// - per-frame time, a whole-screen change (the block pattern, two seeds in
//   turn, so that every tile changes);
// - the time from the painter's commit (the producer's queued buffer) to
//   getFrame returning the frame.
//
// Wayland paints come from qm-wlpaint, X11 paints from qm-xpaint, portal
// paints from qm-pwproduce; each paint is on screen (the frame callback,
// the X server's answer, the buffer queued) before the timed getFrame
// calls start. Without PipeWire or the portal provider, its column is left
// out, saying why.
//
//   node bench/wayland.js      (QM_BUILD_DIR selects the build tree)

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startXvfb } = require('../viewer/xvfb');
const { startSway, swayInstalled } = require('../viewer/headless_sway');
const { startPainter } = require('../test/js/support/wayland');
const { startPortalDesktop, portalSkip } = require('../test/js/support/portal');

const WIDTH = 1920;
const HEIGHT = 1080;
const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const MODULE = path.join(BUILD, 'Release', 'quillmere-native.node');
const PROBE = path.join(BUILD, 'test-addon', 'quillmere-native-probe.node');
const XPAINT = path.join(BUILD, 'bin', 'qm-xpaint');
const out = (line = '') => process.stderr.write(`${line}\n`);
const ms = (value) => `${value.toFixed(value < 1 ? 3 : 2)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
const mean = (list) => list.reduce((sum, v) => sum + v, 0) / Math.max(list.length, 1);
const p99 = (list) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * 0.99))];

// The two scenes, as painter commands (qm-wlpaint's and qm-xpaint's are
// the same words).
const SCENES = [
  {
    name: 'one small rectangle per frame',
    frames: 300,
    command: (i) => `rect ${(i * 37) % (WIDTH - 40)} ${(i * 23) % (HEIGHT - 16)} 40 16 ${i % 2 ? 'ff4000' : '00c0ff'}`,
  },
  // Seeds far apart: every pixel changes well past the change test's threshold.
  { name: 'whole-screen change', frames: 60, command: (i) => `pattern ${(i % 2) * 100}` },
];

// Paints frame i, then times getFrame (called again until it gives the
// frame). Mean ms per frame.
async function perFrame(native, paint, scene) {
  const times = [];
  for (let i = 0; i < scene.frames; i++) {
    await paint(scene.command(i));
    const start = performance.now();
    for (let attempt = 0; attempt < 30 && native.getFrame() === null; attempt++);
    times.push(performance.now() - start);
  }
  return mean(times);
}

// A fresh session past its burst, on a still screen.
async function freshSession(native, paint) {
  native.stopCapture();
  if (!native.startCapture()) throw new Error(`startCapture failed (${process.env.QUILLMERE_PROVIDER})`);
  for (let i = 0; i < 5; i++) {
    await paint(`rect 0 0 8 8 ${(i * 40).toString(16).padStart(2, '0')}0000`);
    for (let a = 0; a < 30 && native.getFrame() === null; a++);
  }
  while (native.getFrame() !== null);
}

function useProvider(name, env) {
  process.env.QUILLMERE_PROVIDER = name;
  for (const [key, value] of Object.entries(env)) process.env[key] = value;
}

// For `count` small paints, the time from the producer queueing the buffer
// (CLOCK_MONOTONIC, as process.hrtime is) to getFrame handing the frame out.
async function bufferToFrame(native, desktop, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const done = desktop.paint(`rect ${(i * 53) % (WIDTH - 64)} ${(i * 31) % (HEIGHT - 64)} 64 64 ${i % 2 ? 'ffffff' : '202020'}`);
    let frameAt = null;
    for (let attempt = 0; attempt < 200 && frameAt === null; attempt++) {
      if (native.getFrame() !== null) frameAt = process.hrtime.bigint();
    }
    const queued = BigInt((await done).split(' ')[1]);
    if (frameAt !== null) times.push(Number(frameAt - queued) / 1e6);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return times;
}

// The encoder's work alone on the X11 screen's current picture: one tile
// for a small change (which touches one to four of them), every tile for a
// whole-screen one.
function jpegFloor(probe, paintX11, scene) {
  paintX11(scene.command(0));
  probe.__startProbe();
  while (probe.__captureFrame() === null);
  probe.__prepareEncoder();
  const count = scene.frames > 100 ? 200 : 5;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    if (scene.frames > 100) probe.__compressOne();
    else probe.__compressAll();
  }
  const each = (performance.now() - start) / count;
  probe.__stopProbe();
  return each;
}

// For `count` small paints, the time from the painter's commit to getFrame
// handing out the frame (the compositor's wait for its next repaint
// included), and from the frame callback (the paint on screen) to it:
// the painter's times are CLOCK_MONOTONIC, as process.hrtime is.
async function paintToFrame(native, painter, count) {
  const fromCommit = [];
  const fromScreen = [];
  for (let i = 0; i < count; i++) {
    const done = painter.paint(`rect ${(i * 53) % (WIDTH - 64)} ${(i * 31) % (HEIGHT - 64)} 64 64 ${i % 2 ? 'ffffff' : '202020'}`);
    let frameAt = null;
    for (let attempt = 0; attempt < 200 && frameAt === null; attempt++) {
      if (native.getFrame() !== null) frameAt = process.hrtime.bigint();
    }
    const { committed, shown } = await done;
    if (frameAt !== null) {
      fromCommit.push(Number(frameAt - committed) / 1e6);
      fromScreen.push(Number(frameAt - shown) / 1e6);
    }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return { fromCommit, fromScreen };
}

async function main() {
  for (const file of [MODULE, PROBE, XPAINT]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build first`);
  }
  if (!swayInstalled()) throw new Error('sway is not installed (scripts/setup bench installs it)');
  const xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
  const sway = await startSway({ width: WIDTH, height: HEIGHT });
  const portalMissing = portalSkip();
  let desktop = null;
  let painter = null;
  const native = require(MODULE);
  try {
    painter = await startPainter(sway.socket, 0);
    const paintWayland = (command) => painter.paint(command);
    const paintX11 = (command) => execFileSync(XPAINT, [xvfb.display, ...command.split(' ')]);
    const wayland = { QUILLMERE_PROVIDER: 'wayland', WAYLAND_DISPLAY: sway.socket };
    const x11 = { QUILLMERE_PROVIDER: 'x11', DISPLAY: xvfb.display };
    const probe = require(PROBE);
    if (!portalMissing) desktop = await startPortalDesktop({ width: WIDTH, height: HEIGHT, provider: 'x11' });
    const paintPortal = (command) => desktop.paint(command);

    out(`${WIDTH}x${HEIGHT}: getFrame through the Wayland provider (headless sway) and the portal provider ` +
      `(PipeWire, scripted producer) vs the X11 provider (Xvfb) vs the bare JPEG floor`);
    if (portalMissing) out(`  (no portal column: ${portalMissing})`);
    for (const scene of SCENES) {
      useProvider('wayland', wayland);
      await freshSession(native, paintWayland);
      const onWayland = await perFrame(native, paintWayland, scene);
      let onPortal = null;
      if (desktop) {
        useProvider('portal', {});
        await freshSession(native, paintPortal);
        onPortal = await perFrame(native, paintPortal, scene);
      }
      useProvider('x11', x11);
      await freshSession(native, async (command) => paintX11(command));
      const onX11 = await perFrame(native, async (command) => paintX11(command), scene);
      native.stopCapture();
      const floor = jpegFloor(probe, paintX11, scene);
      out(`  ${scene.name}: Wayland ${ms(onWayland)}/frame; X11 ${ms(onX11)} (${ratio(onWayland, onX11)} X11);` +
        ` JPEG floor ${ms(floor)} (${ratio(onWayland, floor)} floor)`);
      if (onPortal !== null) {
        out(`  ${scene.name}: portal ${ms(onPortal)}/frame (${ratio(onPortal, onWayland)} screencopy,` +
          ` ${ratio(onPortal, floor)} floor)`);
      }
    }

    useProvider('wayland', wayland);
    await freshSession(native, paintWayland);
    const { fromCommit, fromScreen } = await paintToFrame(native, painter, 100);
    native.stopCapture();
    out(`  paint to frame (Wayland, 64x64 paints, ${fromCommit.length}): from the commit mean ${ms(mean(fromCommit))},` +
      ` p99 ${ms(p99(fromCommit))} (sway repaints at 60 Hz); from the frame callback mean ${ms(mean(fromScreen))}, p99 ${ms(p99(fromScreen))}`);
    if (desktop) {
      useProvider('portal', {});
      await freshSession(native, paintPortal);
      const times = await bufferToFrame(native, desktop, 100);
      native.stopCapture();
      out(`  buffer to frame (portal, 64x64 paints, ${times.length}): from the producer's queued buffer mean` +
        ` ${ms(mean(times))}, p99 ${ms(p99(times))} (${ratio(mean(times), mean(fromScreen))} Wayland's from the frame callback)`);
    }
  } finally {
    native.stopCapture();
    if (painter) await painter.stop();
    if (desktop) await desktop.stop();
    await sway.stop();
    await xvfb.stop();
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack}\n`);
  process.exitCode = 1;
});
