// The shop's copy of itself in the engine's storage: every file it needs is
// kept at install; while the server answers, pages and files come from it
// (and refresh the copy); without it, from the copy. Only this origin's GET
// requests are handled: calls to the desktop bridge go straight through.
const CACHE = "demo-shop-v2";
const FILES = ["./", "index.html", "shop.css", "shop.js", "receipt.js", "bridge-client.js", "config.json",
               "customer-screen.js", "customer.html"];

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys()
      .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      try {
        const response = await fetch(request, { cache: "no-store" });
        if (response.ok) await cache.put(request, response.clone());
        return response;
      } catch (error) {
        const saved = await cache.match(request, { ignoreSearch: true }) ||
          (request.mode === "navigate" ? await cache.match("./") : undefined);
        if (saved) return saved;
        throw error;
      }
    })(),
  );
});
