// Client for the Tevara Desktop bridge.
//
// Inside the Tevara Desktop window every page has the frozen global
// `__TEVARA_DESKTOP__`; when the shell's bridge listens, its `bridge` member
// holds the bridge address and this run's token. This module finds it and
// calls the bridge: status, printers, receipts, the cash drawer, the
// shop's scales, the pole display, the customer's screen and the shell's update. In an ordinary browser `isDesktop()` is false and every
// call rejects with a BridgeError whose code is "not_desktop", so one web
// application serves browsers and the shell.
//
// No dependencies; runs in browsers and in Node.js 18 or later.

/** Dots per line of common thermal printers, by paper width in millimetres. */
export const PAPER_DOTS = Object.freeze({ 80: 576, 58: 384 });

/** The largest body the bridge accepts (8 MiB). */
export const MAX_BODY_BYTES = 8 * 1024 * 1024;

/** The most lines a pole display takes (its rows: 2 on most, at most 4). */
export const MAX_POLE_LINES = 4;

/** The largest state the customer's screen takes, in bytes of JSON (64 KiB). */
export const MAX_DISPLAY_STATE_BYTES = 64 * 1024;

const MESSAGES = {
  not_desktop: "not running inside Tevara Desktop: there is no desktop bridge in this browser",
  no_bridge: "Tevara Desktop runs without its bridge (every bridge port was taken)",
  bridge_unreachable: "the Tevara Desktop bridge cannot be reached",
  bad_response: "the Tevara Desktop bridge gave an answer this client does not understand",
  too_large: "the request's body is larger than the bridge accepts (8 MiB of receipt pixels, 256 KiB of label text)",
  forbidden: "the bridge refused the request: wrong origin or token",
  not_found: "the bridge has no such endpoint",
  method_not_allowed: "the bridge does not allow this method",
  bad_request: "the bridge could not read the request: a parameter or the body is not what the endpoint takes",
  no_printer: "no printer was named and the system has no default printer",
  no_such_printer: "no printer of that name is set up on this till",
  printer_unavailable: "the printer cannot be reached",
  print_failed: "the print job could not be sent",
  no_update: "no update of Tevara Desktop is ready to install",
  update_failed: "the update of Tevara Desktop could not be installed",
  paper_out: "the printer is out of paper",
  cover_open: "the printer's cover is open",
  paper_jam: "the printer's paper is jammed",
  job_held: "the job is held in the queue and waits for a person to release it",
  printer_offline: "the printer is off or not connected",
  printer_paused: "the printer's queue is paused",
  printer_error: "the printer reports an error",
  job_aborted: "the printer or the spooler gave up the job",
  job_canceled: "the job was cancelled",
  job_timeout: "the job has not finished printing yet; it stays queued",
  job_unknown: "the spooler no longer knows this job: look at the printer before printing again",
  job_deleted: "the job was deleted from the printer's queue before it printed: ask the cashier whether to print it again",
  key_conflict: "this key was already used for another request",
  key_not_recorded: "the till cannot record this receipt, so it did not print it: check that the disk has room and that Tevara Desktop may write to its data folder",
  journal_damaged: "the till's record of printed receipts was damaged: look at the printer for this receipt; the till prints to it again within ten minutes",
  path_refused: "the path is not a path on the shop's own server; nothing was opened",
  screen_unknown: "no monitor has that id now; nothing was opened",
  no_second_screen: "the till has no monitor besides the cashier's; nothing was opened",
  screen_in_use: "that monitor shows the shop's own window; nothing was opened",
  state_too_large: "the customer screen's state is over 64 KiB; nothing was sent",
  display_closed: "no customer window is open; nothing was sent",
  display_failed: "the customer window could not be opened, or the shell is ending",
  not_label_printer: "that printer does not print labels",
  not_receipt_printer: "that printer prints labels, not receipts",
  label_refused: "the label would change the printer's stored settings; nothing was printed",
  no_such_scale: "no scale of that name is set up on this till",
  scale_unavailable: "the scale cannot be reached or does not answer",
  scale_unstable: "the weight did not settle in time; weigh again once the load is still",
  scale_error: "the scale reports a problem: over its capacity, under zero or moving",
  scale_unsupported: "this scale's protocol has no such command",
  no_such_display: "no pole display of that name is set up on this till",
  display_unavailable: "the pole display cannot be reached",
  text_not_displayable: "the pole display cannot show some of the text: its code page has no such character",
};

