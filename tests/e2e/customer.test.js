// The customer's screen: the real shell on a display of three monitors (the
// dummy Xorg of tools/xorg-dummy.sh: DUMMY0 1024x768 primary, DUMMY1 and
// DUMMY2 800x600 to its right), driven by a shop page of the test's own
// through the real bridge.
//
//   TEVARA_E2E_MONITORS="1024x768 800x600 800x600" node --test tests/e2e/customer.test.js
//
// The shop's page takes its orders from the test (a long poll of /cmd),
// calls the bridge with them and reports each answer; the customer page
// paints the state's colour over its whole window and reports what it got.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const fixtures = require("./fixtures.cjs");
const { startShop, placedWindows, shareOf: shareOfShot } = require("./customer_shop.cjs");
const { waitFor, x, screenshot, keysIn, clickIn, startShell, stopShell, sleep } =
  require("./window.cjs");

const placed = () => placedWindows(x);
const customerWindow = () => placed().find((w) => w.x >= 1024);
const shareOf = (color, left, width, height, name) =>
  shareOfShot(x, screenshot(name), color, left, width, height);

test("the customer's screen on a second monitor", { timeout: 240000 }, async () => {
  const shop = await startShop();
  const home = fixtures.makeHome("tevara-customer-");
  fixtures.writeConfig(home, { server_url: shop.origin, opened_once: true });
  let run = startShell(home);
  try {
    await waitFor("the shop's page", () => shop.reported("main").length === 1);

    // The monitors as GDK gives them.
    const screens = await shop.call("GET", "/screens");
    assert.equal(screens.status, 200);
    assert.deepEqual(screens.body.screens, [
      { id: "DUMMY0", primary: true, x: 0, y: 0, width: 1024, height: 768 },
      { id: "DUMMY1", primary: false, x: 1024, y: 0, width: 800, height: 600 },
      { id: "DUMMY2", primary: false, x: 1824, y: 0, width: 800, height: 600 },
    ]);

    // Bad input: each its own code, nothing opened, nothing sent.
    for (const [path, status, code] of [
      ["/display/open?path=//evil.example/customer", 400, "path_refused"],
      ["/display/open?path=" + encodeURIComponent("/\\evil.example/"), 400, "path_refused"],
      ["/display/open?path=" + encodeURIComponent("https://evil.example/"), 400, "path_refused"],
      ["/display/open?path=" + encodeURIComponent("javascript:alert(1)"), 400, "path_refused"],
      ["/display/open", 400, "path_refused"],
      ["/display/open?screen=HDMI-9&path=/customer", 404, "screen_unknown"],
      ["/display/open?screen=DUMMY0&path=/customer", 409, "screen_in_use"],
      ["/display/close", 409, "display_closed"],
    ]) {
      const answer = await shop.call("POST", path);
      assert.deepEqual(answer, { id: answer.id, status, body: { error: true, code } }, path);
    }
    const early = await shop.call("POST", "/display/state", JSON.stringify({ color: "#ff0000" }));
    assert.deepEqual(early.body, { error: true, code: "display_closed" });
    assert.equal(placed().length, 1, "nothing opened");
    assert.equal(shop.reported("customer-loaded").length, 0);

    // Opened on the third monitor, borderless over the whole of it.
    const opened = await shop.call("POST", "/display/open?screen=DUMMY2&path=/customer?lane=1");
    assert.deepEqual(opened.body, { ok: true, screen: "DUMMY2" });
    const loaded = await waitFor("the customer page", () => shop.reported("customer-loaded")[0]);
    // No bridge, no page interface: the customer's window calls nothing.
    assert.deepEqual(loaded, { desktop: "object", bridge: "undefined", pageInterface: "undefined",
                               reloaded: false, width: 800, height: 600 });
    assert.deepEqual(await waitFor("the window's place", () => {
      const w = customerWindow();
      return w && w.x === 1824 ? w : null;
    }), { id: customerWindow().id, x: 1824, y: 0, width: 800, height: 600 });

    // What the shop sends is what the customer sees.
    const tooLarge = await shop.call("POST", "/display/state",
                                     JSON.stringify({ color: "#ff0000", pad: "x".repeat(65536) }));
    assert.deepEqual(tooLarge.body, { error: true, code: "state_too_large" });
    const notJson = await shop.call("POST", "/display/state", "{color");
    assert.deepEqual(notJson.body, { error: true, code: "bad_request" });
    const sent = await shop.call("POST", "/display/state",
                                 JSON.stringify({ color: "#00c000", total: "١٢٫٥٠" }));
    assert.deepEqual(sent.body, { ok: true });
    await waitFor("the green state", () => shop.reported("state").length === 1);
    assert.deepEqual(shop.reported("state")[0].state, { color: "#00c000", total: "١٢٫٥٠" });
    await waitFor("the customer's monitor green",
                  () => shareOf("#00c000", 1824, 800, 600, "customer-green") > 0.97);
    assert.ok(shareOf("#00c000", 0, 1024, 768, "customer-green-main") < 0.01, "the cashier's own");

    // The customer window takes no keyboard or mouse.
    const customer = customerWindow();
    clickIn(customer.id, 400, 300);
    clickIn(customer.id, 20, 20);
    try { keysIn(customer.id, "a", "Return"); } catch { /* it does not take the focus */ }
    await sleep(1000);
    assert.deepEqual(shop.reported("input"), []);

    // A reload of the customer page gives it the last state again.
    await shop.call("POST", "/display/state", JSON.stringify({ color: "#0000c0", total: "5", reload: true }));
    await waitFor("the state after the reload", () => shop.reported("state").find((r) => r.reloaded));
    assert.equal(shop.reported("customer-loaded").length, 2);
    assert.deepEqual(shop.reported("state").find((r) => r.reloaded).state,
                     { color: "#0000c0", total: "5", reload: true });
    await waitFor("the customer's monitor blue",
                  () => shareOf("#0000c0", 1824, 800, 600, "customer-blue") > 0.97);

    // A reload of the shop's page leaves the customer's window as it is.
    shop.order({ op: "reload" });
    await waitFor("the shop's page again", () => shop.reported("main").length === 2);
    assert.equal(customerWindow().x, 1824);
    assert.equal(shop.reported("customer-loaded").length, 2);

    // Closed on request, then opened again without naming a monitor: the
    // one chosen last time.
    assert.deepEqual((await shop.call("POST", "/display/close")).body, { ok: true });
    await waitFor("the customer window gone", () => placed().length === 1);
    const again = await shop.call("POST", "/display/open?path=/customer");
    assert.deepEqual(again.body, { ok: true, screen: "DUMMY2" });
    await waitFor("the window on DUMMY2", () => customerWindow() && customerWindow().x === 1824);

    // It closes with the shop's window, and the app ends.
    const ended = run.exited;
    x([process.env.TEVARA_XCLOSE, placed().find((w) => w.x === 0 || w.x < 1024).id]);
    assert.deepEqual(await Promise.race([ended, sleep(20000).then(() => "still running")]),
                     { code: 0, signal: null }, run.stderr());
    assert.equal(placed().length, 0);
    const saved = JSON.parse(fs.readFileSync(home.stateFile, "utf8"));
    assert.equal(saved.customer.screen, "DUMMY2");

    // The next run remembers the monitor: opened without naming one, it is
    // DUMMY2 again, not the first free one (DUMMY1).
    run = startShell(home);
    await waitFor("the shop's page", () => shop.reported("main").length === 3);
    const remembered = await shop.call("POST", "/display/open?path=/customer");
    assert.deepEqual(remembered.body, { ok: true, screen: "DUMMY2" });
    await waitFor("the window on DUMMY2", () => customerWindow() && customerWindow().x === 1824);
  } finally {
    if (run.child.exitCode === null) await stopShell(run, { within: 20000 });
    await shop.close();
  }
});
