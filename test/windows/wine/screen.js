'use strict';
// The scripted screen that the stand-in d3d11.dll and dxgi.dll
// (test/windows/standin) show the module under wine. A test describes the
// adapters and outputs, then shows pictures and pointer moves between calls
// of the module; the stand-in hands them out as Desktop Duplication frames.
// The file's layout is test/windows/standin/screen_layout.h.
//
// Each output has its own desktop image and frames: show() paints the output
// chosen with use(). A frame's rectangles and pointer are read when its
// duplication acquires it, so with several outputs streaming, a test shows
// one output's frame once the one before was taken.
//
// Pictures are upright B, G, R, A rows of the output's desktop size; the
// screen turns them (and their rectangles) into the unrotated desktop image
// that DXGI hands out for a rotated output.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..', '..');
const STANDIN_DIR = process.env.QM_STANDIN_DIR || path.join(ROOT, 'build', 'windows-standin');
const MODULE_PATH = process.env.QM_WINDOWS_MODULE || path.join(ROOT, 'build', 'windows', 'quillmere-native.node');

const MAGIC = 0x53534D51;
const SHAPE_OFFSET = 8192;
const TOPOLOGY_OFFSET = 1 << 19;
const IMAGE_OFFSET = 1 << 20;
const MAX_ADAPTERS = 4;
const MAX_OUTPUTS = 8;
// Topology: the adapters' power, then one stream record an output.
const T = { factory6Absent: 0, adapterPower: 4, outputs: 32 };
const STREAM = { frameSerial: 0, imageOffset: 4, duplicator: 8, duplications: 12, size: 16 };
// Which adapter's devices may duplicate an output (Output.duplicator).
const LISTING_ADAPTER = 0;
const NO_ADAPTER = 0xFFFFFFFF;
const F = {
  magic: 0, adapterCount: 4, outputCount: 8, frameSerial: 12, secureDesktop: 16, countHandles: 20,
  presentTime: 24, mouseUpdateTime: 32, pointerX: 40, pointerY: 44, pointerVisible: 48,
  shapeSerial: 52, shapeType: 56, shapeWidth: 60, shapeHeight: 64, shapePitch: 68,
  hotspotX: 72, hotspotY: 76, shapeBytes: 80, dirtyCount: 84, moveCount: 88, metadataAbsent: 92,
  failures: 96, counters: 192, adapters: 256, outputs: 1344, dirtyRects: 2240, moveRects: 3264,
  processDpiAwareness: 4032,
};
const ADAPTER_SIZE = 272;
const OUTPUT_SIZE = 112;
const COUNTERS = ['acquires', 'frames', 'timeouts', 'lost', 'releases', 'maps', 'duplications', 'liveObjects',
  'consumedSerial', 'lastTimeoutMs', 'handleCount', 'invalidCalls'];
const OPS = {
  CreateFactory: 1, EnumAdapters: 2, CreateDevice: 3, DuplicateOutput: 4, AcquireNextFrame: 5, Map: 6,
  CreateTexture: 7, GetDirtyRects: 8, GetMoveRects: 9, GetPointerShape: 10, EnumOutputs: 11,
};
const HR = {
  E_FAIL: 0x80004005,
  E_ACCESSDENIED: 0x80070005,
  E_INVALIDARG: 0x80070057,
  DXGI_ERROR_ACCESS_LOST: 0x887A0026,
  DXGI_ERROR_WAIT_TIMEOUT: 0x887A0027,
  DXGI_ERROR_UNSUPPORTED: 0x887A0004,
  DXGI_ERROR_DEVICE_REMOVED: 0x887A0005,
};
// DXGI_MODE_ROTATION by degrees.
const ROTATION = { 0: 1, 90: 2, 180: 3, 270: 4 };
const SHAPE_TYPE = { monochrome: 1, color: 2, masked: 4 };

// Where a pixel (x, y) of an upright picture w x h lies in the desktop image
// of an output turned by `degrees`, as DXGI lays it out (the image is the
// picture turned back: a 90-degree output shows its image turned clockwise).
function toImage(degrees, w, h, x, y) {
  switch (degrees) {
    case 90: return [y, w - 1 - x];
    case 180: return [w - 1 - x, h - 1 - y];
    case 270: return [h - 1 - y, x];
    default: return [x, y];
  }
}

function imageSize(degrees, w, h) {
  return degrees === 90 || degrees === 270 ? [h, w] : [w, h];
}

