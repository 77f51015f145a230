'use strict';
// The real module through the portal provider, end to end, without a
// desktop: the stand-in portal on a private session bus hands out the node
// of qm-pwproduce, a scripted PipeWire source on a PipeWire daemon of the
// test's own (test/js/support/portal.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tileError, JPEG_TOLERANCE } = require('./support/addon');
const { startPortalDesktop, portalSkip } = require('./support/portal');

const skip = portalSkip();
const WIDTH = 640;
const HEIGHT = 480;

// A frame arrives a moment after the producer queued it; getFrame waits
// 16 ms a call.
function nextFrame(native, attempts = 120) {
  for (let i = 0; i < attempts; i++) {
    const frame = native.getFrame();
    if (frame !== null) return frame;
  }
  return null;
}

function tileKeys(frame) {
  return frame.tiles.map((t) => `${t.x},${t.y}`).sort();
}

// What the producer shows, upright, as B, G, R, A.
class Picture {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.pixels = Buffer.alloc(width * height * 4);
    for (let i = 3; i < this.pixels.length; i += 4) this.pixels[i] = 255;
  }

  rect(x, y, w, h, rgb) {
    for (let row = y; row < Math.min(y + h, this.height); row++) {
      for (let col = x; col < Math.min(x + w, this.width); col++) {
        const i = (row * this.width + col) * 4;
        this.pixels[i] = rgb & 255;
        this.pixels[i + 1] = (rgb >> 8) & 255;
        this.pixels[i + 2] = (rgb >> 16) & 255;
      }
    }
  }
}

async function paint(desktop, picture, verb, x, y, w, h, rgb, damage = '') {
  picture.rect(x, y, w, h, rgb);
  await desktop.paint(`${verb} ${x} ${y} ${w} ${h} ${rgb.toString(16).padStart(6, '0')} ${damage}`.trim());
}

// Blocks that tell every turn and mirror apart.
async function paintCorners(desktop, picture) {
  await paint(desktop, picture, 'rect', 0, 0, picture.width, picture.height, 0x204060);
  await paint(desktop, picture, 'rect', 0, 0, 160, 96, 0xff0000);
  await paint(desktop, picture, 'rect', picture.width - 200, 0, 200, 64, 0x00ff00);
  await paint(desktop, picture, 'rect', 0, picture.height - 128, 96, 128, 0x0000ff);
}

function assertPicture(frame, picture) {
  assert.deepEqual([frame.width, frame.height], [picture.width, picture.height]);
  for (const tile of frame.tiles) {
    const error = tileError(picture.pixels, picture.width, tile);
    assert.ok(error < JPEG_TOLERANCE, `tile ${tile.x},${tile.y} differs by ${error.toFixed(1)} on average`);
  }
}

// Frames (and nothing else) until the session is capturing again after a
// loss, with `recoveries` recoveries; the state it ended in.
async function awaitState(native, wanted, attempts = 400) {
  let state = native.getCaptureState();
  for (let i = 0; i < attempts && !wanted(state); i++) {
    native.getFrame();
    await new Promise((resolve) => setImmediate(resolve));
    state = native.getCaptureState();
  }
  return state;
}

function tokenOnFile(desktop) {
  return fs.readFileSync(desktop.tokenFile, 'utf8').trim();
}

async function latestStartToken(desktop) {
  await desktop.sync();
  const starts = desktop.portal.lines.filter((line) => line.startsWith('start '));
  return starts.length > 0 ? starts[starts.length - 1].split(' ')[2] : null;
}

async function portalDesktop(t, options) {
  const desktop = await startPortalDesktop({ width: WIDTH, height: HEIGHT, ...options });
  const native = require(ROOT);
  t.after(async () => {
    native.stopCapture();
    await desktop.stop();
  });
  return { desktop, native };
}

