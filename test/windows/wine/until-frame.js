'use strict';
// getFrame until a frame comes, for a session that is setting itself up
// again: each null within the session's bounded wait, and the states it
// reported meanwhile.
const assert = require('node:assert/strict');

// Generous: under wine a 16-ms wait may take several times that.
const CALL_BOUND_MS = 1000;

function untilFrame(native, limitMs = 10000) {
  const states = [];
  const started = Date.now();
  for (;;) {
    const before = Date.now();
    const frame = native.getFrame();
    assert.ok(Date.now() - before < CALL_BOUND_MS, `getFrame took ${Date.now() - before} ms`);
    if (frame !== null) return { frame, states };
    states.push(native.getCaptureState());
    assert.ok(Date.now() - started < limitMs, `no frame after ${limitMs} ms: ${JSON.stringify(states.at(-1))}`);
  }
}

module.exports = { untilFrame, CALL_BOUND_MS };