// An upright rectangle [left, top, right, bottom] in desktop-image coordinates.
function rectToImage(degrees, w, h, [l, t, r, b]) {
  const [x0, y0] = toImage(degrees, w, h, l, t);
  const [x1, y1] = toImage(degrees, w, h, r - 1, b - 1);
  return [Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1) + 1, Math.max(y0, y1) + 1];
}

// `bpp`: bytes a pixel, 4 (B, G, R, A) or 8 (an HDR output's R, G, B, A
// half floats).
function turnPicture(degrees, w, h, picture, bpp = 4) {
  if (!degrees) return picture;
  const [iw] = imageSize(degrees, w, h);
  const image = Buffer.alloc(picture.length);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [ix, iy] = toImage(degrees, w, h, x, y);
      picture.copy(image, (iy * iw + ix) * bpp, (y * w + x) * bpp, (y * w + x) * bpp + bpp);
    }
  }
  return image;
}

// The smallest rectangle holding every pixel that differs, or null.
function changedRect(before, after, w, h, bpp = 4) {
  if (bpp !== 4) {
    // Each pixel as two 4-byte halves: what differs in either.
    const a = changedRect(before, after, w * 2, h);
    return a && [Math.floor(a[0] / 2), a[1], Math.ceil(a[2] / 2), a[3]];
  }
  let top = -1;
  let bottom = -1;
  let left = w;
  let right = -1;
  for (let y = 0; y < h; y++) {
    const row = y * w * 4;
    if (before.compare(after, row, row + w * 4, row, row + w * 4) === 0) continue;
    if (top < 0) top = y;
    bottom = y;
    for (let x = 0; x < w; x++) {
      const i = row + x * 4;
      if (before.readUInt32LE(i) !== after.readUInt32LE(i)) {
        left = Math.min(left, x);
        right = Math.max(right, x);
      }
    }
  }
  return top < 0 ? null : [left, top, right + 1, bottom + 1];
}

function duplicatorValue(duplicator) {
  if (duplicator === undefined) return LISTING_ADAPTER;
  return duplicator === 'none' ? NO_ADAPTER : duplicator + 1;
}

function writeWide(buffer, offset, text, chars) {
  buffer.fill(0, offset, offset + chars * 2);
  buffer.write(text.slice(0, chars - 1), offset, 'utf16le');
}

class Screen {
  // layout: [{ description, power, outputs: [{ name, rect: [l, t, r, b], rotation, duplicator }] }]
  // power: lower is less (the order of IDXGIFactory6::EnumAdapterByGpuPreference).
  // duplicator: the adapter (its index in `layout`) whose devices duplicate
  // the output when that is not the adapter listing it, as on a
  // hybrid-graphics laptop, or 'none'; devices of every other adapter then
  // get DXGI_ERROR_UNSUPPORTED.
  // options.factory6: false for a factory without IDXGIFactory6.
  // An output may be { hdr: true } (its pictures are then R, G, B, A half
  // floats, see hdr-pictures.js), with its `sdrWhiteNits` (Windows' "SDR
  // content brightness", default 80), and have a `scale` (1.25 for 120 DPI).
  constructor(layout, { factory6 = true } = {}) {
    // The stand-in keeps the file mapped until the process ends, so it cannot
    // be removed before: the suite's runner names a folder it removes after.
    this.dir = fs.mkdtempSync(path.join(process.env.QM_SCREEN_DIR || os.tmpdir(), 'qm-screen-'));
    this.path = path.join(this.dir, 'screen.bin');
    this.serial = 0;
    this.shapeSerial = 0;
    this.clock = 1000;
    const largest = Math.max(...layout.flatMap((a) => a.outputs.map((o) => (o.rect[2] - o.rect[0]) * (o.rect[3] - o.rect[1]))));
    // Room in each output's image for a mode twice as large (or an FP16
    // image of the same size).
    this.imageStride = largest * 4 * 2;
    this.fd = fs.openSync(this.path, 'w+');
    fs.ftruncateSync(this.fd, IMAGE_OFFSET + this.imageStride * MAX_OUTPUTS);
    this.header = Buffer.alloc(IMAGE_OFFSET);
    this.header.writeUInt32LE(MAGIC, F.magic);
    this.topology = Buffer.alloc(T.outputs + MAX_OUTPUTS * STREAM.size);
    this.topology.writeUInt32LE(factory6 ? 0 : 1, T.factory6Absent);
    this.pictures = [];
    this.setLayout(layout);
  }

