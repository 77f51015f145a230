#!/usr/bin/env node
'use strict';
// getFrame on 1920x1080 and 3840x2160 Xvfb servers that this script starts,
// each figure beside its floor or peer measured in the same run:
//
// - per-frame time, one small rectangle per frame: floor = the capture alone
//   (the X round trip for the damaged rows, through the capture probe) + one
//   tile's JPEG;
// - per-frame time, a whole-screen text-like change: floor = the capture
//   alone (the whole screen's image) + the JPEG of every tile on the pool;
// - both against node-screenshots + sharp (JPEG q70, 4:2:0), the peer a
//   Node user would pick instead;
// - event-loop delay p99 while getFrameAsync streams each scene and a still
//   screen, beside the same with getFrame;
// - fs.readFile latency while getFrameAsync streams, beside idle;
// - a refresh frame's cost, beside one ordinary whole-frame compression;
// - a table, per scene (whole-screen change, one small rectangle, the page
//   scrolled 40 px a frame) and per way of taking frames (getFrame,
//   getFrameAsync, frames()): CPU and wall ms per frame, beside the floor
//   measured outside the module (bench/capture/grab_floor.cpp: a bare
//   ShmGetImage plus tjCompress2 of the same tiles on as many threads as
//   the module's pool) and the peers where installed: ffmpeg's x11grab
//   with threaded MJPEG, GStreamer's ximagesrc + jpegenc, node-screenshots
//   + sharp (they always take the whole frame);
// - a still screen's cost: CPU a second with a capture and nothing
//   pending, and with getFrameAsync always pending beside a 16 ms timer
//   loop; the event loop's p99 while 4K whole frames stream through
//   frames(), beside the same loop without the module.
//
// The painter is an X client inside this process, kept connected: each
// paint is synced with the server before the timed call, and no process
// starts between a paint and a call.
//
//   node bench/getframe.js      (QM_BUILD_DIR selects the build tree;
//                                QM_BENCH_TABLE_ONLY=1 stops after the table,
//                                QM_BENCH_STILL_ONLY=1 after the still screen)
//
// The peer is installed on first use into <build>/bench-peers.

const SIZES = [[1920, 1080], [3840, 2160]];

