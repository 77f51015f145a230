'use strict';
// The viewer's server parts over a stand-in for the native module: the wire
// layout, the kept picture for late clients, the slow-client policy, access
// control, the polling loop and the command line.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { once } = require('node:events');
const WebSocket = require('ws');

const wire = require('../../viewer/wire');
const { startViewer } = require('../../viewer/viewer_server');
const { tileEncoding } = require('../../viewer/stream_hub');
const { CaptureLoop } = require('../../viewer/capture_loop');
const { parseOptions, UsageError } = require('../../viewer/options');
const { startSession, describeOutput, describeState } = require('../../viewer/session');
const { describe: describeStatus } = require('../../viewer/status_line');
const { createOpenCapture } = require('../../lib/capture');
const { targetDisplay } = require('../../viewer/display_source');
const { loadTestModule, scriptPlatform, TEST_MODULE } = require('./support/addon');

function testModuleMissing() {
  return require('node:fs').existsSync(TEST_MODULE) ? false : `the test module is not built (${TEST_MODULE})`;
}

const TILE = 128;

// A "JPEG" the server passes on without decoding: the start-of-image marker,
// then bytes that name the tile and the frame it came from.
function fakeJpeg(label) {
  return Buffer.concat([Buffer.from([0xff, 0xd8]), Buffer.from(label)]);
}

// A getFrame result for a width x height picture; `pick(col, row)` returns
// the tile's data, or null to leave the tile out.
function makeFrame(width, height, pick) {
  const tiles = [];
  for (let y = 0, row = 0; y < height; y += TILE, row++) {
    for (let x = 0, col = 0; x < width; x += TILE, col++) {
      const data = pick(col, row);
      if (data) tiles.push({ x, y, width: Math.min(TILE, width - x), height: Math.min(TILE, height - y), data });
    }
  }
  return { timestamp: 0, width, height, tiles };
}

const idleCapture = { getFrame: () => null };

async function withViewer(options, body) {
  // A viewer over a stand-in; `capture` in options replaces the idle one.
  const viewer = await startViewer({ capture: idleCapture, port: 0, ...options });
  try {
    return await body(viewer);
  } finally {
    await viewer.close();
  }
}

// Plays a page: collects a client's messages, rebuilds the picture it would
// show (place "x,y" -> tile bytes as text) and acknowledges each frame once
// all its tiles are in, unless told to hold the acknowledgements back.
function collect(ws) {
  const seen = { frames: [], picture: new Map(), tiles: 0, painted: 0, holding: false, sessions: [], pointers: [] };
  let remaining = 0;
  const acknowledge = () => {
    if (!seen.holding && ws.readyState === WebSocket.OPEN) ws.send(wire.encodeAck(seen.painted));
  };
  ws.on('message', (data) => {
    const message = wire.decode(data);
    if (message.type === 'session') return seen.sessions.push(message.session);
    if (message.type === 'pointer') return seen.pointers.push(message);
    if (message.type === 'frame') {
      seen.frames.push(message);
      remaining = message.tileCount;
    } else {
      seen.tiles++;
      seen.picture.set(`${message.x},${message.y}`, Buffer.from(message.data).toString('latin1'));
      remaining--;
    }
    if (remaining === 0) {
      seen.painted++;
      acknowledge();
    }
  });
  seen.hold = () => { seen.holding = true; };
  seen.release = () => {
    seen.holding = false;
    acknowledge();
  };
  return seen;
}

async function waitFor(condition, what, limitMs = 10000) {
  const end = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function openClient(viewer, path = '/stream', options = {}) {
  return new WebSocket(`ws://127.0.0.1:${viewer.port}${path}`, options);
}

test('wire messages have the documented layout', () => {
  const tile = wire.encodeTile({ x: 1920, y: 65535, width: 104, height: 60, data: Buffer.from([0xff, 0xd8, 7]) },
    wire.ENCODING_RAW, 1766412345678.25, Buffer.allocUnsafe);
  const time = Buffer.alloc(8);
  time.writeDoubleLE(1766412345678.25);
  assert.deepEqual(tile, Buffer.concat([
    Buffer.from([1, 1, 0x80, 0x07, 0xff, 0xff, 104, 0, 60, 0, 0, 0]), time, Buffer.from([0xff, 0xd8, 7]),
  ]));

  const frame = wire.encodeFrame({ flags: wire.FLAG_WHOLE | wire.FLAG_RESENT, width: 1000, height: 700, tileCount: 40, timeMs: 1766412345678.25 },
    Buffer.allocUnsafe);
  assert.deepEqual(frame, Buffer.concat([Buffer.from([2, 3, 0xe8, 0x03, 0xbc, 0x02, 0, 0, 40, 0, 0, 0]), time]));

  // The page decodes ArrayBuffers; a message too short for a header is not ours.
  const arrayBuffer = tile.buffer.slice(tile.byteOffset, tile.byteOffset + tile.length);
  assert.deepEqual({ ...wire.decode(arrayBuffer), data: [...wire.decode(arrayBuffer).data] },
    { type: 'tile', encoding: 1, x: 1920, y: 65535, width: 104, height: 60, timeMs: 1766412345678.25, data: [0xff, 0xd8, 7] });
  assert.equal(wire.decode(new Uint8Array(19)), null);

  assert.deepEqual(Buffer.from(wire.encodeAck(0x01020304)), Buffer.from([3, 0, 0, 0, 4, 3, 2, 1]));
  assert.deepEqual(wire.decode(wire.encodeAck(5)), { type: 'ack', framesPainted: 5 });

  assert.deepEqual(Buffer.from(wire.encodeSelect({ x: -2, y: 258 })), Buffer.from([6, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 2, 1, 0, 0]));
  assert.deepEqual(wire.decode(wire.encodeSelect({ x: -2, y: 258 })), { type: 'select', x: -2, y: 258 });

  const session = wire.encodeSession({ state: 'recovering', lastError: 'é' }, Buffer.allocUnsafe);
  assert.deepEqual(session, Buffer.concat([Buffer.from([4, 0, 0, 0]), Buffer.from('{"state":"recovering","lastError":"é"}')]));
  assert.deepEqual(wire.decode(session), { type: 'session', session: { state: 'recovering', lastError: 'é' } });
  assert.equal(wire.decode(Buffer.from([4, 0, 0, 0, 0x7b])), null, 'a session message that is not JSON');

  const shape = { width: 1, height: 2, hotspotX: 0, hotspotY: 1, data: Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]) };
  const pointer = wire.encodePointer({ x: -5, y: 70000, visible: true, shape }, Buffer.allocUnsafe);
  assert.deepEqual(pointer, Buffer.concat([
    Buffer.from([5, 3, 0, 0, 0xfb, 0xff, 0xff, 0xff, 0x70, 0x11, 0x01, 0, 1, 0, 2, 0, 0, 0, 1, 0]), shape.data,
  ]));
  const decoded = wire.decode(pointer);
  assert.deepEqual({ ...decoded, shape: { ...decoded.shape, data: [...decoded.shape.data] } },
    { type: 'pointer', x: -5, y: 70000, visible: true, shape: { ...shape, data: [...shape.data] } });
  assert.deepEqual(wire.decode(wire.encodePointer({ x: 1, y: 2, visible: false }, Buffer.allocUnsafe)), { type: 'pointer', x: 1, y: 2, visible: false });
  assert.equal(wire.decode(pointer.subarray(0, pointer.length - 1)), null, 'a pointer shape cut short');
});