  // Adapters and their outputs; a changed output size is a mode change
  // (running duplications of the output are lost).
  setLayout(layout) {
    const before = this.outputs || [];
    this.outputs = [];
    this.header.writeUInt32LE(layout.length, F.adapterCount);
    layout.forEach((adapter, a) => {
      if (a >= MAX_ADAPTERS) throw new Error(`more than ${MAX_ADAPTERS} adapters`);
      this.topology.writeUInt32LE(adapter.power ?? 0, T.adapterPower + a * 4);
      const at = F.adapters + a * ADAPTER_SIZE;
      writeWide(this.header, at, adapter.description, 128);
      this.header.writeUInt32LE(adapter.vendorId ?? 0x1414, at + 256);
      this.header.writeUInt32LE(adapter.deviceId ?? 0x8c + a, at + 260);
      this.header.writeUInt32LE(0x1000 + a, at + 264);
      for (const output of adapter.outputs) {
        const slot = this.outputs.length;
        const [l, t, r, b] = output.rect;
        const degrees = output.rotation || 0;
        const [iw, ih] = imageSize(degrees, r - l, b - t);
        const old = before[slot];
        const hdr = Boolean(output.hdr);
        const bpp = hdr ? 8 : 4;
        // Turning HDR on or off is a mode change too.
        const generation = !old ? 0 : old.generation + (old.imageWidth !== iw || old.imageHeight !== ih ||
          old.degrees !== degrees || old.hdr !== hdr ? 1 : 0);
        const at2 = F.outputs + slot * OUTPUT_SIZE;
        this.header.writeUInt32LE(a, at2);
        writeWide(this.header, at2 + 4, output.name || `\\\\.\\DISPLAY${slot + 1}`, 32);
        [l, t, r, b].forEach((v, i) => this.header.writeInt32LE(v, at2 + 68 + i * 4));
        this.header.writeUInt32LE(ROTATION[degrees], at2 + 84);
        this.header.writeUInt32LE(iw, at2 + 88);
        this.header.writeUInt32LE(ih, at2 + 92);
        this.header.writeUInt32LE(generation, at2 + 96);
        // GetDesc1's colour space (HDR10 for an output in HDR), the DPI
        // GetDpiForMonitor answers, and DisplayConfigGetDeviceInfo's
        // SDRWhiteLevel (thousandths of 80 nits).
        this.header.writeUInt32LE(hdr ? 12 : 0, at2 + 100);
        this.header.writeUInt32LE(Math.round((output.scale || 1) * 96), at2 + 104);
        this.header.writeUInt32LE(Math.round((output.sdrWhiteNits || 80) / 80 * 1000), at2 + 108);
        if (slot >= MAX_OUTPUTS) throw new Error(`more than ${MAX_OUTPUTS} outputs`);
        const stream = T.outputs + slot * STREAM.size;
        this.topology.writeUInt32LE(IMAGE_OFFSET + slot * this.imageStride, stream + STREAM.imageOffset);
        this.topology.writeUInt32LE(duplicatorValue(output.duplicator), stream + STREAM.duplicator);
        // A new size (or HDR turned on or off) starts from a black picture.
        if (!this.pictures[slot] || this.pictures[slot].length !== (r - l) * (b - t) * bpp) {
          this.pictures[slot] = Buffer.alloc((r - l) * (b - t) * bpp);
        }
        this.outputs.push({ adapter: a, rect: output.rect, degrees, width: r - l, height: b - t,
          imageWidth: iw, imageHeight: ih, generation, hdr, bpp });
      }
    });
    this.header.writeUInt32LE(this.outputs.length, F.outputCount);
    this.flushTopology();
    this.flushHeader();
    if (!this.target || this.target >= this.outputs.length) this.target = 0;
  }

  // The output whose pictures show() paints (slot order over all adapters).
  use(slot) {
    this.target = slot;
  }

  // The picture that the target output shows.
  get picture() { return this.pictures[this.target]; }
  set picture(picture) { this.pictures[this.target] = picture; }

  get width() { return this.outputs[this.target].width; }
  get height() { return this.outputs[this.target].height; }

  // Everything but what the stand-in writes too: the request to count
  // handles (it clears it), the failures (it counts them down), the counters.
  flushHeader() {
    fs.writeSync(this.fd, this.header, 0, F.countHandles, 0);
    fs.writeSync(this.fd, this.header, F.countHandles + 4, F.failures - F.countHandles - 4, F.countHandles + 4);
    fs.writeSync(this.fd, this.header, F.adapters, SHAPE_OFFSET - F.adapters, F.adapters);
  }

  // All of the topology but what the stand-in writes (the duplications).
  flushTopology() {
    fs.writeSync(this.fd, this.topology, 0, T.outputs, TOPOLOGY_OFFSET);
    for (let slot = 0; slot < MAX_OUTPUTS; slot++) {
      const at = T.outputs + slot * STREAM.size;
      fs.writeSync(this.fd, this.topology, at, STREAM.duplications, TOPOLOGY_OFFSET + at);
    }
  }

