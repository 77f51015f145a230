'use strict';
// The real module on a headless sway, through the Wayland provider
// (wlr-screencopy), painted by qm-wlpaint.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startSway, swayInstalled } = require('../../viewer/headless_sway');
const { ROOT, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');
const { startPainter } = require('./support/wayland');

const WIDTH = 1280;
const HEIGHT = 720;
const SEED = 17;
const skip = swayInstalled() ? false : 'sway is not installed (scripts/setup test installs it)';

// The compositor shows a paint, then copies it for the capture within a
// millisecond or two; getFrame waits 16 ms a call.
function nextFrame(native, attempts = 60) {
  for (let i = 0; i < attempts; i++) {
    const frame = native.getFrame();
    if (frame !== null) return frame;
  }
  return null;
}

function tileKeys(frame) {
  return frame.tiles.map((t) => `${t.x},${t.y} ${t.width}x${t.height}`);
}

function allTileKeys(width, height) {
  const keys = [];
  for (let y = 0; y < height; y += 128) {
    for (let x = 0; x < width; x += 128) keys.push(`${x},${y} ${Math.min(128, width - x)}x${Math.min(128, height - y)}`);
  }
  return keys;
}

function assertPicture(frame, expected, width) {
  for (const tile of frame.tiles) {
    const error = tileError(expected, width, tile);
    assert.ok(error < JPEG_TOLERANCE, `tile ${tile.x},${tile.y} differs by ${error.toFixed(1)} on average`);
  }
}

// Whether each getFrame call since the compositor was stopped or killed
// gave a frame. The duplication always has one frame asked ahead, and a
// still sway answers it a few ms after the first frame: sent before the
// signal, it is still read (a socket's data comes before its end), and
// only by the first call. No frame after it.
function assertNoFrameButTheOneAhead(gave) {
  assert.ok(gave.length > 0 && gave.slice(1).every((g) => !g), `frames since the compositor stopped: ${gave}`);
}

// Capture from this process, with only the compositor's socket in the
// environment: no X display to fall back to, no provider forced.
function useCompositor(socket) {
  const saved = { WAYLAND_DISPLAY: process.env.WAYLAND_DISPLAY, DISPLAY: process.env.DISPLAY, QUILLMERE_PROVIDER: process.env.QUILLMERE_PROVIDER };
  process.env.WAYLAND_DISPLAY = socket;
  delete process.env.DISPLAY;
  delete process.env.QUILLMERE_PROVIDER;
  return () => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  };
}

// The CPU time a process has used, in ms (utime + stime of /proc/PID/stat).
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

// A headless sway with `swayOptions`, the module capturing it and our
// painter showing the pattern on it, all of it ended after test `t`.
async function swayWithPainter(t, swayOptions) {
  const sway = await startSway(swayOptions);
  const restore = useCompositor(sway.socket);
  const native = require(ROOT);
  let painter = null;
  t.after(async () => {
    native.stopCapture();
    restore();
    if (painter) await painter.stop();
    await sway.stop();
  });
  painter = await startPainter(sway.socket, SEED);
  return { sway, native, painter };
}

