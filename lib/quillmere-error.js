'use strict';
// The error of a capture that could not be had: `reason` is one of the
// failure tokens getCaptureState shows (no-display, no-output, unsupported,
// access-denied, not-available, out-of-memory, platform-error), `code` the
// platform's code ('' when there is none), `advice` (when there is some)
// what the user can do about it.
class QuillmereError extends Error {
  constructor(message, { reason, code = '', advice, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'QuillmereError';
    this.reason = reason;
    this.code = code;
    if (advice !== undefined) this.advice = advice;
  }
}

module.exports = { QuillmereError };