  // The desktop picture without a frame: what a new duplication shows first.
  setPicture(picture) {
    this.picture = Buffer.from(picture);
    this.writeImage();
  }

  writeImage() {
    const o = this.outputs[this.target];
    const image = turnPicture(o.degrees, o.width, o.height, this.picture, o.bpp);
    fs.writeSync(this.fd, image, 0, image.length, IMAGE_OFFSET + this.target * this.imageStride);
  }

  // One desktop frame showing `picture`. Its dirty rectangles are those
  // given (upright), else the one rectangle around what changed; `moves`
  // are { from: [x, y], to: [l, t, r, b] } already applied to `picture`.
  // `metadata: false` sends the frame without rectangles.
  show(picture, { dirty, moves = [], metadata = true, pointer } = {}) {
    const o = this.outputs[this.target];
    const changed = changedRect(this.picture, picture, o.width, o.height, o.bpp);
    const rects = dirty || (changed ? [changed] : []);
    this.picture = Buffer.from(picture);
    this.writeImage();
    this.header.writeBigInt64LE(BigInt(this.tick()), F.presentTime);
    this.writeRects(rects, moves);
    this.header.writeUInt32LE(metadata ? 0 : 1, F.metadataAbsent);
    this.writePointer(pointer);
    return this.raise();
  }

  // A frame with no desktop update: the pointer moved, hid, or changed shape.
  // pointer: { x, y, visible = true, shape? } (shape: see setShape).
  movePointer(pointer) {
    this.header.writeBigInt64LE(0n, F.presentTime);
    this.writeRects([], []);
    this.writePointer(pointer);
    return this.raise();
  }

  writePointer(pointer) {
    if (!pointer) {
      this.header.writeBigInt64LE(0n, F.mouseUpdateTime);
      return;
    }
    this.header.writeBigInt64LE(BigInt(this.tick()), F.mouseUpdateTime);
    this.header.writeInt32LE(pointer.x, F.pointerX);
    this.header.writeInt32LE(pointer.y, F.pointerY);
    this.header.writeUInt32LE(pointer.visible === false ? 0 : 1, F.pointerVisible);
    if (pointer.shape) this.setShape(pointer.shape);
  }

  // shape: { type: 'color' | 'masked' | 'monochrome', width, height, pitch,
  // hotspot: [x, y], data } as DXGI hands it out (a monochrome shape is
  // 1 bit a pixel: its AND mask rows, then its XOR mask rows; height is that
  // of one mask).
  setShape(shape) {
    const type = SHAPE_TYPE[shape.type];
    const height = type === SHAPE_TYPE.monochrome ? shape.height * 2 : shape.height;
    this.header.writeUInt32LE(++this.shapeSerial, F.shapeSerial);
    this.header.writeUInt32LE(type, F.shapeType);
    this.header.writeUInt32LE(shape.width, F.shapeWidth);
    this.header.writeUInt32LE(height, F.shapeHeight);
    this.header.writeUInt32LE(shape.pitch, F.shapePitch);
    this.header.writeInt32LE(shape.hotspot[0], F.hotspotX);
    this.header.writeInt32LE(shape.hotspot[1], F.hotspotY);
    this.header.writeUInt32LE(shape.data.length, F.shapeBytes);
    fs.writeSync(this.fd, shape.data, 0, shape.data.length, SHAPE_OFFSET);
  }

  writeRects(dirty, moves) {
    const o = this.outputs[this.target];
    const turn = (r) => rectToImage(o.degrees, o.width, o.height, r);
    this.header.writeUInt32LE(dirty.length, F.dirtyCount);
    dirty.forEach((r, i) => turn(r).forEach((v, j) => this.header.writeInt32LE(v, F.dirtyRects + i * 16 + j * 4)));
    this.header.writeUInt32LE(moves.length, F.moveCount);
    moves.forEach(({ from, to }, i) => {
      const source = turn([from[0], from[1], from[0] + to[2] - to[0], from[1] + to[3] - to[1]]);
      const at = F.moveRects + i * 24;
      this.header.writeInt32LE(source[0], at);
      this.header.writeInt32LE(source[1], at + 4);
      turn(to).forEach((v, j) => this.header.writeInt32LE(v, at + 8 + j * 4));
    });
  }

  tick() {
    this.clock += 166667;
    return this.clock;
  }

