'use strict';
// The error of a capture that could not be had: `reason` is one of the
// failure tokens getCaptureState shows (no-display, no-output, unsupported,
// access-denied, not-available, out-of-memory, platform-error), `code` the
// platform's code ('' when there is none).
class QuillmereError extends Error {
  constructor(message, { reason, code = '', cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'QuillmereError';
    this.reason = reason;
    this.code = code;
  }
}

module.exports = { QuillmereError };
