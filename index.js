'use strict';
// Loads the built module and returns its export object as it is:
// { startCapture, stopCapture, getFrame }.
const path = require('node:path');
const fs = require('node:fs');

const FILE = 'quillmere-native.node';
const candidates = [path.join(__dirname, 'build', 'Release', FILE)];
if (process.platform === 'win32') {
  candidates.push(
    path.join(__dirname, 'build', 'windows', 'Release', FILE),
    path.join(__dirname, 'build', 'windows', FILE));
}

const found = candidates.find((file) => fs.existsSync(file));
if (!found) {
  throw new Error(`${FILE} is not built; run \`npm run build\`. Looked in:\n  ${candidates.join('\n  ')}`);
}
module.exports = require(found);
module.exports.frames = require('./lib/frames').createFrames(module.exports);
