'use strict';
// The viewer over the module's one session (startCapture, getFrame,
// getCaptureState, getPointer): for a module without openCapture, and for
// callers that drive that session themselves. Every page watches the
// display the session captures; a page's pick starts the session again on
// another display (display_picker.js), and every page follows.
const { CaptureLoop } = require('./capture_loop');
const { DisplayPicker } = require('./display_picker');
const { StreamHub } = require('./stream_hub');
const { startSession, readDisplays } = require('./session');

// Displays come and go rarely, and listing them asks the system: not on
// every poll of the state, but when the state changes and now and then.
const DISPLAYS_POLL_MS = 5000;

function createSessionSource({ capture, captureOptions, target, hubOptions, pickerOptions, onError, onSession }) {
  const hub = new StreamHub(hubOptions);
  // The session's pointer is in the captured output's pixels; pages are
  // sent it in desktop pixels.
  let origin = { x: 0, y: 0 };

  let lastPointer = null;
  function pollPointer() {
    if (typeof capture.getPointer !== 'function') return;
    const pointer = capture.getPointer();
    if (!pointer) return;
    const same = lastPointer && lastPointer.x === pointer.x && lastPointer.y === pointer.y && lastPointer.visible === pointer.visible;
    if (same && !pointer.shape) return;
    lastPointer = pointer;
    hub.publishPointer({ ...pointer, x: origin.x + pointer.x, y: origin.y + pointer.y });
  }

  let lastStateText = null;
  let lastSessionText = null;
  let displays = [];
  let displaysAt = -Infinity;
  function pollSession() {
    hub.tick();
    if (typeof capture.getCaptureState !== 'function') return;
    const state = capture.getCaptureState();
    if (state && state.output) origin = { x: state.output.x, y: state.output.y };
    const stateText = JSON.stringify(state);
    if (stateText !== lastStateText || Date.now() - displaysAt >= DISPLAYS_POLL_MS) {
      displays = readDisplays(capture);
      displaysAt = Date.now();
    }
    lastStateText = stateText;
    const session = { ...state, displays };
    const text = JSON.stringify(session);
    if (text === lastSessionText) return;
    lastSessionText = text;
    hub.publishSession(session);
    onSession(session, null);
  }

  // A page picked a display: only points of listed displays are taken.
  let current = target;
  let currentDisplay = null; // the display last picked and started
  function restartOn(chosen) {
    hub.restart();
    lastPointer = null;
    if (startSession(capture, chosen.point, captureOptions)) {
      current = chosen.point;
      currentDisplay = chosen;
    } else {
      onError(new Error(`startCapture failed for ${chosen.name || 'the chosen display'}; back to the one before`));
      startSession(capture, current, captureOptions);
    }
    pollSession();
  }
  const picker = new DisplayPicker({
    ...pickerOptions,
    shown: () => {
      const state = typeof capture.getCaptureState === 'function' ? capture.getCaptureState() : null;
      return state && state.output ? state.output : currentDisplay;
    },
    restart: restartOn,
  });
  hub.onSelect = (point) => {
    if (typeof capture.startCapture !== 'function') return;
    // The list the pages were sent; it is read again when it may have changed.
    const listed = displays.length ? displays : readDisplays(capture);
    const chosen = listed.find((d) => d.point && d.point.x === point.x && d.point.y === point.y);
    if (chosen) picker.pick(chosen);
  };

  const loop = new CaptureLoop({
    getFrame: () => capture.getFrame(),
    getFrameAsync: typeof capture.getFrameAsync === 'function' ? () => capture.getFrameAsync() : undefined,
    onFrame: (frame, timeMs) => hub.publish(frame, timeMs),
    onPoll: pollPointer,
    onError,
  });

  return {
    hub,
    loop,
    picker,
    // Every stream request watches the one session, whatever it names.
    attach: () => ({ hub, left: () => {} }),
    poll: pollSession,
    start() {
      pollSession();
      loop.start();
    },
    stop() {
      loop.stop();
      picker.close();
    },
    hubs: () => [hub],
    retired: () => null,
  };
}

module.exports = { createSessionSource };
