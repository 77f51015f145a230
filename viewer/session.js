'use strict';
// The viewer's side of the capture session: starting it the way the command
// line or the page asked, and saying in words what is being captured.

// target: {} (output 0), {output} or {x, y}. Options (refresh) go to a
// module that takes them; a module without getCaptureState predates them.
function startSession(native, target, { refresh = 0 } = {}) {
  const args = target.output !== undefined ? [target.output] : target.x !== undefined ? [target.x, target.y] : [];
  if (typeof native.getCaptureState === 'function') args.push({ refresh });
  return native.startCapture(...args);
}

function describeTarget(target) {
  if (target.output !== undefined) return `output ${target.output}`;
  if (target.x !== undefined) return `the output at ${target.x},${target.y}`;
  return 'output 0';
}

// "HDMI-1 (1920x1080 at 0,0)": the output the module really chose, which
// need not be the one asked for (a point outside every output gets output 0).
function describeOutput(output) {
  const name = output.name ? `${output.name} ` : '';
  const rotation = output.rotation ? `, rotated ${output.rotation}°` : '';
  return `${name}(${output.width}x${output.height} at ${output.x},${output.y}${rotation})`;
}

// The module's state as one line for the terminal, or null without one.
function describeState(state, now = Date.now()) {
  if (!state) return null;
  if (state.state === 'capturing') return `capturing ${describeOutput(state.output)}`;
  if (state.state === 'recovering') {
    const seconds = Math.max(0, Math.round((now - state.since) / 1000));
    const lasted = seconds > 0 ? ` for ${seconds} s` : '';
    return `capture lost (${state.lastError || 'no reason given'}), recovering${lasted}; pages keep the last picture`;
  }
  return 'capture stopped';
}

// The display list as the page is sent it: plain values, nothing the page
// cannot use.
function readDisplays(native) {
  if (typeof native.listDisplays !== 'function') return [];
  return native.listDisplays().map(({ adapter, output, name, x, y, width, height, rotation, primary, point }) =>
    ({ adapter, output, name, x, y, width, height, rotation, primary, point }));
}

module.exports = { startSession, describeTarget, describeOutput, describeState, readDisplays };
