// The shop of the customer's-screen tests, for both shells (tests/e2e and
// the Windows engine tests), and what they look at on the screen: its page takes the test's orders (a long poll of
// /cmd), calls the real bridge with them and reports each answer; its
// customer page paints the state's colour over its whole window and reports
// what it got, and any keyboard or mouse input that reaches it.
"use strict";

const http = require("node:http");

const { waitFor } = require("./fixtures.cjs");

const SHOP = `<!doctype html><meta charset=utf-8><title>shop</title><body style="background:#fff">
<h1>shop</h1><script>
const bridge = window.__TEVARA_DESKTOP__.bridge;
const post = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
post('/report/main', { loaded: true });
(async () => {
  for (;;) {
    const order = await (await fetch('/cmd')).json();
    if (order.op === 'reload') { location.reload(); return; }
    const init = { method: order.method, headers: { 'x-tevara-token': bridge.token } };
    if (order.body !== undefined) {
      init.body = order.body;
      init.headers['content-type'] = 'application/json';
    }
    const answer = await fetch(bridge.url + order.path, init);
    await post('/report/call', { id: order.id, status: answer.status, body: await answer.json() });
  }
})();
</script>`;

const CUSTOMER = `<!doctype html><meta charset=utf-8><title>customer</title>
<style>html, body { margin: 0; height: 100%; background: #000; }</style><body><div id=total></div><script>
const post = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
post('/report/customer-loaded', {
  desktop: typeof window.__TEVARA_DESKTOP__, bridge: typeof (window.__TEVARA_DESKTOP__ || {}).bridge,
  pageInterface: typeof window.__TEVARA__, reloaded: sessionStorage.getItem('reloaded') === '1',
  width: innerWidth, height: innerHeight,
});
addEventListener('tevara-display-state', (event) => {
  const state = event.detail;
  document.body.style.background = state.color;
  document.getElementById('total').textContent = state.total;
  post('/report/state', { state, reloaded: sessionStorage.getItem('reloaded') === '1' });
  if (state.reload && sessionStorage.getItem('reloaded') !== '1') {
    sessionStorage.setItem('reloaded', '1');
    location.reload();
  }
});
for (const kind of ['keydown', 'mousedown', 'click', 'wheel']) {
  addEventListener(kind, () => post('/report/input', { kind }), true);
}
</script>`;

// The shop: its two pages, the test's orders and the pages' reports.
async function startShop() {
  const shop = { reports: {}, orders: [], waiting: null, next: 1 };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      if (req.url.startsWith("/report/")) {
        (shop.reports[req.url.slice(8)] ||= []).push(JSON.parse(body));
        return res.end("ok");
      }
      if (req.url === "/cmd") {
        shop.waiting = res;
        // A page that goes away (a reload) leaves no one to take the order.
        res.on("close", () => { if (shop.waiting === res) shop.waiting = null; });
        return shop.flush();
      }
      res.setHeader("content-type", "text/html; charset=utf-8");
      if (req.url === "/") return res.end(SHOP);
      if (req.url.startsWith("/customer")) return res.end(CUSTOMER);
      res.statusCode = 404;
      res.end("no");
    });
  });
  shop.flush = () => {
    if (!shop.waiting || shop.orders.length === 0) return;
    const res = shop.waiting;
    shop.waiting = null;
    res.setHeader("content-type", "application/json");
    res.end(JSON.stringify(shop.orders.shift()));
  };
  shop.order = (order) => { shop.orders.push(order); shop.flush(); };
  shop.reported = (name) => shop.reports[name] || [];
  // A bridge call made by the shop's page; resolves to { status, body }.
  shop.call = async (method, path, body) => {
    const id = shop.next++;
    shop.order({ op: "call", id, method, path, body });
    return waitFor("the answer to " + method + " " + path,
                   () => shop.reported("call").find((r) => r.id === id));
  };
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  shop.origin = "http://localhost:" + server.address().port;
  shop.close = () => new Promise((done) => { server.closeAllConnections(); server.close(done); });
  return shop;
}

// The shell's visible windows with their geometry, by xdotool through `x`
// (an X client runner of the test's display).
function placedWindows(x) {
  let ids = [];
  try {
    ids = x(["xdotool", "search", "--onlyvisible", "--name", "^تيفارا$"]).split("\n").filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
  return ids.map((id) => {
    const out = x(["xdotool", "getwindowgeometry", "--shell", id]);
    const value = (key) => Number(out.match(new RegExp("^" + key + "=(-?\\d+)", "m"))[1]);
    return { id, x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  });
}

// The share of the area (left, 0, width x height) of the screenshot `file`
// that is `color`.
function shareOf(x, file, color, left, width, height) {
  const out = x(["convert", file, "-crop", `${width}x${height}+${left}+0`, "+repage", "-fuzz", "6%",
                 "-fill", "black", "+opaque", color, "-fill", "white", "-opaque", color,
                 "-format", "%[fx:mean]", "info:"]);
  return Number(out.trim());
}

module.exports = { startShop, placedWindows, shareOf };
