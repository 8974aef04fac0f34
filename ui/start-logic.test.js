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
  // The damaged record of printed receipts, once: the cashier goes on.
  const journal = { problem: "journal_damaged", copy: "/c/print-keys.json.unreadable" };
  assert.equal(logic.firstView({ server_url: url, journal }, false), "journal");
  assert.equal(logic.firstView({ server_url: url, journal }, true), "journal");
  assert.equal(logic.firstView({ server_url: url, journal: { problem: "key_not_recorded" } }, false), "journal");
  assert.equal(logic.firstView({ server_url: url, journal: { problem: "other" } }, false), "connect");
  assert.equal(logic.firstView({ server_url: url, settings_unreadable: true, journal }, false), "settings_unreadable");
  assert.equal(logic.journalCode({ journal }), "journal_damaged");
  assert.equal(logic.journalCode({}), null);
  assert.ok(logic.messageFor("journal_damaged", url, journal.copy).includes("\u2068" + journal.copy + "\u2069"));
  assert.notEqual(logic.messageFor("key_not_recorded"), logic.messageFor("no_such_code"));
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
    journal: { problem: "journal_damaged", detail: "not JSON from byte 40", copy: "C:\\k.unreadable" },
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
  assert.equal(rows.get("سجل الإيصالات المطبوعة"),
               "تلف (" + i("not JSON from byte 40") + ") — نسخته: " + i("C:\\k.unreadable"));
  assert.equal(new Map(logic.supportRows({})).get("سجل الإيصالات المطبوعة"), "سليم");
  // Nothing undefined for a state that lacks members.
  for (const [label, text] of logic.supportRows({})) assert.ok(!/undefined|null/.test(text), label + ": " + text);
});

test("the devices view: the file, a file that cannot be used, each device in Arabic", () => {
  const i = (t) => "\u2068" + t + "\u2069";
  const view = logic.devicesView({
    file: "/home/till/.config/app.tevara.desktop/devices.json", machine: false, problem: null,
    devices: [
      { name: "Kitchen", kind: "receipt", link: "tcp://10.0.0.5:9100", state: "error",
        reasons: ["paper_out", "other:connection refused"], jobs: 0, sensors: { source: "printer" } },
      { name: "Labels", kind: "label", link: "tcp://10.0.0.6", state: "ready", reasons: [] },
      { name: "Scale", kind: "scale", link: "serial:COM3", state: "error", reason: "over_capacity" },
      { name: "Back scale", kind: "scale", link: "serial:COM4", state: "unavailable", reason: "code page" },
      { name: "Pole", kind: "display", link: "serial:COM5" },
      { name: "Old pole", kind: "display", link: "serial:COM6", state: "unavailable", reason: "code_page 437: no such code page" },
      { name: "Counter", kind: "receipt", link: "usb:/dev/usb/lp0", default: true, state: "ready", reasons: [] },
    ],
  });
  assert.equal(view.file, "ملف الأجهزة: " + i("/home/till/.config/app.tevara.desktop/devices.json"));
  assert.equal(view.problem, "");
  assert.deepEqual(view.devices.map((d) => [d.name, d.detail, d.test]), [
    ["Kitchen", "طابعة إيصالات — " + i("tcp://10.0.0.5:9100") + " — خطأ (نفد الورق، " + i("connection refused") + ")", true],
    ["Labels", "طابعة ملصقات — " + i("tcp://10.0.0.6") + " — جاهزة", false],
    ["Scale", "ميزان — " + i("serial:COM3") + " — خطأ (فوق سعته)", false],
    ["Back scale", "ميزان — " + i("serial:COM4") + " — غير متاح (" + i("code page") + ")", false],
    ["Pole", "شاشة العميل — " + i("serial:COM5"), false],
    ["Old pole", "شاشة العميل — " + i("serial:COM6") + " — غير متاح (" + i("code_page 437: no such code page") + ")", false],
    ["Counter", "طابعة إيصالات — " + i("usb:/dev/usb/lp0") + " — جاهزة — الطابعة الافتراضية", true],
  ]);
  const broken = logic.devicesView({ file: "C:\\ProgramData\\app.tevara.desktop\\devices.json", machine: true,
                                     problem: "device 2: no such kind \"printer\"", devices: [] });
  assert.ok(broken.file.endsWith("(لكل مستخدمي هذا الجهاز)"));
  assert.equal(broken.problem, "لا يُستعمل ملف الأجهزة هذا، ففيه خطأ: " + i("device 2: no such kind \"printer\"") +
                               ". يصلحه المسؤول، ثم يُعاد تشغيل تيفارا.");
  assert.equal(logic.devicesView({}).file, "لا يوجد ملف أجهزة على هذا الجهاز: تُستعمل طابعات النظام وحدها.");
  assert.equal(logic.testPrintMessage("printed"), "طُبعت صفحة التجربة.");
  assert.equal(logic.testPrintMessage("paper_out"), "نفد ورق الطابعة.");
  assert.equal(logic.testPrintMessage("whatever"), "تعذرت صفحة التجربة (" + i("whatever") + ").");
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
