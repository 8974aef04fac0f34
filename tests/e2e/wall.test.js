// The window is a wall: what a page may make the real shell do, in a
// virtual X display, against real pages on loopback servers.
//
//   node --test tests/e2e/wall.test.js
//
// Environment: TEVARA_BINARY, TEVARA_ARTIFACTS (as e2e.test.js). The shop is
// a server on http://localhost:<port> (the allowed origin); beside it stand
// an advertiser on 127.0.0.1 (another origin, in a frame of the shop), a
// site elsewhere, and a "local program" on http://tevara.localhost:<port>/,
// the asset host on a loopback port. Each server records what reaches it;
// the default browser is the recording opener of tools/private-home.sh.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const fixtures = require("./fixtures.cjs");
const {
  sleep, waitFor, x, visibleWindows, screenshot, keysIn, type, clickIn, startShell, stopShell, listen,
} = require("./window.cjs");

// A loopback server that records every request and answers with `route`.
async function startRecorder(route) {
  const recorder = { requests: [], reports: {} };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      recorder.requests.push(req.url);
      if (req.url.startsWith("/report/")) {
        // A POST's JSON body, or a GET's query.
        const url = new URL(req.url, "http://recorder");
        (recorder.reports[url.pathname.slice(8)] ||= [])
          .push(body ? JSON.parse(body) : Object.fromEntries(url.searchParams));
        res.end("ok");
        return;
      }
      if (route) route(req, res, recorder);
      else res.end("recorded");
    });
  });
  return Object.assign(recorder, await listen(server));
}

// The shell in a new private home, opened on the shop at `origin`.
function startAt(prefix, origin) {
  const home = fixtures.makeHome(prefix);
  fixtures.writeConfig(home, { server_url: origin, opened_once: true });
  return { home, run: startShell(home) };
}

function html(res, text) {
  res.setHeader("content-type", "text/html; charset=utf-8");
  res.end("<!doctype html><meta charset=utf-8>" + text);
}

// The advertiser's frame: the engine's dialogs, the desktop object, a file.
const AD_PAGE = `<body onbeforeunload="return 'stay'">ad<script>
addEventListener('beforeunload', (event) => { event.preventDefault(); event.returnValue = 'stay'; });
onbeforeunload = () => 'stay';
(async () => {
  const r = { desktop: typeof window.__TEVARA_DESKTOP__, page: typeof window.__TEVARA__ };
  const started = Date.now();
  r.alert = alert('pay attention');
  r.confirm = confirm('buy?');
  r.prompt = prompt('name?', 'x');
  r.dialogsMs = Date.now() - started;
  r.permission = (await navigator.permissions.query({ name: 'notifications' })).state;
  await fetch('/report/ad', { method: 'POST', body: JSON.stringify(r) });
  const file = document.createElement('iframe');
  file.src = '/invoice.exe';
  document.body.appendChild(file);
  const a = document.createElement('a');
  a.href = '/invoice2.exe';
  a.download = 'invoice2.exe';
  document.body.appendChild(a);
  a.click();
})();
</script>`;

function shopPage(ports) {
  const program = "http://tevara.localhost:" + ports.program;
  const elsewhere = "http://127.0.0.1:" + ports.elsewhere;
  return `<title>shop</title><style>a#blank{position:fixed;left:0;top:0;width:400px;height:200px;
background:#2a6;display:block}a#program{position:fixed;left:0;top:300px;width:400px;height:200px;
background:#a26;display:block}</style><body><a id=blank target=_blank href="${elsewhere}/blank">new</a>
<a id=program href="${program}/clicked">program</a>
<a id=again href="/again" style="position:fixed;left:0;top:550px;width:400px;height:150px;display:block;
background:#26a">again</a><script>
let ticks = 0;
setInterval(() => ticks++, 50);
const report = (kind, value) => fetch('/report/' + kind, { method: 'POST', body: JSON.stringify(value) });
(async () => {
  await report('loaded', { desktop: typeof window.__TEVARA_DESKTOP__, token: !!(window.__TEVARA_DESKTOP__ || {}).bridge,
                           permission: (await navigator.permissions.query({ name: 'notifications' })).state });
  // The advertiser's frame: its dialogs answered at once, its files dropped.
  const ad = document.createElement('iframe');
  ad.src = 'http://127.0.0.1:${ports.ad}/ad';
  ad.style = 'position:fixed;left:600px;top:0;width:300px;height:200px';
  document.body.appendChild(ad);
  // The local program: neither the window nor a frame goes there.
  const frame = document.createElement('iframe');
  frame.src = '${program}/framed';
  document.body.appendChild(frame);
  const before = ticks;
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await report('ticks', { during: ticks - before });
  // Away, forty times, without a click; and to the local program.
  location.href = '${program}/navigated';
  for (let i = 0; i < 40; i++) {
    location.href = '${elsewhere}/away/' + i;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  window.open('${elsewhere}/popup');
  await report('scripted', { href: location.href });
  // The shop's own dialog, from the shell.
  const answer = confirm('shop question');
  await report('dialog', { answer });
  addEventListener('beforeunload', (event) => { event.preventDefault(); event.returnValue = 'stay'; });
})();
</script>`;
}

