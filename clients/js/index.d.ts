// Types of the Tevara Desktop bridge client.

/** Error codes of the bridge, and the client's own ("not_desktop" ...). */
export type BridgeErrorCode =
  | "not_desktop"
  | "no_bridge"
  | "bridge_unreachable"
  | "bad_response"
  | "too_large"
  | "forbidden"
  | "not_found"
  | "method_not_allowed"
  | "bad_request"
  | "no_printer"
  | "no_such_printer"
  | "printer_unavailable"
  | "print_failed"
  | "no_update"
  | "update_failed"
  | "paper_out"
  | "cover_open"
  | "paper_jam"
  | "job_held"
  | "printer_offline"
  | "printer_paused"
  | "printer_error"
  | "job_aborted"
  | "job_canceled"
  | "job_timeout"
  | "job_unknown"
  | "job_deleted"
  | "key_conflict"
  | "key_not_recorded"
  | "journal_damaged"
  | "path_refused"
  | "screen_unknown"
  | "no_second_screen"
  | "screen_in_use"
  | "state_too_large"
  | "display_closed"
  | "display_failed"
  | "not_label_printer"
  | "not_receipt_printer"
  | "label_refused"
  | "no_such_scale"
  | "scale_unavailable"
  | "scale_unstable"
  | "scale_error"
  | "scale_unsupported"
  | "no_such_display"
  | "display_unavailable"
  | "text_not_displayable";

/** What a page does after a failure: retry with the error's key, retry afresh, or stop. */
export type Retry = "same_key" | "fresh" | "stop";
/**
 * The retry rule of every code, indexed by an error's `code` as it comes
 * (`RETRY[error.code]`); a code this client does not know, a newer shell's,
 * has none (undefined): treat it as "stop".
 */
export const RETRY: Readonly<Record<BridgeErrorCode, Retry> & Partial<Record<string, Retry>>>;
/** The sentence of a code (English), for logs or a cashier who reads English. */
export function messageFor(code: BridgeErrorCode | string): string;
/** The key kept in localStorage for an unfinished receipt (see JobOptions.receipt), if any. */
export function pendingKey(receipt: string | number): string | undefined;
/** Forgets that key, for a receipt the page has changed: the next call sends afresh. */
export function forgetKey(receipt: string | number): void;

export class BridgeError extends Error {
  constructor(code: BridgeErrorCode | string, status?: number,
              options?: { cause?: unknown; job?: number; state?: JobState; key?: string;
                          reason?: string; line?: number });
  readonly name: "BridgeError";
  /** The bridge's error code, or the client's own for failures before an answer. */
  readonly code: BridgeErrorCode | string;
  /** The HTTP status of the answer; 0 when there was none. */
  readonly status: number;
  /** The spooler's job, when the call reached the spooler. */
  readonly job?: number;
  /** The job's last state, when the call reached the spooler. */
  readonly state?: JobState;
  /** The idempotency key the call was sent with: send it again to retry without printing twice. */
  readonly key?: string;
  /** A device's own words for what went wrong ("unplugged", "over_capacity", "no such port"). */
  readonly reason?: string;
  /** text_not_displayable: the first line the pole display cannot show (1 for the first). */
  readonly line?: number;
}

/** A job's state in the spooler. */
export type JobState =
  | "queued" | "held" | "printing" | "stopped" | "completed" | "canceled" | "aborted" | "deleted" | "gone"
  | string;

/**
 * A printer's state. "ready" and "printing" take jobs; "paused", "offline"
 * and "error" (a queue that refuses jobs is "error" with "not_accepting") do
 * not. A printer that vanished is known only when a job meets it.
 */
export type PrinterState = "ready" | "printing" | "paused" | "offline" | "error";

/** What printers({ detail: true }) gives for each printer. */
export interface PrinterDetail {
  name: string;
  default: boolean;
  state: PrinterState;
  /** Short words ("paper_out", "paper_low", "cover_open", "offline", "not_accepting", …; "other:<text>"). */
  reasons: string[];
  /** Jobs waiting in the printer's queue. */
  jobs: number;
  /**
   * What the printer's sensors say, as far as their source can tell:
   * "printer" (the shop's own printers, which report themselves) or
   * "spooler" (the system's queues, which never know the drawer).
   */
  sensors: PrinterSensors;
}

export interface PrinterSensors {
  source: "printer" | "spooler";
  paper?: "ok" | "near_end" | "out";
  cover?: "open" | "closed";
  drawer?: "open" | "closed";
  online?: boolean;
}

