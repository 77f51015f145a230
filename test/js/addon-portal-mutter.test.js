'use strict';
// The real module against a real compositor: a headless mutter (GNOME's),
// cast through the stand-in portal, which asks mutter's own ScreenCast
// interface as GNOME's portal backend does, and painted by qm-wlpaint, a
// Wayland client on it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./support/addon');
const { startPortalDesktop, portalSkip } = require('./support/portal');
const { startPainter } = require('./support/wayland');

function mutterInstalled() {
  try {
    return spawnSync('mutter', ['--version'], { stdio: 'ignore', timeout: 10000 }).status === 0;
  } catch {
    return false;
  }
}

const skip = portalSkip() || (mutterInstalled() ? false : 'mutter is not installed (scripts/setup test installs it)');

function nextFrame(native, attempts = 120) {
  for (let i = 0; i < attempts; i++) {
    const frame = native.getFrame();
    if (frame !== null) return frame;
  }
  return null;
}

test('a headless mutter through the portal: its monitor, then what a client paints', { skip }, async (t) => {
  const desktop = await startPortalDesktop({ width: 640, height: 480, mutter: true });
  const native = require(ROOT);
  let painter = null;
  t.after(async () => {
    native.stopCapture();
    if (painter) await painter.stop();
    await desktop.stop();
  });
  assert.equal(native.startCapture(), true);
  const state = native.getCaptureState();
  assert.deepEqual([state.state, state.provider, state.width, state.height], ['capturing', 'portal', 640, 480]);
  // Mutter sends its first frame at once, still screen or not.
  const first = nextFrame(native);
  assert.ok(first, 'the first frame');
  assert.deepEqual([first.width, first.height, first.tiles.length], [640, 480, 20]);

  painter = await startPainter(desktop.waylandSocket, 3);
  let frames = 0;
  for (let i = 0; i < 10; i++) {
    await painter.paint(`rect ${20 + i * 30} 40 24 24 ${i % 2 ? 'ff0000' : '00ff00'}`);
    if (nextFrame(native, 60) !== null) frames++;
  }
  assert.ok(frames > 0, 'frames follow the client\'s paints');
});
