'use strict';
// Where capture cannot happen, under wine: a service, a remote or
// disconnected session, the secure desktop, other duplicating applications;
// the secure desktop shown and gone, with and without the right to open
// it; protected content. The session and desktop answers come from the
// stand-in through the module's DesktopConditions seam (wine would answer a
// plain console session whatever the test wants).
const test = require('node:test');
const assert = require('node:assert/strict');
const { openScreen } = require('./screen');
const { setSessionConditions, secureFollows } = require('./session-conditions');
const { untilFrame: untilFrameOf } = require('./until-frame');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');
const { createOpenCapture } = require('../../../lib/capture');

const W = 384;
const H = 256;
const { screen, native } = openScreen([{ description: 'Stand-in Graphics', outputs: [{ rect: [0, 0, W, H] }] }]);
const { openCapture } = createOpenCapture(native);
// Back to a console session on the user's desktop, nothing captured.
function plainSession() {
  native.stopCapture();
  screen.secureDesktop(false);
  setSessionConditions(screen, {});
}

const untilFrame = (limitMs) => untilFrameOf(native, limitMs);

// getFrame for a while, with the states meanwhile: every call null.
function nullsFor(ms) {
  const states = [];
  const started = Date.now();
  while (Date.now() - started < ms) {
    assert.equal(native.getFrame(), null);
    states.push(native.getCaptureState());
  }
  return states;
}

function assertPicture(frame, picture) {
  assert.deepEqual([frame.width, frame.height], [W, H]);
  assert.ok(frame.tiles.length > 0);
  for (const tile of frame.tiles) assert.ok(tileError(picture, W, tile) < JPEG_TOLERANCE);
}

function startCapturing(seed) {
  const picture = blockPattern(W, H, seed);
  screen.setPicture(picture);
  assert.equal(native.startCapture(), true);
  assertPicture(native.getFrame(), picture);
}

const START_CASES = [
  { name: 'session 0 (a service)', conditions: { serviceSession: true }, reason: 'service-session', code: '0x80070005' },
  { name: 'a remote-desktop session', conditions: { remoteSession: true }, reason: 'remote-session',
    code: 'DXGI_ERROR_UNSUPPORTED (0x887A0004)' },
  { name: 'the secure desktop showing', secure: true, reason: 'secure-desktop', code: '0x80070005' },
  { name: 'a disconnected session', conditions: { sessionDisconnected: true }, reason: 'session-disconnected',
    code: 'DXGI_ERROR_SESSION_DISCONNECTED (0x887A0028)' },
  { name: 'four other applications duplicating', conditions: { otherDuplicators: 4 }, reason: 'busy',
    code: '0x887A0022' },
  { name: 'three other applications duplicating', conditions: { otherDuplicators: 3 }, state: 'capturing' },
  { name: 'the secure desktop, with the right to open it', secure: true, conditions: { mayFollow: true },
    reason: 'secure-desktop', code: '0x80070005' },
];

test('each session condition gives its reason', async (t) => {
  for (const c of START_CASES) {
    await t.test(c.name, () => {
      plainSession();
      setSessionConditions(screen, c.conditions);
      screen.secureDesktop(Boolean(c.secure));
      const started = native.startCapture();
      const state = native.getCaptureState();
      if (c.state === 'capturing') {
        assert.equal(started, true);
        assert.equal(state.state, 'capturing');
        return;
      }
      assert.equal(started, false);
      assert.deepEqual(state, { state: 'failed', reason: c.reason, code: c.code, recoveries: 0 });
      // A Capture throws the same reason.
      assert.throws(() => openCapture(), (error) => error.name === 'QuillmereError' && error.reason === c.reason);
    });
  }
  plainSession();
});

test('the secure desktop shown, then gone, recovers without startCapture', () => {
  plainSession();
  startCapturing(1);
  const recoveries = native.getCaptureState().recoveries;
  screen.secureDesktop(true);
  const states = nullsFor(400);
  assert.ok(states.every((s) => s.state === 'recovering' && s.reason === 'secure-desktop'), JSON.stringify(states.at(-1)));
  assert.equal(secureFollows(screen), 0, 'no right to follow the secure desktop');

  const picture = blockPattern(W, H, 2);
  screen.setPicture(picture);
  screen.secureDesktop(false);
  const { frame } = untilFrame();
  assertPicture(frame, picture);
  assert.equal(native.getCaptureState().recoveries, recoveries + 1);
  plainSession();
});

test('a process with the right follows the input desktop and captures the secure desktop', () => {
  plainSession();
  setSessionConditions(screen, { mayFollow: true });
  startCapturing(3);
  const secure = blockPattern(W, H, 4);
  screen.setPicture(secure);
  screen.secureDesktop(true);
  const onSecure = untilFrame();
  assertPicture(onSecure.frame, secure);
  assert.ok(secureFollows(screen) >= 1);
  assert.equal(native.getCaptureState().recoveries, 1);

  const back = blockPattern(W, H, 5);
  screen.setPicture(back);
  screen.secureDesktop(false);
  const after = untilFrame();
  assertPicture(after.frame, back);
  assert.equal(native.getCaptureState().recoveries, 2);
  plainSession();
});

test('a session disconnected mid-stream recovers once it is back', () => {
  plainSession();
  startCapturing(6);
  setSessionConditions(screen, { sessionDisconnected: true });
  const states = nullsFor(300);
  const latest = states.at(-1);
  assert.deepEqual([latest.state, latest.reason], ['recovering', 'session-disconnected']);
  setSessionConditions(screen, {});
  const picture = blockPattern(W, H, 7);
  screen.setPicture(picture);
  assertPicture(untilFrame().frame, picture);
  plainSession();
});

test('protectedContentMasked follows the stand-in\'s flag', async (t) => {
  plainSession();
  const capture = openCapture();
  try {
    const steps = [
      { masked: false, pointerOnly: false, expected: false },
      { masked: true, pointerOnly: false, expected: true },
      { masked: false, pointerOnly: true, expected: true },
      { masked: false, pointerOnly: false, expected: false },
    ];
    assert.notEqual(capture.getFrame(), null, 'the first frame');
    for (const [i, step] of steps.entries()) {
      await t.test(`frame ${i + 1}: ${JSON.stringify(step)}`, () => {
        setSessionConditions(screen, { protectedContent: step.masked });
        if (step.pointerOnly) screen.movePointer({ x: 10 + i, y: 10 });
        else screen.show(blockPattern(W, H, 10 + i));
        let frame = null;
        const started = Date.now();
        while (frame === null && Date.now() - started < 5000) frame = capture.getFrame();
        // A pointer-only frame past the burst brings no tiles and no frame.
        if (frame !== null) assert.equal(frame.protectedContentMasked, step.expected);
        assert.equal(capture.getState().protectedContentMasked, step.expected);
      });
    }
  } finally {
    capture.close();
    plainSession();
  }
});
