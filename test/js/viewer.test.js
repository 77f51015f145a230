'use strict';
// The live viewer end to end: `viewer/server.js --xvfb` as a child process
// on its own Xvfb, Debian's chromium driven by playwright-core as the page's
// browser, and the Xvfb's own picture (xwd) as the truth to compare with.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn, spawnSync, execFile } = require('node:child_process');
const { promisify } = require('node:util');
const WebSocket = require('ws');
const { sceneLayout } = require('../../viewer/scene');
const { launchChromium } = require('../../scripts/chromium');
const { startXvfb } = require('../../viewer/xvfb');

const ROOT = path.resolve(__dirname, '..', '..');
const MODULE = path.join(ROOT, 'build', 'Release', 'quillmere-native.node');
const XPAINT = path.join(ROOT, 'build', 'bin', 'qm-xpaint');
const SERVER = path.join(ROOT, 'viewer', 'server.js');
const ARTIFACTS = path.join(ROOT, 'build', 'artifacts');
const SCREEN = { width: 1000, height: 700 }; // partial tiles in the last column and row
const MOVING = sceneLayout(SCREEN).find((program) => program.command === 'ico').rect;
const TILE = 128;
const execFileAsync = promisify(execFile);

const notBuilt = fs.existsSync(MODULE) ? false : `the module is not built (${path.relative(ROOT, MODULE)}); run scripts/setup`;
// Refresh and the session's state came with getCaptureState; asked in a
// child, so that nothing of the module runs in this process.
const noSession = notBuilt || (spawnSync(process.execPath, ['-e', `process.stdout.write(typeof require(${JSON.stringify(MODULE)}).getCaptureState)`],
  { encoding: 'utf8' }).stdout === 'function' ? false : 'the built module has no getCaptureState (no refresh, no session state)');

