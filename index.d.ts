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

/**
 * A copy within the picture, from a capture opened with `moves: true`: the
 * width x height rectangle at (fromX, fromY) is copied to (x, y), as it
 * stood before the copy (the two may overlap). Frame pixels.
 */
export interface Move {
  fromX: number;
  fromY: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The tiles to send for one captured frame. */
export interface Frame {
  /**
   * The platform's timestamp of the frame's last desktop update, unscaled;
   * 0 when none. Windows: DXGI's LastPresentTime, QueryPerformanceCounter
   * ticks (QueryPerformanceFrequency per second, commonly 10 MHz: 100 ns),
   * counted from the machine's boot. Linux (X11): 100-ns ticks of
   * CLOCK_MONOTONIC, counted from boot. timestampToTime() turns it into a
   * performance.now() time.
   */
  timestamp: number;
  /** Frame width in pixels. */
  width: number;
  /** Frame height in pixels. */
  height: number;
  /**
   * The changed tiles, top row first, left to right; never empty, except in
   * a Capture's frame whose moves bring every change.
   */
  tiles: Tile[];
}

/**
 * startCapture's options object; every field is optional, and undefined is
 * the same as absent. startCapture throws, before it touches the running
 * session, a TypeError for a field of the wrong type or a key it does not
 * know, and a RangeError for a number out of its range or not an integer.
 */
export interface CaptureOptions {
  /**
   * Milliseconds of stillness before one refresh frame: once the screen has
   * been still this long after it changed, the next getFrame/getFrameAsync
   * resends, at refreshQuality with full colour, every tile that differs
   * from what was sent and every tile sent since the last refresh. Once per
   * still period. An integer from 0 to 2147483647; 0 or absent: off.
   */
  refresh?: number;
  /** JPEG quality of refresh tiles, an integer from 1 to 100; default 90. */
  refreshQuality?: number;
  /**
   * Threads that compress tiles in this session, an integer from 0 to 256;
   * 0 or absent: the
   * QUILLMERE_THREADS environment variable, else the machine's cores, capped.
   */
  threads?: number;
  /**
   * The desktop portal's restore token (Linux, GNOME and KDE), as an earlier
   * getCaptureState().restoreToken gave it: the next portal session starts
   * with it instead of the token the module kept, so without the permission
   * dialog. A string of at most 1024 bytes; an empty one forgets a token set
   * before. A token is good for one start.
   */
  restoreToken?: string;
  /**
   * JPEG quality of the frame-by-frame tiles, an integer from 1 to 100;
   * default 70. A refresh keeps refreshQuality.
   */
  quality?: number;
  /**
   * Colour resolution of the frame-by-frame tiles: '4:2:0' (the default,
   * half in each direction) or '4:4:4' (full, larger tiles). A refresh is
   * always '4:4:4'.
   */
  subsampling?: '4:2:0' | '4:4:4';
  /**
   * At most this many frames a second, an integer from 0 to 1000; 0 or
   * absent: no cap. A change inside the interval is not lost: it comes with
   * the next frame. A call inside the interval waits for it within its usual
   * bound, and gives null when the interval outlasts that.
   */
  maxFps?: number;
  /**
   * A Windows display in HDR: 'tonemap' captures its 16-bit picture
   * (DuplicateOutput1) and tone-maps it to sRGB at the display's SDR white
   * level, where the process is per-monitor DPI aware (else the 8-bit
   * picture, and getCaptureState() says 'not-dpi-aware'); 'off' takes the
   * 8-bit picture. Default: 'off' for startCapture, 'tonemap' for
   * openCapture. Nothing changes on Linux.
   */
  hdr?: 'tonemap' | 'off';
}

/** openCapture's options: startCapture's, and those of capture objects alone. */
export interface CaptureObjectOptions extends CaptureOptions {
  /**
   * Frames carry `moves`, and the tiles those copies make needless are not
   * sent. Windows: DXGI's move rectangles. Linux: a vertical or horizontal
   * shift of a damaged rectangle found against the previous picture and
   * compared pixel for pixel, on an unturned output. Default false.
   */
  moves?: boolean;
  /**
   * Each frame's tile bytes are one Buffer, and every tile's `data` a view
   * into it: one allocation a frame instead of one a tile, for a lighter
   * main thread at 4K. Transferring one tile's `data.buffer` (postMessage,
   * structuredClone) detaches every tile of that frame; copy a tile
   * (`Buffer.from(tile.data)`) to send it alone. Default false: each tile's
   * Buffer is its own ArrayBuffer.
   */
  sharedBuffer?: boolean;
}

/**
 * Starts a capture session, ending any running one first. With no number
 * argument: output 0; with one number: the output of that index; with two
 * numbers: the display that holds that desktop point (physical pixels on
 * Windows and X11, logical ones on Wayland). An options object may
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
 * pending calls settle in the order they were made, a new frame going to
 * the oldest; each waits at most 16 ms from the moment it was made, side by
 * side with the others, so a thousand calls made together on a still screen
 * all settle with null after about 16 ms. stopCapture or startCapture while
 * one is pending settles it with null.
 */
export function getFrameAsync(): Promise<Frame | null>;

/**
 * The session's frames as they come, never null; ends when the session is
 * stopped or failed, or `signal` aborts. Throws a TypeError at the call when
 * `options` is not an object, `signal` is not an AbortSignal, or another key
 * is present.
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
  /**
   * Desktop rectangle, in virtual-desktop pixels; may be negative. Physical
   * pixels on Windows and X11 (those of the frames, whatever the scale);
   * the compositor's logical layout on Wayland.
   */
  x: number;
  y: number;
  width: number;
  height: number;
  /** Degrees clockwise that the picture is turned to stand upright; frames come upright. */
  rotation: 0 | 90 | 180 | 270;
  /**
   * The display's scale: 1, 1.25, 1.5, 2… (Windows: effective DPI / 96
   * from GetDpiForMonitor; X11: Xft.dpi / 96, 1 when unset; Wayland: the
   * wl_output scale).
   */
  scale: number;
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
export type Provider = 'dxgi' | 'wayland' | 'portal' | 'x11';

/** One entry of listDisplays(). */
export interface Display extends Output {
  /** Its desktop rectangle starts at (0, 0). */
  primary: boolean;
  /** The number for startCapture(index): outputs of adapter 0 only, else null. */
  index: number | null;
  /** A desktop point for startCapture(x, y) that selects exactly this output; null when other outputs cover all of it. */
  point: { x: number; y: number } | null;
}

/**
 * Why a capture could not be set up, or why a lost one is not back yet:
 * - `no-display`: no display to reach (X11: DISPLAY unset, or no X server
 *   answers there). Start the display server or set DISPLAY.
 * - `no-output`: no output of that index, or the adapter has none. Choose
 *   one from listDisplays().
 * - `unsupported`: the platform cannot duplicate this output (wine; a
 *   remote or virtual session without duplication; Windows: a hybrid-graphics
 *   laptop where no GPU's device could duplicate it, with `advice`). Capture
 *   elsewhere, or follow the advice.
 * - `access-denied`: the desktop may not be captured by this process
 *   (Windows), or the user refused the desktop portal's dialog (Linux).
 *   Run as the logged-on user; ask the user again.
 * - `not-available`: the X11 provider library (quillmere-x11.so) is
 *   missing beside the module, a forced provider's library is missing, or
 *   the desktop portal did not answer in time. Reinstall the package, or
 *   install the libraries the line names.
 * - `ended-by-user`: the user stopped sharing through the desktop portal
 *   (Linux); nothing restarts by itself, and the next startCapture needs no
 *   dialog.
 * - `service-session`: Windows, session 0: the process is a service, which
 *   has no desktop. Capture from a process in the user's session. A
 *   recovery that meets it ends ('failed').
 * - `remote-session`: Windows, a Remote Desktop session, where duplication
 *   is not available. Capture at the console.
 * - `secure-desktop`: Windows: the secure desktop shows (UAC, the lock
 *   screen, Ctrl+Alt+Del). A recovering capture comes back by itself once it
 *   is gone; one running as SYSTEM in the console session captures it.
 * - `session-disconnected`: Windows: the session is disconnected
 *   (DXGI_ERROR_SESSION_DISCONNECTED). Recovers once it is connected again.
 * - `busy`: Windows: too many applications (four by default) duplicate the
 *   output (DXGI_ERROR_NOT_CURRENTLY_AVAILABLE). Close one; a recovering
 *   capture comes back by itself.
 * - `out-of-memory`: the platform or the module ran out of memory.
 * - `platform-error`: any other result of the platform; `code` names it.
 */
export type FailureReason =
  | 'no-display'
  | 'no-output'
  | 'unsupported'
  | 'access-denied'
  | 'not-available'
  | 'ended-by-user'
  | 'out-of-memory'
  | 'platform-error'
  | 'service-session'
  | 'remote-session'
  | 'secure-desktop'
  | 'session-disconnected'
  | 'busy';

/**
 * Every state carries, through the desktop portal (Linux), the latest
 * restore token once there is one: what an application that keeps the
 * token itself hands back as the restoreToken option.
 */
export type CaptureState = { restoreToken?: string } & (
  | { state: 'stopped'; recoveries: number }
  | {
      state: 'capturing';
      provider: Provider;
      output: Output;
      width: number;
      height: number;
      /**
       * How frames come about on a display in HDR: 'tonemap' (tone-mapped
       * at sdrWhiteNits), 'sdr' (tone mapping asked for, the display not in
       * HDR), 'off' (not asked for), 'not-dpi-aware' (in HDR, but the
       * process is not per-monitor DPI aware: the 8-bit picture).
       */
      hdr: 'tonemap' | 'sdr' | 'off' | 'not-dpi-aware';
      /** With hdr 'tonemap': the nits at which SDR content shows on the display. */
      sdrWhiteNits?: number;
      recoveries: number;
      /** The latest picture had protected content (DRM video) masked black by Windows. */
      protectedContentMasked: boolean;
    }
  /** The display was lost; the session sets itself up again on later calls. */
  | { state: 'recovering'; provider: Provider; since: number; lastError: string; reason: FailureReason; code: string; advice?: string; recoveries: number }
  /** The latest startCapture returned false; the next startCapture or stopCapture leaves this state. */
  | { state: 'failed'; reason: FailureReason; code: string; advice?: string; recoveries: number });

/**
 * Where the session stands. `recoveries` counts this session's successful
 * recoveries; `since` is Date.now() when the capture was lost; `lastError`
 * names the loss, followed by the latest failed set-up attempt's result once
 * there is one ("DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80070005").
 * `reason` and `code` say why the start failed, or, while recovering, why
 * the latest attempt failed (before the first: the loss). `code` is the
 * platform's result as hex, with its name when the module knows it
 * ("0x80004001", "DXGI_ERROR_UNSUPPORTED (0x887A0004)"). `advice`, when
 * present, tells the user what to do (Windows: set the app to "Power saving"
 * in the graphics settings when no GPU could duplicate the display).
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

/**
 * The next frame that getFrame/getFrameAsync/frames() gives carries every
 * tile of the output, exactly like a burst frame, and counts in no burst.
 * On a still screen that frame comes at once, from the picture already
 * captured. Calls before that frame coalesce into one; cheap to call often
 * (a late-joining viewer, a peer that lost a frame). Without a session: no
 * effect.
 */
export function requestKeyframe(): void;

/**
 * A frame's `timestamp` as milliseconds on the clock of performance.now()
 * in the calling thread (main thread or worker), so that
 * `performance.now() - timestampToTime(frame.timestamp)` is the time since
 * the desktop changed. Throws a TypeError for a value that is not a finite
 * number.
 */
export function timestampToTime(timestamp: number): number;

/** How much a console line matters: most say what happened, some that something went wrong. */
export type LogLevel = 'info' | 'warn' | 'error';

/**
 * Where the module's console lines go. A function gets every line, in order,
 * on the calling JS thread, a moment after it was logged (from any of the
 * module's threads, which never wait for it); up to 10,000 lines wait, and
 * those beyond are dropped and reported by one more line, "[Native] N log
 * lines dropped: the logger fell behind", with level 'warn'. 'stdout',
 * 'stderr' and 'off' write there or nowhere; null goes back to the default:
 * QUILLMERE_LOG ('stdout', 'stderr' or 'off'), else stdout. When the worker
 * that set a function ends, the default comes back.
 */
export function setLogger(logger: ((line: string, level: LogLevel) => void) | 'stdout' | 'stderr' | 'off' | null): void;

/** Which output openCapture captures: a Display from listDisplays(), its adapter and output, its index, or a desktop point on it. */
export type CaptureTarget = Display | { adapter: number; output: number } | number | { x: number; y: number };

/**
 * The error of a capture that cannot be had (openCapture): `reason` is the
 * failure token getCaptureState shows, `code` the platform's code ('' when
 * there is none), `advice` what the user can do when something can be done
 * (also at the end of the message).
 */
export class QuillmereError extends Error {
  readonly name: 'QuillmereError';
  readonly reason: FailureReason;
  readonly code: string;
  readonly advice?: string;
}

/** A Capture's frame: the module's frame with a key more, two with `moves: true`. */
export interface CaptureFrame extends Frame {
  /** Windows masked protected content (DRM video) black in this picture; always false on Linux. */
  protectedContentMasked: boolean;
  /**
   * Only from a Capture opened with `moves: true` (possibly empty): copies
   * to apply, in order, to the picture before drawing the tiles. A scrolled
   * page then costs the tiles it exposes instead of all it shows.
   */
  moves?: Move[];
}

/**
 * One output captured beside the module's own session and any other
 * Capture: its own encoder (burst, refresh, keyframes) and capture thread.
 * The methods mean what the module's functions of the same names mean, for
 * this output alone. After close() they give null, a stopped state, and a
 * frames() that ends at once.
 */
export interface Capture {
  /** The listDisplays() entry of the output. */
  readonly display: Display;
  /** The size of its frames when opened. */
  readonly width: number;
  readonly height: number;
  getFrame(): CaptureFrame | null;
  getFrameAsync(): Promise<CaptureFrame | null>;
  frames(options?: { signal?: AbortSignal }): AsyncIterableIterator<CaptureFrame>;
  getState(): CaptureState;
  getPointer(): Pointer | null;
  requestKeyframe(): void;
  /**
   * Ends the capture and releases its platform objects; again, it does
   * nothing. `using` and `await using` call it where the runtime has
   * Symbol.dispose and Symbol.asyncDispose; a Capture collected unclosed is
   * closed then.
   */
  close(): void;
}

/**
 * Opens a Capture of one output (the primary one without a target), with
 * startCapture's options, `moves` and `sharedBuffer`, checked the same way. Throws a QuillmereError
 * (reason 'no-output' for a target that names none) when the output cannot
 * be captured. Captures of the same output share one platform capture, each
 * with its own encoder.
 */
export function openCapture(target?: CaptureTarget, options?: CaptureObjectOptions): Capture;
