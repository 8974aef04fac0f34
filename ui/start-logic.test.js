// node --test ui/start-logic.test.js
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const logic = require("./start-logic.js");

test("initialView", () => {
  for (const saved of [null, undefined, "", 0, {}]) assert.equal(logic.initialView(saved), "setup");
  for (const saved of ["x", "https://shop.example"]) assert.equal(logic.initialView(saved), "connect");
});

test("afterProbe", () => {
  assert.equal(logic.afterProbe(true, false), "open");
  assert.equal(logic.afterProbe(true, true), "open");
  assert.equal(logic.afterProbe(false, true), "offer_offline");
  assert.equal(logic.afterProbe(false, false), "unreachable");
  assert.equal(logic.afterProbe(false, undefined), "unreachable");
  assert.equal(logic.afterProbe(false, "true"), "unreachable");
});

test("messageFor", () => {
  const unknown = logic.messageFor("no_such_code");
  assert.equal(unknown, "حدث خطأ غير متوقع. أعد المحاولة.");
  for (const code of ["empty", "invalid", "not_secure", "unreachable", "offline"]) {
    assert.equal(typeof logic.messageFor(code), "string");
    assert.notEqual(logic.messageFor(code), unknown, code);
  }
  for (const inherited of ["toString", "constructor", "__proto__", "hasOwnProperty"]) {
    assert.equal(logic.messageFor(inherited), unknown, inherited);
  }
  assert.equal(logic.messageFor("empty"), "اكتب عنوان خادم تيفارا.");
});

test("the invalid sentence names the default server's host", () => {
  logic.setDefaultHost("app.shop.example");
  assert.equal(logic.messageFor("invalid"), "العنوان غير صالح. مثال: app.shop.example");
  logic.setDefaultHost("");
});

test("plain script defines the global", () => {
  const vm = require("node:vm");
  const fs = require("node:fs");
  const path = require("node:path");
  const sandbox = {};
  vm.createContext(sandbox);
  vm.runInContext(fs.readFileSync(path.join(__dirname, "start-logic.js"), "utf8"), sandbox);
  assert.equal(sandbox.StartLogic.initialView("a"), "connect");
  assert.equal(sandbox.StartLogic.afterProbe(false, true), "offer_offline");
});