async function waitFor(condition, what, limitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${limitMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Whatever a test started, if this process is made to leave early (a
// launcher calling process.exit): the viewer's scene stops with the viewer.
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

// Starts the viewer as `npm start` would, on a private Xvfb, and reads what
// it prints: the URL to open and the Xvfb it started. It is stopped after
// the test, however the test ends.
// With `display`, on that display instead of an Xvfb of its own; `env`
// adds to its environment.
// On its own Xvfb, as one monitor unless `monitors` says otherwise.
async function startViewerProcess(t, args, { display = null, env = {}, monitors = 1 } = {}) {
  const where = display ? [] : ['--xvfb', '--xvfb-size', `${SCREEN.width}x${SCREEN.height}`, '--xvfb-monitors', String(monitors)];
  const child = spawn(process.execPath, [SERVER, ...where, '--port', '0', ...args], {
    cwd: ROOT,
    env: { ...process.env, ...(display ? { DISPLAY: display } : {}), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  children.add(child);
  child.on('exit', () => children.delete(child));
  const viewer = { child, stdout: '', stderr: '', exited: null };
  t.after(() => stopViewerProcess(viewer));
  child.stdout.on('data', (chunk) => { viewer.stdout += chunk; });
  child.stderr.on('data', (chunk) => { viewer.stderr += chunk; });
  viewer.exit = new Promise((resolve) => child.on('exit', (code, signal) => {
    viewer.exited = { code, signal };
    resolve(viewer.exited);
  }));
  await waitFor(() => viewer.exited || /viewer: open (\S+)/.test(viewer.stdout), 'the viewer to print its URL', 30000);
  assert.equal(viewer.exited, null, `the viewer exited early:\n${viewer.stdout}\n${viewer.stderr}`);
  viewer.url = /viewer: open (\S+)/.exec(viewer.stdout)[1];
  if (display) return viewer;
  const xvfb = /viewer: Xvfb (:\d+) \(\d+x\d+, pid (\d+)\)/.exec(viewer.stdout);
  assert.ok(xvfb, `no Xvfb line in:\n${viewer.stdout}`);
  viewer.display = xvfb[1];
  viewer.xvfbPid = Number(xvfb[2]);
  return viewer;
}

// A browser for the test, closed after it however it ends.
async function openBrowser(t) {
  const browser = await launchChromium();
  t.after(() => browser.close());
  return browser;
}

// Ctrl-C: the viewer must exit by itself, with status 0, and take its Xvfb down.
async function expectCleanStop(viewer) {
  const exit = await stopViewerProcess(viewer);
  assert.deepEqual(exit, { code: 0, signal: null }, `the viewer did not stop cleanly:\n${viewer.stdout}\n${viewer.stderr}`);
  if (viewer.xvfbPid) assert.equal(processExists(viewer.xvfbPid), false, 'the viewer left its Xvfb running');
}

async function stopViewerProcess(viewer) {
  if (viewer.exited) return viewer.exited;
  viewer.child.kill('SIGINT');
  const timer = setTimeout(() => viewer.child.kill('SIGKILL'), 15000);
  const exit = await viewer.exit;
  clearTimeout(timer);
  return exit;
}

function processExists(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The root window as R, G, B, A bytes, read with a plain X image request
// (xwd) and unpacked from the XWD file format.
async function screenPixels(display) {
  const { stdout: file } = await execFileAsync('xwd', ['-root', '-silent', '-display', display], { encoding: 'buffer', maxBuffer: 64 << 20 });
  const field = (i) => file.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(0), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  assert.equal(bitsPerPixel, 32, 'xwd: only 32-bit pixels are read here');
  const shifts = masks.map((mask) => Math.log2(mask & -mask));
  const start = headerSize + colours * 12;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * 4;
      const pixel = byteOrder === 0 ? file.readUInt32LE(at) : file.readUInt32BE(at);
      const o = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) rgba[o + c] = (pixel & masks[c]) >>> shifts[c];
      rgba[o + 3] = 255;
    }
  }
  return { width, height, rgba };
}

// The selector of a canvas of the page ('screen' or 'pointer'): of the
// display with that key, or of the first one shown.
function canvasOf(kind, display = null) {
  return display === null ? `canvas.${kind}` : `.display[data-display="${display}"] canvas.${kind}`;
}

// The page's canvas as R, G, B, A bytes.
async function canvasPixels(page, display = null) {
  const { width, height, base64 } = await page.evaluate(async (selector) => {
    const canvas = document.querySelector(selector);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const url = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsDataURL(new Blob([data]));
    });
    return { width: canvas.width, height: canvas.height, base64: url.slice(url.indexOf(',') + 1) };
  }, canvasOf('screen', display));
  return { width, height, rgba: Buffer.from(base64, 'base64') };
}

function overlaps(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

function tileStats(a, b, width, x0, y0, w, h) {
  let sum = 0;
  let same = true;
  for (let y = y0; y < y0 + h; y++) {
    for (let x = x0; x < x0 + w; x++) {
      const o = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(a[o + c] - b[o + c]);
        sum += d;
        if (d) same = false;
      }
    }
  }
  return { mean: sum / (w * h * 3), same };
}

// Compares the page with the screen tile by tile. The screen is read before
// and after the canvas; tiles that changed in between (the clock ticked) are
// left out, and so are the tiles under the spinning polyhedron: it never
// stops, and where its motion stays below the module's change threshold the
// module rightly keeps an older picture of the tile. Every other tile must
// match within JPEG error: at quality 70 a mean difference of 1 to 3 levels
// per channel on this scene, where a tile drawn one pixel out of place
// differs by 5 and more, and a misplaced, missing or stale tile, or swapped
// colour channels, by tens.
async function expectPageShowsScreen(page, display, label) {
  const before = await screenPixels(display);
  // The canvas shows what was captured a moment ago; let it catch up.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const canvas = await canvasPixels(page);
  const after = await screenPixels(display);
  assert.deepEqual([canvas.width, canvas.height], [before.width, before.height], `${label}: canvas size`);
  const bad = [];
  let worst = 0;
  let compared = 0;
  let total = 0;
  for (let y = 0; y < before.height; y += TILE) {
    for (let x = 0; x < before.width; x += TILE) {
      const w = Math.min(TILE, before.width - x);
      const h = Math.min(TILE, before.height - y);
      total++;
      if (overlaps({ x, y, w, h }, MOVING)) continue;
      if (!tileStats(before.rgba, after.rgba, before.width, x, y, w, h).same) continue;
      compared++;
      const { mean } = tileStats(before.rgba, canvas.rgba, before.width, x, y, w, h);
      worst = Math.max(worst, mean);
      if (mean > 4) bad.push(`(${x}, ${y}): ${mean.toFixed(1)}`);
    }
  }
  assert.ok(compared >= total / 2, `${label}: only ${compared} of ${total} tiles were still long enough to compare`);
  assert.deepEqual(bad, [], `${label}: tiles that differ from the screen (mean difference per channel)`);
  return { compared, total, worst };
}

async function pixelAt(page, x, y, display = null) {
  return pixelOf(page, 'screen', x, y, display);
}

async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(url);
  await page.waitForFunction(() => window.qmViewer && window.qmViewer.wholePictures >= 1, null, { timeout: 20000 });
  return { page, errors };
}

test('the page shows the screen, follows it, and a later page gets the whole picture', { skip: notBuilt }, async (t) => {
  assert.ok(fs.existsSync(XPAINT), `${XPAINT} is missing (it is built with the module)`);
  const viewer = await startViewerProcess(t, []);
  {
    // Flat blocks behind the scene's windows, so that every tile is
    // different from its neighbours and a misplaced one shows.
    await execFileAsync(XPAINT, [viewer.display, 'pattern', '11']);
    const browser = await openBrowser(t);
    const first = await openPage(browser, viewer.url);
    const whole = await expectPageShowsScreen(first.page, viewer.display, 'first page');
    t.diagnostic(`compared ${whole.compared} of ${whole.total} tiles, worst mean difference ${whole.worst.toFixed(2)}`);

    // A magenta rectangle away from the clock and the eyes.
    const rect = { x: 780, y: 480, w: 150, h: 120 };
    const paintedAt = Date.now();
    await execFileAsync(XPAINT, [viewer.display, 'rect', rect.x, rect.y, rect.w, rect.h, 'ff00ff'].map(String));
    const centre = [rect.x + rect.w / 2, rect.y + rect.h / 2];
    await waitFor(async () => {
      const [r, g, b] = await pixelAt(first.page, ...centre);
      return r > 230 && g < 25 && b > 230;
    }, 'the rectangle on the page', 10000);
    t.diagnostic(`rectangle shown ${Date.now() - paintedAt} ms after painting (including qm-xpaint)`);

    // The status line shows the rates once a second.
    await waitFor(async () => /frames\/s .* tiles\/s .* KB\/s .* latency/.test(await first.page.textContent('#status')),
      'the status line', 5000);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await first.page.screenshot({ path: path.join(ARTIFACTS, 'viewer.png') });

    // A page that connects now has seen none of the frames so far: it must
    // get the whole current picture, rectangle included.
    const later = await openPage(browser, viewer.url);
    await expectPageShowsScreen(later.page, viewer.display, 'later page');
    const [r, g, b] = await pixelAt(later.page, ...centre);
    assert.ok(r > 230 && g < 25 && b > 230, `later page shows ${r},${g},${b} where the rectangle is`);
    assert.deepEqual([...first.errors, ...later.errors], [], 'errors on the pages');
    await browser.close();
  }
  await expectCleanStop(viewer);
});

// A pane scrolled as an application redraws it: the capture finds each
// scroll as a move, the page copies it on its canvas and draws only the
// exposed rows' tiles, and what it shows is the screen.
test('a scrolled pane reaches the page as moves, and the page shows the screen', { skip: notBuilt }, async (t) => {
  const viewer = await startViewerProcess(t, []);
  {
    await execFileAsync(XPAINT, [viewer.display, 'pattern', '11']);
    const pane = { x: 40, y: 40, w: 512, h: 384 };
    const paint = (top) => execFileAsync(XPAINT, [viewer.display, 'page', pane.x, pane.y, pane.w, pane.h, top].map(String));
    let top = 0;
    await paint(top);
    const browser = await openBrowser(t);
    const { page, errors } = await openPage(browser, viewer.url);
    await expectPageShowsScreen(page, viewer.display, 'before the scrolls');
    for (const dy of [40, 40, -40, 40]) {
      top += dy;
      await paint(top);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await waitFor(() => page.evaluate(() => window.qmViewer.movesApplied >= 3), 'moves on the page', 10000);
    await expectPageShowsScreen(page, viewer.display, 'after the scrolls');
    assert.deepEqual(errors, [], 'errors on the page');
    await browser.close();
  }
  await expectCleanStop(viewer);
});

test('the page paints JPEG and raw tiles at their places', async (t) => {
  const jpeg = require('jpeg-js');
  const { startViewer } = require('../../viewer/viewer_server');
  const solid = (width, height, [r, g, b], order) => {
    const pixels = Buffer.alloc(width * height * 4);
    for (let i = 0; i < pixels.length; i += 4) pixels.set(order === 'bgra' ? [b, g, r, 255] : [r, g, b, 255], i);
    return pixels;
  };
  // 300 x 200: a raw tile, a JPEG tile, and a partial JPEG tile in the last column.
  const frame = {
    timestamp: 0,
    width: 300,
    height: 200,
    tiles: [
      { x: 0, y: 0, width: 128, height: 128, data: solid(128, 128, [200, 100, 50], 'bgra') },
      { x: 128, y: 0, width: 128, height: 128, data: jpeg.encode({ data: solid(128, 128, [30, 160, 220]), width: 128, height: 128 }, 90).data },
      { x: 256, y: 128, width: 44, height: 72, data: jpeg.encode({ data: solid(44, 72, [250, 250, 0]), width: 44, height: 72 }, 90).data },
    ],
  };
  const frames = [frame];
  const viewer = await startViewer({ capture: { getFrame: () => frames.shift() || null }, port: 0 });
  t.after(() => viewer.close());
  const browser = await openBrowser(t);
  {
    const page = await browser.newPage();
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.qmViewer && window.qmViewer.tilesPainted === 3, null, { timeout: 20000 });
    const cases = [
      { at: [64, 64], want: [200, 100, 50], what: 'raw tile' },
      { at: [200, 100], want: [30, 160, 220], what: 'JPEG tile' },
      { at: [299, 199], want: [250, 250, 0], what: 'partial tile, last pixel' },
      { at: [100, 150], want: [0, 0, 0], what: 'a place no tile covered' },
    ];
    for (const { at, want, what } of cases) {
      const got = (await pixelAt(page, ...at)).slice(0, 3);
      assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 4), `${what}: ${got} instead of ${want}`);
    }
  }
});

