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
    let onAbort = null;
    const aborted = new Promise((resolve) => {
      if (!signal) return;
      onAbort = () => resolve(null);
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    });
    try {
      while (!signal?.aborted && native.getCaptureState().state !== 'stopped') {
        const frame = await Promise.race([native.getFrameAsync(), aborted]);
        if (frame !== null && !signal?.aborted) yield frame;
      }
    } finally {
      if (onAbort) signal.removeEventListener('abort', onAbort);
    }
  };
}

module.exports = { createFrames };