test('granted: the burst, damage, a full frame without damage, the pointer', { skip }, async (t) => {
  const { desktop, native } = await portalDesktop(t);
  const picture = new Picture(WIDTH, HEIGHT);
  assert.equal(native.startCapture(), true);
  const state = native.getCaptureState();
  assert.deepEqual([state.state, state.provider, state.width, state.height], ['capturing', 'portal', WIDTH, HEIGHT]);
  assert.equal((await desktop.dialogs()), 1);

  await t.test('the burst sends every tile, five frames', async () => {
    for (let i = 0; i < 5; i++) {
      await paint(desktop, picture, 'rect', 0, 0, WIDTH, HEIGHT, 0x102030 + i * 0x10);
      const frame = nextFrame(native);
      assert.ok(frame, `burst frame ${i}`);
      assert.equal(frame.tiles.length, 20);
      assertPicture(frame, picture);
    }
  });

  await t.test('damage picks the tiles', async () => {
    await paint(desktop, picture, 'rect', 130, 10, 20, 20, 0xff0000);
    const frame = nextFrame(native);
    assert.deepEqual(tileKeys(frame), ['128,0']);
    assertPicture(frame, picture);
  });

  await t.test('only the damaged rows are read: a change outside them waits for a frame without damage', async () => {
    await paint(desktop, picture, 'rect', 10, 300, 20, 20, 0x00ff00, '0 0 1 1');
    assert.equal(nextFrame(native, 20), null, 'the damaged row did not change');
    await paint(desktop, picture, 'nodamage', 600, 10, 10, 10, 0x0000ff);
    const frame = nextFrame(native);
    assert.deepEqual(tileKeys(frame), ['0,256', '512,0'], 'a frame without damage: every row compared, only changed tiles sent');
    assertPicture(frame, picture);
  });

  await t.test('the pointer from cursor metadata; a cursor-only buffer moves it with no tiles', async () => {
    await desktop.paint('cursor 100 50 7');
    assert.equal(nextFrame(native, 20), null, 'a cursor alone encodes nothing');
    const pointer = native.getPointer();
    // The hot spot (2, 3) of the image is at (100, 50).
    assert.deepEqual([pointer.x, pointer.y, pointer.visible], [98, 47, true]);
    assert.deepEqual([pointer.shape.width, pointer.shape.height, pointer.shape.hotspotX, pointer.shape.hotspotY], [16, 16, 2, 3]);
    // The producer's bitmap is R = shape, G = row * 16, B = column * 16.
    const at = (x, y) => [...pointer.shape.data.subarray((y * 16 + x) * 4, (y * 16 + x) * 4 + 4)];
    assert.deepEqual(at(0, 0), [7, 0, 0, 255]);
    assert.deepEqual(at(3, 2), [7, 32, 48, 255]);

    await desktop.paint('cursor 200 60');
    assert.equal(nextFrame(native, 20), null);
    const moved = native.getPointer();
    assert.deepEqual([moved.x, moved.y, moved.visible, moved.shape], [198, 57, true, undefined]);
  });
});

// Once a new transform or size loses the capture, its recovery sets up for
// the new one (a quarter turn may take two: one finds the size, the next
// the transform); its burst is the whole picture, upright.
async function expectUpright(desktop, native, picture, name) {
  const before = native.getCaptureState().recoveries;
  const allTiles = Math.ceil(picture.width / 128) * Math.ceil(picture.height / 128);
  for (let attempt = 0; attempt < 8; attempt++) {
    await paint(desktop, picture, 'rect', 300, 200, 8, 8, 0xffffff - attempt);
    const frame = nextFrame(native, 40);
    const state = native.getCaptureState();
    if (frame === null || state.recoveries === before || frame.tiles.length !== allTiles) continue;
    assert.deepEqual([state.width, state.height], [picture.width, picture.height]);
    assertPicture(frame, picture);
    return;
  }
  assert.fail(`${name}: no upright burst frame: ${JSON.stringify(native.getCaptureState())}`);
}

