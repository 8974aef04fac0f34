// The customer's screen of the demo shop: the sale on the till's second
// monitor, through the shell's bridge (GET /screens, POST /display/open,
// /display/state). Without the shell, or without a second monitor, nothing
// happens and the till works as before.
const bridge = () => (window.__TEVARA_DESKTOP__ && window.__TEVARA_DESKTOP__.bridge) || null;

async function call(method, path, body) {
  const b = bridge();
  if (!b) return { ok: false, code: "no_bridge" };
  const headers = { "x-tevara-token": b.token };
  if (body !== undefined) headers["content-type"] = "application/json";
  try {
    const answer = await fetch(b.url + path, { method, headers, body, cache: "no-store" });
    const json = await answer.json();
    return answer.ok ? { ok: true, ...json } : { ok: false, code: json.code };
  } catch {
    return { ok: false, code: "bridge_unreachable" };
  }
}

let open = false;
let last = null;

// Opens the customer's view (customer.html) on the second monitor, or on the
// one the shell remembers; true when it is there.
export async function openCustomerScreen() {
  const opened = await call("POST", "/display/open?path=" + encodeURIComponent("/customer.html"));
  open = opened.ok;
  if (open && last) await call("POST", "/display/state", last);
  return open;
}

// What the customer sees: the lines and the total, as the cashier's screen
// shows them.
export async function showOnCustomerScreen(lines, total) {
  last = JSON.stringify({ lines, total });
  if (!open) return;
  const shown = await call("POST", "/display/state", last);
  if (!shown.ok && shown.code === "display_closed") open = false;
}