export interface JobInfo {
  job: number;
  state: JobState;
  reasons: string[];
}

/** The global that the shell defines in every page of its window. */
export interface DesktopObject {
  /** The shell's system. */
  readonly platform: "windows" | "linux" | string;
  /** The shell's build: "production" for every released build. */
  readonly env: "production" | string;
  /** The shell's version, e.g. "0.3.3". */
  readonly version: string;
  /** The bridge's address and this run's token; absent when the bridge could not start. */
  readonly bridge?: { readonly url: string; readonly token: string };
}

export interface Status {
  ok: true;
  app: "tevara-desktop";
  version: string;
  platform: "windows" | "linux" | string;
}

export type UpdateState = { ready: false } | { ready: true; version: string };

/** Anything with RGBA pixels: ImageData, or { width, height, data } alike. */
export interface RgbaImage {
  readonly width: number;
  readonly height: number;
  readonly data: Uint8ClampedArray | Uint8Array;
}

/** A canvas the client reads with getContext("2d").getImageData(). */
export interface CanvasLike {
  readonly width: number;
  readonly height: number;
  getContext(kind: "2d"): { getImageData(x: number, y: number, w: number, h: number): RgbaImage } | null;
}

export interface PrinterOption {
  /** The printer's name as printers() gives it; the system's default printer when absent. */
  printer?: string;
}

export interface JobOptions {
  /** Wait up to this many seconds (0 to 60) for the printer's outcome. */
  wait?: number;
  /** Idempotency key, 1 to 64 of A-Z a-z 0-9 . _ ~ -; a fresh one when absent. */
  key?: string;
  /**
   * The page's id of this receipt (a sale number): its key is kept in
   * localStorage until the call has sent the receipt, and a later call with
   * the same id (after a reload or a restart of the shell) reuses it.
   */
  receipt?: string | number;
}

export interface JobResult {
  ok: true;
  /** The key the call was sent with. */
  key: string;
  /** The spooler's job. */
  job: number;
  /** The job's state when the answer was given ("queued" without a wait, "completed" after one). */
  state: JobState;
}

export interface PrintOptions extends PrinterOption, JobOptions {
  /** Cut the paper after the receipt (default true). */
  cut?: boolean;
  /** Open the cash drawer before printing (default false). */
  drawer?: boolean;
  /** Pixels darker than this print black, 0 to 255 (the shell's default: 160). */
  threshold?: number;
  /**
   * Send runs of blank rows as paper feeds (ESC J) instead of blank raster:
   * fewer bytes for printers on slow (serial, Bluetooth) links, the same dots
   * on paper (default false).
   */
  compact?: boolean;
  /** Paper width in millimetres: 80 (576 dots, the default) or 58 (384 dots). */
  paper?: 80 | 58;
  /** The printer's dots per line, for printers that differ from the paper's usual width. */
  dots?: number;
}

export interface PrintResult extends JobResult {
  /** The size sent, in dots. */
  width: number;
  height: number;
}

/**
 * A scale's state: "starting" (its port just opened), "ready" (a stable
 * weight), "unstable" (moving), "error" (over capacity, under zero: see
 * `reason`) or "unavailable" (see `reason`).
 */
export type ScaleState = "starting" | "ready" | "unstable" | "error" | "unavailable";

/** What scales() gives for each scale of the shop's devices file. */
export interface ScaleInfo {
  name: string;
  /** "toledo", "continuous", "mt-sics"; empty when the entry names none. */
  protocol: string;
  /** The serial port ("COM3", "/dev/ttyUSB0"), or the link of an entry that is not one. */
  port: string;
  state: ScaleState;
  /** Why it is in error or unavailable ("over_capacity", "unplugged", "no answer", …). */
  reason?: string;
  /** Its newest reading, as weigh() names it. */
  reading?: string;
}

/** A reading of the scale, as weigh() gives it. */
export interface Weighing {
  ok: true;
  /** The weight in whole grams, when it is one (never rounded). */
  grams?: number;
  /** The weight in whole milligrams, when it is one and not whole grams. */
  milligrams?: number;
  /** The weight as the scale sent it: "1.234", "-0.020", "250". */
  weight: string;
  /** "kg", "g", "lb" or "oz". */
  unit: string;
  stable: boolean;
  /** The reading's name ("r-77"): the same while the scale says the same. */
  reading: string;
  /** When the scale first said it, in UTC ("2027-01-05T10:30:00.123Z"). */
  at: string;
}