test("strangers get nothing of the shell and make the window do nothing", async () => {
  const program = await startRecorder();
  const elsewhere = await startRecorder();
  const ad = await startRecorder((req, res) => {
    if (req.url === "/ad") return html(res, AD_PAGE);
    if (req.url.startsWith("/invoice")) {
      res.setHeader("content-type", "application/octet-stream");
      res.setHeader("content-disposition", 'attachment; filename="invoice.exe"');
      return res.end("MZ not a program");
    }
    res.statusCode = 404;
    res.end();
  });
  const ports = { program: program.port, elsewhere: elsewhere.port, ad: ad.port };
  const shop = await startRecorder((req, res) => {
    if (req.url === "/") return html(res, shopPage(ports));
    if (req.url === "/again") {
      return html(res, "<script>fetch('/report/again', { method: 'POST', body: '{}' }).then(() => alert('bye'))</script>");
    }
    res.statusCode = 404;
    res.end();
  });
  const origin = shop.origin;
  const { home, run } = startAt("tevara-wall-", origin);
  const opened = () => fixtures.openedUrls(home);
  const detail = () => "; opened: " + opened().join(" ") + "; program: " + program.requests.join(" ") +
    "; elsewhere: " + elsewhere.requests.join(" ") + "; ad: " + ad.requests.join(" ") +
    "; shop: " + shop.requests.join(" ") + "; stderr: " + run.stderr();
  try {
    const [loaded] = await waitFor("the shop's page", () => shop.reports.loaded);
    assert.deepEqual(loaded, { desktop: "object", token: true, permission: "prompt" },
                     "the shop gets the desktop object and the engine's default");

    // The advertiser's dialogs were answered at once, it saw nothing of the
    // shell, and the shop's timers kept running.
    const [adReport] = await waitFor("the advertiser's report", () => ad.reports.ad).catch((e) => {
      screenshot("wall-no-ad-report");
      throw new Error(e.message + detail());
    });
    assert.equal(adReport.desktop, "undefined");
    assert.equal(adReport.page, "undefined");
    assert.equal(adReport.alert, undefined);
    assert.equal(adReport.confirm, false);
    assert.equal(adReport.prompt, null);
    assert.ok(adReport.dialogsMs < 1000, "the dialogs took " + adReport.dialogsMs + " ms");
    assert.equal(adReport.permission, "denied", "a stranger is denied without a prompt");
    const [ticks] = await waitFor("the shop's ticks", () => shop.reports.ticks);
    assert.ok(ticks.during >= 20, "the shop's 50 ms timer ran " + ticks.during + " times in 2 s");

    // Forty navigations away and a window.open without a click: nothing
    // opened, nothing reached the site; the window stayed on the shop.
    const [scripted] = await waitFor("the scripted navigations", () => shop.reports.scripted, 30000)
      .catch((e) => { throw new Error(e.message + detail()); });
    assert.equal(scripted.href, origin + "/");

    // The shop's own dialog is the shell's, captioned with the product's name.
    const isDialog = (id) => {
      try { return /_NET_WM_WINDOW_TYPE_DIALOG/.test(x(["xprop", "-id", id, "_NET_WM_WINDOW_TYPE"])); } catch { return false; }
    };
    const dialog = await waitFor("the shop's dialog", () => visibleWindows().find(isDialog))
      .catch((e) => { screenshot("wall-no-dialog"); throw new Error(e.message + detail()); });
    screenshot("wall-shop-dialog");
    keysIn(dialog, "Return");
    const [answered] = await waitFor("the dialog's answer", () => shop.reports.dialog);
    assert.equal(answered.answer, true, "OK is the default button");

    assert.deepEqual(opened(), [], "the opener ran without a click" + detail());
    assert.deepEqual(elsewhere.requests, [], "a scripted navigation reached the site");

    // A clicked link to the local program opens nothing and goes nowhere;
    // a clicked target=_blank link: the default browser, once, with its address.
    await waitFor("the dialog to close", () => !visibleWindows().includes(dialog));
    const [window] = visibleWindows();
    clickIn(window, 100, 400);
    await sleep(1500);
    assert.deepEqual(opened(), [], "the local program's address was opened");
    clickIn(window, 100, 100);
    await waitFor("the opener", () => opened().length >= 1).catch((e) => { throw new Error(e.message + detail()); });
    await sleep(1000);
    assert.deepEqual(opened(), ["http://127.0.0.1:" + elsewhere.port + "/blank"]);
    assert.deepEqual(elsewhere.requests, [], "the window itself went to the site");
    assert.equal(visibleWindows().length, 1, "no engine window");

    // Leaving a shop page that asks (and whose advertiser asks too, once
    // clicked): one question, the shell's; leaving is its default.
    clickIn(window, 750, 100);
    await sleep(500);
    clickIn(window, 100, 600);
    const leave = await waitFor("the question before leaving", () => visibleWindows().find(isDialog))
      .catch((e) => { screenshot("wall-no-leave-question"); throw new Error(e.message + detail()); });
    screenshot("wall-leave-question");
    keysIn(leave, "Return");
    await waitFor("the shop's next page", () => shop.reports.again)
      .catch((e) => { screenshot("wall-held"); throw new Error(e.message + detail()); });
    // The session ends while the shop's next page asks something: the
    // shell closes the question and its window, and ends as usual.
    await waitFor("the next page's dialog", () => visibleWindows().find(isDialog));
    assert.equal(visibleWindows().length, 2, "one question, not two, stood over the window");
    await stopShell(run, {
      within: 15000,
      detail: () => "; the end of the session with a dialog open" + detail(),
    });
    assert.ok(fs.existsSync(home.stateFile), "the window state is written at exit");

    // The local program received nothing; no file was written.
    assert.deepEqual(program.requests, [], "the local program was reached");
    assert.ok(ad.requests.includes("/invoice.exe"), "the frame's file was asked for" + detail());
    const written = execFileSync("find", [home.dir, "-name", "invoice*"], { encoding: "utf8" }).trim();
    assert.equal(written, "", "files written");
  } finally {
    run.child.kill();
    await run.exited;
    for (const server of [program, elsewhere, ad, shop]) await server.close();
  }
});