test('on a still Xvfb, what the sampled change test missed reaches the page within the refresh delay, and the pointer is drawn', { skip: noSession }, async (t) => {
  const { width, height } = SCREEN;
  const xvfb = await startXvfb({ width, height });
  t.after(() => xvfb.stop());
  await execFileAsync(XPAINT, [xvfb.display, 'rect', '0', '0', String(width), String(height), '000000']);
  // A point outside every output: the module falls back to output 0, and
  // the viewer must say what it really captures.
  const refreshMs = 300;
  const viewer = await startViewerProcess(t, ['--at', '-1,-1', '--refresh', String(refreshMs)], { display: xvfb.display });
  assert.match(viewer.stdout, new RegExp(`viewer: capturing .*\\(${width}x${height} at 0,0\\) of display ${xvfb.display}`));
  const browser = await openBrowser(t);
  const { page, errors } = await openPage(browser, viewer.url);

  // The first frames of a session carry every tile: get past them with
  // changes far from the line, each seen on the page, then let their
  // refresh go by.
  for (const colour of ['ff0000', '00ff00', '0000ff', 'ffff00', '00ffff', 'ff00ff']) {
    await execFileAsync(XPAINT, [xvfb.display, 'rect', String(width - 64), String(height - 64), '32', '32', colour]);
    const want = [0, 2, 4].map((i) => parseInt(colour.slice(i, i + 2), 16));
    await waitFor(async () => (await pixelAt(page, width - 48, height - 48)).slice(0, 3).every((v, i) => Math.abs(v - want[i]) < 40),
      `the ${colour} square`, 5000);
  }
  await new Promise((resolve) => setTimeout(resolve, refreshMs + 300));

  // One row, 128 pixels wide, at y = 1: between the rows the change test
  // samples, so only the refresh sends it.
  const paintedAt = Date.now();
  await execFileAsync(XPAINT, [xvfb.display, 'rect', '256', '1', '128', '1', 'ffffff']);
  const marginMs = 2000;
  await waitFor(async () => (await pixelAt(page, 320, 1)).slice(0, 3).every((v) => v > 150), 'the line on the page', refreshMs + marginMs);
  const shownMs = Date.now() - paintedAt;
  t.diagnostic(`line shown ${shownMs} ms after painting (refresh after ${refreshMs} ms of stillness)`);
  assert.ok(shownMs >= refreshMs, `the line came after ${shownMs} ms, before any refresh: the sampled test saw it, and this tests nothing`);
  const [r, g, b] = await pixelAt(page, 320, 3);
  assert.ok(r < 60 && g < 60 && b < 60, `the row below the line shows ${r},${g},${b}`);

  // The X server starts its pointer at the middle of the screen, with a
  // cursor of its own: both reach the page's overlay.
  await page.waitForFunction(() => window.qmViewer.pointer && window.qmViewer.pointer.width > 0, null, { timeout: 5000 });
  const pointer = await page.evaluate(() => window.qmViewer.pointer);
  assert.deepEqual([pointer.x, pointer.y, pointer.visible], [width / 2, height / 2, true]);
  const covered = await page.evaluate(([x, y, w, h]) => {
    const data = document.querySelector('canvas.pointer').getContext('2d').getImageData(x, y, w, h).data;
    let opaque = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) opaque++;
    return opaque;
  }, [width / 2 - pointer.width, height / 2 - pointer.height, 2 * pointer.width, 2 * pointer.height]);
  assert.ok(covered > 0, 'nothing of the cursor is drawn on the overlay');
  assert.deepEqual(errors, []);
  await browser.close();
  await expectCleanStop(viewer);
});