export interface WeighOptions {
  /** The scale's name from scales(); the shop's only scale when absent. */
  name?: string;
  /** Only a stable weight. */
  stable?: boolean;
  /** Wait up to this many seconds (0 to 60) for the weight asked for. */
  wait?: number;
  /** Only a reading newer than this one (a `reading` of an earlier weigh()). */
  since?: string;
}

/** A monitor, in the desktop's pixels (Windows: "DISPLAY1", ...; Linux: the connector, "HDMI-1", ...). */
export interface Screen {
  id: string;
  primary: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PoleOptions {
  /** The display's name in the shop's devices file; the file's first display when absent. */
  name?: string;
}

export interface OpenDisplayOptions {
  /** A path of the shop's own origin, such as "/customer" (a query or fragment allowed). */
  path: string;
  /** A monitor's id from screens(); else the one chosen last time, else the first free one. */
  screen?: string;
}

/** Any value JSON can carry. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

export interface BridgeClient {
  isDesktop(): boolean;
  status(): Promise<Status>;
  printers(options?: { detail?: false }): Promise<string[]>;
  printers(options: { detail: true }): Promise<PrinterDetail[]>;
  job(id: number): Promise<JobInfo>;
  printCanvas(source: CanvasLike | RgbaImage, options?: PrintOptions): Promise<PrintResult>;
  openDrawer(options?: PrinterOption & JobOptions): Promise<JobResult>;
  scales(): Promise<ScaleInfo[]>;
  weigh(options?: WeighOptions): Promise<Weighing>;
  /** The scale's zero (the shop's only scale without a name). */
  zero(name?: string): Promise<{ ok: true }>;
  /** The scale's tare (the shop's only scale without a name). */
  tare(name?: string): Promise<{ ok: true }>;
  /** Shows the lines (at most 4, the first on top; [] clears) on the shop's pole display. */
  pole(lines: string[], options?: PoleOptions): Promise<{ ok: true }>;
  screens(): Promise<Screen[]>;
  openDisplay(options: OpenDisplayOptions): Promise<{ ok: true; screen: string }>;
  /** Gives the customer's screen its state (at most 64 KiB as JSON). */
  showOnDisplay(state: JsonValue): Promise<{ ok: true }>;
  closeDisplay(): Promise<{ ok: true }>;
  update(): Promise<UpdateState>;
  installUpdate(): Promise<{ ok: true }>;
}

export interface ClientOptions {
  /** The desktop object to use instead of globalThis.__TEVARA_DESKTOP__. */
  desktop?: DesktopObject | null;
  /** The fetch to use instead of globalThis.fetch. */
  fetch?: typeof fetch;
}

export const PAPER_DOTS: Readonly<{ 80: 576; 58: 384 }>;
export const MAX_BODY_BYTES: number;
export const MAX_KEY_LENGTH: 64;
export const MAX_WAIT_SECONDS: 60;
export const MAX_POLE_LINES: 4;
export const MAX_DISPLAY_STATE_BYTES: number;

export function createClient(options?: ClientOptions): BridgeClient;
export function isDesktop(): boolean;
/**
 * The image scaled to `width` columns, keeping its aspect ratio (area
 * averaging), laid over white first: opaque RGBA pixels, as printCanvas
 * sends an image whose width is not the printer's.
 */
export function scaleToWidth(image: CanvasLike | RgbaImage, width: number): {
  width: number;
  height: number;
  data: Uint8ClampedArray;
};

export const status: BridgeClient["status"];
export const printers: BridgeClient["printers"];
export const job: BridgeClient["job"];
export const printCanvas: BridgeClient["printCanvas"];
export const openDrawer: BridgeClient["openDrawer"];
export const scales: BridgeClient["scales"];
export const weigh: BridgeClient["weigh"];
export const zero: BridgeClient["zero"];
export const tare: BridgeClient["tare"];
export const pole: BridgeClient["pole"];
export const screens: BridgeClient["screens"];
export const openDisplay: BridgeClient["openDisplay"];
export const showOnDisplay: BridgeClient["showOnDisplay"];
export const closeDisplay: BridgeClient["closeDisplay"];
export const update: BridgeClient["update"];
export const installUpdate: BridgeClient["installUpdate"];

declare const client: BridgeClient;
export default client;