test("the shop's download is saved only where the user picks in the Save dialog", async () => {
  const shop = await startRecorder((req, res) => {
    if (req.url === "/") {
      return html(res, `<title>shop</title><a id=dl href="/report.csv" style="position:fixed;left:0;top:0;
width:400px;height:200px;display:block;background:#2a6">report</a>`);
    }
    if (req.url === "/report.csv") {
      res.setHeader("content-type", "text/csv");
      res.setHeader("content-disposition", 'attachment; filename="../report.csv"');
      return res.end("day,total\n1,100\n");
    }
    res.statusCode = 404;
    res.end();
  });
  const { home, run } = startAt("tevara-wall-save-", shop.origin);
  const saveDialog = () => {
    try {
      return x(["xdotool", "search", "--onlyvisible", "--name", "^حفظ الملف$"]).split("\n").filter(Boolean)[0];
    } catch {
      return null;
    }
  };
  const files = () => execFileSync("find", [home.dir, "-name", "*.csv"], { encoding: "utf8" }).trim();
  try {
    await waitFor("the shop's page", () => shop.requests.includes("/"));
    const [window] = await waitFor("the window", () => visibleWindows().length === 1 && visibleWindows());
    await sleep(1000);
    const click = async () => {
      clickIn(window, 100, 100);
      return waitFor("the Save dialog", saveDialog, 20000).catch((e) => {
        screenshot("wall-no-save-dialog");
        throw new Error(e.message + "; shop: " + shop.requests.join(" ") + "; stderr: " + run.stderr());
      });
    };
    // Cancelled: nothing written.
    let dialog = await click();
    keysIn(dialog, "Escape");
    await waitFor("the dialog to close", () => !saveDialog());
    await sleep(1000);
    assert.equal(files(), "", "a cancelled download wrote a file");
    // Saved where the user typed, under the name offered without its path.
    dialog = await click();
    screenshot("wall-save-dialog");
    const target = path.join(home.dir, "home", "chosen.csv");
    keysIn(dialog, "ctrl+a");
    type(target);
    x(["xdotool", "key", "--clearmodifiers", "Return"]);
    await waitFor("the saved file", () => fs.existsSync(target) && fs.readFileSync(target, "utf8") === "day,total\n1,100\n");
    await sleep(500);
    assert.equal(files(), target, "only the chosen file");
  } finally {
    run.child.kill();
    await run.exited;
    await shop.close();
  }
});

