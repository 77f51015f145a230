'use strict';
// The real module on a private Xvfb that goes away, changes its size, stops
// answering or is held by another client: the session comes back by itself,
// and no call waits past its bound.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { execFileSync } = require('node:child_process');
const { setTimeout: sleep } = require('node:timers/promises');
const { startXvfb } = require('../../viewer/xvfb');
const { REAL_MODULE, XPAINT } = require('./support/addon');

const WIDTH = 600;
const HEIGHT = 400;
// getFrame waits at most 16 ms; what a loaded machine may add to that.
const BOUND_MS = 16;
const MARGIN_MS = 250;

const tileCount = (w, h) => Math.ceil(w / 128) * Math.ceil(h / 128);

function run(display, file, ...args) {
  execFileSync(file, args.map(String), { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Polls getFrame until a frame comes or `ms` pass.
function frameWithin(native, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const frame = native.getFrame();
    if (frame !== null) return frame;
  }
  return null;
}

// Calls getFrame for `ms` and returns the longest call and the call count.
function longestCall(native, ms) {
  let longest = 0;
  let calls = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const start = performance.now();
    native.getFrame();
    longest = Math.max(longest, performance.now() - start);
    calls++;
  }
  return { longest, calls };
}

// A second X client that grabs the server: until it lets go, the server
// carries out nobody else's requests. Spoken over the socket by hand (the
// set-up, GrabServer, then GetInputFocus, whose reply shows the grab holds).
function grabServer(display) {
  const socket = net.connect(`/tmp/.X11-unix/X${display.slice(1)}`);
  return new Promise((resolve, reject) => {
    let received = Buffer.alloc(0);
    let setUpLength = null;
    socket.on('error', reject);
    socket.on('connect', () => socket.write(Buffer.from([0x6C, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0])));
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (setUpLength === null && received.length >= 8) {
        if (received[0] !== 1) return reject(new Error('the X server refused the connection'));
        setUpLength = 8 + received.readUInt16LE(6) * 4;
      }
      if (setUpLength !== null && received.length >= setUpLength + 32) resolve(socket);
      else if (setUpLength !== null && received.length >= setUpLength && !socket.grabSent) {
        socket.grabSent = true;
        socket.write(Buffer.from([36, 0, 1, 0, 43, 0, 1, 0]));  // GrabServer, GetInputFocus
      }
    });
  });
}

// The server is restarted on its own display number, which another suite's
// Xvfb could take meanwhile: -displayfd hands out the lowest free numbers,
// so this one asks for a high one of its own.
async function startOnHighDisplay() {
  let lastError = null;
  for (let attempt = 0; attempt < 10; attempt++) {
    const number = 300 + Math.floor(Math.random() * 600);
    try {
      // eslint-disable-next-line no-await-in-loop
      return await startXvfb({ width: WIDTH, height: HEIGHT, args: [`:${number}`] });
    } catch (err) {
      lastError = err;
    }
  }
  throw lastError;
}

