'use strict';
// Polls the module for frames for as long as it runs. With getFrameAsync the
// wait, capture and compression happen off the JS thread, so the server
// answers sockets and HTTP requests while a frame is being made; with only
// getFrame (which blocks for at most its own 16 ms wait) each call is
// scheduled with setImmediate, so they are served between any two calls.
const { performance } = require('node:perf_hooks');

// Wall-clock milliseconds since 1970 with sub-millisecond resolution; the page
// reads the same clock (performance.timeOrigin + performance.now()).
function wallClockMs() {
  return performance.timeOrigin + performance.now();
}

class CaptureLoop {
  // getFrame or getFrameAsync: the module's function (getFrameAsync is used
  // when given). onFrame(frame, timeMs): called for every frame. onPoll():
  // after every call, frame or not (the pointer arrives with frames).
  // onError(err): called when a call throws or rejects; polling resumes
  // after `errorPauseMs`.
  constructor({ getFrame, getFrameAsync, onFrame, onPoll = () => {}, onError = () => {}, errorPauseMs = 250, clock = wallClockMs }) {
    this.getFrame = getFrame;
    this.getFrameAsync = getFrameAsync;
    this.onFrame = onFrame;
    this.onPoll = onPoll;
    this.onError = onError;
    this.errorPauseMs = errorPauseMs;
    this.clock = clock;
    this.running = false;
    this.pending = false; // a getFrameAsync call has not settled yet
    this.handle = null;
    this.polls = 0;
    this.frames = 0;
  }

  start() {
    if (this.running) return;
    this.running = true;
    if (!this.pending) this.schedule();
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
    if (this.getFrameAsync) return this.pollAsync();
    let frame;
    try {
      frame = this.getFrame();
    } catch (err) {
      return this.failed(err);
    }
    this.received(frame);
  }

  pollAsync() {
    let promise;
    try {
      promise = Promise.resolve(this.getFrameAsync());
    } catch (err) {
      return this.failed(err);
    }
    this.pending = true;
    promise.then(
      (frame) => {
        this.pending = false;
        if (this.running) this.received(frame);
      },
      (err) => {
        this.pending = false;
        if (this.running) this.failed(err);
      },
    );
  }

  received(frame) {
    const timeMs = this.clock();
    this.polls++;
    if (frame) {
      this.frames++;
      this.onFrame(frame, timeMs);
    }
    this.onPoll();
    // onFrame may have stopped the loop.
    if (this.running) this.schedule();
  }

  failed(err) {
    this.onError(err);
    if (this.running) this.schedule(this.errorPauseMs);
  }
}

module.exports = { CaptureLoop, wallClockMs };