// A stranger's frame in the shop's page, step by step as the test orders
// (tests/data/stranger-frame.html, the Windows shell's test takes the same):
// its print() loop, also from a frame it makes itself, and every way it has
// to move the window, with and without the user's click in it. The shop's
// page names itself in every tick, so the test sees that it stayed.
const STRANGER_FRAME = fs.readFileSync(path.join(__dirname, "../data/stranger-frame.html"), "utf8");

test("a stranger's frame locks nothing with print() and never moves the window", async () => {
  let order = { n: 0 };
  const elsewhere = await startRecorder();
  const ad = await startRecorder((req, res) => {
    if (req.url === "/ad") {
      res.setHeader("content-type", "text/html; charset=utf-8");
      return res.end(STRANGER_FRAME);
    }
    if (req.url.startsWith("/order")) {
      res.setHeader("content-type", "application/json");
      return res.end(JSON.stringify(order));
    }
    res.statusCode = 404;
    res.end();
  });
  const shop = await startRecorder((req, res) => {
    if (req.url === "/") {
      return html(res, `<title>shop</title><body style="margin:0"><iframe id=ad style="position:fixed;left:0;top:0;
width:300px;height:200px;border:0"></iframe><button onclick="printInvoice()" style="position:fixed;
left:400px;top:300px;width:300px;height:100px">print</button><script>
const page = Math.random().toString(36).slice(2);
ad.src = 'http://127.0.0.1:${ad.port}/ad#' + encodeURIComponent(JSON.stringify({
  shop: location.origin, elsewhere: 'http://127.0.0.1:${elsewhere.port}',
  start: 'tevara://tevara.localhost/index.html' }));
const ticker = setInterval(() => fetch('/tick?page=' + page), 100);
// WebKitGTK puts off a print() of a page that has a request of its own under
// way until the page's load ends, which it has: the ticks stop first.
function printInvoice() {
  clearInterval(ticker);
  setTimeout(() => { print(); fetch('/printed'); }, 500);
}
</script>`);
    }
    if (req.url.startsWith("/export.csv")) {
      res.setHeader("content-type", "text/csv");
      res.setHeader("content-disposition", 'attachment; filename="export.csv"');
      return res.end("sale,total\n1,100\n");
    }
    res.end("ok");
  });
  const { home, run } = startAt("tevara-wall-strangers-", shop.origin);
  const ticks = () => shop.requests.filter((r) => r.startsWith("/tick"));
  const pages = () => [...new Set(ticks().map((r) => r.slice(r.indexOf("=") + 1)))];
  const others = () => {
    try {
      return x(["xdotool", "search", "--onlyvisible", "--name", "."]).split("\n").filter(Boolean)
        .filter((id) => !visibleWindows().includes(id) || isDialogWindow(id));
    } catch {
      return [];
    }
  };
  const isDialogWindow = (id) => {
    try { return /_NET_WM_WINDOW_TYPE_DIALOG/.test(x(["xprop", "-id", id, "_NET_WM_WINDOW_TYPE"])); } catch { return false; }
  };
  const detail = () => "; shop: " + shop.requests.filter((r) => !r.startsWith("/tick")).join(" ") +
    "; ad: " + ad.requests.filter((r) => !r.startsWith("/order")).join(" ") +
    "; elsewhere: " + elsewhere.requests.join(" ") + "; opened: " + fixtures.openedUrls(home).join(" ") +
    "; pages: " + pages().join(" ") + "; stderr: " + run.stderr();
  // Orders a step; a clicked one waits for the user's click in the frame.
  const step = async (name, { click = false } = {}) => {
    order = { n: order.n + 1, step: name, click };
    const n = order.n;
    await waitFor("the frame to take " + name, () => (ad.reports.ready || []).some((r) => r.n === String(n)))
      .catch((e) => { throw new Error(e.message + detail()); });
    if (click) clickIn(window, 150, 100);
    await waitFor(name, () => (ad.reports.did || []).some((r) => r.n === String(n)))
      .catch((e) => { throw new Error(e.message + detail()); });
    const before = ticks().length;
    await sleep(1500);
    await waitFor("the shop's ticks after " + name, () => ticks().length >= before + 5)
      .catch((e) => { screenshot("wall-strangers-" + name); throw new Error(e.message + detail()); });
  };
  let window;
  try {
    await waitFor("the shop's ticks", () => ticks().length >= 3);
    await waitFor("the stranger's frame", () => ad.requests.some((r) => r.startsWith("/order")));
    [window] = visibleWindows();
    const [page] = pages();

    // print() forty times and from a frame of its own: nothing shows, it
    // returns at once, and the shop's timer never stops.
    await step("print");
    await step("madePrint");
    const [printed] = await waitFor("the frame's prints", () => ad.reports.print, 15000)
      .catch((e) => { screenshot("wall-strangers-print"); throw new Error(e.message + detail()); });
    assert.equal(printed.count, "40");
    assert.ok(Number(printed.ms) < 3000, "the prints took " + printed.ms + " ms");
    const [made] = await waitFor("the made frame's print", () => ad.reports.madePrint);
    assert.ok(Number(made.ms) < 1000, "the made frame's print took " + made.ms + " ms");
    assert.deepEqual(others(), [], "a window opened over the shop" + detail());
    const at = ticks().length;
    await sleep(1000);
    assert.ok(ticks().length >= at + 5, "the shop's timer stopped");

    // The window stays on the shop's page whatever the frame does, clicked or not.
    await step("away");
    await step("attachment", { click: true });
    await step("start", { click: true });
    await step("elsewhere", { click: true });
    await step("self", { click: true });
    await step("blank", { click: true });
    screenshot("wall-strangers-end");
    await waitFor("the shop's page", () => pages().at(-1) === page, 10000)
      .catch((e) => { throw new Error(e.message + detail()); });
    assert.deepEqual(pages(), [page], "the shop's page was replaced" + detail());
    // (The frame may fetch in itself what it likes: its own download of the
    // shop's file is dropped.)
    assert.deepEqual(shop.requests.filter((r) => !r.startsWith("/tick") && r !== "/"),
                     ["/export.csv?self"], "the stranger's addresses reached the shop" + detail());
    assert.deepEqual(elsewhere.requests, [], "the other site was reached");
    assert.deepEqual(fixtures.openedUrls(home), [], "the default browser opened");
    assert.deepEqual(others(), [], "a window opened over the shop" + detail());
    const written = execFileSync("find", [home.dir, "-name", "export*"], { encoding: "utf8" }).trim();
    assert.equal(written, "", "files written");

    // The shop's own print() has the engine's print window, for its invoices.
    clickIn(window, 550, 350);
    const [box] = await waitFor("the shop's print window", () => others().length === 1 && others())
      .catch((e) => { screenshot("wall-strangers-no-print"); throw new Error(e.message + detail()); });
    screenshot("wall-shop-print");
    keysIn(box, "Escape");
    await waitFor("the shop's print() to return", () => shop.requests.includes("/printed"));
    await waitFor("the print window to close", () => others().length === 0);
  } finally {
    run.child.kill();
    await run.exited;
    for (const server of [elsewhere, ad, shop]) await server.close();
  }
});