// Buffers the producer may hand over: memory first, and where it offers
// only DMA-BUF, the linear kind, mapped by the module itself (the
// producer's planes start 64 pages into their fds, with padded rows).
test('buffers: memfd and linear DMA-BUF read exactly, tiled DMA-BUF refused', { skip }, async (t) => {
  const kinds = [
    { buffers: 'memfd', name: 'memfd: the burst and a changed tile, exact' },
    { buffers: 'dmabuf', name: 'linear DMA-BUF: the burst and a changed tile, exact' },
    { buffers: 'dmabuf-tiled', name: 'tiled DMA-BUF only: no capture, with the reason', refused: true },
  ];
  for (const c of kinds) {
    await t.test(c.name, async (tt) => {
      const { desktop, native } = await portalDesktop(tt, { buffers: c.buffers });
      if (c.refused) {
        const lines = [];
        native.setLogger((line) => lines.push(line));
        tt.after(() => native.setLogger(null));
        assert.equal(native.startCapture(), false);
        const state = native.getCaptureState();
        assert.deepEqual([state.state, state.reason], ['failed', 'not-available']);
        // The line says what the module takes (a tiled modifier is never
        // offered, so no format is agreed), rather than frames of garbage.
        const said = () => lines.some((line) => /cannot start: not-available: .*linear DMA-BUF/.test(line));
        for (let i = 0; i < 100 && !said(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
        assert.ok(said(), lines.join('\n'));
        return;
      }
      const picture = new Picture(WIDTH, HEIGHT);
      assert.equal(native.startCapture(), true);
      // A background, then blocks that a shifted or skewed read (the
      // plane's offset or stride not heeded) would misplace.
      const blocks = [[0, 0, WIDTH, HEIGHT, 0x304050], [10, 40, 90, 70, 0xff8000], [200, 150, 120, 60, 0x00c0ff],
        [500, 300, 140, 180, 0xc000c0], [0, 400, 640, 8, 0xffffff]];
      for (const [i, block] of blocks.entries()) {
        await paint(desktop, picture, 'rect', ...block);
        const frame = nextFrame(native);
        assert.ok(frame, `burst frame ${i}`);
        assert.equal(frame.tiles.length, 20);
        assertPicture(frame, picture);
      }
      await paint(desktop, picture, 'rect', 300, 200, 20, 20, 0x00ff00);
      const frame = nextFrame(native);
      assert.deepEqual(tileKeys(frame), ['256,128']);
      assertPicture(frame, picture);
    });
  }
});

// Each transform on a screen of its own, turned from the start: the first
// frame waits for the capture (queued before it starts), so the set-up
// knows the transform at once.
test('transforms come upright', { skip }, async (t) => {
  const transforms = [
    { transform: 1, rotation: 90, name: 'a quarter turn (90)' },
    { transform: 2, rotation: 180, name: '180 degrees' },
    { transform: 3, rotation: 270, name: 'three quarters (270)' },
    { transform: 4, rotation: 0, name: 'flipped' },
    { transform: 5, rotation: 90, name: 'flipped and a quarter turn' },
    { transform: 6, rotation: 180, name: 'flipped and 180 degrees' },
  ];
  for (const c of transforms) {
    await t.test(c.name, async (tt) => {
      const { desktop, native } = await portalDesktop(tt, { transform: c.transform });
      const picture = new Picture(WIDTH, HEIGHT);
      picture.rect(0, 0, WIDTH, HEIGHT, 0x204060);
      picture.rect(0, 0, 160, 96, 0xff0000);
      picture.rect(WIDTH - 200, 0, 200, 64, 0x00ff00);
      picture.rect(0, HEIGHT - 128, 96, 128, 0x0000ff);
      // One rectangle at a time, each a frame; only the last one matters.
      const queued = desktop.producer.expect(/^done/, 20000);
      desktop.producer.child.stdin.write('rect 0 0 640 480 204060\nrect 0 0 160 96 ff0000\nrect 440 0 200 64 00ff00\nrect 0 352 96 128 0000ff\n');
      assert.equal(native.startCapture(), true);
      await queued;
      for (let i = 0; i < 3; i++) await desktop.producer.expect(/^done/);
      let frame = null;
      for (let next; (next = nextFrame(native, 20)) !== null;) frame = next;
      const state = native.getCaptureState();
      assert.deepEqual([state.state, state.width, state.height, state.output.rotation, state.recoveries],
        ['capturing', WIDTH, HEIGHT, c.rotation, 0]);
      assert.ok(frame);
      assertPicture(frame, picture);
      native.stopCapture();
    });
  }
});

test('a size change is a resize, and so is a new transform, without a dialog', { skip }, async (t) => {
  const { desktop, native } = await portalDesktop(t);
  assert.equal(native.startCapture(), true);
  await paintCorners(desktop, new Picture(WIDTH, HEIGHT));
  while (nextFrame(native, 10) !== null);
  await desktop.paint('size 800 600');
  const picture = new Picture(800, 600);
  await paintCorners(desktop, picture);
  await expectUpright(desktop, native, picture, '800x600');
  await desktop.paint('transform 2');
  await expectUpright(desktop, native, picture, 'turned 180 degrees');
  assert.equal(native.getCaptureState().output.rotation, 180);
  assert.equal((await desktop.dialogs()), 1);
});

test('deny, stop sharing, a broken stream, and the restore token', { skip }, async (t) => {
  const { desktop, native } = await portalDesktop(t);

  await t.test('a refused dialog: false, access-denied', async () => {
    await desktop.portalCommand('mode deny');
    assert.equal(native.startCapture(), false);
    const state = native.getCaptureState();
    assert.deepEqual([state.state, state.reason], ['failed', 'access-denied']);
    assert.equal((await desktop.dialogs()), 1);
    assert.equal(fs.existsSync(desktop.tokenFile), false);
  });

  await t.test('granted: the token is kept, 0600 in a 0700 folder, and readable', async () => {
    await desktop.portalCommand('mode grant');
    assert.equal(native.startCapture(), true);
    assert.equal((await desktop.dialogs()), 2);
    const token = (await latestStartToken(desktop));
    assert.equal(tokenOnFile(desktop), token);
    assert.equal(fs.statSync(desktop.tokenFile).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(desktop.tokenFile)).mode & 0o777, 0o700);
    assert.equal(native.getCaptureState().restoreToken, token);
  });

  await t.test('the portal closes the session: failed, ended-by-user, and it stays so', async () => {
    await desktop.sync();
    const starts = desktop.portal.seen(/^start /).length;
    await desktop.portalCommand('close');
    const state = await awaitState(native, (s) => s.state !== 'capturing');
    assert.deepEqual([state.state, state.reason], ['failed', 'ended-by-user']);
    for (let i = 0; i < 30; i++) assert.equal(native.getFrame(), null);
    assert.equal(native.getCaptureState().state, 'failed');
    await desktop.sync();
    assert.equal(desktop.portal.seen(/^start /).length, starts, 'nothing started again on its own');
  });

  await t.test('the next startCapture needs no dialog', async () => {
    assert.equal(native.startCapture(), true);
    assert.equal((await desktop.dialogs()), 2);
    await desktop.sync();
    assert.match(desktop.portal.lines[desktop.portal.lines.length - 1], /^start restored /);
    assert.equal(tokenOnFile(desktop), (await latestStartToken(desktop)));
  });

  await t.test('PipeWire restarts: the capture recovers on its own, without a dialog', async () => {
    await desktop.restartPipeWire();
    const state = await awaitState(native, (s) => s.state === 'capturing' && s.recoveries >= 1, 1000);
    assert.deepEqual([state.state, state.provider], ['capturing', 'portal'], JSON.stringify(state));
    assert.equal((await desktop.dialogs()), 2);
    assert.equal(tokenOnFile(desktop), (await latestStartToken(desktop)));
    let frame = null;
    for (let attempt = 0; attempt < 5 && frame === null; attempt++) {
      await desktop.paint(`rect 0 0 64 64 ${attempt}0ffff`);
      frame = nextFrame(native, 40);
    }
    assert.ok(frame, 'frames from the new node');
  });

  await t.test('restoreToken: the token set is used instead of the one kept', async () => {
    native.stopCapture();
    assert.equal(native.startCapture({ restoreToken: 'not-a-token-the-portal-gave' }), true);
    assert.equal((await desktop.dialogs()), 3, 'an unknown token: the dialog');
    const given = native.getCaptureState().restoreToken;
    assert.equal(given, (await latestStartToken(desktop)));
    native.stopCapture();
    fs.writeFileSync(desktop.tokenFile, 'stale\n', { mode: 0o600 });
    assert.equal(native.startCapture({ restoreToken: given }), true);
    assert.equal((await desktop.dialogs()), 3);
    assert.equal(tokenOnFile(desktop), (await latestStartToken(desktop)));
  });

  await t.test('restoreToken must be a string', () => {
    assert.throws(() => native.startCapture({ restoreToken: 5 }), { name: 'TypeError', message: /option 'restoreToken' must be a string/ });
    assert.throws(() => native.startCapture({ restoreToken: 'x'.repeat(2000) }), RangeError);
  });
});

test('a portal that never answers: false within its bound', { skip }, async (t) => {
  const { desktop, native } = await portalDesktop(t, { dialogMs: 1500 });
  const cases = [
    { mode: 'never', name: 'a dialog never answered', line: /did not answer the screen cast within 1500 ms/ },
    { mode: 'silent', name: 'calls never replied to', line: /CreateSession: no reply within 3000 ms/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await desktop.portalCommand(`mode ${c.mode}`);
      assert.equal(native.startCapture(), false);
      const state = native.getCaptureState();
      assert.deepEqual([state.state, state.reason], ['failed', 'not-available']);
    });
  }
});

test('under Wayland without screencopy the portal comes next', { skip }, async (t) => {
  const { desktop, native } = await portalDesktop(t, { provider: undefined });
  const saved = { WAYLAND_DISPLAY: process.env.WAYLAND_DISPLAY, DISPLAY: process.env.DISPLAY };
  t.after(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  });
  process.env.WAYLAND_DISPLAY = path.join(desktop.runtime, 'wayland-none');
  delete process.env.DISPLAY;
  assert.equal(native.startCapture(), true);
  assert.equal(native.getCaptureState().provider, 'portal');
});
