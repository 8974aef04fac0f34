// Runs the Windows page interface script (written by write_page_interface)
// against a stand-in for WebView2's chrome.webview and fetch, and checks its
// info, the calls it makes and how it settles them.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
const posted = [];
const listeners = [];
const fetched = [];

function makeWindow(top) {
  const window = {
    chrome: { webview: {
      postMessage(message) { posted.push(JSON.parse(JSON.stringify(message))); },
      addEventListener(type, listener) { assert.equal(type, 'message'); listeners.push(listener); },
    } },
    fetch(url, init) {
      fetched.push({ url, init });
      const refused = new URL(url).searchParams.get('x-width') === 'bad';
      return Promise.resolve({ ok: !refused,
        text: () => Promise.resolve(refused ? 'bad_request' : '{"printed":true}') });
    },
  };
  window.window = window;
  window.top = top || window;
  return vm.createContext(window);
}

(async () => {
  const page = makeWindow();
  vm.runInContext(source, page);
  vm.runInContext(source, page);  // a second run leaves the first in place
  const descriptor = Object.getOwnPropertyDescriptor(page, '__TEVARA__');
  assert.equal(descriptor.configurable, false);
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.enumerable, false);
  assert.ok(Object.isFrozen(descriptor.value));
  const api = page.__TEVARA__;

  // The start page reads its placeholder and its "invalid" sentence from info.
  assert.equal(JSON.stringify(api.info), '{"default_server_host":"app.tevara.example"}');
  assert.ok(Object.isFrozen(api.info));

  // JSON calls are web messages, settled by the reply with their id only.
  const first = api.invoke('get_start_state');
  const second = api.invoke('set_server_url', { url: 'https://a.example' }, { headers: { 'X-Note': 5 } });
  assert.deepEqual(posted, [
    { tevara: 1, id: 1, command: 'get_start_state', args: '{}', headers: {} },
    { tevara: 1, id: 2, command: 'set_server_url', args: '{"url":"https://a.example"}',
      headers: { 'x-note': '5' } },
  ]);
  const reply = (data) => listeners.forEach((listener) => listener({ data }));
  reply({ tevara: 1, id: 2, ok: false, error: 'Command set_server_url not allowed by ACL' });
  reply({ id: 1, ok: true, value: 'not ours' });  // no tag: ignored
  reply({ tevara: 1, id: 1, ok: true, value: { server_url: null } });
  assert.deepEqual(await first, { server_url: null });
  await assert.rejects(second, (e) => e === 'Command set_server_url not allowed by ACL');

  // Binary calls are a POST of the bytes to the asset origin, their headers
  // in the query string (any text: a printer's Arabic name is no fetch header).
  const bytes = new Uint8Array([1, 2, 3, 4]);
  // (results parsed inside the page's realm: compared as JSON text)
  assert.equal(JSON.stringify(await api.invoke('print_receipt', bytes, { headers: { 'x-width': '1' } })),
               '{"printed":true}');
  await assert.rejects(api.invoke('print_receipt', bytes.buffer, { headers: { 'x-width': 'bad' } }),
                       (e) => e === 'bad_request');
  assert.equal(fetched[0].url, 'http://tevara.localhost/__tevara__/invoke/print_receipt?x-width=1');
  assert.equal(fetched[0].init.method, 'POST');
  assert.equal(fetched[0].init.body, bytes);
  assert.equal(JSON.stringify(fetched[0].init.headers), '{"content-type":"application/octet-stream"}');
  await api.invoke('print_receipt', bytes, { headers: { 'x-printer': 'مطبخ 1' } });
  assert.equal(fetched[2].url, 'http://tevara.localhost/__tevara__/invoke/print_receipt?x-printer=' +
               encodeURIComponent('مطبخ 1'));
  assert.equal(fetched.length, 3);
  assert.equal(posted.length, 2);

  // Frames get no page interface.
  const frame = makeWindow({});
  vm.runInContext(source, frame);
  assert.equal(Object.getOwnPropertyDescriptor(frame, '__TEVARA__'), undefined);
  console.log('page interface: ok');
})().catch((error) => { console.error(error); process.exit(1); });
