'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTestModule, scriptPlatform, runChild } = require('./support/addon');

test('a display size the capturer refuses makes startCapture return false with no session', () => {
  const native = loadTestModule();
  const platform = native.__testPlatform;
  // 65536 x 65536 is larger than any mode (16384 a side), and its 4 bytes a
  // pixel would not fit the encoder's 32-bit offsets either.
  scriptPlatform(platform, [{ rect: [0, 0, 65536, 65536], width: 65536, height: 65536 }]);
  assert.equal(native.startCapture(), false);
  assert.equal(platform.allReleased(), true);
  assert.equal(native.getFrame(), null);
});

test('an allocation failure reaches the script as an Error and leaves no session', () => {
  // 16384 x 16384 x 4 bytes (1.07 GB, the largest mode the capturer takes)
  // is a size the encoder accepts but cannot allocate under this limit on
  // the address space (1.3 GB, of which Node.js and the module take about
  // 0.75 GB before any capture).
  const child = runChild(`
    platform.reset();
    const adapter = platform.addAdapter('Test Adapter');
    platform.addOutput(adapter, 0, 0, 16384, 16384, 16384, 16384);
    platform.addOutput(adapter, 0, 0, 300, 200, 300, 200);
    let error = null;
    try {
      native.startCapture();
    } catch (e) {
      error = { isError: e instanceof Error, name: e.name, message: e.message };
    }
    report({
      error,
      live: platform.liveReferences(),
      frame: native.getFrame(),
      restarted: native.startCapture(1),
    });
  `, { shellPrefix: 'ulimit -v 1300000;' });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(child.result, {
    error: { isError: true, name: 'Error', message: 'std::bad_alloc' },
    live: {},
    frame: null,
    restarted: true,
  });
});

test('a failing Node-API call rethrows the pending script exception and keeps the session', () => {
  const native = loadTestModule();
  const platform = native.__testPlatform;
  scriptPlatform(platform, [{ rect: [0, 0, 300, 200], width: 300, height: 200 }]);
  assert.equal(native.startCapture(), true);
  const pixels = platform.patternPixels(300, 200, 1);
  for (let i = 0; i < 6; i++) platform.queueFrame(pixels, i + 1);

  // Setting the frame's `timestamp` runs this inherited setter, so the
  // Node-API call that sets it fails with the setter's exception pending.
  const thrown = new RangeError('from the setter');
  Object.defineProperty(Object.prototype, 'timestamp', { set() { throw thrown; }, configurable: true });
  try {
    assert.throws(() => native.getFrame(), (e) => e === thrown);
  } finally {
    delete Object.prototype.timestamp;
  }

  // The failed call's frame still counted for the encoder: four more burst
  // frames, then the identical sixth frame sends nothing.
  for (let i = 0; i < 4; i++) assert.equal(native.getFrame()?.tiles.length, 6, `burst frame ${i + 2}`);
  assert.equal(native.getFrame(), null);
  native.stopCapture();
  assert.equal(platform.allReleased(), true);
});