test('tiles are sent as JPEG, as raw pixels, or not at all', () => {
  const cases = [
    { name: 'JPEG', tile: { width: 128, height: 128, data: fakeJpeg('x') }, want: wire.ENCODING_JPEG },
    { name: 'raw pixels of the tile size', tile: { width: 104, height: 60, data: Buffer.alloc(104 * 60 * 4) }, want: wire.ENCODING_RAW },
    { name: 'raw size wins over a JPEG-like start', tile: { width: 2, height: 1, data: Buffer.from([0xff, 0xd8, 0, 0, 1, 2, 3, 4]) }, want: wire.ENCODING_RAW },
    { name: 'neither', tile: { width: 128, height: 128, data: Buffer.from('hello') }, want: null },
    { name: 'empty', tile: { width: 128, height: 128, data: Buffer.alloc(0) }, want: null },
  ];
  for (const { name, tile, want } of cases) assert.equal(tileEncoding(tile), want, name);
});

test('the kept picture', async (t) => {
  await t.test('a late client gets every place at its latest state, then the live frames', async () => {
    await withViewer({}, async (viewer) => {
      // 300 x 200: a 3 x 2 grid whose last column and row are partial.
      viewer.hub.publish(makeFrame(300, 200, (c, r) => fakeJpeg(`a${c}${r}`)), 1000);
      viewer.hub.publish(makeFrame(300, 200, (c, r) => (c === 1 ? fakeJpeg(`b${c}${r}`) : null)), 2000);
      viewer.hub.publish(makeFrame(300, 200, () => Buffer.from('not a tile')), 2500);

      const ws = openClient(viewer);
      const seen = collect(ws);
      await once(ws, 'open');
      await waitFor(() => seen.tiles === 6, 'the kept picture');
      assert.deepEqual(seen.frames, [{ type: 'frame', flags: wire.FLAG_WHOLE | wire.FLAG_RESENT, width: 300, height: 200, tileCount: 6, timeMs: 2000 }]);
      assert.deepEqual(Object.fromEntries(seen.picture), {
        '0,0': '\xff\xd8a00', '128,0': '\xff\xd8b10', '256,0': '\xff\xd8a20',
        '0,128': '\xff\xd8a01', '128,128': '\xff\xd8b11', '256,128': '\xff\xd8a21',
      });

      viewer.hub.publish(makeFrame(300, 200, (c, r) => (c === 2 && r === 1 ? fakeJpeg('live') : null)), 3000);
      await waitFor(() => seen.tiles === 7, 'the live tile');
      assert.deepEqual(seen.frames[1], { type: 'frame', flags: 0, width: 300, height: 200, tileCount: 1, timeMs: 3000 });
      assert.equal(seen.picture.get('256,128'), '\xff\xd8live');
      ws.close();
    });
  });

  await t.test('a new frame size starts a new picture', async () => {
    await withViewer({}, async (viewer) => {
      viewer.hub.publish(makeFrame(300, 200, () => fakeJpeg('old')), 1000);
      viewer.hub.publish(makeFrame(256, 128, (c) => (c === 0 ? fakeJpeg('new') : null)), 2000);
      const ws = openClient(viewer);
      const seen = collect(ws);
      await waitFor(() => seen.tiles === 1, 'the kept picture');
      // Only the left half of the new picture exists yet: not whole.
      assert.deepEqual(seen.frames, [{ type: 'frame', flags: wire.FLAG_RESENT, width: 256, height: 128, tileCount: 1, timeMs: 2000 }]);
      assert.deepEqual([...seen.picture.keys()], ['0,0']);
      ws.close();
    });
  });

  await t.test('a client that connects before any frame gets the live frames', async () => {
    await withViewer({}, async (viewer) => {
      const ws = openClient(viewer);
      const seen = collect(ws);
      await once(ws, 'open');
      await waitFor(() => viewer.hub.clients.size === 1, 'the client to be registered');
      viewer.hub.publish(makeFrame(256, 128, (c) => fakeJpeg(`t${c}`)), 1000);
      await waitFor(() => seen.tiles === 2, 'the first frame');
      assert.deepEqual(seen.frames.map((f) => f.flags), [wire.FLAG_WHOLE]);
      ws.close();
    });
  });
});

// A TCP relay between a client and the viewer whose server-to-client
// direction can be stopped, to play a client that does not keep up.
async function startRelay(port) {
  const relay = { upstreams: new Set() };
  relay.server = net.createServer((downstream) => {
    const upstream = net.connect(port, '127.0.0.1');
    relay.upstreams.add(upstream);
    downstream.on('data', (chunk) => upstream.write(chunk));
    upstream.on('data', (chunk) => downstream.write(chunk));
    upstream.on('close', () => downstream.destroy());
    downstream.on('close', () => upstream.destroy());
    downstream.on('error', () => {});
    upstream.on('error', () => {});
    if (relay.paused) upstream.pause();
  });
  relay.server.listen(0, '127.0.0.1');
  await once(relay.server, 'listening');
  relay.port = relay.server.address().port;
  relay.pause = () => {
    relay.paused = true;
    for (const upstream of relay.upstreams) upstream.pause();
  };
  relay.resume = () => {
    relay.paused = false;
    for (const upstream of relay.upstreams) upstream.resume();
  };
  relay.close = () => {
    for (const upstream of relay.upstreams) upstream.destroy();
    relay.server.close();
  };
  return relay;
}

