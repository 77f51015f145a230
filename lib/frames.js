'use strict';
// An async iterator over a module's frames:
//
//   for await (const frame of frames({ signal })) draw(frame);
//
// Each step awaits getFrameAsync, so the waiting happens on the module's
// capture thread and the event loop stays free. It yields frames only,
// never null, and ends when the session is stopped (stopCapture, or no
// session to begin with) or when `signal` aborts; an abort ends it at once,
// without waiting for the call in progress.

// Where a session has ended: frames() ends there too.
const ENDED = new Set(['stopped', 'failed']);

// The options are checked when frames() is called, not at the first step:
// a wrong signal is a mistake in the call, and should throw there.
function checkOptions(options) {
  if (options === undefined) return undefined;
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`frames: options must be an object such as { signal }; got ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (key !== 'signal') throw new TypeError(`frames: unknown option '${key}'; the options are signal`);
  }
  const { signal } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw new TypeError(`frames: option 'signal' must be an AbortSignal; got ${describe(signal)}`);
  }
  return signal;
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'number') return String(value);
  if (typeof value === 'object') return 'an object';
  return `a ${typeof value}`;
}

/**
 * @param {{ getFrameAsync: () => Promise<object | null>, getCaptureState: () => { state: string } }} native
 * @returns {(options?: { signal?: AbortSignal }) => AsyncGenerator<object, void, undefined>}
 */
function createFrames(native) {
  async function* run(signal) {
    // Each wait races the call against a promise of its own, which the
    // abort settles. One promise shared by every wait would keep a reaction
    // per wait, and with it that wait's frame, until the loop ends.
    let abortWait = null;
    const onAbort = () => { if (abortWait) abortWait(null); };
    signal?.addEventListener('abort', onAbort, { once: true });
    const nextFrame = () => new Promise((resolve, reject) => {
      abortWait = resolve;
      native.getFrameAsync().then(resolve, reject);
    }).finally(() => { abortWait = null; });
    try {
      while (!signal?.aborted && !ENDED.has(native.getCaptureState().state)) {
        const frame = await nextFrame();
        if (frame !== null && !signal?.aborted) yield frame;
      }
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  }
  return function frames(options) {
    return run(checkOptions(options));
  };
}

module.exports = { createFrames };