// Mean difference per channel of every tile of a canvas (R, G, B, A) from
// the columns [left, left + width) of the screen (R, G, B, A), worst first.
function worstTiles(screen, canvas, left) {
  const bad = [];
  for (let y = 0; y < canvas.height; y += TILE) {
    for (let x = 0; x < canvas.width; x += TILE) {
      const w = Math.min(TILE, canvas.width - x);
      const h = Math.min(TILE, canvas.height - y);
      let sum = 0;
      for (let row = y; row < y + h; row++) {
        for (let col = x; col < x + w; col++) {
          const a = (row * canvas.width + col) * 4;
          const b = (row * screen.width + left + col) * 4;
          for (let c = 0; c < 3; c++) sum += Math.abs(canvas.rgba[a + c] - screen.rgba[b + c]);
        }
      }
      bad.push({ x, y, mean: sum / (w * h * 3) });
    }
  }
  return bad.sort((a, b) => b.mean - a.mean);
}

// Opaque pixels of a display's pointer overlay.
async function overlayCoverage(page, display) {
  return page.evaluate((selector) => {
    const canvas = document.querySelector(selector);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let opaque = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) opaque++;
    return opaque;
  }, canvasOf('pointer', display));
}

test('two RandR monitors side by side: a canvas each, painted, as arranged, and the pointer crosses from one to the other', { skip: notBuilt }, async (t) => {
  const width = 640;
  const height = 360;
  const half = width / 2;
  const xvfb = await startXvfb({ width, height });
  t.after(() => xvfb.stop());
  // The left monitor takes the Xvfb's one output, whose own monitor then
  // goes: two displays, not a third covering both.
  for (const [name, x, output] of [['QM-LEFT', 0, 'screen'], ['QM-RIGHT', half, 'none']]) {
    await execFileAsync('xrandr', ['-d', xvfb.display, '--setmonitor', name, `${half}/1x${height}/1+${x}+0`, output]);
  }
  await execFileAsync(XPAINT, [xvfb.display, 'pattern', '17']);
  // Away from both monitors' edge, where the X server starts it.
  await execFileAsync(XPAINT, [xvfb.display, 'pointer', '100', '100']);
  const viewer = await startViewerProcess(t, [], { display: xvfb.display });
  assert.match(viewer.stdout, /viewer: 2 displays .*QM-LEFT.*QM-RIGHT.*pages show all side by side/);
  const browser = await openBrowser(t);
  const { page, errors } = await openPage(browser, viewer.url);

  const keys = await page.evaluate(() => Object.fromEntries(window.qmViewer.session.displays.map((d) => [d.name, `${d.adapter}:${d.output}`])));
  const left = keys['QM-LEFT'];
  const right = keys['QM-RIGHT'];
  assert.ok(left && right && left !== right, `display keys: ${JSON.stringify(keys)}`);
  await page.waitForFunction(([a, b]) => [a, b].every((key) => window.qmViewer.screens[key] && window.qmViewer.screens[key].wholePictures >= 1),
    [left, right], { timeout: 20000 });
  assert.equal(await page.inputValue('#display'), 'all');

  // Each canvas shows its own half of the screen.
  const screen = await screenPixels(xvfb.display);
  for (const [key, offset] of [[left, 0], [right, half]]) {
    const canvas = await canvasPixels(page, key);
    assert.deepEqual([canvas.width, canvas.height], [half, height], `${key}: canvas size`);
    const [worst] = worstTiles(screen, canvas, offset);
    assert.ok(worst.mean <= 4, `${key}: the tile at (${worst.x}, ${worst.y}) differs from the screen by ${worst.mean.toFixed(1)}`);
  }
  // Side by side on the page as on the desktop: the right box starts where the left one ends.
  const boxes = await page.$$eval('.display', (elements) => Object.fromEntries(elements.map((e) => {
    const r = e.getBoundingClientRect();
    return [e.dataset.display, { x: r.x, y: r.y, width: r.width, height: r.height }];
  })));
  assert.ok(Math.abs(boxes[left].x + boxes[left].width - boxes[right].x) < 1 && boxes[left].y === boxes[right].y,
    `boxes: ${JSON.stringify(boxes)}`);

  // The pointer on the left monitor, then on the right one: drawn on the
  // overlay of the display it is on, at that display's own pixels, and on
  // no other.
  const cases = [
    { at: [100, 100], on: left, off: right, local: [100, 100] },
    { at: [half + 150, 200], on: right, off: left, local: [150, 200] },
    { at: [60, 300], on: left, off: right, local: [60, 300] },
  ];
  for (const { at, on, off, local } of cases) {
    // Moved as a mouse moves it: each Capture hears of the move at once. A
    // warp has no raw motion, so a Capture would see it only at its next
    // pointer check, and the other display's stale report could still win.
    await execFileAsync(XPAINT, [xvfb.display, 'device', ...at.map(String)]);
    const where = await page.waitForFunction(([a, b, x, y]) => {
      const screens = window.qmViewer.screens;
      const p = screens[a].pointer;
      return p && p.x === x && p.y === y && screens[b].pointer === null && window.qmViewer.pointer.visible && p;
    }, [on, off, ...local], { timeout: 10000 }).then((handle) => handle.jsonValue());
    assert.deepEqual([where.x, where.y], local);
    assert.ok(await overlayCoverage(page, on) > 0, `nothing of the cursor is drawn on ${on}'s overlay`);
    assert.equal(await overlayCoverage(page, off), 0, `the cursor is left on ${off}'s overlay`);
  }

  // One display picked: the page shows it alone, and the other's Capture
  // is closed once no page watches it.
  await page.selectOption('#display', right);
  await page.waitForFunction((a) => !window.qmViewer.screens[a], left, { timeout: 5000 });
  assert.deepEqual(await page.$$eval('.display', (elements) => elements.map((e) => e.dataset.display)), [right]);
  await waitFor(() => /closed the capture of QM-LEFT: no page watches it/.test(viewer.stdout), 'the left capture to close', 10000);
  assert.doesNotMatch(viewer.stdout, /closed the capture of QM-RIGHT/);
  assert.deepEqual(errors, []);
  await browser.close();
  await expectCleanStop(viewer);
});

