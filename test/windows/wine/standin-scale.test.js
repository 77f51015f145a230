'use strict';
// Displays of different scales side by side, as a laptop at 150 % with an
// external monitor at 100 % and another at 125 %: listDisplays gives each
// its scale, positions and sizes stay physical pixels, and startCapture(x, y)
// takes a physical desktop point.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openScreen } = require('./screen');

// Physical rectangles. The middle one at 150 % is 960 x 600 physical,
// 640 x 400 logical: a point read as logical would land elsewhere.
const OUTPUTS = [
  { name: '\\\\.\\DISPLAY1', rect: [0, 0, 640, 480], scale: 1 },
  { name: '\\\\.\\DISPLAY2', rect: [640, 0, 1600, 600], scale: 1.5 },
  { name: '\\\\.\\DISPLAY3', rect: [-500, 40, 0, 440], scale: 1.25 },
  { name: '\\\\.\\DISPLAY4', rect: [1600, 0, 1920, 200], scale: 2 },
];
const { screen, native } = openScreen([{ description: 'Stand-in Graphics', outputs: OUTPUTS }]);
screen.dpiAwareness('per-monitor');

test('listDisplays gives each display its scale, in physical pixels', () => {
  const displays = native.listDisplays();
  assert.deepEqual(displays.map(({ name, x, y, width, height, scale }) => ({ name, rect: [x, y, x + width, y + height], scale })),
    OUTPUTS);
});

// Physical desktop points and the display each selects.
const POINTS = [
  { point: [0, 0], display: 0 },
  { point: [639, 479], display: 0 },
  { point: [640, 0], display: 1 },
  // Inside the 150 % display physically; as a logical point (640 + 640 wide)
  // it would be past that display's right edge.
  { point: [1300, 10], display: 1 },
  { point: [1599, 599], display: 1 },
  { point: [-1, 40], display: 2 },
  { point: [-500, 439], display: 2 },
  { point: [1600, 199], display: 3 },
  { point: [1919, 0], display: 3 },
  // On no display: the first one, as ever.
  { point: [-1, 39], display: 0 },
  { point: [1000, 600], display: 0 },
];

test('startCapture(x, y) takes physical desktop points', async (t) => {
  t.after(() => native.stopCapture());
  for (const { point, display } of POINTS) {
    await t.test(`(${point}) is display ${display + 1}`, () => {
      assert.equal(native.startCapture(...point), true);
      const { output, width, height } = native.getCaptureState();
      const [l, tp, r, b] = OUTPUTS[display].rect;
      assert.deepEqual([output.output, output.scale, width, height], [display, OUTPUTS[display].scale, r - l, b - tp]);
    });
  }
});
