'use strict';
// The viewer's server against floods a local user can send without the
// token (idle connections) and with it (display picks), over a stand-in for
// the module that makes a small frame every few milliseconds. Signed-in
// pages must go on getting their frames.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { fork } = require('node:child_process');
const { once } = require('node:events');
const WebSocket = require('ws');

const wire = require('../../viewer/wire');
const { startViewer } = require('../../viewer/viewer_server');

const TOKEN = 'flood-test-token';
const FLOOD = path.join(__dirname, 'support', 'connection_flood.js');
const CAP_REACHED = 'new connections now close the oldest that have not signed in, or are refused; signed-in pages stay';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Two 128 x 128 displays side by side; every frame changes the tile of
// the one captured. startCapture takes as long as a real one may (`startMs`
// of the event loop's time) and switches the state to the display started.
function standIn({ frameMs = 10, startMs = 20 } = {}) {
  const displays = [
    { adapter: 0, output: 0, name: 'DP-1', x: 0, y: 0, width: 128, height: 128, rotation: 0, primary: true, point: { x: 0, y: 0 } },
    { adapter: 0, output: 1, name: 'HDMI-1', x: 128, y: 0, width: 128, height: 128, rotation: 0, primary: false, point: { x: 128, y: 0 } },
  ];
  let n = 0;
  const fake = {
    displays,
    starts: 0,
    state: { state: 'capturing', output: displays[0], width: 128, height: 128, recoveries: 0 },
    getFrame: () => null,
    getFrameAsync: () => new Promise((resolve) => setTimeout(() => {
      const data = Buffer.from([0xff, 0xd8, n & 255, (n++ >> 8) & 255]);
      resolve({ timestamp: 0, width: 128, height: 128, tiles: [{ x: 0, y: 0, width: 128, height: 128, data }] });
    }, frameMs)),
    getCaptureState: () => fake.state,
    listDisplays: () => fake.displays,
    startCapture: (x, y) => {
      fake.starts++;
      const until = Date.now() + startMs;
      while (Date.now() < until);
      fake.state = { ...fake.state, output: displays.find((d) => d.point.x === x && d.point.y === y) };
      return true;
    },
  };
  return fake;
}

