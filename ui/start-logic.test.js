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

test("a settings file that cannot be read is named: the user's, or the machine's preset", () => {
  const file = "/home/till/.config/app.tevara.desktop/config.json";
  const user = logic.messageFor("settings_unreadable", "https://pos.shop.example", file);
  assert.ok(user.includes("(الملف \u2068" + file + "\u2069)"), user);
  const preset = logic.messageFor("preset_unreadable", "https://app.tevara.example",
                                  "/etc/xdg/app.tevara.desktop/config.json");
  assert.ok(preset.startsWith("تعذرت قراءة الخادم المحدد لكل مستخدمي هذا الجهاز"), preset);
  assert.ok(preset.includes("\u2068/etc/xdg/app.tevara.desktop/config.json\u2069"), preset);
  assert.ok(preset.includes("\u2068https://app.tevara.example\u2069"), preset);
  assert.equal(logic.unreadableCode({ settings_scope: "machine" }), "preset_unreadable");
  assert.equal(logic.unreadableCode({ settings_scope: "user" }), "settings_unreadable");
  assert.equal(logic.unreadableCode(null), "settings_unreadable");
});

test("the support view: its address and its key", () => {
  for (const search of ["?support=1", "?a=b&support=1"]) assert.equal(logic.wantsSupport(search), true, search);
  for (const search of ["", "?support=0", "?xsupport=1", undefined]) {
    assert.equal(logic.wantsSupport(search), false, String(search));
  }
  const key = (o) => logic.isSupportKey({ ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...o });
  assert.equal(key({ ctrlKey: true, shiftKey: true, key: "F1" }), true);
  assert.equal(key({ ctrlKey: true, shiftKey: true, keyCode: 112 }), true);
  assert.equal(key({ ctrlKey: true, key: "F1" }), false);
  assert.equal(key({ ctrlKey: true, shiftKey: true, altKey: true, key: "F1" }), false);
  assert.equal(key({ key: "F1" }), false);
});

test("the support view's rows", () => {
  const rows = new Map(logic.supportRows({
    version: "0.3.3", platform: "windows", developer_build: true,
    server: { url: "https://pos.shop.example", custom: false },
    settings: { file: "C:\\Users\\till\\config.json", unreadable: true, machine_file: null,
                devices_file: "C:\\Users\\till\\devices.json", devices_unreadable: "device 2: no link" },
    bridge: { port: null },
    printers: [{ name: "Receipt", default: true, state: "offline", reasons: ["offline", "paper_out"], jobs: 2 },
               { name: "Kitchen", default: false, state: "ready", reasons: [], jobs: 0 }],
    devices: [{ name: "Scale", state: "ready" }, { name: "Kitchen", kind: "label", link: "tcp://10.0.0.5", default: false }],
    checks: [{ name: "clock", outcome: "behind", detail: "warned" }],
    last_run: { ended_normally: false, started: "2026-01-15T09:00:00.000Z" },
    update: { staged: "0.4.0" },
    log: { file: "C:\\log\\tevara.log", problem: "disk full" },
  }));
  const i = (t) => "\u2068" + t + "\u2069";
  assert.equal(rows.get("الإصدار"), i("0.3.3 (windows)") + " — نسخة المطورين");
  assert.equal(rows.get("الخادم"), i("https://pos.shop.example") + " — الخادم الافتراضي");
  assert.equal(rows.get("ملف الإعدادات"), i("C:\\Users\\till\\config.json") + " — تعذرت قراءته");
  assert.equal(rows.get("إعداد الجهاز المشترك"), "لا يوجد");
  assert.equal(rows.get("منفذ الجسر"), "لا يعمل: لا طباعة في هذا التشغيل");
  assert.equal(rows.get("الطابعات"),
               i("Receipt") + " — غير متصلة (" + i("offline, paper_out") + ") — الافتراضية — مهام في الانتظار: 2\n" +
               i("Kitchen") + " — جاهزة — مهام في الانتظار: 0");
  assert.equal(rows.get("الأجهزة الأخرى"), i("Scale") + " — جاهزة\n" + i("Kitchen") + " — طابعة ملصقات " + i("tcp://10.0.0.5"));
  assert.equal(rows.get("ملف الأجهزة"), i("C:\\Users\\till\\devices.json") + " — لا يُستعمل: " + i("device 2: no link"));
  assert.equal(rows.get("ساعة الجهاز"), "متأخرة — " + i("warned"));
  assert.equal(rows.get("التشغيل السابق"), "لم ينتهِ كما ينبغي (بدأ " + i("2026-01-15T09:00:00.000Z") + ")");
  assert.equal(rows.get("التحديث"), "الإصدار " + i("0.4.0") + " جاهز للتثبيت");
  assert.equal(rows.get("السجل"), i("C:\\log\\tevara.log") + " — تعذرت الكتابة فيه: " + i("disk full"));
  // Nothing undefined for a state that lacks members.
  for (const [label, text] of logic.supportRows({})) assert.ok(!/undefined|null/.test(text), label + ": " + text);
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
