'use strict';
// The Windows module keeps no memory, handles or Direct3D objects per frame
// or per session: resident memory and the process's handle count stay flat
// over thousands of frames and hundreds of sessions. The bounds are generous:
// they catch a leak of a frame, a texture or a handle each time, not noise.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openScreen } = require('./screen');
const { blockPattern } = require('../../js/support/addon');

const W = 256;
const H = 128;
const { screen, native } = openScreen([{ description: 'Stand-in Graphics', outputs: [{ rect: [0, 0, W, H] }] }]);
const MB = 1024 * 1024;

// Resident memory and open handles, the handle count taken by the stand-in
// inside the next DuplicateOutput or AcquireNextFrame that `step` makes.
function measure(step) {
  screen.askHandleCount();
  step();
  return { rss: process.memoryUsage().rss, handles: screen.counters().handleCount };
}

function assertFlat(first, last, what) {
  assert.ok(first.handles > 0, 'the handle count was taken');
  assert.ok(last.handles - first.handles <= 16, `${what}: handles ${first.handles} -> ${last.handles}`);
  const grown = (last.rss - first.rss) / MB;
  assert.ok(grown < 24, `${what}: resident memory grew by ${grown.toFixed(1)} MB`);
}

test('resources stay flat', async (t) => {
  t.after(() => native.stopCapture());
  // Far apart in every pixel: each frame changes both tiles.
  const pictures = [blockPattern(W, H, 1), blockPattern(W, H, 129)];

  await t.test('over 5,000 frames', () => {
    screen.setPicture(pictures[1]);
    assert.equal(native.startCapture(), true);
    let tiles = 0;
    const frame = (i) => {
      screen.show(pictures[i % 2], { dirty: [[0, 0, W, H]] });
      tiles += native.getFrame().tiles.length;
    };
    for (let i = 0; i < 500; i++) frame(i);
    const first = measure(() => frame(500));
    for (let i = 501; i < 5000; i++) frame(i);
    const last = measure(() => frame(5000));
    assert.equal(tiles, 5001 * 2, 'every frame changed both tiles');
    assertFlat(first, last, '5,000 frames');
    native.stopCapture();
    assert.equal(screen.counters().liveObjects, 0);
  });

  await t.test('over 500 start/stop cycles', () => {
    const cycle = () => {
      assert.equal(native.startCapture(), true);
      assert.notEqual(native.getFrame(), null);
      native.stopCapture();
    };
    for (let i = 0; i < 50; i++) cycle();
    const first = measure(cycle);
    for (let i = 51; i < 500; i++) cycle();
    const last = measure(cycle);
    assertFlat(first, last, '500 sessions');
    assert.equal(screen.counters().liveObjects, 0);
  });
});