test('a page behind a slow link costs bounded memory and catches up to the latest picture', async () => {
  const maxBacklogBytes = 512 * 1024;
  await withViewer({ hub: { maxBacklogBytes } }, async (viewer) => {
    const relay = await startRelay(viewer.port);
    const ws = new WebSocket(`ws://127.0.0.1:${relay.port}/stream`);
    const seen = collect(ws);
    await once(ws, 'open');
    await waitFor(() => viewer.hub.clients.size === 1, 'the client to be registered');
    const [client] = viewer.hub.clients;
    relay.pause();

    // 1024 x 512 in raw 64 KiB tiles: 2 MiB a frame. Far more than the
    // kernel's socket buffers take in, so the server's own backlog grows.
    const frameBytes = 32 * (TILE * TILE * 4 + wire.HEADER_BYTES) + wire.HEADER_BYTES;
    let mostBuffered = 0;
    for (let i = 0; i < 120; i++) {
      viewer.hub.publish(makeFrame(1024, 512, (c, r) => Buffer.alloc(TILE * TILE * 4, (i + c + r) & 255)), 1000 + i);
      mostBuffered = Math.max(mostBuffered, client.ws.bufferedAmount, client.backlogBytes);
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.ok(client.droppedFrames > 0, 'the client was never behind: the test did not fill the socket');
    // The limit is at least twice the kept picture, which is one frame here.
    const limit = Math.max(maxBacklogBytes, 2 * frameBytes);
    assert.ok(mostBuffered <= limit, `${mostBuffered} bytes held for one client`);

    relay.resume();
    const last = (c, r) => String.fromCharCode((119 + c + r) & 255).repeat(TILE * TILE * 4);
    await waitFor(() => {
      if (seen.picture.size !== 32) return false;
      for (let r = 0; r < 4; r++) for (let c = 0; c < 8; c++) if (seen.picture.get(`${c * TILE},${r * TILE}`) !== last(c, r)) return false;
      return true;
    }, 'the latest picture after catching up', 30000);
    assert.ok(seen.frames.some((f) => f.flags & wire.FLAG_CATCH_UP), 'caught up without a catch-up frame');
    await waitFor(() => client.changed === null && client.inFlight.length === 0, 'the client to be live again');
    ws.close();
    relay.close();
  });
});

test('a page that paints slowly is sent only the latest state of what changed meanwhile', async () => {
  let clock = 0;
  await withViewer({ hub: { maxLagMs: 100, now: () => clock } }, async (viewer) => {
    const ws = openClient(viewer);
    const seen = collect(ws);
    await once(ws, 'open');
    await waitFor(() => viewer.hub.clients.size === 1, 'the client to be registered');
    const [client] = viewer.hub.clients;
    seen.hold();

    // 384 x 128: three places, 0, 1 and 2.
    const frameAt = (time, changes) => {
      clock = time;
      viewer.hub.publish(makeFrame(384, 128, (c) => (c in changes ? fakeJpeg(changes[c]) : null)), 1000 + time);
    };
    frameAt(0, { 0: 'A0', 1: 'A1', 2: 'A2' });
    frameAt(50, { 0: 'B0' }); // 50 ms after the oldest unacknowledged frame: still sent
    frameAt(150, { 1: 'C1' }); // 150 ms: behind, not sent
    frameAt(160, { 2: 'D2' });
    frameAt(170, { 1: 'E1' });
    await waitFor(() => seen.tiles === 4, 'the frames sent before falling behind');
    assert.equal(client.droppedFrames, 3);
    assert.equal(viewer.hub.behindClients, 1);

    seen.release();
    await waitFor(() => seen.frames.length === 3, 'the catch-up frame');
    assert.deepEqual(seen.frames.map((f) => [f.flags, f.tileCount, f.timeMs]),
      [[wire.FLAG_WHOLE, 3, 1000], [0, 1, 1050], [wire.FLAG_CATCH_UP, 2, 1170]]);
    assert.deepEqual(Object.fromEntries(seen.picture), { '0,0': '\xff\xd8B0', '128,0': '\xff\xd8E1', '256,0': '\xff\xd8D2' });

    // Live again: the next frame goes out as it is.
    frameAt(180, { 0: 'F0' });
    await waitFor(() => seen.frames.length === 4, 'the next live frame');
    assert.deepEqual([seen.frames[3].flags, seen.picture.get('0,0')], [0, '\xff\xd8F0']);
    ws.close();
  });
});

// Resolves with {status, headers} of a GET.
function get(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
    }).on('error', reject);
  });
}

async function request(port, path, headers = {}) {
  return (await get(port, path, headers)).status;
}

// Resolves with 101 when the WebSocket opens, else with the HTTP status.
function upgrade(port, path, options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`, options);
    ws.on('open', () => {
      ws.close();
      resolve(101);
    });
    ws.on('unexpected-response', (req, res) => {
      resolve(res.statusCode);
      req.destroy();
    });
    ws.on('error', (err) => {
      if (!/Unexpected server response/.test(err.message)) reject(err);
    });
  });
}

// Paths that are not the page's own, some of them shaped to be taken for it.
const FOREIGN_PATHS = ['/nothing-here', '//evil.example/', '//evil.example/viewer.js', 'http://evil.example/', '/viewer.js/', '/%2F'];

test('access', async (t) => {
  await t.test('with a token, no page, script or stream without it', async () => {
    await withViewer({ token: 's3cret-token' }, async ({ port }) => {
      const cookie = `qm-viewer-${port}=s3cret-token`;
      const cases = [
        { name: 'none', query: '', headers: {}, want: 401 },
        { name: 'wrong query', query: '?token=s3cret-tokeN', headers: {}, want: 401 },
        { name: 'prefix', query: '?token=s3cret', headers: {}, want: 401 },
        // The page swaps a token in its address for the cookie (below).
        { name: 'query', query: '?token=s3cret-token', headers: {}, want: 200, page: 303 },
        { name: 'bearer', query: '', headers: { Authorization: 'Bearer s3cret-token' }, want: 200 },
        { name: 'wrong bearer', query: '', headers: { Authorization: 'Bearer nope' }, want: 401 },
        { name: 'other scheme', query: '', headers: { Authorization: 'Basic s3cret-token' }, want: 401 },
        { name: 'cookie', query: '', headers: { Cookie: `a=b; ${cookie}` }, want: 200 },
        { name: 'wrong cookie', query: '', headers: { Cookie: `${cookie}X` }, want: 401 },
        { name: 'cookie of a viewer on another port', query: '', headers: { Cookie: `qm-viewer-${port + 1}=s3cret-token` }, want: 401 },
        // Any Host will do once the token is right: remote viewers use their own names.
        { name: 'token, other host', query: '', headers: { Authorization: 'Bearer s3cret-token', Host: 'viewer.example:8080' }, want: 200 },
      ];
      for (const { name, query, headers, want, page = want } of cases) {
        assert.equal(await request(port, `/${query}`, headers), page, `HTTP / ${name}`);
        assert.equal(await request(port, `/viewer.js${query}`, headers), want, `HTTP /viewer.js ${name}`);
        for (const path of FOREIGN_PATHS) {
          assert.equal(await request(port, `${path}${query}`, headers), want === 200 ? 404 : want, `HTTP ${path} ${name}`);
        }
        assert.equal(await upgrade(port, `/stream${query}`, { headers }), want === 200 ? 101 : want, `WebSocket ${name}`);
      }
    });
  });

  await t.test('a page opened with the token gets a cookie and the clean address', async () => {
    await withViewer({ token: 'a&b' }, async ({ port }) => {
      const opened = await get(port, '/?view=1&token=a%26b');
      assert.equal(opened.status, 303);
      assert.equal(opened.headers.location, '/?view=1');
      const [setCookie] = opened.headers['set-cookie'];
      assert.match(setCookie, new RegExp(`^qm-viewer-${port}=a%26b; `));
      for (const attribute of ['HttpOnly', 'SameSite=Strict', 'Path=/']) assert.ok(setCookie.split('; ').includes(attribute), `${attribute} in ${setCookie}`);
      const cookie = setCookie.split(';')[0];
      assert.equal(await request(port, '/?view=1', { Cookie: cookie }), 200);
      assert.equal(await upgrade(port, '/stream', { headers: { Cookie: cookie } }), 101);
      assert.equal(await upgrade(port, '/stream', { headers: { Cookie: cookie }, origin: 'http://attacker.example' }), 403);
    });
  });

  await t.test('without a token, only loopback names and our own page', async () => {
    await withViewer({}, async ({ port }) => {
      const own = `127.0.0.1:${port}`;
      const cases = [
        { name: 'loopback', headers: {}, http: 200, ws: 101 },
        { name: 'localhost', headers: { Host: `localhost:${port}` }, http: 200, ws: 101 },
        { name: 'rebound name', headers: { Host: `attacker.example:${port}` }, http: 403, ws: 403 },
        { name: 'own origin', headers: {}, origin: `http://${own}`, http: 200, ws: 101 },
        { name: 'other origin', headers: {}, origin: 'http://attacker.example', http: 200, ws: 403 },
        { name: 'opaque origin', headers: {}, origin: 'null', http: 200, ws: 403 },
      ];
      for (const { name, headers, origin, http: httpWant, ws: wsWant } of cases) {
        assert.equal(await request(port, '/', headers), httpWant, `HTTP ${name}`);
        assert.equal(await upgrade(port, '/stream', { headers, origin }), wsWant, `WebSocket ${name}`);
      }
      for (const path of FOREIGN_PATHS) assert.equal(await request(port, path), 404, path);
      assert.equal(await upgrade(port, '/elsewhere'), 404);
    });
  });

  await t.test('on IPv6 loopback', async (t2) => {
    const probe = net.createServer();
    const ipv6 = await new Promise((resolve) => {
      probe.once('error', () => resolve(false));
      probe.listen(0, '::1', () => probe.close(() => resolve(true)));
    });
    if (!ipv6) return t2.skip('this machine has no ::1');
    const viewer = await startViewer({ capture: idleCapture, port: 0, host: '::1', token: 'v6' });
    try {
      assert.equal(viewer.url, `http://[::1]:${viewer.port}/?token=v6`);
      const status = await new Promise((resolve, reject) => {
        http.get({ host: '::1', port: viewer.port, path: '/', headers: { Authorization: 'Bearer v6' } }, (res) => {
          res.resume();
          resolve(res.statusCode);
        }).on('error', reject);
      });
      assert.equal(status, 200);
    } finally {
      await viewer.close();
    }
  });
});

