'use strict';
// The capture code of the Windows module, byte for byte: the probe
// (test/windows/standin/capture_probe.cpp) runs the module's own capture
// archive on the stand-in and hands out the raw frames, which the module
// only hands out as JPEG tiles. A long run of scripted changes, described by
// dirty and move rectangles, must give at every frame exactly the picture a
// whole-frame copy gives: the picture itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openScreen, STANDIN_DIR } = require('./screen');
const { blockPattern } = require('../../js/support/addon');
const { random, step } = require('./changes');

const W = 300;
const H = 200;
const LAYOUT = [{
  description: 'Stand-in Graphics',
  outputs: [0, 90, 180, 270].map((rotation, i) => ({ rect: [i * 1000, 0, i * 1000 + W, H], rotation })),
}];
const { screen } = openScreen(LAYOUT);
const probe = require(path.join(STANDIN_DIR, 'capture-probe.node'));

const turned = (slot) => LAYOUT[0].outputs[slot].rotation !== 0;

test('captured frames are the scripted picture, byte for byte', async (t) => {
  t.after(() => probe.stop());
  for (const [slot, output] of LAYOUT[0].outputs.entries()) {
    await t.test(`a long run of changes on an output turned by ${output.rotation}`, {
      skip: turned(slot) && !probe.reportsRows && 'this capture code delivers the image unturned',
    }, () => {
      screen.use(slot);
      const picture = blockPattern(W, H, slot);
      screen.setPicture(picture);
      assert.equal(probe.start(slot), true);
      const first = probe.capture(16);
      assert.deepEqual([first.width, first.height], [W, H]);
      assert.ok(first.pixels.equals(picture), 'the first frame');
      const next = random(1234 + slot);
      for (let i = 0; i < 300; i++) {
        const rows = step(screen, next, picture);
        const frame = probe.capture(16);
        assert.notEqual(frame, null, `frame ${i}`);
        if (!frame.pixels.equals(picture)) {
          const row = [...Array(H).keys()].find((y) => !frame.pixels.subarray(y * W * 4, (y + 1) * W * 4)
            .equals(picture.subarray(y * W * 4, (y + 1) * W * 4)));
          assert.fail(`frame ${i}: row ${row} differs from the picture`);
        }
        if (frame.rows) assert.deepEqual(frame.rows, rows || [[0, H]], `frame ${i}: the rows rewritten`);
      }
      const counters = screen.counters();
      assert.equal(counters.invalidCalls, 0);
      probe.stop();
      assert.equal(screen.counters().liveObjects, 0);
    });
  }
});