test('the viewer\'s own Xvfb is two monitors side by side, and the page shows both', { skip: notBuilt }, async (t) => {
  const viewer = await startViewerProcess(t, [], { monitors: 2 });
  assert.match(viewer.stdout, /viewer: Xvfb :\d+ .*; 2 RandR monitors side by side\n/);
  assert.match(viewer.stdout, /viewer: 2 displays \(XVFB-1 \(500x700 at 0,0\), XVFB-2 \(500x700 at 500,0\)\)/);
  const browser = await openBrowser(t);
  const { page, errors } = await openPage(browser, viewer.url);
  const painted = await page.waitForFunction(() => {
    const screens = Object.values(window.qmViewer.screens);
    return screens.length === 2 && screens.every((screen) => screen.wholePictures >= 1) && screens.map((s) => [s.x, s.width]).sort((a, b) => a[0] - b[0]);
  }, null, { timeout: 20000 }).then((handle) => handle.jsonValue());
  assert.deepEqual(painted, [[0, 500], [500, 500]]);
  assert.deepEqual(errors, []);
  await browser.close();
  await expectCleanStop(viewer);
});

function httpStatus(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
}

function wsStatus(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers });
    ws.on('open', () => {
      ws.close();
      resolve(101);
    });
    ws.on('unexpected-response', (req, res) => {
      req.destroy();
      resolve(res.statusCode);
    });
    ws.on('error', (err) => {
      if (!/Unexpected server response/.test(err.message)) reject(err);
    });
  });
}