test('the real module through X server faults', async (t) => {
  const savedDisplay = process.env.DISPLAY;
  const native = require(REAL_MODULE);
  let xvfb = await startOnHighDisplay();
  const cleanups = [];
  t.after(async () => {
    native.stopCapture();
    for (const cleanup of cleanups.reverse()) await cleanup();
    xvfb.process.kill('SIGCONT');
    await xvfb.stop();
    if (savedDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = savedDisplay;
  });
  const { display } = xvfb;
  process.env.DISPLAY = display;
  run(display, XPAINT, display, 'pattern', 5);

  await t.test('getFrameAsync waits off the event loop, and stopCapture settles it null within one wait', async () => {
    assert.equal(native.startCapture(), true);
    assert.notEqual(frameWithin(native, 2000), null);
    while (native.getFrame() !== null);  // the screen is still from here on
    let turns = 0;
    const counting = setInterval(() => turns++, 1);
    const still = await native.getFrameAsync();
    clearInterval(counting);
    assert.equal(still, null);
    assert.ok(turns > 0, 'the event loop ran while the capture thread waited');

    const pending = [native.getFrameAsync(), native.getFrameAsync(), native.getFrameAsync()];
    const start = performance.now();
    native.stopCapture();
    assert.deepEqual(await Promise.all(pending), [null, null, null]);
    assert.ok(performance.now() - start < BOUND_MS + MARGIN_MS, 'settled within one wait');
  });

  await t.test('killed and started again on the same display: frames resume with no startCapture', async () => {
    assert.equal(native.startCapture(), true);
    assert.notEqual(frameWithin(native, 2000), null);
    await xvfb.stop();

    const { longest, calls } = longestCall(native, 300);
    assert.ok(calls <= 300 / (BOUND_MS - 2) + 1, `${calls} calls in 300 ms: nulls must not come at once`);
    assert.ok(longest < BOUND_MS + MARGIN_MS, `longest call ${longest.toFixed(0)} ms`);
    const lost = native.getCaptureState();
    assert.equal(lost.state, 'recovering');
    assert.equal(typeof lost.lastError, 'string');

    xvfb = await startXvfb({ width: WIDTH, height: HEIGHT, args: [display] });
    assert.equal(xvfb.display, display);
    const frame = frameWithin(native, 5000);
    assert.notEqual(frame, null, 'frames resume');
    assert.deepEqual([frame.width, frame.height, frame.tiles.length], [WIDTH, HEIGHT, tileCount(WIDTH, HEIGHT)]);
    const state = native.getCaptureState();
    assert.deepEqual([state.state, state.recoveries], ['capturing', 1]);
  });

  await t.test('resized with xrandr: frames resume at the new size', () => {
    assert.notEqual(frameWithin(native, 2000) ?? true, null);
    // Xvfb's first size is its largest; with the output off the screen may shrink.
    run(display, 'xrandr', '--output', 'screen', '--off', '--fb', `${WIDTH}x${HEIGHT}`);
    run(display, 'xrandr', '--fb', '480x320');
    let frame = null;
    const end = Date.now() + 5000;
    while (Date.now() < end && !(frame && frame.width === 480)) frame = native.getFrame() ?? frame;
    assert.deepEqual([frame.width, frame.height, frame.tiles.length], [480, 320, tileCount(480, 320)]);
    assert.deepEqual([native.getCaptureState().width, native.getCaptureState().height], [480, 320]);
    run(display, 'xrandr', '--fb', `${WIDTH}x${HEIGHT}`);
  });

  await t.test('stopped with SIGSTOP: every call returns within its bound, and frames resume after', () => {
    assert.equal(native.startCapture(), true);
    assert.notEqual(frameWithin(native, 2000), null);
    xvfb.process.kill('SIGSTOP');
    let result;
    try {
      // Past the ~3 s after which an unresponsive server counts as lost and
      // set-ups are tried against it.
      result = longestCall(native, 4500);
    } finally {
      xvfb.process.kill('SIGCONT');
    }
    assert.ok(result.longest < BOUND_MS + MARGIN_MS, `longest call ${result.longest.toFixed(0)} ms`);
    run(display, XPAINT, display, 'pattern', 6);
    assert.notEqual(frameWithin(native, 5000), null, 'frames resume');
  });

  await t.test('held by another client\'s grab: every call returns within its bound', async () => {
    assert.equal(native.startCapture(), true);
    assert.notEqual(frameWithin(native, 2000), null);
    const grab = await grabServer(display);
    cleanups.push(() => grab.destroy());
    const { longest } = longestCall(native, 1500);
    grab.destroy();
    assert.ok(longest < BOUND_MS + MARGIN_MS, `longest call ${longest.toFixed(0)} ms`);
    await sleep(50);
    run(display, XPAINT, display, 'pattern', 7);
    assert.notEqual(frameWithin(native, 5000), null, 'frames resume');
  });

  await t.test('startCapture against a socket that never answers returns false within its bound', async () => {
    native.stopCapture();
    let silent = null;
    let number = 900;
    for (; number < 1000 && !silent; number++) {
      const server = net.createServer(() => {});
      // eslint-disable-next-line no-await-in-loop
      silent = await new Promise((resolve) => {
        server.once('error', () => resolve(null));
        server.listen(`\0/tmp/.X11-unix/X${number}`, () => resolve(server));
      });
    }
    assert.ok(silent, 'a free display number');
    cleanups.push(() => new Promise((resolve) => silent.close(resolve)));
    process.env.DISPLAY = `:${number - 1}`;
    const start = performance.now();
    const started = native.startCapture();
    const took = performance.now() - start;
    process.env.DISPLAY = display;
    assert.equal(started, false);
    assert.ok(took < 2000 + MARGIN_MS, `startCapture took ${took.toFixed(0)} ms`);
    assert.deepEqual(native.getCaptureState(), { state: 'failed', reason: 'no-display', code: '0x887A0022', recoveries: 0 });
  });
});
