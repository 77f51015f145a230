'use strict';
// Polls getFrame for as long as it runs. getFrame blocks for at most its own
// 16 ms wait, and each call is scheduled with setImmediate, so sockets, timers
// and HTTP requests are served between any two calls.
const { performance } = require('node:perf_hooks');

// Wall-clock milliseconds since 1970 with sub-millisecond resolution; the page
// reads the same clock (performance.timeOrigin + performance.now()).
function wallClockMs() {
  return performance.timeOrigin + performance.now();
}

class CaptureLoop {
  // getFrame: the module's function. onFrame(frame, timeMs): called for every
  // frame. onError(err): called when getFrame throws; polling resumes after
  // `errorPauseMs`.
  constructor({ getFrame, onFrame, onError = () => {}, errorPauseMs = 250, clock = wallClockMs }) {
    this.getFrame = getFrame;
    this.onFrame = onFrame;
    this.onError = onError;
    this.errorPauseMs = errorPauseMs;
    this.clock = clock;
    this.running = false;
    this.handle = null;
    this.polls = 0;
    this.frames = 0;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.schedule();
  }

  stop() {
    this.running = false;
    if (this.handle) {
      clearImmediate(this.handle);
      clearTimeout(this.handle);
      this.handle = null;
    }
  }

  schedule(pauseMs = 0) {
    this.handle = pauseMs > 0 ? setTimeout(() => this.poll(), pauseMs) : setImmediate(() => this.poll());
  }

  poll() {
    this.handle = null;
    if (!this.running) return;
    let frame;
    let timeMs;
    try {
      frame = this.getFrame();
      timeMs = this.clock();
    } catch (err) {
      this.onError(err);
      if (this.running) this.schedule(this.errorPauseMs);
      return;
    }
    this.polls++;
    if (frame) {
      this.frames++;
      this.onFrame(frame, timeMs);
    }
    // onFrame may have stopped the loop.
    if (this.running) this.schedule();
  }
}

module.exports = { CaptureLoop, wallClockMs };