// A signed-in page that counts the frames it is sent and acknowledges each.
async function openPage(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/stream`, { headers: { Authorization: `Bearer ${TOKEN}` } });
  const page = { ws, frames: 0, firstFrame: null };
  page.firstFrame = new Promise((resolve) => {
    let remaining = 0;
    ws.on('message', (data) => {
      const message = wire.decode(data);
      if (message.type === 'frame') remaining = message.tileCount;
      else if (message.type === 'tile') remaining--;
      else return;
      if (remaining > 0) return;
      page.frames++;
      ws.send(wire.encodeAck(page.frames));
      resolve();
    });
  });
  ws.on('error', () => {});
  await once(ws, 'open');
  return page;
}

async function framesDuring(page, ms) {
  const before = page.frames;
  await sleep(ms);
  return page.frames - before;
}

test('30,000 idle connections: signed-in pages keep their frames, and a new one gets in at once', async (t) => {
  const notices = [];
  const viewer = await startViewer({ capture: standIn(), port: 0, token: TOKEN, onNotice: (text) => notices.push(text) });
  t.after(() => viewer.close());
  const page = await openPage(viewer.port);
  t.after(() => page.ws.terminate());
  await page.firstFrame;
  const rssBefore = process.memoryUsage().rss;

  const flood = fork(FLOOD, [String(viewer.port), '30000'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  t.after(() => {
    if (flood.exitCode === null && flood.signalCode === null) flood.kill('SIGKILL');
  });
  const framesBefore = page.frames;
  let mostOpen = 0;
  const sampler = setInterval(() => { mostOpen = Math.max(mostOpen, viewer.gate.open); }, 50);
  const [report] = await once(flood, 'message');
  clearInterval(sampler);
  const rssFlooded = process.memoryUsage().rss;
  assert.equal(report.connected + report.failed, 30000);
  assert.ok(page.frames > framesBefore, 'the signed-in page got no frame during the flood');
  assert.equal(page.ws.readyState, WebSocket.OPEN, 'the signed-in page was closed');
  assert.ok(viewer.gate.open <= viewer.gate.maxConnections, `${viewer.gate.open} connections open`);

  // The idle connections are still held: a new page takes the place of the oldest.
  const t0 = Date.now();
  const late = await openPage(viewer.port);
  t.after(() => late.ws.terminate());
  await late.firstFrame;
  const firstFrameMs = Date.now() - t0;
  assert.ok(firstFrameMs < 1000, `the new page's first frame took ${firstFrameMs} ms`);
  assert.ok(await framesDuring(late, 300) > 0, 'the new page got no live frame');

  const { stats } = viewer.gate;
  assert.ok(stats.evicted + stats.refused > 0, 'no connection was turned away');
  // Once per cap: the overall one, and the one per address (3,000 came from 127.0.0.2 first).
  assert.equal(notices.length, 2, notices.join('\n'));
  // 2048 and 1024, unless the open-file limit is lower.
  const { maxConnections, maxPerAddress } = viewer.gate;
  assert.ok(notices.includes(`${maxConnections} connections, the most the viewer keeps: ${CAP_REACHED}`), notices.join('\n'));
  assert.ok(notices.includes(`${maxPerAddress} connections from 127.0.0.2, the most from one address: ${CAP_REACHED}`), notices.join('\n'));
  t.diagnostic(`flood: ${report.connected} connected, ${report.failed} failed, in ${report.ms} ms; ` +
    `the viewer kept at most ${Math.max(mostOpen, stats.mostOpen)} open, closed ${stats.evicted} to make room, refused ${stats.refused}, ` +
    `${stats.timedOut} timed out; the flooder still held ${report.held}`);
  t.diagnostic(`a new signed-in page's first frame after ${firstFrameMs} ms; rss ${(rssBefore / 1048576).toFixed(0)} MB before, ` +
    `${(rssFlooded / 1048576).toFixed(0)} MB at the end of the flood`);

  flood.disconnect();
  await once(flood, 'exit');
});

test('a flood of display picks leaves other pages their frame rate', async (t) => {
  const fake = standIn({ frameMs: 10, startMs: 20 });
  const viewer = await startViewer({ capture: fake, port: 0, token: TOKEN });
  t.after(() => viewer.close());
  const watcher = await openPage(viewer.port);
  const picker = await openPage(viewer.port);
  t.after(() => {
    watcher.ws.terminate();
    picker.ws.terminate();
  });
  await watcher.firstFrame;
  await sleep(300);

  // Frames sent on a timer: a flood that costs the event loop shows as
  // fewer of them. The reference is taken before and after the flood.
  const WINDOW_MS = 1500;
  const before = await framesDuring(watcher, WINDOW_MS);
  let sent = 0;
  let flooding = true;
  const flood = (async () => {
    while (flooding) {
      for (let i = 0; i < 250; i++, sent++) picker.ws.send(wire.encodeSelect(fake.displays[sent % 2].point));
      await sleep(50);
    }
  })();
  const during = await framesDuring(watcher, WINDOW_MS);
  flooding = false;
  await flood;
  const startsDuring = fake.starts;
  await sleep(1200); // the last pick is carried out
  const after = await framesDuring(watcher, WINDOW_MS);

  const normal = (before + after) / 2;
  t.diagnostic(`frames in ${WINDOW_MS} ms: ${before} before, ${during} during ${sent} picks, ${after} after; ` +
    `${fake.starts} restarts, ${viewer.hub.stats.ignoredSelects} picks ignored`);
  assert.ok(during >= 0.9 * normal, `${during} frames during the flood, ${normal} without`);
  // One restart a second at most, however many picks.
  assert.ok(startsDuring <= Math.ceil(WINDOW_MS / 1000) + 1, `${startsDuring} restarts for ${sent} picks`);
  assert.ok(viewer.hub.stats.ignoredSelects > sent - 100, `${viewer.hub.stats.ignoredSelects} of ${sent} picks ignored`);
});
