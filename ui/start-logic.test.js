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

test("firstView", () => {
  const url = "https://shop.example";
  assert.equal(logic.firstView(null, false), "setup");
  assert.equal(logic.firstView({ server_url: null, settings_unreadable: true }, true), "setup");
  assert.equal(logic.firstView({ server_url: url }, false), "connect");
  assert.equal(logic.firstView({ server_url: url }, true), "sent_back");
  assert.equal(logic.firstView({ server_url: url, settings_unreadable: true }, false), "settings_unreadable");
  assert.equal(logic.firstView({ server_url: url, settings_unreadable: true }, true), "settings_unreadable");
  assert.equal(logic.firstView({ server_url: url, settings_unreadable: "yes" }, "1"), "connect");
});

test("wasSentBack", () => {
  for (const search of ["?sent_back=1", "?a=b&sent_back=1", "?sent_back=1&a=b"]) {
    assert.equal(logic.wasSentBack(search), true, search);
  }
  for (const search of ["", "?", "?sent_back=0", "?sent_back=10", "?xsent_back=1", undefined]) {
    assert.equal(logic.wasSentBack(search), false, String(search));
  }
});

test("the unreadable-settings sentence names the server used instead, isolated", () => {
  const sentence = logic.messageFor("settings_unreadable", "https://pos.shop.example");
  assert.notEqual(sentence, logic.messageFor("unreachable"));
  assert.notEqual(sentence, logic.messageFor("no_such_code"));
  assert.ok(sentence.startsWith("تعذرت قراءة الإعدادات المحفوظة على هذا الجهاز"), sentence);
  assert.ok(sentence.includes("\u2068https://pos.shop.example\u2069"), sentence);
  assert.ok(!logic.messageFor("settings_unreadable").includes("undefined"));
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