/**
 * What a page does after each failure: "same_key" (retry with the error's
 * key: the receipt cannot print twice), "fresh" (it did not and will not
 * print: a new call prints it) or "stop" (a retry cannot help: mend the
 * request, or ask a person).
 */
export const RETRY = Object.freeze({
  not_desktop: "stop",
  no_bridge: "stop",
  bridge_unreachable: "same_key",
  bad_response: "same_key",
  too_large: "stop",
  forbidden: "stop",
  not_found: "stop",
  method_not_allowed: "stop",
  bad_request: "stop",
  no_printer: "stop",
  no_such_printer: "stop",
  printer_unavailable: "same_key",
  print_failed: "same_key",
  no_update: "stop",
  update_failed: "stop",
  paper_out: "same_key",
  cover_open: "same_key",
  paper_jam: "same_key",
  printer_offline: "same_key",
  printer_paused: "same_key",
  printer_error: "same_key",
  job_held: "same_key",
  job_canceled: "fresh",
  job_aborted: "fresh",
  job_timeout: "same_key",
  job_unknown: "stop",
  job_deleted: "stop",
  key_conflict: "stop",
  key_not_recorded: "stop",
  journal_damaged: "stop",
  path_refused: "stop",
  screen_unknown: "stop",
  no_second_screen: "stop",
  screen_in_use: "stop",
  state_too_large: "stop",
  display_closed: "stop",
  display_failed: "fresh",
  not_label_printer: "stop",
  not_receipt_printer: "stop",
  label_refused: "stop",
  no_such_scale: "stop",
  scale_unavailable: "fresh",
  scale_unstable: "fresh",
  scale_error: "fresh",
  scale_unsupported: "stop",
  no_such_display: "stop",
  display_unavailable: "fresh",
  text_not_displayable: "stop",
});

/** The sentence of a code, for logs and for a cashier who reads English. */
export function messageFor(code) {
  return Object.hasOwn(MESSAGES, code) ? MESSAGES[code] : `Tevara Desktop bridge error: ${code}`;
}

/** The longest idempotency key the bridge keeps. */
export const MAX_KEY_LENGTH = 64;
/** The longest wait for a job's outcome, in seconds. */
export const MAX_WAIT_SECONDS = 60;

/**
 * A failed bridge call; `code` is the bridge's error code or one of this
 * client's. A print or drawer call that reached the spooler also names its
 * `job` and the job's last `state`, and carries the `key` it was sent with:
 * send the same key again to retry without printing twice. A device's
 * failure carries its `reason` in the device's own words ("unplugged",
 * "over_capacity", "no such port"); text a pole display cannot show names
 * the first such `line` (1 for the first).
 */
export class BridgeError extends Error {
  constructor(code, status = 0, options) {
    super(MESSAGES[code] ? `${MESSAGES[code]} (${code})` : `Tevara Desktop bridge error: ${code}`,
          options);
    this.name = "BridgeError";
    this.code = code;
    this.status = status;
    if (options && options.job !== undefined) this.job = options.job;
    if (options && options.state !== undefined) this.state = options.state;
    if (options && options.key !== undefined) this.key = options.key;
    if (options && options.reason !== undefined) this.reason = options.reason;
    if (options && options.line !== undefined) this.line = options.line;
  }
}

function desktopObject() {
  const d = globalThis.__TEVARA_DESKTOP__;
  return d !== null && typeof d === "object" ? d : undefined;
}

/** True when the page runs inside the Tevara Desktop window. */
export function isDesktop() {
  return desktopObject() !== undefined;
}