test('listening beyond loopback, nothing is served without the token', { skip: notBuilt }, async (t) => {
  const token = 'viewer-test-token';
  const viewer = await startViewerProcess(t, ['--host', '0.0.0.0', '--token', token]);
  {
    const { port } = new URL(viewer.url);
    const base = `127.0.0.1:${port}`;
    const cases = [
      { name: 'no token', query: '', headers: {}, http: 401, ws: 401 },
      { name: 'wrong token', query: '?token=viewer-test-tokeN', headers: {}, http: 401, ws: 401 },
      // The page answers with the cookie and its clean address.
      { name: 'token in the query', query: `?token=${token}`, headers: {}, http: 303, ws: 101 },
      { name: 'bearer token', query: '', headers: { Authorization: `Bearer ${token}` }, http: 200, ws: 101 },
    ];
    for (const c of cases) {
      assert.equal(await httpStatus(`http://${base}/${c.query}`, c.headers), c.http, `HTTP, ${c.name}`);
      assert.equal(await wsStatus(`ws://${base}/stream${c.query}`, c.headers), c.ws, `WebSocket, ${c.name}`);
    }
  }
  await expectCleanStop(viewer);
});

test('a token from the environment or a file is on no command line, and no program the viewer starts is given it', { skip: notBuilt }, async (t) => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'qm-viewer-token-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'token');
  fs.writeFileSync(file, 'token-from-a-file\n', { mode: 0o600 });
  const cases = [
    { name: 'QUILLMERE_VIEWER_TOKEN', token: 'token-from-the-environment', args: [], env: { QUILLMERE_VIEWER_TOKEN: 'token-from-the-environment' } },
    { name: '--token-file', token: 'token-from-a-file', args: ['--token-file', file], env: {} },
  ];
  for (const { name, token, args, env } of cases) {
    const viewer = await startViewerProcess(t, args, { env });
    assert.equal(new URL(viewer.url).searchParams.get('token'), token, name);
    assert.doesNotMatch(viewer.stdout, /new for this run/, name);
    for (const pid of [viewer.child.pid, viewer.xvfbPid]) {
      assert.ok(!fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(token), `${name}: the token is in the command line of ${pid}`);
    }
    assert.ok(!fs.readFileSync(`/proc/${viewer.xvfbPid}/environ`, 'latin1').includes(token), `${name}: the Xvfb was given the token`);
    const { port } = new URL(viewer.url);
    assert.equal(await httpStatus(`http://127.0.0.1:${port}/`, { Authorization: `Bearer ${token}` }), 200, name);
    assert.equal(await httpStatus(`http://127.0.0.1:${port}/`, {}), 401, name);
    await expectCleanStop(viewer);
  }
});

// A frame of one colour in raw B, G, R, A tiles, as the module sends a tile
// it could not compress.
function solidFrame(width, height, [r, g, b]) {
  const tiles = [];
  for (let y = 0; y < height; y += TILE) {
    for (let x = 0; x < width; x += TILE) {
      const w = Math.min(TILE, width - x);
      const h = Math.min(TILE, height - y);
      const data = Buffer.alloc(w * h * 4);
      for (let i = 0; i < data.length; i += 4) data.set([b, g, r, 255], i);
      tiles.push({ x, y, width: w, height: h, data });
    }
  }
  return { timestamp: 0, width, height, tiles };
}

// A stand-in for the module whose state, frames, displays and pointer the
// test sets; startCapture calls are recorded and may be answered.
function standIn() {
  const displays = [
    { adapter: 0, output: 0, name: 'DP-1', x: 0, y: 0, width: 256, height: 128, rotation: 0, primary: true, index: 0, point: { x: 0, y: 0 } },
    { adapter: 0, output: 1, name: 'HDMI-1', x: 256, y: 0, width: 128, height: 128, rotation: 0, primary: false, index: 1, point: { x: 256, y: 0 } },
  ];
  const fake = {
    displays,
    state: { state: 'capturing', output: displays[0], width: 256, height: 128, recoveries: 0 },
    frames: [],
    pointer: null,
    starts: [],
    onStart: () => true,
    getFrame: () => fake.frames.shift() || null,
    getFrameAsync: () => new Promise((resolve) => setTimeout(() => resolve(fake.frames.shift() || null), 5)),
    getCaptureState: () => fake.state,
    listDisplays: () => fake.displays,
    getPointer: () => {
      const pointer = fake.pointer;
      if (pointer && pointer.shape) fake.pointer = { ...pointer, shape: undefined };
      return pointer;
    },
    startCapture: (...args) => {
      fake.starts.push(args);
      return fake.onStart(...args);
    },
  };
  return fake;
}

