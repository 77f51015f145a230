'use strict';
// Loads the module's binary with node-gyp-build and returns its export
// object as it is. node-gyp-build takes a source build in build/Release
// first, else the prebuilt binary for this platform in
// prebuilds/<platform>-<arch>/. When there is none, or it cannot be loaded,
// the error says why and the command that fixes it.
const nodeGypBuild = require('node-gyp-build');
const { noBinaryError, loadError } = require('./lib/binary-error');

// webpack replaces this test with its answer; in a webpack bundle the
// package's folder is out of reach.
const bundler = typeof __webpack_require__ === 'function' ? 'webpack' : null;

let file;
try {
  file = nodeGypBuild.resolve(__dirname);
} catch (cause) {
  throw noBinaryError(__dirname, cause, { bundler });
}
try {
  module.exports = require(file);
} catch (cause) {
  throw loadError(file, cause, __dirname, { bundler });
}
module.exports.frames = require('./lib/frames').createFrames(module.exports);
module.exports.openCapture = require('./lib/capture').createOpenCapture(module.exports).openCapture;
module.exports.QuillmereError = require('./lib/quillmere-error').QuillmereError;