test('the real module on a headless sway at 1280x720', { skip }, async (t) => {
  const { sway, native, painter } = await swayWithPainter(t, { width: WIDTH, height: HEIGHT });
  assert.deepEqual([painter.width, painter.height], [WIDTH, HEIGHT]);
  const expected = blockPattern(WIDTH, HEIGHT, SEED);

  await t.test('startCapture() captures the compositor through the Wayland provider', () => {
    assert.equal(native.startCapture(), true);
    const state = native.getCaptureState();
    assert.equal(state.state, 'capturing');
    assert.equal(state.provider, 'wayland');
    assert.deepEqual([state.width, state.height, state.output.name], [WIDTH, HEIGHT, 'HEADLESS-1']);
  });

  await t.test('the burst frames carry every tile, and each decodes to the painted picture', async () => {
    for (let i = 0; i < 5; i++) {
      if (i > 0) await painter.paint(`pattern ${SEED}`);
      const frame = nextFrame(native);
      assert.notEqual(frame, null, `burst frame ${i + 1}`);
      assert.deepEqual([frame.width, frame.height], [WIDTH, HEIGHT]);
      assert.deepEqual(tileKeys(frame), allTileKeys(WIDTH, HEIGHT));
      assertPicture(frame, expected, WIDTH);
    }
  });

  await t.test('a still screen gives null, and the compositor does no work for it', async () => {
    const before = cpuMs(sway.pid);
    const started = Date.now();
    while (Date.now() - started < 1000) assert.equal(native.getFrame(), null);
    // Asking with copy_with_damage leaves a still compositor idle; copying
    // every frame regardless would cost it a good part of a core.
    const used = cpuMs(sway.pid) - before;
    assert.ok(used < 200, `sway used ${used} ms of CPU in a second of a still screen`);
  });

  const cases = [
    { name: 'inside one tile', rect: [10, 10, 20, 20], tiles: ['0,0 128x128'] },
    { name: 'across four tiles', rect: [100, 100, 60, 60], tiles: ['0,0 128x128', '128,0 128x128', '0,128 128x128', '128,128 128x128'] },
    // On a row the change test samples (every fourth of a tile).
    { name: 'a 1-pixel line', rect: [0, 300, WIDTH, 1], tiles: allTileKeys(WIDTH, 128).map((k) => k.replace(',0 ', ',256 ')) },
    { name: 'a 1-pixel column', rect: [700, 0, 1, HEIGHT], tiles: [0, 128, 256, 384, 512, 640].map((y) => `640,${y} 128x${y === 640 ? 80 : 128}`) },
  ];
  for (const { name, rect, tiles } of cases) {
    await t.test(`a paint ${name} yields exactly the tiles it touches`, async () => {
      await painter.paint(`rect ${rect.join(' ')} ff00ff`);
      const frame = nextFrame(native);
      assert.notEqual(frame, null);
      assert.deepEqual(tileKeys(frame), tiles);
      assert.equal(native.getFrame(), null);
    });
  }

  await t.test('repainting what is already there sends nothing', async () => {
    await painter.paint('rect 0 0 400 300 123456');
    assert.notEqual(nextFrame(native), null);
    await painter.paint('rect 0 0 400 300 123456');
    for (let i = 0; i < 10; i++) assert.equal(native.getFrame(), null);
  });

  await t.test('getFrameAsync and frames() give what getFrame gives', async () => {
    const rect = [300, 200, 50, 50];
    const want = ['256,128 128x128'];
    await painter.paint(`rect ${rect.join(' ')} 00ff00`);
    const sync = nextFrame(native);
    await painter.paint(`rect ${rect.join(' ')} 0000ff`);
    let viaAsync = null;
    for (let i = 0; i < 60 && viaAsync === null; i++) viaAsync = await native.getFrameAsync();
    await painter.paint(`rect ${rect.join(' ')} ff0000`);
    const controller = new AbortController();
    let viaFrames = null;
    for await (const frame of native.frames({ signal: controller.signal })) {
      viaFrames = frame;
      controller.abort();
    }
    for (const frame of [sync, viaAsync, viaFrames]) {
      assert.notEqual(frame, null);
      assert.deepEqual(tileKeys(frame), want);
      assert.deepEqual([frame.width, frame.height], [WIDTH, HEIGHT]);
    }
  });

  await t.test('getPointer says the pointer is not seen: no protocol tells where it is', () => {
    assert.deepEqual(native.getPointer(), { x: 0, y: 0, visible: false });
  });
});

test('listDisplays with two headless outputs, and startCapture selecting each', { skip }, async (t) => {
  const sway = await startSway({ outputs: [{ width: 1280, height: 720 }, { width: 1024, height: 768 }] });
  const restore = useCompositor(sway.socket);
  const native = require(ROOT);
  t.after(async () => {
    native.stopCapture();
    restore();
    await sway.stop();
  });
  const displays = native.listDisplays();
  assert.deepEqual(displays.map((d) => [d.name, d.x, d.y, d.width, d.height, d.rotation, d.primary, d.index, d.provider]), [
    ['HEADLESS-1', 0, 0, 1280, 720, 0, true, 0, 'wayland'],
    ['HEADLESS-2', 1280, 0, 1024, 768, 0, false, 1, 'wayland'],
  ]);
  assert.equal(native.startCapture(1), true);
  assert.deepEqual([native.getCaptureState().width, native.getCaptureState().height], [1024, 768]);
  assert.equal(native.startCapture(1300, 700), true);
  assert.equal(native.getCaptureState().output.name, 'HEADLESS-2');
  assert.equal(native.startCapture(5, 5), true);
  assert.equal(native.getCaptureState().output.name, 'HEADLESS-1');
});

test('a mode change of the captured output is handled like a resize; one of another output is not noticed', { skip }, async (t) => {
  const sway = await startSway({ outputs: [{ width: 1280, height: 720 }, { width: 800, height: 600 }] });
  const restore = useCompositor(sway.socket);
  const native = require(ROOT);
  t.after(async () => {
    native.stopCapture();
    restore();
    await sway.stop();
  });
  assert.equal(native.startCapture(1), true);
  assert.deepEqual([nextFrame(native).width, native.getCaptureState().recoveries], [800, 0]);

  assert.equal(sway.command('output', 'HEADLESS-1', 'mode', '1024x768'), true);
  for (let i = 0; i < 10; i++) native.getFrame();
  assert.deepEqual([native.getCaptureState().state, native.getCaptureState().recoveries], ['capturing', 0]);

  assert.equal(sway.command('output', 'HEADLESS-2', 'mode', '640x480'), true);
  let frame = null;
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline && !(frame && frame.width === 640)) frame = native.getFrame() ?? frame;
  assert.deepEqual([frame.width, frame.height], [640, 480]);
  assert.deepEqual(tileKeys(frame), allTileKeys(640, 480), 'a new burst at the new size');
  const state = native.getCaptureState();
  assert.deepEqual([state.state, state.recoveries, state.output.name, state.width], ['capturing', 1, 'HEADLESS-2', 640]);
});