async function pixelOf(page, kind, x, y, display = null) {
  return page.evaluate(([selector, px, py]) => Array.from(document.querySelector(selector).getContext('2d').getImageData(px, py, 1, 1).data),
    [canvasOf(kind, display), x, y]);
}

function near(got, want, what) {
  assert.ok(want.every((v, i) => Math.abs(got[i] - v) <= 4), `${what}: ${got} instead of ${want}`);
}

test('the page over a stand-in module', async (t) => {
  const { startViewer } = require('../../viewer/viewer_server');
  const browser = await openBrowser(t);
  async function serve(t2, fake, options = {}) {
    const viewer = await startViewer({ capture: fake, port: 0, ...options });
    t2.after(() => viewer.close());
    return viewer;
  }
  async function newPage(t2) {
    const context = await browser.newContext();
    t2.after(() => context.close());
    return { context, page: await context.newPage() };
  }
  const painted = (page, what) => page.waitForFunction(what, null, { timeout: 20000 });

  await t.test('the token becomes an HttpOnly cookie and leaves the address; without it nothing is served', async (t2) => {
    const fake = standIn();
    fake.frames.push(solidFrame(256, 128, [200, 40, 40]));
    const viewer = await serve(t2, fake, { token: 'page-token' });
    const { context, page } = await newPage(t2);
    await page.goto(viewer.url);
    assert.equal(page.url(), `http://127.0.0.1:${viewer.port}/`);
    await painted(page, () => window.qmViewer && window.qmViewer.wholePictures >= 1);
    const cookies = await context.cookies();
    assert.deepEqual(cookies.map((c) => [c.name, c.value, c.httpOnly, c.sameSite]), [[`qm-viewer-${viewer.port}`, 'page-token', true, 'Strict']]);
    assert.equal(await page.evaluate(() => document.cookie), '', 'the page\'s scripts can read the token');

    const stranger = await newPage(t2);
    const response = await stranger.page.goto(`http://127.0.0.1:${viewer.port}/`);
    assert.equal(response.status(), 401);
    assert.equal(await stranger.page.evaluate(() => typeof window.qmViewer), 'undefined');
    assert.equal(viewer.hub.clients.size, 1);
  });

  await t.test('through a loss and a recovery: the note over the last picture, then the new picture', async (t2) => {
    const fake = standIn();
    fake.frames.push(solidFrame(256, 128, [200, 40, 40]));
    const viewer = await serve(t2, fake, { token: null });
    const { page } = await newPage(t2);
    await page.goto(viewer.url);
    await painted(page, () => window.qmViewer && window.qmViewer.wholePictures >= 1);
    assert.equal(await page.isVisible('#note'), false);

    fake.state = { state: 'recovering', since: Date.now(), lastError: 'DXGI_ERROR_ACCESS_LOST', recoveries: 0 };
    await page.waitForSelector('#note', { state: 'visible', timeout: 5000 });
    assert.match(await page.textContent('#note'), /Capture lost: DXGI_ERROR_ACCESS_LOST\. Recovering since .*showing the last picture/);
    near(await pixelOf(page, 'screen', 100, 100), [200, 40, 40], 'the last picture while recovering');

    fake.state = { state: 'capturing', output: { ...fake.displays[0], width: 384 }, width: 384, height: 128, recoveries: 1 };
    fake.frames.push(solidFrame(384, 128, [40, 40, 200]));
    await painted(page, () => window.qmViewer.width === 384 && window.qmViewer.wholePictures >= 2);
    await page.waitForSelector('#note', { state: 'hidden', timeout: 5000 });
    near(await pixelOf(page, 'screen', 350, 100), [40, 40, 200], 'the new picture');
  });

  await t.test('the pointer is drawn over the tiles, and moving it repaints none', async (t2) => {
    const fake = standIn();
    fake.frames.push(solidFrame(256, 128, [90, 90, 90]));
    const viewer = await serve(t2, fake, { token: null });
    const { page } = await newPage(t2);
    await page.goto(viewer.url);
    await painted(page, () => window.qmViewer && window.qmViewer.wholePictures >= 1);
    const tiles = await page.evaluate(() => window.qmViewer.tilesPainted);

    const data = Buffer.alloc(8 * 8 * 4);
    for (let i = 0; i < data.length; i += 4) data.set([0, 255, 0, 255], i);
    fake.pointer = { x: 100, y: 50, visible: true, shape: { width: 8, height: 8, hotspotX: 2, hotspotY: 2, data } };
    await painted(page, () => window.qmViewer.pointer && window.qmViewer.pointer.x === 100);
    near(await pixelOf(page, 'pointer', 98, 48), [0, 255, 0, 255], 'the shape\'s corner, hotspot at 2,2');
    assert.equal((await pixelOf(page, 'pointer', 97, 47))[3], 0, 'drawn beyond the shape');
    near(await pixelOf(page, 'screen', 100, 50), [90, 90, 90], 'the tiles under the pointer');

    fake.pointer = { x: 200, y: 60, visible: true };
    await painted(page, () => window.qmViewer.pointer.x === 200);
    assert.equal((await pixelOf(page, 'pointer', 100, 50))[3], 0, 'the pointer left behind where it was');
    near(await pixelOf(page, 'pointer', 198, 58), [0, 255, 0, 255], 'the pointer where it moved');
    fake.pointer = { x: 200, y: 60, visible: false };
    await painted(page, () => !window.qmViewer.pointer.visible);
    assert.equal((await pixelOf(page, 'pointer', 198, 58))[3], 0, 'a hidden pointer still drawn');
    assert.equal(await page.evaluate(() => window.qmViewer.tilesPainted), tiles, 'tiles were repainted for the pointer');
  });

  await t.test('the page lists the displays and switches to the one picked', async (t2) => {
    const fake = standIn();
    fake.frames.push(solidFrame(256, 128, [200, 40, 40]));
    fake.onStart = () => {
      fake.state = { state: 'capturing', output: fake.displays[1], width: 128, height: 128, recoveries: 0 };
      fake.frames.push(solidFrame(128, 128, [230, 230, 20]));
      return true;
    };
    const viewer = await serve(t2, fake, { token: null, captureOptions: { refresh: 300 } });
    const { page } = await newPage(t2);
    await page.goto(viewer.url);
    await painted(page, () => window.qmViewer && window.qmViewer.wholePictures >= 1);
    await page.waitForSelector('#display', { state: 'visible', timeout: 5000 });
    const labels = await page.$$eval('#display option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(labels, ['DP-1: 256×128 at 0,0 (primary)', 'HDMI-1: 128×128 at 256,0']);
    assert.equal(await page.inputValue('#display'), '0');

    await page.selectOption('#display', '1');
    await painted(page, () => window.qmViewer.width === 128);
    assert.deepEqual(fake.starts, [[256, 0, { refresh: 300 }]]);
    near(await pixelOf(page, 'screen', 64, 64), [230, 230, 20], 'the picked display');
    assert.equal(await page.inputValue('#display'), '1');
  });

  await t.test('a page on another origin of the same site cannot frame the viewer', async (t2) => {
    const fake = standIn();
    fake.frames.push(solidFrame(256, 128, [200, 40, 40]));
    const viewer = await serve(t2, fake, { token: null });
    let served = 0;
    viewer.server.on('request', (req) => { if (req.url === '/') served++; });
    // Another port: another origin. Its page frames the viewer, and a page
    // of its own, which shows that framing as such works.
    const other = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      if (req.url === '/own') return res.end('<p id="own">framed</p>');
      res.end(`<iframe id="viewer" src="http://127.0.0.1:${viewer.port}/"></iframe><iframe src="/own"></iframe>`);
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    t2.after(() => {
      other.closeAllConnections();
      return new Promise((resolve) => other.close(resolve));
    });
    const { page } = await newPage(t2);
    const messages = [];
    page.on('console', (message) => messages.push(message.text()));
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    await waitFor(() => served > 0, 'the framed request', 10000);
    const own = page.frames().find((frame) => frame.url().endsWith('/own'));
    assert.ok(own, 'the page of its own was not framed');
    assert.equal(await own.evaluate(() => document.getElementById('own').textContent), 'framed');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const framed = await (await page.$('#viewer')).contentFrame();
    assert.equal(await framed.evaluate(() => document.getElementById('view')), null, 'the viewer\'s page was shown in the frame');
    assert.equal(viewer.hub.clients.size, 0, 'the framed page opened the stream');
    assert.ok(messages.some((text) => /frame-ancestors 'none'/.test(text)), `no refusal in the console: ${messages.join(' | ')}`);
  });

  await t.test('a server that accepts and drops is retried ever more slowly, and text messages are only counted', async (t2) => {
    const viewer = await serve(t2, standIn(), { token: null });
    viewer.hub.addClient = (ws) => {
      ws.send('not one of ours');
      setTimeout(() => ws.close(), 50);
    };
    const { page } = await newPage(t2);
    await page.goto(viewer.url);
    await new Promise((resolve) => setTimeout(resolve, 4200));
    const stats = await page.evaluate(() => ({ connects: window.qmViewer.connects, bad: window.qmViewer.badMessages, bytes: window.qmViewer.bytesReceived }));
    // Delays of 0.5, 1 and 2 s: four attempts in 4.2 s; a delay reset on
    // every open would make eight.
    assert.ok(stats.connects >= 3 && stats.connects <= 5, `${stats.connects} connections in 4.2 s`);
    assert.ok(stats.bad >= 3, `${stats.bad} bad messages counted`);
    assert.ok(Number.isFinite(stats.bytes), `bytes received: ${stats.bytes}`);
    assert.doesNotMatch(await page.textContent('#status'), /NaN/);
  });
});
