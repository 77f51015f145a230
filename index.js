'use strict';
// Loads the module's binary with node-gyp-build and returns its export
// object as it is. node-gyp-build takes a source build in build/Release
// first, else the prebuilt binary for this platform in
// prebuilds/<platform>-<arch>/. When there is none, or it cannot be loaded,
// the error says what was looked for, what was there, and how to fix it.
const nodeGypBuild = require('node-gyp-build');
const { noBinaryError, loadError } = require('./lib/binary-error');

let file;
try {
  file = nodeGypBuild.resolve(__dirname);
} catch (cause) {
  throw noBinaryError(__dirname, cause);
}
try {
  module.exports = require(file);
} catch (cause) {
  throw loadError(file, cause);
}
module.exports.frames = require('./lib/frames').createFrames(module.exports);