  // The target output's frame is ready: its serial, written last, is what
  // its duplications wait for.
  raise() {
    this.flushHeader();
    this.header.writeUInt32LE(++this.serial, F.frameSerial);
    fs.writeSync(this.fd, this.header, F.frameSerial, 4, F.frameSerial);
    const at = T.outputs + this.target * STREAM.size + STREAM.frameSerial;
    this.topology.writeUInt32LE(this.serial, at);
    fs.writeSync(this.fd, this.topology, at, 4, TOPOLOGY_OFFSET + at);
    return this.serial;
  }

  // The next `count` calls of `op` (a key of OPS) return `result` (an HRESULT
  // or a key of HR); count -1: every call until cleared.
  fail(op, result, count = 1) {
    const hr = typeof result === 'string' ? HR[result] : result;
    let slot = 0;
    while (slot < 8 && ![0, OPS[op]].includes(this.header.readUInt32LE(F.failures + slot * 12))) slot++;
    if (slot === 8) throw new Error('more than 8 failures scripted');
    const at = F.failures + slot * 12;
    this.header.writeUInt32LE(OPS[op], at);
    this.header.writeUInt32LE(hr >>> 0, at + 4);
    this.header.writeInt32LE(count, at + 8);
    fs.writeSync(this.fd, this.header, at, 12, at);
  }

  clearFailures() {
    this.header.fill(0, F.failures, F.failures + 96);
    fs.writeSync(this.fd, this.header, F.failures, 96, F.failures);
  }

  // Whether the factory answers IDXGIFactory6 (Windows 10 1803 and later).
  setFactory6(present) {
    this.topology.writeUInt32LE(present ? 0 : 1, T.factory6Absent);
    this.flushTopology();
  }

  // While on, the desktop is the secure one: duplications are lost and new
  // ones are refused (E_ACCESSDENIED).
  secureDesktop(on) {
    this.header.writeUInt32LE(on ? 1 : 0, F.secureDesktop);
    this.flushHeader();
  }

  // What GetProcessDpiAwareness answers: 'unaware' (as node.exe is) until
  // set, 'system' or 'per-monitor' (as Electron is).
  dpiAwareness(awareness) {
    this.header.writeUInt32LE({ unaware: 0, system: 1, 'per-monitor': 2 }[awareness], F.processDpiAwareness);
    this.flushHeader();
  }

  counters() {
    const buffer = Buffer.alloc(COUNTERS.length * 4);
    fs.readSync(this.fd, buffer, 0, buffer.length, F.counters);
    return Object.fromEntries(COUNTERS.map((name, i) => [name, name === 'liveObjects'
      ? buffer.readInt32LE(i * 4) : buffer.readUInt32LE(i * 4)]));
  }

  // Duplications of output `slot` that the module holds.
  duplications(slot) {
    const buffer = Buffer.alloc(4);
    fs.readSync(this.fd, buffer, 0, 4, TOPOLOGY_OFFSET + T.outputs + slot * STREAM.size + STREAM.duplications);
    return buffer.readInt32LE(0);
  }

  // The next AcquireNextFrame or DuplicateOutput counts the process's open
  // handles into counters().handleCount.
  askHandleCount() {
    // Not kept in the header copy: the stand-in clears it when done.
    const one = Buffer.alloc(4);
    one.writeUInt32LE(1);
    fs.writeSync(this.fd, one, 0, 4, F.countHandles);
  }
}

// Makes the screen, points the stand-in at it, loads the stand-in and then
// the production module, whose imports of d3d11.dll and dxgi.dll bind to
// the stand-in already loaded. One screen a process: the stand-in maps the
// file at its first call.
function openScreen(layout, options) {
  const wanted = path.join(STANDIN_DIR, 'dxgi').toLowerCase();
  if (!(process.env.WINEDLLOVERRIDES || '').toLowerCase().includes(wanted)) {
    throw new Error(`WINEDLLOVERRIDES names no override for ${wanted}: run under test/windows/run-wine-suite.js`);
  }
  const screen = new Screen(layout, options);
  process.env.QM_STANDIN_SCREEN = screen.path;
  for (const dll of ['dxgi.dll', 'd3d11.dll', 'shcore.dll']) {
    try {
      process.dlopen({ exports: {} }, path.join(STANDIN_DIR, dll));
    } catch (error) {
      // Loaded and pinned, but it is no Node.js module: expected.
      if (!/did not self-register/.test(error.message)) throw error;
    }
  }
  return { screen, native: require(MODULE_PATH) };
}

module.exports = { openScreen, toImage, imageSize, HR, OPS, MODULE_PATH, STANDIN_DIR };
