// The ES module entry: the CommonJS entry's functions as named exports, and
// its export object, unchanged, as the default export. Node cannot see names
// through the CommonJS entry's computed module.exports, so they are listed.
import native from './index.js';

export default native;
export const {
  startCapture,
  stopCapture,
  getFrame,
  getFrameAsync,
  frames,
  getCaptureState,
  getPointer,
  listDisplays,
  requestKeyframe,
  timestampToTime,
  setLogger,
  openCapture,
  QuillmereError,
} = native;
