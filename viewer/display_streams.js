'use strict';
// One stream per display that some page watches, over a Capture of its own
// (the module's openCapture): its StreamHub (kept picture, flow control per
// page) and its CaptureLoop. A page watches a display by holding a
// WebSocket to /stream?display=ADAPTER:OUTPUT; the stream is opened by its
// first watcher and closed, with its Capture, `lingerMs` after its last
// watcher left (a page that reloads, or switches from one display to all,
// finds it still open; a page that connects and leaves in a loop opens a
// Capture of a display at most once every `lingerMs`). A display that
// could not be opened is not tried again for `retryMs`.
//
// The pointer: each Capture reports it in its own frame pixels, visible
// only while it is on that display. The streams turn it into desktop
// pixels (the display list's coordinates) and send every page the one
// desktop pointer, which the page maps onto the canvas of the display it
// is on.
const { CaptureLoop } = require('./capture_loop');
const { StreamHub } = require('./stream_hub');
const { displayKey } = require('./display_picker');

function samePointer(a, b) {
  return a && b && a.x === b.x && a.y === b.y && a.visible === b.visible;
}

class DisplayStreams {
  // openCapture(display, options): the module's; returns a Capture (getFrame,
  // getFrameAsync, getPointer, getState, close). listDisplays(): the display
  // list as pages are sent it. captureOptions: each Capture's options.
  // hub: StreamHub options. onError(err, display): a capture could not be
  // opened or a frame call failed. onChange(stream, what): 'opened' or
  // 'closed'.
  constructor({
    openCapture, listDisplays, captureOptions = {}, hub = {}, lingerMs = 2000, retryMs = 1000,
    onError = () => {}, onChange = () => {}, now = () => Date.now(),
  }) {
    this.openCapture = openCapture;
    this.listDisplays = listDisplays;
    this.captureOptions = captureOptions;
    this.hubOptions = hub;
    this.lingerMs = lingerMs;
    this.retryMs = retryMs;
    this.onError = onError;
    this.onChange = onChange;
    this.now = now;
    this.streams = new Map(); // displayKey -> stream
    this.failedAt = new Map(); // displayKey -> when opening it last failed
    this.pointer = null; // {x, y, visible} in desktop pixels
    this.pointerShape = null;
    this.pointerOwner = null; // the key of the stream the pointer was last seen on
    this.opened = 0;
    this.closed = 0;
    this.retiredStats = {}; // the counters of the streams closed so far, summed
  }

  // The stream of `display` (a listed one), opened if need be, or null when
  // its Capture cannot be opened now.
  watch(display) {
    const key = displayKey(display);
    let stream = this.streams.get(key);
    if (!stream) {
      stream = this.open(display);
      if (!stream) return null;
    }
    clearTimeout(stream.lingerTimer);
    stream.lingerTimer = null;
    return stream;
  }

  // A watcher left: once none is left, the stream closes after lingerMs.
  left(stream) {
    if (stream.closed || stream.hub.clients.size > 0 || stream.lingerTimer) return;
    stream.lingerTimer = setTimeout(() => {
      stream.lingerTimer = null;
      if (stream.hub.clients.size === 0) this.close(stream);
    }, this.lingerMs);
  }

  open(display) {
    const key = displayKey(display);
    const failed = this.failedAt.get(key);
    if (failed !== undefined && this.now() - failed < this.retryMs) return null;
    let capture;
    try {
      capture = this.openCapture({ adapter: display.adapter, output: display.output }, this.captureOptions);
    } catch (err) {
      this.failedAt.set(key, this.now());
      this.onError(err, display);
      return null;
    }
    this.failedAt.delete(key);
    const hub = new StreamHub(this.hubOptions);
    // A page waits for a whole picture after moves made the kept one stale.
    hub.onStale = () => {
      if (typeof capture.requestKeyframe === 'function') capture.requestKeyframe();
    };
    if (this.pointer) hub.publishPointer({ ...this.pointer, shape: this.pointerShape });
    const stream = { key, display, capture, hub, loop: null, lingerTimer: null, closed: false, lastPointer: null };
    stream.loop = new CaptureLoop({
      getFrame: () => capture.getFrame(),
      getFrameAsync: typeof capture.getFrameAsync === 'function' ? () => capture.getFrameAsync() : undefined,
      onFrame: (frame, timeMs) => hub.publish(frame, timeMs),
      onPoll: () => this.pollPointer(stream),
      onError: (err) => this.onError(err, display),
    });
    this.streams.set(key, stream);
    this.opened++;
    stream.loop.start();
    this.onChange(stream, 'opened');
    return stream;
  }

  close(stream) {
    if (stream.closed) return;
    stream.closed = true;
    clearTimeout(stream.lingerTimer);
    stream.lingerTimer = null;
    stream.loop.stop();
    this.streams.delete(stream.key);
    if (this.pointerOwner === stream.key) this.pointerOwner = null;
    try {
      stream.capture.close();
    } catch (err) {
      this.onError(err, stream.display);
    }
    for (const client of stream.hub.clients) client.ws.close(1001, 'display closed');
    for (const [name, value] of Object.entries(stream.hub.stats)) this.retiredStats[name] = (this.retiredStats[name] || 0) + value;
    this.closed++;
    this.onChange(stream, 'closed');
  }

  closeAll() {
    for (const stream of [...this.streams.values()]) this.close(stream);
  }

  // After every frame call of a stream: its Capture's pointer, in desktop
  // pixels. A Capture that no longer sees the pointer hides it only if the
  // pointer was last seen there; another display may have it now.
  pollPointer(stream) {
    if (typeof stream.capture.getPointer !== 'function') return;
    const seen = stream.capture.getPointer();
    if (!seen) return;
    const origin = stream.display;
    const shape = seen.shape || null;
    if (shape) this.pointerShape = shape;
    let pointer = this.pointer;
    if (seen.visible) {
      pointer = { x: origin.x + seen.x, y: origin.y + seen.y, visible: true };
      this.pointerOwner = stream.key;
    } else if (this.pointerOwner === stream.key || this.pointerOwner === null) {
      pointer = { x: origin.x + seen.x, y: origin.y + seen.y, visible: false };
    }
    if (!shape && samePointer(pointer, this.pointer)) return;
    this.pointer = pointer;
    if (!pointer) return;
    for (const other of this.streams.values()) other.hub.publishPointer({ ...pointer, shape });
  }

  // Every stream's hub, for counters and the periodic catch-up.
  hubs() {
    return [...this.streams.values()].map((stream) => stream.hub);
  }
}

module.exports = { DisplayStreams };