// An output turned by a quarter (and one also flipped) is captured upright:
// the window the painter shows covers the output's logical space, 720 wide
// and 1280 high, and the frame shows its pattern as the window has it.
for (const transform of ['90', '180', '270', 'flipped', 'flipped-90', 'flipped-180', 'flipped-270']) {
  test(`an output with transform ${transform} comes upright`, { skip }, async (t) => {
    const { native, painter } = await swayWithPainter(t, { outputs: [{ width: 1280, height: 720, transform }] });
    const sideways = transform.endsWith('90') || transform.endsWith('270');
    const [width, height] = sideways ? [HEIGHT, WIDTH] : [WIDTH, HEIGHT];
    assert.deepEqual([painter.width, painter.height], [width, height]);
    assert.equal(native.startCapture(), true);
    const frame = nextFrame(native);
    assert.deepEqual([frame.width, frame.height], [width, height]);
    assertPicture(frame, blockPattern(width, height, SEED), width);
    // The damage of a later paint lands on the upright tiles too.
    for (let i = 1; i < 5; i++) {
      await painter.paint(`pattern ${SEED}`);
      assert.notEqual(nextFrame(native), null);
    }
    await painter.paint('rect 10 10 20 20 ffffff');
    assert.deepEqual(tileKeys(nextFrame(native)), ['0,0 128x128']);
  });
}

test('a killed compositor is a lost session, recovered when it comes back at another size', { skip }, async (t) => {
  let sway = await startSway({ width: WIDTH, height: HEIGHT });
  const runtimeDir = sway.runtimeDir;
  const socket = sway.socket;
  const restore = useCompositor(socket);
  const native = require(ROOT);
  t.after(async () => {
    native.stopCapture();
    restore();
    await sway.stop();
  });
  assert.equal(native.startCapture(), true);
  assert.notEqual(nextFrame(native), null);

  await sway.stop({ keepRuntimeDir: true, signal: 'SIGKILL' });
  const gave = [];
  for (let i = 0; i < 10; i++) gave.push(native.getFrame() !== null);
  assertNoFrameButTheOneAhead(gave);
  const lost = native.getCaptureState();
  assert.equal(lost.state, 'recovering');
  assert.match(lost.lastError, /ACCESS_LOST/);

  sway = await startSway({ width: 1024, height: 768, runtimeDir });
  assert.equal(sway.socket, socket, 'the same socket name again');
  let frame = null;
  const deadline = Date.now() + 10000;
  while (frame === null && Date.now() < deadline) frame = native.getFrame();
  assert.notEqual(frame, null, 'a frame after the compositor came back');
  assert.deepEqual([frame.width, frame.height], [1024, 768]);
  assert.deepEqual(tileKeys(frame), allTileKeys(1024, 768), 'a new burst');
  const state = native.getCaptureState();
  assert.deepEqual([state.state, state.recoveries, state.provider], ['capturing', 1, 'wayland']);
});

test('a compositor that stops answering holds no call past its bound', { skip }, async (t) => {
  const sway = await startSway({ width: 640, height: 480 });
  const restore = useCompositor(sway.socket);
  const native = require(ROOT);
  t.after(async () => {
    native.stopCapture();
    restore();
    sway.process.kill('SIGCONT');
    await sway.stop();
  });
  assert.equal(native.startCapture(), true);
  assert.notEqual(nextFrame(native), null);

  sway.process.kill('SIGSTOP');
  // Each call waits its usual bound; after a few seconds without an answer
  // the compositor counts as gone.
  const started = Date.now();
  let slowest = 0;
  const gave = [];
  while (native.getCaptureState().state === 'capturing' && Date.now() - started < 8000) {
    const before = Date.now();
    gave.push(native.getFrame() !== null);
    slowest = Math.max(slowest, Date.now() - before);
  }
  assertNoFrameButTheOneAhead(gave);
  assert.equal(native.getCaptureState().state, 'recovering');
  assert.ok(slowest < 1000, `a getFrame call took ${slowest} ms`);

  // A set-up against it gives up too, rather than wait for it.
  native.stopCapture();
  const before = Date.now();
  assert.equal(native.startCapture(), false);
  assert.ok(Date.now() - before < 3000, `startCapture took ${Date.now() - before} ms`);
});
