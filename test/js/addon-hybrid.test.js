'use strict';
// Hybrid-graphics laptops on the test platform: the output is listed by the
// adapter of the default device, but only a device of another adapter
// duplicates it (the others get DXGI_ERROR_UNSUPPORTED).
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: sleep } = require('node:timers/promises');
const { loadTestModule } = require('./support/addon');
const { createOpenCapture } = require('../../lib/capture');
const { QuillmereError } = require('../../lib/quillmere-error');

const native = loadTestModule();
const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);

const UNSUPPORTED = 'DXGI_ERROR_UNSUPPORTED (0x887A0004)';
const ADVICE = /set this app to "Power saving"/;

// A discrete adapter listing the panel, and an integrated one; `duplicator`
// is the adapter whose devices duplicate the panel (null: none).
function laptop(duplicator) {
  native.stopCapture();
  platform.reset();
  const discrete = platform.addAdapter('Discrete');
  platform.addAdapter('Integrated');
  platform.addOutput(discrete, 0, 0, 300, 200, 300, 200);
  platform.setDuplicatingAdapter(discrete, 0, duplicator);
}

const lines = [];
native.setLogger((line) => lines.push(line));
test.after(() => native.setLogger(null));

async function linesUntil(pattern) {
  for (let i = 0; i < 500 && !lines.some((line) => pattern.test(line)); i++) await sleep(10);
  return lines.splice(0);
}

test('the integrated adapter\'s device duplicates the panel', async () => {
  laptop(1);
  assert.equal(native.startCapture(0), true);
  platform.queueFrame(platform.patternPixels(300, 200, 1), 1);
  assert.equal(native.getFrame().tiles.length, 6);
  const seen = await linesUntil(/Capture initialized/);
  assert.ok(seen.includes('[DXGICapturer] DuplicateOutput with a device on Integrated: duplicating'), seen.join('\n'));
  native.stopCapture();
  assert.deepEqual(platform.liveReferences(), {});
});

test('no adapter\'s device duplicates: unsupported, with what the user can do', async () => {
  laptop(null);
  assert.equal(native.startCapture(0), false);
  const state = native.getCaptureState();
  assert.deepEqual([state.state, state.reason, state.code], ['failed', 'unsupported', UNSUPPORTED]);
  assert.match(state.advice, ADVICE);
  assert.throws(() => openCapture(0), (error) => {
    assert.ok(error instanceof QuillmereError);
    assert.deepEqual([error.reason, error.code, error.advice], ['unsupported', UNSUPPORTED, state.advice]);
    assert.ok(error.message.endsWith(state.advice), error.message);
    return true;
  });
  native.stopCapture();
  assert.deepEqual(native.getCaptureState(), { state: 'stopped', recoveries: 0 });
  await linesUntil(/Integrated: failed/);
});

test('a failure with nothing the user can do carries no advice', () => {
  laptop(1);
  platform.failAt('DuplicateOutput', 0x887A0022);
  assert.equal(native.startCapture(0), false);
  const state = native.getCaptureState();
  assert.equal(state.reason, 'busy');
  assert.equal('advice' in state, false);
  native.stopCapture();
});
