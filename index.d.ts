/// <reference types="node" />

/** One tile of a frame: a square of up to 128 pixels that changed. */
export interface Tile {
  /** Left edge, in frame pixels. */
  x: number;
  /** Top edge, in frame pixels. */
  y: number;
  /** Width in pixels: 128, or less in the last column. */
  width: number;
  /** Height in pixels: 128, or less in the last row. */
  height: number;
  /**
   * A copy of the tile's bytes: a JPEG image, or, when it could not be
   * compressed, raw pixels as B, G, R, A bytes in rows of width * 4 bytes.
   */
  data: Buffer;
}

/** The tiles to send for one captured frame. */
export interface Frame {
  /** The platform's timestamp of the frame's last desktop update, unscaled; 0 when none. */
  timestamp: number;
  /** Frame width in pixels. */
  width: number;
  /** Frame height in pixels. */
  height: number;
  /** The changed tiles, top row first, left to right; never empty. */
  tiles: Tile[];
}

/**
 * Starts a capture session, ending any running one first. With no number
 * argument: output 0; with one number: the output of that index; with two
 * numbers: the display that holds that desktop point. Returns false when no
 * session could be set up.
 */
export function startCapture(): boolean;
export function startCapture(index: number): boolean;
export function startCapture(x: number, y: number): boolean;

/** Ends the session, if any. */
export function stopCapture(): void;

/**
 * Waits up to 16 ms for the display to change and returns the tiles to send,
 * or null when there is no session, no new frame, or nothing changed.
 */
export function getFrame(): Frame | null;
