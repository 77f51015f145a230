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

/**
 * @param {{ getFrameAsync: () => Promise<object | null>, getCaptureState: () => { state: string } }} native
 * @returns {(options?: { signal?: AbortSignal }) => AsyncGenerator<object, void, undefined>}
 */
function createFrames(native) {
  return async function* frames({ signal } = {}) {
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
      while (!signal?.aborted && native.getCaptureState().state !== 'stopped') {
        const frame = await nextFrame();
        if (frame !== null && !signal?.aborted) yield frame;
      }
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  };
}

module.exports = { createFrames };
