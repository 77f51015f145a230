'use strict';
// Recovery of the Windows module after the duplication is lost: a mode
// change, the secure desktop, a refused frame. The session answers null
// within its bounded wait meanwhile, reports where it stands, sets itself
// up again (through failing set-ups) and starts a new burst, at the new size.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openScreen } = require('./screen');
const { runModule } = require('./run-module');
const { untilFrame: untilFrameOf } = require('./until-frame');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');

const layout = (w, h) => [{ description: 'Stand-in Graphics', outputs: [{ rect: [0, 0, w, h] }] }];
const { screen, native } = openScreen(layout(600, 400));
const missing = typeof native.getCaptureState !== 'function' && 'getCaptureState not in this build of the module';
const tileCount = (w, h) => Math.ceil(w / 128) * Math.ceil(h / 128);
const untilFrame = (limitMs) => untilFrameOf(native, limitMs);

function assertBurst(first, picture, w, h) {
  for (let i = 0; i < 5; i++) {
    if (i > 0) screen.show(picture, { dirty: [[0, 0, w, h]] });
    const frame = i === 0 ? first : native.getFrame();
    assert.notEqual(frame, null, `burst frame ${i + 1}`);
    assert.deepEqual([frame.width, frame.height, frame.tiles.length], [w, h, tileCount(w, h)], `burst frame ${i + 1}`);
    for (const tile of frame.tiles) assert.ok(tileError(picture, w, tile) < JPEG_TOLERANCE);
  }
}

// lastError names the loss, or the set-up that failed since. The recovery
// runs on a thread of its own: it may be done between a null and the state
// asked after it.
function assertRecovering(states, lostAt) {
  const recovering = states.filter((s) => s.state === 'recovering');
  assert.ok(recovering.length > 0, 'at least one null while recovering');
  assert.ok(states.slice(recovering.length).every((s) => s.state === 'capturing'), JSON.stringify(states));
  for (const state of recovering) {
    assert.ok(state.since >= lostAt - 50 && state.since <= Date.now(), `since ${state.since}, lost at ${lostAt}`);
    assert.equal(typeof state.lastError, 'string');
    assert.notEqual(state.lastError, '');
  }
}

test('recovery after the duplication is lost', { skip: missing }, async (t) => {
  t.after(() => native.stopCapture());
  screen.setPicture(blockPattern(600, 400, 1));
  assert.equal(native.startCapture(), true);
  assertBurst(native.getFrame(), blockPattern(600, 400, 1), 600, 400);

  await t.test('a mode change, two failing set-ups, then frames at the new size', () => {
    const duplications = screen.counters().duplications;
    screen.fail('DuplicateOutput', 'DXGI_ERROR_UNSUPPORTED', 2);
    screen.setLayout(layout(800, 600));
    const picture = blockPattern(800, 600, 2);
    screen.setPicture(picture);
    const lostAt = Date.now();
    const { frame, states } = untilFrame();
    assertRecovering(states, lostAt);
    assert.equal(states[0].recoveries, 0);
    assertBurst(frame, picture, 800, 600);
    const state = native.getCaptureState();
    assert.deepEqual([state.state, state.width, state.height, state.recoveries], ['capturing', 800, 600, 1]);
    assert.deepEqual([state.output.width, state.output.height], [800, 600]);
    assert.equal(screen.counters().duplications, duplications + 1, 'the two refused set-ups, then one');
  });

  await t.test('the secure desktop: access denied until it ends', async () => {
    const picture = blockPattern(800, 600, 3);
    screen.setPicture(picture);
    screen.secureDesktop(true);
    const lostAt = Date.now();
    const states = [];
    while (Date.now() - lostAt < 400) {
      assert.equal(native.getFrame(), null);
      states.push(native.getCaptureState());
    }
    assertRecovering(states, lostAt);
    screen.secureDesktop(false);
    const after = untilFrame();
    assertBurst(after.frame, picture, 800, 600);
    assert.equal(native.getCaptureState().recoveries, 2);
  });

  await t.test('a frame refused with E_ACCESSDENIED is a loss too', () => {
    const picture = blockPattern(800, 600, 4);
    screen.setPicture(picture);
    screen.fail('AcquireNextFrame', 'E_ACCESSDENIED', 1);
    screen.fail('DuplicateOutput', 'E_ACCESSDENIED', 2);
    const lostAt = Date.now();
    const { frame, states } = untilFrame();
    assertRecovering(states, lostAt);
    assertBurst(frame, picture, 800, 600);
    assert.equal(native.getCaptureState().recoveries, 3);
  });

  await t.test('stopCapture during a recovery ends it', () => {
    screen.secureDesktop(true);
    assert.equal(native.getFrame(), null);
    assert.equal(native.getCaptureState().state, 'recovering');
    native.stopCapture();
    assert.equal(native.getCaptureState().state, 'stopped');
    screen.secureDesktop(false);
    assert.equal(native.getFrame(), null);
    assert.equal(screen.counters().liveObjects, 0);
  });
});

test('the loss and the recovery each write their one line', { skip: missing }, () => {
  const env = { ...process.env, QM_STANDIN_LAYOUT: JSON.stringify(layout(600, 400)) };
  const run = runModule([
    ['startCapture'],
    ['getFrame'],
    ['@screen', 'setLayout', layout(640, 480)],
    ['getFrame'],
    ['@wait', 2000],
    ['getFrame'],
    ['stopCapture'],
  ], { env });
  assert.equal(run.status, 0, run.stderr);
  const lines = run.calls.slice(3).flatMap((c) => c.lines);
  assert.equal(lines[0], '[Native] Capture lost: DXGI_ERROR_ACCESS_LOST (0x887A0026), recovering');
  assert.deepEqual(lines.filter((l) => l.startsWith('[Native] Capture ')), [
    '[Native] Capture lost: DXGI_ERROR_ACCESS_LOST (0x887A0026), recovering',
    '[Native] Capture recovered: 640x480',
  ]);
  // The set-up's own lines, once: one successful set-up.
  assert.deepEqual(lines.filter((l) => !l.startsWith('[Native]')), [
    '[DXGICapturer] Successfully initialized: 640x480',
    '[TileEncoder] libjpeg-turbo Initialized Successfully',
  ]);
  assert.equal(run.calls[5].outcome.type, 'object', 'a frame of the new session');
});
