'use strict';
// A page's pick of another display. Starting capture again runs on the
// event loop and sends every page a whole new picture, so picks are taken
// calmly: the display already shown is no pick at all, and a pick is
// carried out `delayMs` after it was made, and no sooner than
// `minIntervalMs` after the last restart. Picks made meanwhile replace it:
// a burst of them costs at most one restart, to the last one picked (none
// if that is the display shown).

// Names an output the same way in listDisplays and in getCaptureState.
function displayKey(display) {
  return display ? `${display.adapter}:${display.output}` : null;
}

class DisplayPicker {
  // shown(): the output being captured (getCaptureState's), or null.
  // restart(display): start capturing it.
  constructor({ shown, restart, delayMs = 100, minIntervalMs = 1000, now = () => Date.now() }) {
    this.shown = shown;
    this.restart = restart;
    this.delayMs = delayMs;
    this.minIntervalMs = minIntervalMs;
    this.now = now;
    this.wanted = null;
    this.timer = null;
    this.lastRestartAt = -Infinity;
    this.restarts = 0;
  }

  pick(display) {
    if (!this.timer && displayKey(display) === displayKey(this.shown())) return;
    this.wanted = display;
    if (this.timer) return;
    const now = this.now();
    const at = Math.max(now + this.delayMs, this.lastRestartAt + this.minIntervalMs);
    this.timer = setTimeout(() => this.carryOut(), at - now);
  }

  carryOut() {
    this.timer = null;
    const display = this.wanted;
    this.wanted = null;
    if (displayKey(display) === displayKey(this.shown())) return;
    this.restarts++;
    this.restart(display);
    this.lastRestartAt = this.now();
  }

  close() {
    clearTimeout(this.timer);
    this.timer = null;
    this.wanted = null;
  }
}

module.exports = { DisplayPicker, displayKey };
