'use strict';
// The real module, capturing a private Xvfb that this test starts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startXvfb } = require('../../viewer/xvfb');
const { REAL_MODULE, XPAINT, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');

// Not multiples of 128: the last column is 88 pixels wide, the last row 16 high.
const WIDTH = 600;
const HEIGHT = 400;
const SEED = 17;

function paint(display, ...args) {
  execFileSync(XPAINT, [display, ...args.map(String)]);
}

// getFrame waits at most 16 ms; the server may take a little longer to
// report what qm-xpaint drew, so poll a few times.
function nextFrame(native, attempts = 30) {
  for (let i = 0; i < attempts; i++) {
    const frame = native.getFrame();
    if (frame !== null) return frame;
  }
  return null;
}

function tileKeys(frame) {
  return frame.tiles.map((t) => `${t.x},${t.y} ${t.width}x${t.height}`);
}

test('the real module on Xvfb', async (t) => {
  const xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
  const savedDisplay = process.env.DISPLAY;
  const native = require(REAL_MODULE);
  t.after(async () => {
    native.stopCapture();
    if (savedDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = savedDisplay;
    await xvfb.stop();
  });
  process.env.DISPLAY = xvfb.display;
  paint(xvfb.display, 'pattern', SEED);
  const expected = blockPattern(WIDTH, HEIGHT, SEED);

  const columns = Math.ceil(WIDTH / 128);
  const rows = Math.ceil(HEIGHT / 128);
  const allTiles = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      allTiles.push(`${c * 128},${r * 128} ${Math.min(128, WIDTH - c * 128)}x${Math.min(128, HEIGHT - r * 128)}`);
    }
  }

  await t.test('startCapture() sets up a session on the display', () => {
    assert.equal(native.startCapture(), true);
  });

  await t.test('the burst frames carry every tile, and each decodes to the painted pattern', () => {
    for (let i = 0; i < 5; i++) {
      // The first frame comes at once; the others need something drawn.
      if (i > 0) paint(xvfb.display, 'pattern', SEED);
      const frame = nextFrame(native);
      assert.notEqual(frame, null, `burst frame ${i + 1}`);
      assert.deepEqual([frame.width, frame.height], [WIDTH, HEIGHT]);
      assert.equal(typeof frame.timestamp, 'number');
      assert.deepEqual(tileKeys(frame), allTiles);
      for (const tile of frame.tiles) {
        const error = tileError(expected, WIDTH, tile);
        assert.ok(error < JPEG_TOLERANCE, `tile ${tile.x},${tile.y} differs by ${error.toFixed(1)} on average`);
      }
    }
  });

  await t.test('with nothing drawn getFrame gives null', () => {
    for (let i = 0; i < 5; i++) assert.equal(native.getFrame(), null);
  });

  await t.test('a paint yields exactly the tiles that cover it', () => {
    // Across the corner where the first two columns and rows of tiles meet.
    paint(xvfb.display, 'rect', 100, 100, 60, 60, 'ff00ff');
    const frame = nextFrame(native);
    assert.notEqual(frame, null);
    assert.deepEqual(tileKeys(frame), ['0,0 128x128', '128,0 128x128', '0,128 128x128', '128,128 128x128']);
    // In the last column and the last row.
    paint(xvfb.display, 'rect', 560, 390, 40, 10, '00ff00');
    assert.deepEqual(tileKeys(nextFrame(native)), ['512,384 88x16']);
    assert.equal(native.getFrame(), null);
  });

  await t.test('timestampToTime puts a frame on the clock of performance.now(), in order', () => {
    const times = [];
    for (let i = 0; i < 3; i++) {
      const painted = performance.now();
      paint(xvfb.display, 'rect', 0, 0, 64, 64, ['ffffff', '0000ff', 'ff0000'][i]);
      const frame = nextFrame(native);
      const arrived = performance.now();
      assert.notEqual(frame, null);
      const time = native.timestampToTime(frame.timestamp);
      // The damage is seen between the paint and the frame's arrival; the
      // window allows for a slow machine.
      assert.ok(time >= painted - 50 && time <= arrived + 5, `${time} in ${painted}..${arrived}`);
      times.push(time);
    }
    assert.ok(times[0] < times[1] && times[1] < times[2], times.join(' '));
    assert.ok(native.timestampToTime(1e7) < native.timestampToTime(1e7 + 1), 'one tick later is later');
    assert.throws(() => native.timestampToTime('1'), TypeError);
  });

  await t.test('requestKeyframe sends every tile of the still screen', () => {
    assert.equal(native.getFrame(), null);
    native.requestKeyframe();
    assert.deepEqual(tileKeys(native.getFrame()), allTiles);
    assert.equal(native.getFrame(), null);
  });

  await t.test('repainting what is already there sends nothing after the burst', () => {
    paint(xvfb.display, 'rect', 0, 0, WIDTH, HEIGHT, '000000');
    assert.equal(nextFrame(native).tiles.length, allTiles.length, 'everything changed');
    paint(xvfb.display, 'rect', 0, 0, WIDTH, HEIGHT, '000000');
    for (let i = 0; i < 5; i++) assert.equal(native.getFrame(), null);
  });

  await t.test('listDisplays, kept between calls, shows monitors set since the last call', () => {
    const names = () => native.listDisplays().map((d) => `${d.name} ${d.x},${d.y} ${d.width}x${d.height}`);
    const before = names();
    assert.deepEqual(names(), before);
    // X sends no notification for a monitor set this way: the list asks the
    // server at one call and sees the answer at a later one.
    const eventually = (wanted) => {
      for (let i = 0; i < 100; i++) {
        const listed = names();
        if (wanted(listed)) return listed;
        execFileSync('sleep', ['0.01']);
      }
      return names();
    };
    execFileSync('xrandr', ['-d', xvfb.display, '--setmonitor', 'QM-LEFT', `300/1x${HEIGHT}/1+0+0`, 'none']);
    try {
      const listed = eventually((list) => list.some((n) => n.startsWith('QM-LEFT')));
      assert.deepEqual(listed.filter((n) => n.startsWith('QM-LEFT')), [`QM-LEFT 0,0 300x${HEIGHT}`]);
    } finally {
      execFileSync('xrandr', ['-d', xvfb.display, '--delmonitor', 'QM-LEFT']);
    }
    assert.deepEqual(eventually((list) => !list.some((n) => n.startsWith('QM-LEFT'))), before);
  });

  await t.test('without a reachable display startCapture returns false', () => {
    native.stopCapture();
    process.env.DISPLAY = ':65000';
    assert.equal(native.startCapture(), false);
    assert.equal(native.getFrame(), null);
    assert.deepEqual(native.getCaptureState(), { state: 'failed', reason: 'no-display', code: '0x887A0022', recoveries: 0 });
    delete process.env.DISPLAY;
    assert.equal(native.startCapture(), false);
    assert.equal(native.getCaptureState().reason, 'no-display', 'DISPLAY unset');
    native.stopCapture();
    assert.equal(native.getCaptureState().state, 'stopped');
  });
});