function toBytes(data) {
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

// The pixels of a canvas, an OffscreenCanvas, an ImageData or any
// { width, height, data } with width x height x 4 RGBA bytes.
function pixelsOf(source) {
  if (source && typeof source.getContext === "function") {
    const context = source.getContext("2d");
    if (!context) throw new TypeError("printCanvas: the canvas has no 2d context");
    source = context.getImageData(0, 0, source.width, source.height);
  }
  const ok =
    source && Number.isInteger(source.width) && Number.isInteger(source.height) &&
    source.width > 0 && source.height > 0 && source.data &&
    source.data.byteLength === source.width * source.height * 4;
  if (!ok) {
    throw new TypeError("printCanvas: expected a canvas or ImageData with width x height x 4 RGBA bytes");
  }
  return { width: source.width, height: source.height, data: toBytes(source.data) };
}

// One axis of an area-average resampling: for each output position, the
// source positions it covers and their weights (summing to 1).
function weights(from, to) {
  const scale = from / to;
  const table = [];
  for (let i = 0; i < to; i++) {
    const start = i * scale;
    const end = start + scale;
    const cells = [];
    for (let s = Math.floor(start); s < Math.min(Math.ceil(end), from); s++) {
      const w = Math.min(end, s + 1) - Math.max(start, s);
      if (w > 1e-9) cells.push(s, w / scale);
    }
    table.push(cells);
  }
  return table;
}

/**
 * Scales RGBA pixels to `width` columns, keeping the aspect ratio, by area
 * averaging. Pixels are first laid over white paper, so the result is opaque.
 */
export function scaleToWidth(image, width) {
  const { width: w, height: h, data } = pixelsOf(image);
  const height = Math.max(1, Math.round((h * width) / w));
  // Over white: what a transparent pixel means on paper.
  const paper = new Float32Array(w * h * 3);
  for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
    const a = data[i + 3] / 255;
    paper[j] = data[i] * a + 255 * (1 - a);
    paper[j + 1] = data[i + 1] * a + 255 * (1 - a);
    paper[j + 2] = data[i + 2] * a + 255 * (1 - a);
  }
  const across = weights(w, width);
  const down = weights(h, height);
  const rows = new Float32Array(width * h * 3);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < width; x++) {
      const cells = across[x];
      let r = 0, g = 0, b = 0;
      for (let k = 0; k < cells.length; k += 2) {
        const s = (y * w + cells[k]) * 3;
        r += paper[s] * cells[k + 1];
        g += paper[s + 1] * cells[k + 1];
        b += paper[s + 2] * cells[k + 1];
      }
      const t = (y * width + x) * 3;
      rows[t] = r;
      rows[t + 1] = g;
      rows[t + 2] = b;
    }
  }
  const out = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    const cells = down[y];
    for (let x = 0; x < width; x++) {
      let r = 0, g = 0, b = 0;
      for (let k = 0; k < cells.length; k += 2) {
        const s = (cells[k] * width + x) * 3;
        r += rows[s] * cells[k + 1];
        g += rows[s + 1] * cells[k + 1];
        b += rows[s + 2] * cells[k + 1];
      }
      const t = (y * width + x) * 4;
      out[t] = Math.round(r);
      out[t + 1] = Math.round(g);
      out[t + 2] = Math.round(b);
      out[t + 3] = 255;
    }
  }
  return { width, height, data: out };
}

function dotsFor(options) {
  if (options.dots !== undefined) {
    if (!Number.isInteger(options.dots) || options.dots <= 0) {
      throw new TypeError("printCanvas: dots must be a positive whole number");
    }
    return options.dots;
  }
  const paper = options.paper === undefined ? 80 : options.paper;
  if (!Object.hasOwn(PAPER_DOTS, paper)) throw new TypeError("printCanvas: paper must be 80 or 58");
  return PAPER_DOTS[paper];
}

