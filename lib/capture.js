'use strict';
// openCapture(target?, options?): a Capture of one output, over a session of
// its own in the module (its own encoder, burst, refresh, keyframes and
// capture thread). The module's startCapture/getFrame/stopCapture drive
// another session, and never touch these.
//
//   const [left, right] = listDisplays().map((d) => openCapture(d));
//   for await (const frame of left.frames()) draw(frame);
//   left.close();
const { createFrames } = require('./frames');
const { QuillmereError } = require('./quillmere-error');

// The platform's code of a target that names no output.
const NOT_FOUND = '0x887A0002';

function noOutput(what) {
  return new QuillmereError(`openCapture: no output ${what}`, { reason: 'no-output', code: NOT_FOUND });
}

function isInteger(value) {
  return typeof value === 'number' && Number.isInteger(value);
}

function contains(display, { x, y }) {
  return x >= display.x && x < display.x + display.width && y >= display.y && y < display.y + display.height;
}

// The Display entry the target names, from listDisplays().
function findDisplay(displays, target) {
  if (target === undefined || target === null) {
    return displays.find((display) => display.primary) || displays[0] || null;
  }
  if (isInteger(target)) return displays.find((display) => display.index === target) || null;
  if (typeof target !== 'object') {
    throw new TypeError('openCapture: the target must be a Display, { adapter, output }, an index or { x, y }');
  }
  if (isInteger(target.adapter) && isInteger(target.output)) {
    return displays.find((display) => display.adapter === target.adapter && display.output === target.output) || null;
  }
  if (typeof target.x === 'number' && typeof target.y === 'number') {
    return displays.find((display) => contains(display, target)) || null;
  }
  throw new TypeError('openCapture: the target must be a Display, { adapter, output }, an index or { x, y }');
}

// How the native side selects that display: by index when it has one, else
// by a point on it.
function selection(display) {
  if (display.index !== null) return [display.index];
  if (display.point !== null) return [display.point.x, display.point.y];
  return null;
}

function describeTarget(target) {
  if (target === undefined || target === null) return 'to capture';
  if (typeof target === 'number') return `at index ${target}`;
  return `for ${JSON.stringify({ adapter: target.adapter, output: target.output, x: target.x, y: target.y })}`;
}

function createOpenCapture(native) {
  // Taken now: the package entry puts this module's openCapture in its place.
  const openNative = native.openCapture;
  // Whatever is dropped without close() is closed once collected.
  const collected = new FinalizationRegistry((handle) => handle.close());

  class Capture {
    #handle;
    #frames;
    #token = {};

    constructor(handle, display) {
      this.#handle = handle;
      this.#frames = createFrames(handle);
      this.display = display;
      const state = handle.getCaptureState();
      this.width = state.width;
      this.height = state.height;
      collected.register(this, handle, this.#token);
    }

    getFrame() { return this.#handle.getFrame(); }
    getFrameAsync() { return this.#handle.getFrameAsync(); }
    frames(options) { return this.#frames(options); }
    getState() { return this.#handle.getCaptureState(); }
    getPointer() { return this.#handle.getPointer(); }
    requestKeyframe() { this.#handle.requestKeyframe(); }

    close() {
      collected.unregister(this.#token);
      this.#handle.close();
    }
  }
  if (typeof Symbol.dispose === 'symbol') {
    Capture.prototype[Symbol.dispose] = function dispose() { this.close(); };
  }
  if (typeof Symbol.asyncDispose === 'symbol') {
    Capture.prototype[Symbol.asyncDispose] = async function asyncDispose() { this.close(); };
  }

  function openCapture(target, options) {
    if (options !== undefined && (options === null || typeof options !== 'object')) {
      throw new TypeError('openCapture: options must be an object such as { refresh }');
    }
    const display = findDisplay(native.listDisplays(), target);
    const selected = display && selection(display);
    if (!selected) throw noOutput(describeTarget(target));
    const args = options === undefined ? selected : [...selected, options];
    let handle;
    try {
      handle = openNative(...args);
    } catch (error) {
      if (typeof error?.reason !== 'string') throw error;
      throw new QuillmereError(error.message, { reason: error.reason, code: error.code, advice: error.advice, cause: error });
    }
    return new Capture(handle, display);
  }
  return { openCapture, Capture };
}

module.exports = { createOpenCapture };