// An idle TCP connection from `localAddress`; `closed` settles when the
// server closes it.
async function idleConnection(port, localAddress = '127.0.0.1') {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress });
  socket.on('error', () => {}); // a reset, when the server turns it away
  const closed = new Promise((resolve) => socket.once('close', () => resolve(true)));
  await Promise.race([new Promise((resolve) => socket.once('connect', resolve)), closed]);
  return { socket, closed, isOpen: () => !socket.destroyed };
}

// Gives the server's side time to act on what arrived.
const settle = (ms = 100) => new Promise((resolve) => setTimeout(resolve, ms));

test('the connection caps', async (t) => {
  const token = 'caps-token';
  const signedIn = (viewer) => new Promise((resolve, reject) => {
    const ws = openClient(viewer, '/stream', { headers: { Authorization: `Bearer ${token}` } });
    ws.on('open', () => resolve(ws));
    ws.on('error', reject);
  });

  await t.test('a connection that does not sign in is closed after its few seconds, a signed-in one stays', async () => {
    await withViewer({ token, gate: { authTimeoutMs: 300 } }, async (viewer) => {
      const idle = await idleConnection(viewer.port);
      const refused = await idleConnection(viewer.port);
      refused.socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${viewer.port}\r\n\r\n`); // 401, kept alive
      const ws = await signedIn(viewer);
      const started = Date.now();
      await Promise.all([idle.closed, refused.closed]);
      assert.ok(Date.now() - started < 2000);
      await settle(300);
      assert.equal(ws.readyState, WebSocket.OPEN);
      assert.deepEqual([viewer.gate.open, viewer.gate.stats.timedOut], [1, 2]);
      ws.close();
    });
  });

  await t.test('over a cap, the oldest connection that has not signed in makes room, and the terminal is told once', async () => {
    const notices = [];
    await withViewer({ token, gate: { maxConnections: 6, maxPerAddress: 3 }, onNotice: (text) => notices.push(text) }, async (viewer) => {
      const fromTwo = [];
      for (let i = 0; i < 4; i++) fromTwo.push(await idleConnection(viewer.port, '127.0.0.2'));
      await fromTwo[0].closed;
      await settle();
      assert.deepEqual(fromTwo.map((c) => c.isOpen()), [false, true, true, true]);
      assert.deepEqual(notices, ['3 connections from 127.0.0.2, the most from one address: new connections now close the oldest that have not signed in, or are refused; signed-in pages stay']);

      // Six open; a page with the token takes the place of the oldest.
      const fromThree = [];
      for (let i = 0; i < 3; i++) fromThree.push(await idleConnection(viewer.port, '127.0.0.3'));
      const ws = await signedIn(viewer);
      await fromTwo[1].closed;
      for (let i = 0; i < 3; i++) await idleConnection(viewer.port, '127.0.0.4');
      await settle();
      assert.equal(ws.readyState, WebSocket.OPEN);
      assert.equal(viewer.gate.open, 6);
      assert.equal(notices.length, 2);
      assert.match(notices[1], /^6 connections, the most the viewer keeps: /);
      ws.close();
    });
  });

  await t.test('signed-in connections are never closed to make room: a new one is refused', async () => {
    await withViewer({ token, gate: { maxConnections: 2 } }, async (viewer) => {
      const pages = [await signedIn(viewer), await signedIn(viewer)];
      const late = await idleConnection(viewer.port);
      await late.closed;
      await settle();
      assert.deepEqual(pages.map((ws) => ws.readyState), [WebSocket.OPEN, WebSocket.OPEN]);
      assert.equal(viewer.gate.stats.refused, 1);
      for (const ws of pages) ws.close();
    });
  });

  await t.test('no more connections than the open-file limit allows', () => {
    const { ConnectionGate } = require('../../viewer/connection_gate');
    const gate = new ConnectionGate({ maxConnections: 2048, maxPerAddress: 1024, fileLimit: 1024 });
    assert.deepEqual([gate.maxConnections, gate.maxPerAddress], [960, 960]);
  });
});

// A stand-in for the module with a session: two displays, a state and a
// pointer the test sets, and a record of startCapture calls.
function fakeSession() {
  const displays = [
    { adapter: 0, output: 0, name: 'DP-1', x: 0, y: 0, width: 256, height: 128, rotation: 0, primary: true, index: 0, point: { x: 0, y: 0 } },
    { adapter: 1, output: 0, name: 'HDMI-1', x: -128, y: 0, width: 128, height: 128, rotation: 90, primary: false, index: null, point: { x: -128, y: 0 } },
  ];
  const fake = {
    displays,
    state: { state: 'capturing', output: displays[0], width: 256, height: 128, recoveries: 0 },
    pointer: null,
    frames: [],
    starts: [],
    getFrame: () => fake.frames.shift() || null,
    getFrameAsync: () => new Promise((resolve) => setTimeout(() => resolve(fake.frames.shift() || null), 2)),
    getCaptureState: () => fake.state,
    listDisplays: () => fake.displays,
    // As the module does: the shape only once after it changed.
    getPointer: () => {
      const pointer = fake.pointer;
      if (pointer && pointer.shape) fake.pointer = { ...pointer, shape: undefined };
      return pointer && { ...pointer };
    },
    startCapture: (...args) => {
      fake.starts.push(args);
      fake.capturing(args);
      return true;
    },
    // As the module does: the state names the output started.
    capturing: ([x, y]) => {
      const output = fake.displays.find((d) => d.point.x === x && d.point.y === y);
      if (output) fake.state = { ...fake.state, output };
    },
  };
  return fake;
}

test('the session, the pointer and the display list', async (t) => {
  await t.test('every page is sent the state when it connects and when it changes', async () => {
    const fake = fakeSession();
    await withViewer({ capture: fake }, async (viewer) => {
      const ws = openClient(viewer);
      const seen = collect(ws);
      await waitFor(() => seen.sessions.length === 1, 'the state on connecting');
      assert.deepEqual(seen.sessions[0], JSON.parse(JSON.stringify({ ...fake.state, displays: fake.displays.map(({ index, ...d }) => d) })));

      fake.state = { state: 'recovering', since: 1766412345678, lastError: 'DXGI_ERROR_ACCESS_LOST', recoveries: 0 };
      await waitFor(() => seen.sessions.length === 2, 'the new state');
      assert.deepEqual([seen.sessions[1].state, seen.sessions[1].lastError, seen.sessions[1].displays.length], ['recovering', 'DXGI_ERROR_ACCESS_LOST', 2]);
      await new Promise((resolve) => setTimeout(resolve, 600));
      assert.equal(seen.sessions.length, 2, 'an unchanged state was sent again');
      ws.close();
    });
  });

  await t.test('the pointer is sent when it moves, its shape once, and a late page gets both', async () => {
    const fake = fakeSession();
    await withViewer({ capture: fake }, async (viewer) => {
      const ws = openClient(viewer);
      const seen = collect(ws);
      await waitFor(() => seen.sessions.length === 1, 'the client to be registered');
      const shape = { width: 2, height: 1, hotspotX: 1, hotspotY: 0, data: Buffer.from([255, 0, 0, 255, 0, 255, 0, 128]) };
      fake.pointer = { x: 10, y: 20, visible: true, shape };
      await waitFor(() => seen.pointers.length === 1, 'the first pointer message');
      const plain = (p) => ({ x: p.x, y: p.y, visible: p.visible, shape: p.shape && { ...p.shape, data: [...p.shape.data] } });
      assert.deepEqual(plain(seen.pointers[0]), plain({ x: 10, y: 20, visible: true, shape }));
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.equal(seen.pointers.length, 1, 'a pointer that did not move was sent again');

      fake.pointer = { x: -3, y: 20, visible: false };
      await waitFor(() => seen.pointers.length === 2, 'the move');
      assert.deepEqual(plain(seen.pointers[1]), { x: -3, y: 20, visible: false, shape: undefined });

      const late = collect(openClient(viewer));
      await waitFor(() => late.pointers.length === 1, 'the pointer for a late page');
      assert.deepEqual(plain(late.pointers[0]), plain({ x: -3, y: 20, visible: false, shape }));
      ws.close();
    });
  });

  await t.test('a page picks a display by its point, and only a listed one', async () => {
    const fake = fakeSession();
    const errors = [];
    await withViewer({ capture: fake, captureOptions: { refresh: 250 }, onError: (err) => errors.push(err) }, async (viewer) => {
      viewer.hub.publish(makeFrame(256, 128, () => fakeJpeg('old')), 1000);
      const ws = openClient(viewer);
      const seen = collect(ws);
      await waitFor(() => seen.tiles === 2, 'the picture');
      ws.send(wire.encodeSelect({ x: 5, y: 5 })); // inside DP-1, but not its point
      ws.send(wire.encodeSelect({ x: -128, y: 0 }));
      await waitFor(() => fake.starts.length === 1, 'startCapture');
      assert.deepEqual(fake.starts, [[-128, 0, { refresh: 250 }]]);
      // Nothing of the old display reaches a page that connects now.
      assert.equal(viewer.hub.store.size, 0);

      // A display that cannot be captured: back to the one before.
      fake.startCapture = (...args) => fake.starts.push(args) !== 2;
      ws.send(wire.encodeSelect({ x: 0, y: 0 }));
      await waitFor(() => fake.starts.length === 3, 'startCapture again');
      assert.deepEqual(fake.starts.slice(1), [[0, 0, { refresh: 250 }], [-128, 0, { refresh: 250 }]]);
      assert.deepEqual(errors.map((err) => err.message), ['startCapture failed for DP-1; back to the one before']);
      ws.close();
    });
  });

  await t.test('a pick of the display shown starts nothing', async () => {
    const fake = fakeSession();
    await withViewer({ capture: fake, picker: { delayMs: 20 } }, async (viewer) => {
      const ws = openClient(viewer);
      const seen = collect(ws);
      await waitFor(() => seen.sessions.length === 1, 'the state');
      for (let i = 0; i < 3; i++) ws.send(wire.encodeSelect({ x: 0, y: 0 }));
      await settle(200);
      assert.deepEqual([fake.starts, viewer.picker.restarts], [[], 0]);
      ws.close();
    });
  });

  await t.test('messages that are not ours are counted and change nothing', async () => {
    await withViewer({}, async (viewer) => {
      viewer.hub.publish(makeFrame(128, 128, () => fakeJpeg('a')), 1000);
      const ws = openClient(viewer);
      const seen = collect(ws);
      seen.hold();
      await waitFor(() => seen.tiles === 1, 'the picture');
      const [client] = viewer.hub.clients;
      const bad = [
        'ack', // text
        Buffer.from([9, 0, 0, 0]), // unknown type
        Buffer.from([3, 0, 0]), // a cut acknowledgement
        wire.encodeAck(2), // one frame was sent, not two
        wire.encodeAck(0xffffffff),
      ];
      for (const message of bad) ws.send(message);
      await waitFor(() => viewer.hub.stats.badMessages === bad.length, 'the bad messages to be counted');
      assert.deepEqual([client.badMessages, client.acknowledged, client.inFlight.length], [bad.length, 0, 1]);
      seen.release();
      await waitFor(() => client.inFlight.length === 0, 'the true acknowledgement');
      ws.close();
    });
  });
});

// A stand-in for a module with capture objects: two displays side by side,
// a record of every openCapture, and Captures whose state and pointer the
// test sets. `failing` holds the keys of displays whose openCapture throws.
function fakeCaptures() {
  const displays = [
    { adapter: 0, output: 0, name: 'DP-1', x: 0, y: 0, width: 256, height: 128, rotation: 0, primary: true, index: 0, point: { x: 0, y: 0 } },
    { adapter: 0, output: 1, name: 'HDMI-1', x: 256, y: 0, width: 128, height: 128, rotation: 0, primary: false, index: 1, point: { x: 256, y: 0 } },
  ];
  const fake = {
    displays,
    opened: [], // every Capture, in the order opened
    failing: new Set(),
    getFrame: () => null,
    listDisplays: () => fake.displays,
    openCapture: (target, options) => {
      const key = `${target.adapter}:${target.output}`;
      if (fake.failing.has(key)) throw Object.assign(new Error(`openCapture: no output ${key}`), { reason: 'no-output' });
      const display = fake.displays.find((d) => d.adapter === target.adapter && d.output === target.output);
      const capture = {
        key,
        options,
        closed: false,
        frames: [],
        pointer: null,
        state: { state: 'capturing', output: display, width: display.width, height: display.height, recoveries: 0 },
        getFrame: () => capture.frames.shift() || null,
        getFrameAsync: () => new Promise((resolve) => setTimeout(() => resolve(capture.closed ? null : capture.frames.shift() || null), 2)),
        getState: () => capture.state,
        getPointer: () => {
          const pointer = capture.pointer;
          if (pointer && pointer.shape) capture.pointer = { ...pointer, shape: undefined };
          return pointer && { ...pointer };
        },
        close: () => { capture.closed = true; },
      };
      fake.opened.push(capture);
      return capture;
    },
    // The keys of the Captures open now.
    open: () => fake.opened.filter((capture) => !capture.closed).map((capture) => capture.key).sort(),
    latest: (key) => fake.opened.filter((capture) => capture.key === key).pop(),
  };
  return fake;
}

test('a Capture per display the pages watch', async (t) => {
  const linger = { lingerMs: 80 };

  await t.test('opened by its first page, shared by the next, closed once none has watched it for a while', async () => {
    const fake = fakeCaptures();
    // Long enough for a page to leave and another to come in between.
    const streams = { lingerMs: 500 };
    await withViewer({ capture: fake, captureOptions: { refresh: 250 }, streams }, async (viewer) => {
      await settle(50);
      assert.deepEqual(fake.open(), [], 'a Capture opened before any page');
      const first = collect(openClient(viewer)); // the default display
      await waitFor(() => first.sessions.length === 1, 'the first page\'s state');
      const session = first.sessions[0];
      assert.deepEqual([session.display, session.each, session.view, session.state, session.displays.length], ['0:0', true, 'all', 'capturing', 2]);
      const pages = [openClient(viewer, '/stream?display=0:0'), openClient(viewer, '/stream?display=0:1')];
      await Promise.all(pages.map((ws) => once(ws, 'open')));
      assert.deepEqual(fake.opened.map((c) => [c.key, c.options]), [['0:0', { refresh: 250 }], ['0:1', { refresh: 250 }]]);

      pages[1].close();
      await waitFor(() => fake.open().length === 1, 'the unwatched capture to close');
      assert.deepEqual(fake.open(), ['0:0']);
      // A page that leaves and one that comes within the delay: the same Capture.
      pages[0].close();
      await settle(20);
      const again = openClient(viewer, '/stream?display=0:0');
      await once(again, 'open');
      await settle(streams.lingerMs + 100);
      assert.deepEqual([fake.opened.length, fake.open()], [2, ['0:0']]);
      again.close();
      await settle(streams.lingerMs + 100);
      assert.deepEqual(fake.open(), ['0:0'], 'closed while a page still watched it');
    });
    assert.deepEqual(fake.open(), [], 'the viewer closed, its Captures open');
  });

  await t.test('every page of a display gets its frames, and only its own', async () => {
    const fake = fakeCaptures();
    await withViewer({ capture: fake, streams: linger }, async (viewer) => {
      const left = collect(openClient(viewer, '/stream?display=0:0'));
      const right = collect(openClient(viewer, '/stream?display=0:1'));
      await waitFor(() => left.sessions.length && right.sessions.length, 'both states');
      fake.latest('0:0').frames.push(makeFrame(256, 128, (col) => fakeJpeg(`left ${col}`)));
      fake.latest('0:1').frames.push(makeFrame(128, 128, () => fakeJpeg('right')));
      await waitFor(() => left.tiles === 2 && right.tiles === 1, 'the frames');
      assert.deepEqual([...left.picture.values()].sort(), ['\xff\xd8left 0', '\xff\xd8left 1']);
      assert.deepEqual([...right.picture.values()], ['\xff\xd8right']);
      assert.deepEqual([left.frames[0].width, right.frames[0].width], [256, 128]);
    });
  });

  await t.test('only listed displays; one that cannot be opened is refused, and not tried again at once', async () => {
    const fake = fakeCaptures();
    fake.failing.add('0:1');
    const errors = [];
    // The pause before another try, on a clock of the test's.
    let clock = 0;
    const streams = { ...linger, retryMs: 1000, now: () => clock };
    await withViewer({ capture: fake, streams, onError: (err) => errors.push(err.message) }, async (viewer) => {
      const cases = [
        { path: '/stream?display=7:0', status: 404 },
        { path: '/stream?display=0', status: 404 },
        { path: '/stream?display=0:1', status: 503 },
        { path: '/stream?display=0:1', status: 503 },
        { path: '/stream?display=0:0', status: 101 },
      ];
      for (const { path, status } of cases) assert.equal(await upgrade(viewer.port, path), status, path);
      assert.deepEqual(errors, ['HDMI-1: openCapture: no output 0:1'], 'tried again within the pause');
      fake.failing.clear();
      clock += 999;
      assert.equal(await upgrade(viewer.port, '/stream?display=0:1'), 503, 'before the pause is over');
      clock += 1;
      assert.equal(await upgrade(viewer.port, '/stream?display=0:1'), 101, 'after the pause');
    });
  });

  await t.test('the pointer in desktop pixels, from whichever display has it', async () => {
    const fake = fakeCaptures();
    await withViewer({ capture: fake, streams: linger }, async (viewer) => {
      const left = collect(openClient(viewer, '/stream?display=0:0'));
      const right = collect(openClient(viewer, '/stream?display=0:1'));
      await waitFor(() => left.sessions.length && right.sessions.length, 'both states');
      const [l, r] = [fake.latest('0:0'), fake.latest('0:1')];
      const shape = { width: 1, height: 1, hotspotX: 0, hotspotY: 0, data: Buffer.from([1, 2, 3, 255]) };
      const steps = [
        // Each Capture in its own pixels, visible only on its display.
        { left: { x: 10, y: 20, visible: true, shape }, right: { x: -246, y: 20, visible: false }, want: [10, 20, true] },
        // Onto the right display: the left one no longer sees it.
        { left: { x: 300, y: 40, visible: false }, right: { x: 44, y: 40, visible: true }, want: [300, 40, true] },
        // The left Capture's stale word does not hide it from the right one.
        { left: { x: 260, y: 50, visible: false }, right: { x: 4, y: 50, visible: true }, want: [260, 50, true] },
        // Hidden where it is.
        { left: { x: 260, y: 50, visible: false }, right: { x: 4, y: 50, visible: false }, want: [260, 50, false] },
      ];
      for (const [i, step] of steps.entries()) {
        l.pointer = step.left;
        r.pointer = step.right;
        for (const page of [left, right]) {
          await waitFor(() => page.pointers.some((p) => p.x === step.want[0] && p.y === step.want[1] && p.visible === step.want[2]), `step ${i}`);
        }
        await settle(30);
        for (const page of [left, right]) {
          const last = page.pointers[page.pointers.length - 1];
          assert.deepEqual([last.x, last.y, last.visible], step.want, `step ${i}: the latest pointer`);
        }
      }
      assert.ok([left, right].every((page) => page.pointers.some((p) => p.shape && p.shape.width === 1)), 'the shape reached both');
      const late = collect(openClient(viewer, '/stream?display=0:0'));
      await waitFor(() => late.pointers.length === 1, 'the pointer for a late page');
      assert.deepEqual([late.pointers[0].x, late.pointers[0].visible, late.pointers[0].shape.width], [260, false, 1]);
    });
  });

  await t.test('on the test platform: a Capture while a page watches, nothing held once none does', { skip: testModuleMissing() }, async () => {
    const native = loadTestModule();
    const platform = native.__testPlatform;
    native.stopCapture();
    scriptPlatform(platform);
    const { openCapture } = createOpenCapture(native);
    const capture = { listDisplays: native.listDisplays, getFrame: () => null, openCapture };
    await withViewer({ capture, streams: linger }, async (viewer) => {
      assert.deepEqual(platform.liveReferences(), { factory: 1 }, 'held before any page');
      const page = openClient(viewer, '/stream?display=0:1');
      await once(page, 'open');
      assert.match(JSON.stringify(platform.liveReferences()), /duplication0\.1/);
      assert.doesNotMatch(JSON.stringify(platform.liveReferences()), /duplication0\.0/);
      page.close();
      await waitFor(() => JSON.stringify(platform.liveReferences()) === '{"factory":1}', 'the capture to be released', 5000);
    });
  });
});

test('the capture loop', async (t) => {
  await t.test('prefers getFrameAsync, and a stop while it is pending is final', async () => {
    let calls = 0;
    let settle = null;
    const frames = [];
    const loop = new CaptureLoop({
      getFrame: () => assert.fail('getFrame called beside getFrameAsync'),
      getFrameAsync: () => {
        calls++;
        return new Promise((resolve) => { settle = resolve; });
      },
      onFrame: (frame) => frames.push(frame),
    });
    loop.start();
    await waitFor(() => calls === 1, 'the first call');
    settle({ n: 1 });
    await waitFor(() => calls === 2, 'the second call');
    loop.stop();
    settle({ n: 2 });
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual([calls, frames], [2, [{ n: 1 }]]);
  });

  await t.test('lets timers run between getFrame calls and stops when told', async () => {
    let calls = 0;
    const frames = [];
    const loop = new CaptureLoop({
      getFrame: () => {
        calls++;
        const until = Date.now() + 5; // a getFrame that waits, like the real one
        while (Date.now() < until);
        return calls % 2 ? { calls } : null;
      },
      onFrame: (frame, timeMs) => frames.push({ frame, timeMs }),
      clock: () => 42,
    });
    loop.start();
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(calls > 0);
    loop.stop();
    const stoppedAt = calls;
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(calls, stoppedAt);
    assert.deepEqual(frames.slice(0, 2), [{ frame: { calls: 1 }, timeMs: 42 }, { frame: { calls: 3 }, timeMs: 42 }]);
  });

  await t.test('reports a throwing getFrame or a rejecting getFrameAsync and goes on polling', async () => {
    const failOnce = (calls, err) => (calls === 1 ? err() : null);
    const cases = [
      { name: 'getFrame', make: (count) => ({ getFrame: () => failOnce(count(), () => { throw new Error('boom'); }) }) },
      { name: 'getFrameAsync', make: (count) => ({ getFrameAsync: () => Promise.resolve().then(() => failOnce(count(), () => { throw new Error('boom'); })) }) },
      { name: 'getFrameAsync throwing at once', make: (count) => ({ getFrameAsync: () => failOnce(count(), () => { throw new Error('boom'); }) || Promise.resolve(null) }) },
    ];
    for (const { name, make } of cases) {
      let calls = 0;
      const errors = [];
      const loop = new CaptureLoop({ ...make(() => ++calls), onFrame: () => {}, onError: (err) => errors.push(err.message), errorPauseMs: 1 });
      loop.start();
      await waitFor(() => calls > 2, `polling after the error (${name})`);
      loop.stop();
      assert.deepEqual(errors, ['boom'], name);
    }
  });
});

test('what the terminal says of the session', () => {
  const output = { adapter: 0, output: 1, name: 'HDMI-1', x: 1920, y: 0, width: 1080, height: 1920, rotation: 90 };
  assert.equal(describeOutput(output), 'HDMI-1 (1080x1920 at 1920,0, rotated 90°)');
  assert.equal(describeOutput({ ...output, name: '', rotation: 0 }), '(1080x1920 at 1920,0)');

  const rates = { frames: 0, tiles: 0, bytes: 0 };
  const cases = [
    { session: null, want: '0.0 frames/s, 0 tiles/s, 0 KB/s, 1 client' },
    { session: { state: 'capturing', output }, want: '0.0 frames/s, 0 tiles/s, 0 KB/s, 1 client' },
    { session: { state: 'recovering', since: 1000, lastError: 'the X server went away' },
      want: 'capture lost (the X server went away), recovering for 12 s; pages keep the last picture, 0.0 frames/s, 0 tiles/s, 0 KB/s, 1 client' },
    { session: { state: 'stopped' }, badMessages: 2, want: 'capture stopped, 0.0 frames/s, 0 tiles/s, 0 KB/s, 1 client, 2 bad messages ignored' },
  ];
  for (const { session, badMessages, want } of cases) {
    assert.equal(describeStatus(rates, 1, 0, { session, badMessages, now: 12600 }), want);
  }
  assert.equal(describeState({ state: 'capturing', output }), 'capturing HDMI-1 (1080x1920 at 1920,0, rotated 90°)');
  assert.equal(describeState({ state: 'recovering', since: 1000, lastError: 'gone' }, 1200), 'capture lost (gone), recovering; pages keep the last picture');
});

test('the session is started with the arguments the module takes', () => {
  const record = (extra = {}) => {
    const calls = [];
    return { calls, startCapture: (...args) => calls.push(args) > 0, ...extra };
  };
  const targets = [[{}, []], [{ output: 2 }, [2]], [{ x: -5, y: 7 }, [-5, 7]]];
  for (const [target, args] of targets) {
    // A module without getCaptureState takes no options object.
    const old = record();
    const current = record({ getCaptureState: () => ({ state: 'stopped', recoveries: 0 }) });
    assert.equal(startSession(old, target, { refresh: 300 }), true);
    startSession(current, target, { refresh: 300 });
    assert.deepEqual([old.calls, current.calls], [[args], [[...args, { refresh: 300 }]]], JSON.stringify(target));
  }
});

test('the display a page shows first: the one the command line names, else the primary one', () => {
  const displays = fakeCaptures().displays.map((d) => ({ ...d, primary: d.output === 1 }));
  const cases = [
    { target: {}, want: 'HDMI-1' },
    { target: { output: 0 }, want: 'DP-1' },
    { target: { output: 5 }, want: 'HDMI-1' },
    { target: { x: 300, y: 10 }, want: 'HDMI-1' },
    { target: { x: 255, y: 127 }, want: 'DP-1' },
    { target: { x: -1, y: -1 }, want: 'HDMI-1' },
  ];
  for (const { target, want } of cases) assert.equal(targetDisplay(displays, target).name, want, JSON.stringify(target));
  assert.equal(targetDisplay([], {}), null);
});

test('command line', () => {
  const display = { DISPLAY: ':0' };
  const good = [
    { argv: [], env: display, want: { host: '127.0.0.1', port: 8080, refresh: 300, tokenGenerated: true, target: {}, xvfb: false, xvfbMonitors: 2 } },
    { argv: [], env: {}, want: { xvfb: true, xvfbReason: 'neither DISPLAY nor WAYLAND_DISPLAY is set', swayAllowed: true } },
    { argv: [], env: {}, platform: 'win32', want: { xvfb: false, xvfbReason: null, swayAllowed: false } },
    { argv: [], env: { WAYLAND_DISPLAY: 'wayland-1' }, want: { xvfb: false, swayAllowed: false } },
    { argv: ['--xvfb'], env: {}, want: { xvfb: true, xvfbReason: '--xvfb', swayAllowed: false } },
    { argv: ['--xvfb', '--xvfb-size', '1000x700'], env: display, want: { xvfb: true, xvfbSize: { width: 1000, height: 700 } } },
    { argv: ['--xvfb', '--xvfb-monitors', '1'], env: display, want: { xvfbMonitors: 1 } },
    { argv: ['--output', '2', '--port', '0', '--refresh', '0'], env: display, want: { target: { output: 2 }, port: 0, refresh: 0 } },
    { argv: ['--at', '-100,20'], env: display, want: { target: { x: -100, y: 20 } } },
    { argv: ['--host', '0.0.0.0', '--token', 'X'], env: display, want: { host: '0.0.0.0', token: 'X', tokenGenerated: false } },
    { argv: ['--host', '127.0.0.1', '--token', 'X'], env: display, want: { token: 'X' } },
    { argv: ['--no-token'], env: display, want: { token: null, tokenGenerated: false } },
    { argv: ['--host', '::1', '--no-token'], env: display, want: { host: '::1', token: null } },
    // As a URL writes it; listening needs the bare address.
    { argv: ['--host', '[::1]', '--no-token'], env: display, want: { host: '::1', token: null } },
  ];
  for (const { argv, env, platform = 'linux', want } of good) {
    const options = parseOptions(argv, env, platform);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(options[key], value, `${argv.join(' ')}: ${key}`);
  }

  // A new token for every run, loopback or not.
  const tokens = [parseOptions([], display), parseOptions(['--host', '0.0.0.0'], display), parseOptions(['--host', '[::1]'], display)]
    .map((options) => options.token);
  for (const token of tokens) assert.match(token, /^[0-9a-f]{32}$/);
  assert.equal(new Set(tokens).size, tokens.length);

  const bad = [
    ['--output', '1', '--at', '1,2'],
    ['--at', '12'],
    ['--port', '65536'],
    ['--port', 'http'],
    ['--output', '-1'],
    ['--xvfb-size', 'big'],
    ['--xvfb-monitors', '0'],
    ['--xvfb-monitors', '5'],
    ['--token', 'two words'],
    ['--no-token', '--token', 'X'],
    ['--token', 'X', '--token-file', '/dev/null'],
    ['--no-token', '--token-file', '/dev/null'],
    ['--no-token', '--host', '0.0.0.0'],
    ['--no-token', '--host', '192.168.1.5'],
    ['--refresh', '-1'],
    ['--frobnicate'],
    ['stray'],
  ];
  for (const argv of bad) assert.throws(() => parseOptions(argv, display), UsageError, argv.join(' '));
});

test('the token from a file or from the environment', async (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { spawnSync } = require('node:child_process');
  const { MAX_BYTES } = require('../../viewer/token_file');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-token-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = (name, text, mode = 0o600) => {
    const where = path.join(dir, name);
    fs.writeFileSync(where, text, { mode });
    fs.chmodSync(where, mode);
    return where;
  };
  const display = { DISPLAY: ':0' };
  const tokenOf = (argv, env = display) => {
    const options = parseOptions(argv, env);
    return [options.token, options.tokenSource];
  };

  await t.test('a file of the owner only, one line', () => {
    const cases = [
      { text: 'from-a-file\n', want: 'from-a-file' },
      { text: 'crlf\r\n', want: 'crlf' },
      { text: 'no-line-end', want: 'no-line-end' },
      { text: 'x'.repeat(MAX_BYTES), want: 'x'.repeat(MAX_BYTES) },
    ];
    for (const [i, { text, want }] of cases.entries()) {
      assert.deepEqual(tokenOf(['--token-file', file(`good${i}`, text)]), [want, '--token-file'], JSON.stringify(text));
    }
    assert.deepEqual(tokenOf(['--token-file', file('owner-read-only', 'r\n', 0o400)]), ['r', '--token-file']);
  });

  await t.test('refused with its reason: others may read it, not a plain file, too large, empty, not a token', () => {
    const fifo = path.join(dir, 'fifo');
    const made = spawnSync('mkfifo', [fifo]).status === 0;
    const cases = [
      { name: 'group-readable', path: file('group', 'g\n', 0o640), want: /may be read or written by other users \(mode 0640\); chmod 600 it/ },
      { name: 'world-readable', path: file('world', 'w\n', 0o644), want: /\(mode 0644\)/ },
      { name: 'group-writable', path: file('group-write', 'w\n', 0o620), want: /\(mode 0620\)/ },
      { name: 'a directory', path: dir, want: /is not a plain file/ },
      { name: 'a device', path: '/dev/zero', want: /is not a plain file/ },
      ...(made ? [{ name: 'a FIFO nobody writes', path: fifo, want: /is not a plain file/ }] : []),
      { name: 'too large', path: file('large', 'x'.repeat(MAX_BYTES + 1)), want: new RegExp(`larger than a token \\(${MAX_BYTES} bytes at most\\)`) },
      { name: 'empty', path: file('empty', ''), want: /is empty/ },
      { name: 'two lines', path: file('two-lines', 'a\nb\n'), want: /printable ASCII/ },
      { name: 'spaces', path: file('spaces', 'a b\n'), want: /printable ASCII/ },
      { name: 'missing', path: path.join(dir, 'none'), want: /cannot open .*ENOENT/ },
    ];
    for (const { name, path: where, want } of cases) {
      assert.throws(() => parseOptions(['--token-file', where], display), (err) => err instanceof UsageError && /^--token-file: /.test(err.message) && want.test(err.message), name);
    }
  });

  await t.test('QUILLMERE_VIEWER_TOKEN, unless the command line chooses', () => {
    const env = { ...display, QUILLMERE_VIEWER_TOKEN: 'from-the-environment' };
    assert.deepEqual(tokenOf([], env), ['from-the-environment', 'QUILLMERE_VIEWER_TOKEN']);
    assert.equal(parseOptions([], env).tokenGenerated, false);
    assert.deepEqual(tokenOf(['--token', 'T'], env), ['T', '--token']);
    assert.deepEqual(tokenOf(['--token-file', file('wins', 'F\n')], env), ['F', '--token-file']);
    assert.deepEqual(tokenOf(['--no-token'], env), [null, null]);
    // Set but empty is not set.
    assert.equal(tokenOf([], { ...display, QUILLMERE_VIEWER_TOKEN: '' })[1], 'generated');
    assert.throws(() => parseOptions([], { ...display, QUILLMERE_VIEWER_TOKEN: 'two words' }), /QUILLMERE_VIEWER_TOKEN: the token must be printable ASCII/);
    assert.throws(() => parseOptions(['--host', '0.0.0.0', '--no-token'], env), /loopback only/);
  });
});