if (!process.env.QM_BENCH_SIZE) {
  // One process per screen size (the peer keeps its first X connection),
  // with the module's console lines (fd 1) dropped: figures go to stderr.
  const { spawnSync } = require('node:child_process');
  let status = 0;
  for (const [width, height] of SIZES) {
    // --expose-gc: the still-screen figures start from a collected heap.
    const run = spawnSync(process.execPath, ['--expose-gc', __filename, ...process.argv.slice(2)], {
      stdio: ['ignore', 'ignore', 'inherit'],
      env: { ...process.env, QM_BENCH_SIZE: `${width}x${height}` },
    });
    status ||= run.status ?? 1;
  }
  process.exit(status);
}

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { startXvfb } = require('../viewer/xvfb');
const { createFrames } = require('../lib/frames');
const { createOpenCapture } = require('../lib/capture');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const MODULE = path.join(BUILD, 'Release', 'quillmere-native.node');
const PROBE = path.join(BUILD, 'test-addon', 'quillmere-native-probe.node');
const PEERS = path.join(BUILD, 'bench-peers');
const FLOOR = path.join(BUILD, 'bench', 'capture', 'qm_grab_floor');
const out = (line = '') => process.stderr.write(`${line}\n`);
const ms = (value) => `${value.toFixed(value < 1 ? 3 : 2)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
const mean = (list) => list.reduce((sum, v) => sum + v, 0) / Math.max(list.length, 1);
const p99 = (list) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * 0.99))];

// ---- An X client that paints: just the requests this benchmark needs ----

class XPainter {
  static connect(display) {
    const socket = net.connect(`/tmp/.X11-unix/X${display.slice(1)}`);
    return new Promise((resolve, reject) => {
      let data = Buffer.alloc(0);
      const onData = (chunk) => {
        data = Buffer.concat([data, chunk]);
        if (data.length < 8) return;
        if (data[0] !== 1) return reject(new Error('the X server refused the connection'));
        const total = 8 + data.readUInt16LE(6) * 4;
        if (data.length < total) return;
        socket.off('data', onData);
        resolve(new XPainter(socket, data.subarray(0, total)));
      };
      socket.on('error', reject);
      socket.on('data', onData);
      socket.write(Buffer.from([0x6C, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
    });
  }

  constructor(socket, setup) {
    this.socket = socket;
    const vendorLength = setup.readUInt16LE(24);
    this.maxRequestBytes = setup.readUInt16LE(26) * 4;
    const formats = setup[29];
    this.root = setup.readUInt32LE(40 + Math.ceil(vendorLength / 4) * 4 + 8 * formats);
    this.gc = setup.readUInt32LE(12) | 1;
    this.waiting = [];
    this.pending = Buffer.alloc(0);
    socket.on('data', (chunk) => this.onReply(chunk));
    // CreateGC with a foreground.
    this.send(this.request(55, 5, (b) => { b.writeUInt32LE(this.gc, 4); b.writeUInt32LE(this.root, 8); b.writeUInt32LE(4, 12); }));
  }

  request(opcode, words, fill) {
    const b = Buffer.alloc(words * 4);
    b[0] = opcode;
    b.writeUInt16LE(words, 2);
    fill(b);
    return b;
  }

  send(buffer) { this.socket.write(buffer); }

  fill(x, y, width, height, rgb) {
    this.send(this.request(56, 4, (b) => { b.writeUInt32LE(this.gc, 4); b.writeUInt32LE(4, 8); b.writeUInt32LE(rgb, 12); }));
    this.send(this.request(70, 5, (b) => {
      b.writeUInt32LE(this.root, 4); b.writeUInt32LE(this.gc, 8);
      b.writeInt16LE(x, 12); b.writeInt16LE(y, 14); b.writeUInt16LE(width, 16); b.writeUInt16LE(height, 18);
    }));
  }

  // PutImage requests for a whole B, G, R, X picture, in bands that fit
  // the server's request size; made once, sent as often as needed.
  imageRequests(pixels, width, height) {
    const rows = Math.floor((this.maxRequestBytes - 24) / (width * 4));
    const requests = [];
    for (let y = 0; y < height; y += rows) {
      const band = Math.min(rows, height - y);
      const b = this.request(72, 6 + band * width, (r) => {
        r[1] = 2;  // ZPixmap
        r.writeUInt32LE(this.root, 4); r.writeUInt32LE(this.gc, 8);
        r.writeUInt16LE(width, 12); r.writeUInt16LE(band, 14); r.writeInt16LE(0, 16); r.writeInt16LE(y, 18);
        r[21] = 24;
      });
      pixels.copy(b, 24, y * width * 4, (y + band) * width * 4);
      requests.push(b);
    }
    return requests;
  }

  // Resolves once the server has carried out everything sent before it.
  sync() {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.send(Buffer.from([43, 0, 1, 0]));  // GetInputFocus
    });
  }

  onReply(chunk) {
    this.pending = Buffer.concat([this.pending, chunk]);
    while (this.pending.length >= 32) {
      if (this.pending[0] === 0) throw new Error(`X error ${this.pending[1]} for request ${this.pending[10]}`);
      this.pending = this.pending.subarray(32);
      this.waiting.shift()?.();
    }
  }

  close() { this.socket.destroy(); }
}

// Text on paper: lines of dark glyph-sized marks of a few shapes, another
// arrangement for each seed, so that every tile changes between two pages.
function textPage(width, height, seed) {
  const pixels = Buffer.alloc(width * height * 4, 0xF4);
  let state = seed * 2654435761 >>> 0;
  const random = () => { state = (state * 1103515245 + 12345) >>> 0; return state >>> 16; };
  for (let top = 8; top + 12 < height; top += 18) {
    for (let x = 8; x + 8 < width;) {
      if (random() % 7 === 0) { x += 8; continue; }  // a space
      const glyph = random();
      const ink = 0x20 + (glyph % 0x40);
      for (let row = 0; row < 12; row++) {
        for (let col = 0; col < 7; col++) {
          if (((glyph >> ((row * 7 + col) % 15)) & 1) === 0) continue;
          pixels.fill(ink, ((top + row) * width + x + col) * 4, ((top + row) * width + x + col) * 4 + 3);
        }
      }
      x += 8;
    }
  }
  return pixels;
}

// The text page, taller by `extra` rows, for the scroll scene.
function tallPage(width, height, extra) {
  return textPage(width, height + extra, 3);
}

// ---- Scenes ------------------------------------------------------------------

function scenes(painter, width, height) {
  const pages = [1, 2].map((seed) => painter.imageRequests(textPage(width, height, seed), width, height));
  return {
    small: {
      name: 'one small rectangle per frame',
      frames: 300,
      paint: (i) => painter.fill((i * 37) % (width - 40), (i * 23) % (height - 16), 40, 16, i % 2 ? 0xff4000 : 0x00c0ff),
    },
    whole: {
      name: 'whole-screen text-like change',
      frames: width > 2000 ? 30 : 60,
      paint: (i) => pages[i % 2].forEach((request) => painter.send(request)),
    },
  };
}

// Paints frame i, waits for the server, then times `call`, calling again
// (untimed waits included) until it gives a result. Mean ms per frame.
async function perFrame(painter, scene, call) {
  const times = [];
  for (let i = 0; i < scene.frames; i++) {
    scene.paint(i);
    await painter.sync();
    const start = performance.now();
    for (let attempt = 0; attempt < 20 && (await call()) === null; attempt++);
    times.push(performance.now() - start);
  }
  return mean(times);
}

// A fresh session, past its keyframe burst, on a still screen.
async function freshSession(native, painter) {
  native.stopCapture();
  if (!native.startCapture()) throw new Error('startCapture failed');
  for (let i = 0; i < 5; i++) {
    painter.fill(0, 0, 8, 8, i * 40);
    await painter.sync();
    for (let a = 0; a < 20 && native.getFrame() === null; a++);
  }
  while (native.getFrame() !== null);
}

function loadPeer() {
  const resolveFrom = (name) => require.resolve(name, { paths: [PEERS] });
  try {
    resolveFrom('node-screenshots');
    resolveFrom('sharp');
  } catch {
    fs.mkdirSync(PEERS, { recursive: true });
    if (!fs.existsSync(path.join(PEERS, 'package.json'))) fs.writeFileSync(path.join(PEERS, 'package.json'), '{"private":true}\n');
    execFileSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', 'node-screenshots@0.2.8', 'sharp@0.34'],
      { cwd: PEERS, stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return { screenshots: require(resolveFrom('node-screenshots')), sharp: require(resolveFrom('sharp')) };
}

function peerCall(peer) {
  const monitor = peer.screenshots.Monitor.all()[0];
  return async () => {
    const image = monitor.captureImageSync();
    const raw = image.toRawSync();
    return peer.sharp(raw, { raw: { width: image.width, height: image.height, channels: 4 } })
      .jpeg({ quality: 70, chromaSubsampling: '4:2:0' }).toBuffer();
  };
}

// Event-loop delay p99 (ms) while frames stream for `durationMs`, painting
// between calls when a scene is given.
async function loopDelay(painter, scene, next, durationMs) {
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  histogram.enable();
  const end = performance.now() + durationMs;
  for (let i = 0; performance.now() < end; i++) {
    if (scene) {
      scene.paint(i);
      await painter.sync();
    }
    await next();
  }
  histogram.disable();
  return histogram.percentile(99) / 1e6;
}

// fs.readFile latencies (ms) over `durationMs`, one read at a time.
async function readLatencies(file, durationMs) {
  const times = [];
  const end = performance.now() + durationMs;
  while (performance.now() < end) {
    const start = performance.now();
    await fs.promises.readFile(file);
    times.push(performance.now() - start);
  }
  return times;
}

// ---- The table -------------------------------------------------------------

const SCROLL_STEP = 40;

// CPU ms (this process, every thread) and wall ms per frame of `call`,
// frame i painted by `paint(i)` and finished by the server before the
// timed part; `call` is called again (untimed waits included) until it
// gives a frame.
// The frames are numbered on from one measurement to the next, so that
// each paints what the screen does not show yet.
let paintCount = 0;
async function cpuPerFrame(painter, paint, frames, call) {
  let cpu = 0;
  let wall = 0;
  let bytes = 0;
  for (let i = 0; i < frames; i++) {
    paint(++paintCount);
    await painter.sync();
    const cpuStart = process.cpuUsage();
    const start = performance.now();
    let frame = null;
    for (let attempt = 0; attempt < 20 && (frame = await call()) === null; attempt++);
    wall += performance.now() - start;
    const used = process.cpuUsage(cpuStart);
    cpu += (used.user + used.system) / 1000;
    bytes += frame?.tiles?.reduce((sum, tile) => sum + tile.data.length, 0) ?? 0;
  }
  return { cpu: cpu / frames, wall: wall / frames, bytes: bytes / frames };
}

// The floor program over the screen as it is now.
function floorRun(display, frames, threads, mode) {
  const text = execFileSync(FLOOR, [display, String(frames), String(threads), ...mode], { encoding: 'utf8' });
  const { cpuMs, wallMs, jpegBytes } = JSON.parse(text);
  return { cpu: cpuMs, wall: wallMs, bytes: jpegBytes };
}

// A peer program's CPU (user + system) and wall seconds, through bash's
// `times`, which reports what the children used.
function timedRun(command) {
  const start = performance.now();
  const text = execFileSync('bash', ['-c', `${command} >/dev/null 2>&1; times`], { encoding: 'utf8' });
  const wall = (performance.now() - start) / 1000;
  const lines = text.trim().split('\n');
  const seconds = (t) => { const m = /(\d+)m([\d.]+)s/.exec(t); return m ? Number(m[1]) * 60 + Number(m[2]) : 0; };
  const [user, system] = lines[lines.length - 1].trim().split(/\s+/).map(seconds);
  return { cpu: user + system, wall };
}

// Per frame: a run of `frames` frames less a run of one, so that start-up
// and the first grab do not count.
function peerPerFrame(make, frames) {
  const long = timedRun(make(frames));
  const short = timedRun(make(1));
  return { cpu: Math.max(0, long.cpu - short.cpu) * 1000 / (frames - 1), wall: Math.max(0, long.wall - short.wall) * 1000 / (frames - 1) };
}

function has(command) {
  try {
    execFileSync('bash', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function peerCommands(display, width, height) {
  const threads = Math.min(8, os.cpus().length);
  const peers = [];
  if (has('ffmpeg')) {
    peers.push({
      name: `ffmpeg x11grab mjpeg (${threads} threads)`,
      make: (n) => `ffmpeg -nostdin -loglevel error -f x11grab -framerate 1000 -video_size ${width}x${height} -i ${display} ` +
        `-frames:v ${n} -c:v mjpeg -q:v 5 -threads ${threads} -f null -`,
    });
  }
  if (has('gst-launch-1.0')) {
    peers.push({
      name: 'GStreamer ximagesrc + jpegenc',
      make: (n) => `gst-launch-1.0 -q ximagesrc display-name=${display} use-damage=false num-buffers=${n} ! ` +
        'video/x-raw,framerate=1000/1 ! videoconvert ! jpegenc quality=70 ! fakesink sync=false',
    });
  }
  return peers;
}

const figure = (f) => (f ? `${f.cpu.toFixed(2)} / ${f.wall.toFixed(2)}` : '—');
const ratios = (f, floor) => (f && floor ? `${(f.cpu / floor.cpu).toFixed(2)}x / ${(f.wall / floor.wall).toFixed(2)}x` : '—');

async function benchTable(native, painter, display, width, height, peer) {
  const frames = createFrames(native);
  out(`${width}x${height}:`);
  // First, before the scenes' pictures are made: collecting them would
  // count in these small figures.
  await stillScreen(native, painter);
  if (process.env.QM_BENCH_STILL_ONLY) return;
  const all = scenes(painter, width, height);
  const count = width > 2000 ? 20 : 40;
  // Long enough for every scroll frame of the run (three ways of taking
  // frames, then a Capture with moves) before it starts over.
  const period = 4 * count;
  const tall = tallPage(width, height, SCROLL_STEP * (period + 1));
  let scrollStep = 0;
  const scroll = {
    name: `the page scrolled ${SCROLL_STEP} px a frame`,
    paint: () => {
      const top = (scrollStep++ % period) * SCROLL_STEP;
      painter.imageRequests(tall.subarray(top * width * 4, (top + height) * width * 4), width, height)
        .forEach((request) => painter.send(request));
    },
  };
  const poolThreads = Math.min(8, os.cpus().length);
  const rows = [];
  out('  ms per frame, CPU / wall (all of this process\'s threads), each ratio CPU / wall against the floor');
  out(`  floor: a bare ShmGetImage + tjCompress2 of the same tiles on ${poolThreads} threads, outside the module`);
  for (const [key, scene, floorMode] of [
    ['whole', all.whole, ['whole']],
    ['small', all.small, null],
    ['scroll', scroll, null],
  ]) {
    const ways = [
      ['getFrame', async () => native.getFrame()],
      ['getFrameAsync', () => native.getFrameAsync()],
    ];
    const results = {};
    for (const [way, call] of ways) {
      await freshSession(native, painter);
      results[way] = await cpuPerFrame(painter, scene.paint, count, call);
    }
    await freshSession(native, painter);
    const iterator = frames()[Symbol.asyncIterator]();
    results['frames()'] = await cpuPerFrame(painter, scene.paint, count, async () => (await iterator.next()).value ?? null);
    native.stopCapture();
    await iterator.return();
    let floor = null;
    if (fs.existsSync(FLOOR)) {
      if (floorMode) {
        scene.paint(0);
        await painter.sync();
        floor = floorRun(display, count, poolThreads, floorMode);
      } else if (key === 'small') {
        // The band of the rectangle's rows, as the module reads it, and its tile.
        floor = floorRun(display, count * 5, poolThreads, ['band', '23', '16']);
      }
    }
    const line = Object.entries(results).map(([way, f]) => `${way} ${figure(f)} (${ratios(f, floor)})`).join('; ');
    out(`  ${scene.name}: ${line}; floor ${figure(floor)}`);
    // The floor must have compressed the screen the module did, or its
    // figures say nothing: the same pages make about as many JPEG bytes.
    if (floorMode && floor) {
      out(`    JPEG bytes per frame: getFrame ${(results.getFrame.bytes / 1024).toFixed(0)} KiB, floor ${(floor.bytes / 1024).toFixed(0)} KiB` +
        ` (${ratio(floor.bytes, results.getFrame.bytes)})`);
    }
    rows.push({ key, results, floor });
  }
  const whole = rows[0];
  if (peer) {
    const screenshots = await perFrameCpu(painter, all.whole, peerCall(peer));
    out(`  peer node-screenshots + sharp, whole frame: ${figure(screenshots)}; ours (getFrame) ${ratios(whole.results.getFrame, screenshots)} of it`);
  }
  for (const p of peerCommands(display, width, height)) {
    all.whole.paint(0);
    await painter.sync();
    try {
      const f = peerPerFrame(p.make, count + 1);
      out(`  peer ${p.name}, whole frame: ${figure(f)}; ours (frames()) ${ratios(whole.results['frames()'], f)} of it`);
    } catch (err) {
      out(`  peer ${p.name}: failed (${err.message.split('\n')[0]})`);
    }
  }
  const scrolled = rows[2].results.getFrame;
  out(`  scroll vs a whole-screen change (getFrame): ${(scrolled.cpu / whole.results.getFrame.cpu).toFixed(2)}x CPU` +
    ' (startCapture\'s session has no moves: every exposed and shifted tile is sent)');
  const moved = await scrollWithMoves(native, painter, scroll, count);
  out(`  scroll through a Capture with moves: true (its getFrame): ${figure(moved)}, ${moved.tiles.toFixed(1)} tiles ` +
    `and ${moved.moves.toFixed(1)} moves a frame; ${(moved.cpu / whole.results.getFrame.cpu).toFixed(2)}x a whole-screen ` +
    'change\'s CPU (target <= 0.25)');
  if (width > 2000) await streamLoopDelay(native, painter, all.whole, frames);
}

// The scroll scene through a Capture of the screen with moves: its burst
// first, then `count` scroll frames, counting what each frame carries.
async function scrollWithMoves(native, painter, scroll, count) {
  native.stopCapture();
  const { openCapture } = createOpenCapture(native);
  const capture = openCapture(undefined, { moves: true });
  try {
    for (let i = 0; i < 5; i++) {
      painter.fill(0, 0, 8, 8, i * 40);
      await painter.sync();
      for (let a = 0; a < 20 && capture.getFrame() === null; a++);
    }
    while (capture.getFrame() !== null);
    let tiles = 0;
    let moves = 0;
    const figures = await cpuPerFrame(painter, scroll.paint, count, async () => {
      const frame = capture.getFrame();
      if (frame) {
        tiles += frame.tiles.length;
        moves += frame.moves ? frame.moves.length : 0;
      }
      return frame;
    });
    return { ...figures, tiles: tiles / count, moves: moves / count };
  } finally {
    capture.close();
  }
}

async function perFrameCpu(painter, scene, call) {
  return cpuPerFrame(painter, scene.paint, Math.min(scene.frames, 10), call);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each thread's CPU time (ns) and times scheduled in, from /proc, by id.
function threadTimes() {
  const times = new Map();
  for (const id of fs.readdirSync('/proc/self/task')) {
    try {
      const [run, , slices] = fs.readFileSync(`/proc/self/task/${id}/schedstat`, 'utf8').trim().split(' ').map(Number);
      times.set(id, { run, slices });
    } catch {
      // A thread that ended meanwhile.
    }
  }
  return times;
}

// CPU ms a second of this process over `ms` while `during` runs, and the
// wake-ups a second of its threads other than this one (the module's, and
// V8's and libuv's, which a still screen should leave asleep). The heap is
// collected first (the child runs with --expose-gc), so that garbage of
// frames taken before, which V8 collects when it sees fit, does not land
// in a window that measures nothing but waiting.
async function cpuPerSecond(ms, during) {
  if (global.gc) {
    global.gc();
    await sleep(50);
  }
  const before = threadTimes();
  const cpuStart = process.cpuUsage();
  const start = performance.now();
  await during(ms);
  const used = process.cpuUsage(cpuStart);
  const seconds = (performance.now() - start) / 1000;
  let wakeUps = 0;
  for (const [id, now] of threadTimes()) {
    if (id !== String(process.pid)) wakeUps += now.slices - (before.get(id)?.slices ?? 0);
  }
  return { cpu: ((used.user + used.system) / 1000) / seconds, wakeUps: wakeUps / seconds };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// Rounds of one window each: the timer loop and no capture, then a capture
// with nothing pending and with getFrameAsync always pending. Each round's
// differences are taken within the round, so that the machine's load,
// which drifts, weighs on both sides alike; the figures are their medians.
const STILL_ROUNDS = 3;
const STILL_WINDOW_MS = 1000;

async function stillScreen(native, painter) {
  const rounds = [];
  for (let round = 0; round < STILL_ROUNDS; round++) {
    native.stopCapture();
    const timerLoop = await cpuPerSecond(STILL_WINDOW_MS, async (ms) => {
      const end = performance.now() + ms;
      while (performance.now() < end) await sleep(16);
    });
    const bare = await cpuPerSecond(STILL_WINDOW_MS, (ms) => sleep(ms));
    await freshSession(native, painter);
    const idle = await cpuPerSecond(STILL_WINDOW_MS, (ms) => sleep(ms));
    let answers = 0;
    const pending = await cpuPerSecond(STILL_WINDOW_MS, async (ms) => {
      const end = performance.now() + ms;
      while (performance.now() < end) {
        if ((await native.getFrameAsync()) === null) answers++;
      }
    });
    answers /= STILL_WINDOW_MS / 1000;
    rounds.push({
      idle: idle.cpu - bare.cpu,
      idleWakeUps: idle.wakeUps,
      pending: pending.cpu,
      timerLoop: timerLoop.cpu,
      over: pending.cpu - timerLoop.cpu,
      answers,
      wakeUpsPerAnswer: pending.wakeUps / Math.max(answers, 1),
    });
  }
  native.stopCapture();
  const m = (key) => median(rounds.map((r) => r[key]));
  const over = m('over');
  const answers = m('answers');
  out(`  still screen (medians of ${STILL_ROUNDS} rounds): a capture, nothing pending ${m('idle').toFixed(2)} ms CPU a second over none` +
    ` (target <= 0.5), ${m('idleWakeUps').toFixed(1)} wake-ups a second off the JS thread;` +
    ` getFrameAsync always pending ${m('pending').toFixed(2)} ms a second, a 16 ms timer loop ${m('timerLoop').toFixed(2)}:` +
    ` ${over.toFixed(2)} over it (target <= 3),` +
    ` ${((over / Math.max(answers, 1)) * 1000).toFixed(0)} us per null answer (target ~50; ${answers.toFixed(0)} answers a second,` +
    ` ${m('wakeUpsPerAnswer').toFixed(2)} wake-ups off the JS thread for each)`);
}

// Event-loop p99 while whole frames stream through frames(), beside the
// same painting loop without the module.
async function streamLoopDelay(native, painter, whole, frames) {
  const run = async (next) => {
    const histogram = monitorEventLoopDelay({ resolution: 1 });
    histogram.enable();
    const end = performance.now() + 3000;
    for (let i = 0; performance.now() < end; i++) {
      whole.paint(i);
      await painter.sync();
      await next();
    }
    histogram.disable();
    return histogram.percentile(99) / 1e6;
  };
  const without = await run(() => sleep(1));
  await freshSession(native, painter);
  const iterator = frames()[Symbol.asyncIterator]();
  const streaming = await run(async () => { await iterator.next(); });
  native.stopCapture();
  await iterator.return();
  out(`  event-loop p99, whole frames through frames(): ${ms(streaming)}; the same loop without the module ${ms(without)};` +
    ` ${ms(streaming - without)} above it (target <= 1 ms)`);
}

async function benchSize(native, probe, peer, width, height) {
  const xvfb = await startXvfb({ width, height });
  process.env.DISPLAY = xvfb.display;
  const painter = await XPainter.connect(xvfb.display);
  try {
    await benchTable(native, painter, xvfb.display, width, height, peer);
    if (process.env.QM_BENCH_TABLE_ONLY || process.env.QM_BENCH_STILL_ONLY) return;
    const all = scenes(painter, width, height);
    out(`${width}x${height}: getFrame (threads: default) vs its floor and vs node-screenshots + sharp`);
    let wholeJpeg = NaN;
    for (const scene of [all.small, all.whole]) {
      await freshSession(native, painter);
      const get = await perFrame(painter, scene, () => native.getFrame());
      native.stopCapture();
      probe.__startProbe();
      while (probe.__captureFrame() !== null);
      const capture = await perFrame(painter, scene, () => probe.__captureFrame());
      probe.__prepareEncoder();
      const jpeg = scene === all.small ? timeOnce(() => probe.__compressOne(), 200) : timeOnce(() => probe.__compressAll(), 1);
      probe.__stopProbe();
      if (scene === all.whole) wholeJpeg = jpeg;
      const floor = capture + jpeg;
      const peerMs = peer ? await perFrame(painter, { ...scene, frames: Math.min(scene.frames, 20) }, peerCall(peer)) : NaN;
      out(`  ${scene.name}: ${ms(get)}/frame; floor ${ms(floor)} (capture ${ms(capture)} + JPEG ${ms(jpeg)}): ${ratio(get, floor)} floor;` +
        ` peer ${ms(peerMs)}: ${ratio(get, peerMs)} peer`);
    }

    const refresh = await refreshCost(native, painter, all.whole);
    out(`  refresh frame (q90 4:4:4): still desktop ${ms(refresh.still)}, after a whole-screen change ${ms(refresh.changed)};` +
      ` one whole-frame compression ${ms(wholeJpeg)} (${ratio(refresh.still, wholeJpeg)}, ${ratio(refresh.changed, wholeJpeg)})`);

    await freshSession(native, painter);
    const rows = [];
    for (const [label, scene] of [['still', null], ['small', all.small], ['whole', all.whole]]) {
      const viaAsync = await loopDelay(painter, scene, () => native.getFrameAsync(), 1500);
      const viaSync = await loopDelay(painter, scene, () => new Promise((resolve) => { native.getFrame(); setImmediate(resolve); }), 1500);
      rows.push(`${label} ${ms(viaAsync)} vs ${ms(viaSync)} (${ratio(viaAsync, viaSync)})`);
    }
    out(`  event-loop delay p99, getFrameAsync vs getFrame: ${rows.join('; ')}`);

    const file = path.join(os.tmpdir(), `qm-bench-${process.pid}`);
    fs.writeFileSync(file, Buffer.alloc(4096, 1));
    try {
      const idle = await readLatencies(file, 1000);
      let streaming = true;
      const stream = (async () => {
        for (let i = 0; streaming; i++) {
          all.small.paint(i);
          await native.getFrameAsync();
        }
      })();
      const busy = await readLatencies(file, 1500);
      streaming = false;
      await stream;
      out(`  fs.readFile while getFrameAsync streams: mean ${ms(mean(busy))}, p99 ${ms(p99(busy))}; idle mean ${ms(mean(idle))}, p99 ${ms(p99(idle))} (${ratio(p99(busy), p99(idle))} p99)`);
    } finally {
      fs.rmSync(file, { force: true });
    }
    native.stopCapture();
  } finally {
    painter.close();
    await xvfb.stop();
  }
}

// The getFrame that returns a refresh frame, timed: right after the burst
// on a still desktop (every tile was sent since the last refresh), and
// after a whole-screen change.
async function refreshCost(native, painter, whole) {
  const still = [];
  const changed = [];
  const refreshFrame = async (times) => {
    await new Promise((resolve) => setTimeout(resolve, 30));
    const start = performance.now();
    const frame = native.getFrame();
    times.push(performance.now() - start);
    if (frame === null) throw new Error('no refresh frame came');
  };
  for (let round = 0; round < 5; round++) {
    native.stopCapture();
    native.startCapture({ refresh: 20 });
    for (let i = 0; i < 5; i++) {
      painter.fill(0, 0, 8, 8, i * 40);
      await painter.sync();
      for (let a = 0; a < 20 && native.getFrame() === null; a++);
    }
    await refreshFrame(still);
    whole.paint(round);
    await painter.sync();
    for (let a = 0; a < 20 && native.getFrame() === null; a++);
    await refreshFrame(changed);
  }
  native.stopCapture();
  return { still: mean(still), changed: mean(changed) };
}

// Mean ms of `count` calls of `call`.
function timeOnce(call, count) {
  const start = performance.now();
  for (let i = 0; i < count; i++) call();
  return (performance.now() - start) / count;
}

async function main() {
  for (const file of [MODULE, PROBE]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build first`);
  }
  const native = require(MODULE);
  const probe = require(PROBE);
  let peer = null;
  try {
    peer = loadPeer();
  } catch (err) {
    out(`(no peer: ${err.message.split('\n')[0]})`);
  }
  const [width, height] = process.env.QM_BENCH_SIZE.split('x').map(Number);
  await benchSize(native, probe, peer, width, height);
}

main().catch((err) => {
  process.stderr.write(`${err.stack}\n`);
  process.exitCode = 1;
});
