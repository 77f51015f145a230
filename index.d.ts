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

/** startCapture's options object; every field is optional. */
export interface CaptureOptions {
  /**
   * Milliseconds of stillness before one refresh frame: once the screen has
   * been still this long after it changed, the next getFrame/getFrameAsync
   * resends, at refreshQuality with full colour, every tile that differs
   * from what was sent and every tile sent since the last refresh. Once per
   * still period. 0 or absent: off.
   */
  refresh?: number;
  /** JPEG quality (1-100) of refresh tiles; default 90. */
  refreshQuality?: number;
  /**
   * Threads that compress tiles in this session; 0 or absent: the
   * QUILLMERE_THREADS environment variable, else the machine's cores, capped.
   */
  threads?: number;
}

/**
 * Starts a capture session, ending any running one first. With no number
 * argument: output 0; with one number: the output of that index; with two
 * numbers: the display that holds that desktop point. An options object may
 * come last. Returns false when no session could be set up.
 */
export function startCapture(options?: CaptureOptions): boolean;
export function startCapture(index: number, options?: CaptureOptions): boolean;
export function startCapture(x: number, y: number, options?: CaptureOptions): boolean;

/** Ends the session, if any. */
export function stopCapture(): void;

/**
 * Waits up to 16 ms for the display to change and returns the tiles to send,
 * or null when there is no session, no new frame, or nothing changed. While
 * a lost display is being set up again it returns null after the same wait.
 */
export function getFrame(): Frame | null;

/**
 * What getFrame returns, computed on the module's own capture thread, so
 * the event loop (and libuv's thread pool) never waits for it. Several
 * pending calls settle in the order they were made; stopCapture or
 * startCapture while one is pending settles it with null.
 */
export function getFrameAsync(): Promise<Frame | null>;

/**
 * The session's frames as they come, never null; ends when the session is
 * stopped or `signal` aborts.
 */
export function frames(options?: { signal?: AbortSignal }): AsyncIterableIterator<Frame>;

/** A display output as the platform lists it. */
export interface Output {
  /** Index of its adapter (graphics card; on X11 the X screen). */
  adapter: number;
  /** Index of the output on its adapter. */
  output: number;
  /** The platform's name for it (on X11 the RandR monitor's name, on Wayland the output's: "HEADLESS-1", "DP-1"). */
  name: string;
  /** Desktop rectangle, in virtual-desktop pixels; may be negative. */
  x: number;
  y: number;
  width: number;
  height: number;
  /** Degrees clockwise that the picture is turned to stand upright; frames come upright. */
  rotation: 0 | 90 | 180 | 270;
  /** The platform provider that lists and captures it. */
  provider: Provider;
}

/**
 * The platform provider capture goes through: DXGI Desktop Duplication on
 * Windows; on Linux, Wayland (wlroots compositors, through wlr-screencopy)
 * or X11. Linux chooses at each set-up: QUILLMERE_PROVIDER=wayland|x11
 * forces one (one that cannot start fails, with a line saying why);
 * otherwise Wayland first when WAYLAND_DISPLAY is set, then X11 (through
 * XWayland, where Wayland windows may be missing) when DISPLAY is.
 */
export type Provider = 'dxgi' | 'wayland' | 'x11';

/** One entry of listDisplays(). */
export interface Display extends Output {
  /** Its desktop rectangle starts at (0, 0). */
  primary: boolean;
  /** The number for startCapture(index): outputs of adapter 0 only, else null. */
  index: number | null;
  /** A desktop point for startCapture(x, y) that selects exactly this output; null when other outputs cover all of it. */
  point: { x: number; y: number } | null;
}

export type CaptureState =
  | { state: 'stopped'; recoveries: number }
  | { state: 'capturing'; provider: Provider; output: Output; width: number; height: number; recoveries: number }
  /** The display was lost; the session sets itself up again on later calls. */
  | { state: 'recovering'; provider: Provider; since: number; lastError: string; recoveries: number };

/**
 * Where the session stands. `recoveries` counts this session's successful
 * recoveries; `since` is Date.now() when the capture was lost; `lastError`
 * names the loss, followed by the latest failed set-up attempt's result once
 * there is one ("DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80070005").
 */
export function getCaptureState(): CaptureState;

/** A pointer image: RGBA with straight alpha, width * height * 4 bytes, rows top first. */
export interface PointerShape {
  width: number;
  height: number;
  /** The pixel of the image that points. */
  hotspotX: number;
  hotspotY: number;
  data: Buffer;
}

export interface Pointer {
  /** Where the pointer image's top-left corner is, in frame pixels (may lie outside the frame). */
  x: number;
  y: number;
  visible: boolean;
  /** Present only when the shape changed since the last getPointer call. */
  shape?: PointerShape;
}

/**
 * The pointer as of the latest getFrame/getFrameAsync call; null without a
 * session.
 */
export function getPointer(): Pointer | null;

/** Every output of every adapter, with how startCapture selects it. Works with or without a session. */
export function listDisplays(): Display[];