// A fresh idempotency key: 32 hexadecimal digits from the platform's random
// generator.
function freshKey() {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

const KEY_PATTERN = /^[A-Za-z0-9._~-]{1,64}$/;

// The job options of a print or drawer call: the key (the caller's, or a
// fresh one) and the wait, as query members.
// Where the key of an unfinished receipt is kept, by the page's own receipt
// id, so that a reload or a restarted shell retries with it.
const STORE_PREFIX = "tevara-desktop-bridge.key.";

function keyStore() {
  try {
    return globalThis.localStorage || undefined;
  } catch {
    return undefined;  // storage refused (a sandboxed frame)
  }
}

function storedKey(receipt) {
  const store = keyStore();
  if (!store || receipt === undefined) return undefined;
  const key = store.getItem(STORE_PREFIX + receipt);
  return key !== null && KEY_PATTERN.test(key) ? key : undefined;
}

function storeKey(receipt, key) {
  const store = keyStore();
  if (!store || receipt === undefined) return;
  try {
    if (key === undefined) store.removeItem(STORE_PREFIX + receipt);
    else store.setItem(STORE_PREFIX + receipt, key);
  } catch {
    // A full or refused storage keeps the key for this call only.
  }
}

/** The key kept for an unfinished receipt, or undefined. */
export function pendingKey(receipt) {
  return storedKey(String(receipt));
}

/**
 * Forgets the key kept for a receipt, for when the page changes the receipt
 * itself (another cart): the next call sends it afresh.
 */
export function forgetKey(receipt) {
  storeKey(String(receipt), undefined);
}

function receiptId(options, what) {
  if (options.receipt === undefined) return undefined;
  const id = options.receipt;
  if ((typeof id !== "string" || id.length === 0) && !Number.isSafeInteger(id)) {
    throw new TypeError(`${what}: receipt must be a non-empty string or a whole number`);
  }
  return String(id);
}

function jobQuery(options, what) {
  const receipt = receiptId(options, what);
  const key = options.key !== undefined ? options.key : storedKey(receipt) || freshKey();
  if (typeof key !== "string" || !KEY_PATTERN.test(key)) {
    throw new TypeError(`${what}: key must be 1 to 64 letters, digits or . _ ~ -`);
  }
  const query = { key };
  if (receipt !== undefined) Object.defineProperty(query, "receipt", { value: receipt });
  if (options.wait !== undefined) {
    const w = options.wait;
    if (!Number.isInteger(w) || w < 0 || w > MAX_WAIT_SECONDS) {
      throw new TypeError(`${what}: wait must be a whole number of seconds from 0 to 60`);
    }
    query.wait = String(w);
  }
  return query;
}

// What a print or drawer answer says of its job.
function jobOf(answer) {
  const out = {};
  if (answer.job !== undefined) out.job = answer.job;
  if (answer.state !== undefined) out.state = answer.state;
  return out;
}

const READING_PATTERN = /^r-(0|[1-9][0-9]{0,19})$/;

// The query of a scale call: its name, when the page gives one (else the
// shell takes the shop's only scale).
function scaleQuery(name, what) {
  if (name === undefined || name === null) return {};
  if (typeof name !== "string" || name.length === 0) {
    throw new TypeError(`${what}: name must be a scale's name from scales()`);
  }
  return { name };
}

function weighQuery(options) {
  const query = scaleQuery(options.name, "weigh");
  if (options.stable !== undefined) {
    if (typeof options.stable !== "boolean") throw new TypeError("weigh: stable must be true or false");
    if (options.stable) query.stable = "1";
  }
  if (options.wait !== undefined) {
    const w = options.wait;
    if (!Number.isInteger(w) || w < 0 || w > MAX_WAIT_SECONDS) {
      throw new TypeError("weigh: wait must be a whole number of seconds from 0 to 60");
    }
    query.wait = String(w);
  }
  if (options.since !== undefined) {
    if (typeof options.since !== "string" || !READING_PATTERN.test(options.since)) {
      throw new TypeError('weigh: since must be a reading from an earlier weigh(), as "r-77"');
    }
    query.since = options.since;
  }
  return query;
}

// What a refusal says besides its code: the job, a device's reason, the line.
function detailOf(answer) {
  const out = jobOf(answer);
  if (typeof answer.reason === "string") out.reason = answer.reason;
  if (Number.isInteger(answer.line)) out.line = answer.line;
  return out;
}

function poleLines(lines) {
  const ok = Array.isArray(lines) && lines.length <= MAX_POLE_LINES &&
    lines.every((line) => typeof line === "string");
  if (!ok) throw new TypeError("pole: lines must be an array of at most 4 texts");
  return lines;
}

/**
 * A client bound to a desktop object and a fetch function. The module's own
 * functions use one that looks up `globalThis.__TEVARA_DESKTOP__` and
 * `globalThis.fetch` at every call; pass your own for tests or workers.
 */
export function createClient({ desktop, fetch: fetchImpl } = {}) {
  const find = () => (desktop === undefined ? desktopObject() : desktop);
  const doFetch = (...args) => (fetchImpl || globalThis.fetch)(...args);

  function bridge() {
    const d = find();
    if (!d) throw new BridgeError("not_desktop");
    const b = d.bridge;
    if (!b || typeof b.url !== "string" || typeof b.token !== "string") {
      throw new BridgeError("no_bridge");
    }
    return b;
  }

  async function call(method, path, { query, body, key, type } = {}) {
    const b = bridge();
    const search = query ? "?" + new URLSearchParams(query).toString() : "";
    const headers = { "x-tevara-token": b.token };
    if (body) headers["content-type"] = type || "application/octet-stream";
    let response;
    try {
      response = await doFetch(b.url + path + search, { method, headers, body, cache: "no-store" });
    } catch (cause) {
      throw new BridgeError("bridge_unreachable", 0, { cause });
    }
    let answer = null;
    try {
      answer = JSON.parse(await response.text());
    } catch {
      // An empty body (413, 400 of the body read) or no JSON.
    }
    if (response.ok && answer && typeof answer === "object" && answer.error !== true) return answer;
    if (answer && answer.error === true && typeof answer.code === "string") {
      throw new BridgeError(answer.code, response.status, { ...detailOf(answer), key });
    }
    throw new BridgeError(response.status === 413 ? "too_large" : "bad_response", response.status,
                          { key });
  }

  // A print or drawer call under a key. With a receipt id the key is kept
  // until the call resolves, and after a failure whose retry takes the same
  // key; any other outcome forgets it, so the next call sends afresh.
  async function jobCall(path, { query, body }) {
    const { key, receipt } = query;
    storeKey(receipt, key);
    try {
      const answer = await call("POST", path, { query, body, key });
      storeKey(receipt, undefined);
      return answer;
    } catch (error) {
      if (RETRY[error.code] !== "same_key") storeKey(receipt, undefined);
      throw error;
    }
  }

  function printerQuery(options) {
    return options.printer === undefined || options.printer === null
      ? {}
      : { printer: String(options.printer) };
  }

  return Object.freeze({
    isDesktop: () => find() !== undefined,

    /** { ok, app, version, platform } */
    status: () => call("GET", "/status"),

    /**
     * The printer names, in the system's order; with `{ detail: true }` one
     * record per printer: { name, default, state, reasons, jobs }.
     */
    printers: async (options = {}) =>
      (await call("GET", "/printers", options.detail === true ? { query: { detail: "1" } } : {}))
        .printers,

    /** The spooler's word on a job it still knows: { job, state, reasons }. */
    job: (id) => {
      if (!Number.isSafeInteger(id) || id <= 0) throw new TypeError("job: id must be a positive whole number");
      return call("GET", "/jobs/" + id);
    },

    /**
     * Prints a canvas (or ImageData) as a receipt. Images whose width is not
     * the printer's dot width (576 for 80 mm paper, 384 for 58 mm, or
     * `dots`) are scaled to it first. With `compact: true` the shell sends
     * runs of blank rows as paper feeds (fewer bytes for printers on slow
     * links; the same dots on paper). Resolves { ok: true, width, height,
     * key, job, state } with the size sent in dots; `wait` (seconds) waits
     * for the printer's outcome. Every call sends an idempotency key, a
     * fresh one unless `key` is given: retry with the key of the failed
     * call (error.key) and the receipt cannot print twice. With `receipt`
     * (the page's id of the sale) the key is kept in localStorage until the
     * receipt has been sent, so a retry after a reload or a restart of the
     * shell reuses it.
     */
    async printCanvas(source, options = {}) {
      bridge();
      const jobOptions = jobQuery(options, "printCanvas");
      const dots = dotsFor(options);
      let image = pixelsOf(source);
      if (image.width !== dots) image = pixelsOf(scaleToWidth(image, dots));
      if (image.data.byteLength > MAX_BODY_BYTES) throw new BridgeError("too_large");
      const query = { width: image.width, height: image.height, ...printerQuery(options) };
      if (options.cut === false) query.cut = "0";
      if (options.drawer === true) query.drawer = "1";
      if (options.compact === true) query.compact = "1";
      if (options.threshold !== undefined) {
        const t = options.threshold;
        if (!Number.isInteger(t) || t < 0 || t > 255) {
          throw new TypeError("printCanvas: threshold must be a whole number from 0 to 255");
        }
        query.threshold = String(t);
      }
      Object.assign(query, jobOptions);
      Object.defineProperty(query, "receipt", { value: jobOptions.receipt });
      const answer = await jobCall("/print", { query, body: image.data });
      return { ok: true, width: image.width, height: image.height, key: jobOptions.key, ...jobOf(answer) };
    },

    /**
     * Opens the cash drawer behind the named (or the default) printer;
     * `wait` and `key` as for printCanvas. Resolves { ok: true, key, job, state }.
     */
    async openDrawer(options = {}) {
      bridge();
      const jobOptions = jobQuery(options, "openDrawer");
      const query = { ...printerQuery(options), ...jobOptions };
      Object.defineProperty(query, "receipt", { value: jobOptions.receipt });
      const answer = await jobCall("/drawer", { query });
      return { ok: true, key: jobOptions.key, ...jobOf(answer) };
    },

    /**
     * The shop's scales from its devices file, each
     * { name, protocol, port, state, reason, reading }: state "starting",
     * "ready" (a stable weight), "unstable", "error" or "unavailable", the
     * last two with the reason.
     */
    scales: async () => (await call("GET", "/scales")).scales,

    /**
     * The scale's weight: { ok: true, grams, weight, unit, stable, reading,
     * at } (`grams` when the weight is a whole number of grams, else
     * `milligrams` when it is one of those; `weight` as the scale sent it).
     * `stable: true` takes only a stable weight; `since: reading` only a
     * newer reading than that one; `wait` (seconds, 0 to 60) waits for one.
     * Without `name`, the shop's only scale.
     */
    weigh: async (options = {}) => {
      const query = weighQuery(options);
      return call("GET", "/scale", Object.keys(query).length ? { query } : {});
    },

    /** Zeroes the scale (the protocol's own command): { ok: true }. */
    zero: async (name) => {
      const query = scaleQuery(name, "zero");
      return call("POST", "/scale/zero", Object.keys(query).length ? { query } : {});
    },

    /** Tares the scale (the protocol's own command): { ok: true }. */
    tare: async (name) => {
      const query = scaleQuery(name, "tare");
      return call("POST", "/scale/tare", Object.keys(query).length ? { query } : {});
    },

    /**
     * Shows `lines` on the shop's pole display named `name` in its devices
     * file (without a name, the file's first display): the first line on
     * the top row; fewer lines than it has rows leave the rest blank, and []
     * clears it. Right-to-left lines stand at the right, and a line longer
     * than the display is cut at a letter boundary. Resolves { ok: true }
     * once the bytes have gone to the display.
     */
    pole: async (lines, options = {}) => {
      const body = JSON.stringify({ lines: poleLines(lines) });
      const query = options.name === undefined || options.name === null ? undefined
        : { name: String(options.name) };
      return call("POST", "/pole", { query, body, type: "application/json" });
    },

    /** The monitors: [{ id, primary, x, y, width, height }, ...]. */
    screens: async () => (await call("GET", "/screens")).screens,

    /**
     * Opens the customer's screen at `path` of the shop's own origin
     * ("/customer", a query if you like) on the monitor `screen` (an id of
     * screens()), else the one chosen last time, else the first that does
     * not show the shop's window. Resolves { ok: true, screen }.
     */
    openDisplay: async (options = {}) => {
      const { path, screen } = options;
      if (typeof path !== "string" || !path.startsWith("/")) {
        throw new TypeError("openDisplay: path must be a path of the shop's origin, such as \"/customer\"");
      }
      const query = { path };
      if (screen !== undefined && screen !== null) query.screen = String(screen);
      return call("POST", "/display/open", { query });
    },

    /**
     * Gives the customer's screen `state` (any JSON value, at most 64 KiB as
     * JSON): its page receives it as the event "tevara-display-state", and
     * again after each reload. Resolves { ok: true }.
     */
    showOnDisplay: async (state) => {
      bridge();
      const body = JSON.stringify(state);
      if (body === undefined) throw new TypeError("showOnDisplay: state must be a JSON value");
      if (new TextEncoder().encode(body).byteLength > MAX_DISPLAY_STATE_BYTES) {
        throw new BridgeError("state_too_large");
      }
      return call("POST", "/display/state", { body, type: "application/json" });
    },

    /** Closes the customer's screen. Resolves { ok: true }. */
    closeDisplay: () => call("POST", "/display/close"),

    /** { ready: false } or { ready: true, version } */
    update: () => call("GET", "/update"),

    /**
     * Installs the update that the shell has downloaded and verified. The
     * shell starts the installer and ends at once, so the answer is usually
     * a closed connection: that counts as success once the bridge has been
     * seen to answer just before.
     */
    async installUpdate() {
      await call("GET", "/status");
      try {
        return await call("POST", "/update/install");
      } catch (error) {
        if (error.code === "bridge_unreachable") return { ok: true };
        throw error;
      }
    },
  });
}

const client = createClient();

export const status = client.status;
export const printers = client.printers;
export const job = client.job;
export const printCanvas = client.printCanvas;
export const openDrawer = client.openDrawer;
export const scales = client.scales;
export const weigh = client.weigh;
export const zero = client.zero;
export const tare = client.tare;
export const pole = client.pole;
export const screens = client.screens;
export const openDisplay = client.openDisplay;
export const showOnDisplay = client.showOnDisplay;
export const closeDisplay = client.closeDisplay;
export const update = client.update;
export const installUpdate = client.installUpdate;

export default client;
