'use strict';
// The tests' and benchmarks' Xvfb launcher is the viewer's own, which ships
// with the package (viewer/xvfb.js).
module.exports = require('../viewer/xvfb');
