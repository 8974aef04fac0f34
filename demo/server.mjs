#!/usr/bin/env node
// Serves the demo shop on the loopback interface, with no dependencies.
//
//   node demo/server.mjs [--port N] [--now ISO-TIME] [--time-zone ZONE]
//
// Prints "demo shop: http://localhost:PORT" once it listens (port 0 or no
// --port: a free one). --now fixes the receipts' date and time (for
// screenshots and tests that compare receipts); --time-zone the zone they
// are written in. The bridge client is served as bridge-client.js.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const FILES = {
  "/": path.join(here, "shop/index.html"),
  "/index.html": path.join(here, "shop/index.html"),
  "/shop.css": path.join(here, "shop/shop.css"),
  "/shop.js": path.join(here, "shop/shop.js"),
  "/receipt.js": path.join(here, "shop/receipt.js"),
  "/sw.js": path.join(here, "shop/sw.js"),
  "/customer.html": path.join(here, "shop/customer.html"),
  "/customer-screen.js": path.join(here, "shop/customer-screen.js"),
  "/bridge-client.js": path.join(here, "../clients/js/index.js"),
};
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
};

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const port = Number(option("--port", "0"));
const config = JSON.stringify({ now: option("--now", null), timeZone: option("--time-zone", undefined) });

const server = http.createServer((req, res) => {
  const pathname = new URL(req.url, "http://localhost").pathname;
  res.setHeader("cache-control", "no-cache");
  if (req.method !== "GET" && req.method !== "HEAD") {
    res.writeHead(405).end();
  } else if (pathname === "/config.json") {
    res.writeHead(200, { "content-type": "application/json; charset=utf-8" }).end(config);
  } else if (Object.hasOwn(FILES, pathname)) {
    fs.readFile(FILES[pathname], (error, body) => {
      if (error) return res.writeHead(500).end();
      res.writeHead(200, { "content-type": TYPES[path.extname(FILES[pathname])] || TYPES[".html"] });
      res.end(req.method === "HEAD" ? undefined : body);
    });
  } else {
    res.writeHead(404, { "content-type": "text/plain; charset=utf-8" }).end("not found\n");
  }
});

server.listen(port, "127.0.0.1", () => {
  console.log("demo shop: http://localhost:" + server.address().port);
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => server.close(() => process.exit(0)));
