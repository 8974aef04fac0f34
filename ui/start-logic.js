// Pure helpers of the start page: the message table and its decisions.
// Loaded as a plain script (global StartLogic) and as a CommonJS module.
(function (root) {
  "use strict";

  var defaultHost = "";

  // Direction isolates around an address inside an Arabic sentence.
  function isolate(text) {
    return "\u2068" + text + "\u2069";
  }

  function messages(address, file) {
    var where = isolate(typeof address === "string" ? address : "");
    var path = isolate(typeof file === "string" ? file : "");
    return {
      empty: "اكتب عنوان خادم تيفارا.",
      invalid: "العنوان غير صالح. مثال: " + defaultHost,
      not_secure: "العنوان يجب أن يبدأ بـ https (ويُسمح بـ http لهذا الجهاز فقط).",
      unreachable: "تعذر الوصول إلى الخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.",
      offline:
        "لا يوجد اتصال بالخادم. يمكنك فتح تيفارا من النسخة المحفوظة على هذا الجهاز والعمل بلا إنترنت؛ تُرسَل عملياتك عند عودة الاتصال.",
      unknown: "حدث خطأ غير متوقع. أعد المحاولة.",
      settings_unreadable:
        "تعذرت قراءة الإعدادات المحفوظة على هذا الجهاز (الملف " + path +
        ")، فيُستعمل بدلاً منها الخادم " + where +
        ". بقي ملف الإعدادات كما هو ليصلحه المسؤول، أو اختر الخادم من جديد.",
      preset_unreadable:
        "تعذرت قراءة الخادم المحدد لكل مستخدمي هذا الجهاز (الملف " + path +
        ")، فيُستعمل بدلاً منه الخادم " + where +
        ". يصلح مسؤول الجهاز هذا الملف، أو اختر خادماً لهذا المستخدم.",
      no_such_report: "لم يعد تقرير العطل هذا موجوداً على الجهاز.",
    };
  }

  // `address` is the server used instead and `file` the settings file that
  // could not be read, for "settings_unreadable" and "preset_unreadable".
  function messageFor(code, address, file) {
    var table = messages(address, file);
    return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : table.unknown;
  }

  // The sentence for a state whose settings could not be read: the user's
  // file, or the machine's preset.
  function unreadableCode(state) {
    return state && state.settings_scope === "machine" ? "preset_unreadable" : "settings_unreadable";
  }

  function initialView(savedUrl) {
    return typeof savedUrl === "string" && savedUrl.length >= 1 ? "connect" : "setup";
  }

  // The first view for a state of get_start_state: "setup" without an
  // address; "settings_unreadable" when the saved settings could not be read
  // (the address is the one used instead, and the cashier chooses);
  // "sent_back" when the shell brought the window back because the server's
  // page could not be loaded; else "connect".
  function firstView(state, sentBack) {
    if (!state || initialView(state.server_url) === "setup") return "setup";
    if (state.settings_unreadable === true) return "settings_unreadable";
    return sentBack === true ? "sent_back" : "connect";
  }

  // Whether the start page's address says that the shell sent the window
  // back to it (the query the shell adds, "sent_back=1").
  function wasSentBack(search) {
    return typeof search === "string" && /(^\?|&)sent_back=1(&|$)/.test(search);
  }

  function afterProbe(reachable, openedOnce) {
    if (reachable === true) return "open";
    return openedOnce === true ? "offer_offline" : "unreachable";
  }

  // Whether the start page was opened for its support view ("support=1",
  // the support key's address).
  function wantsSupport(search) {
    return typeof search === "string" && /(^\?|&)support=1(&|$)/.test(search);
  }

  // The support key: Ctrl+Shift+F1.
  function isSupportKey(event) {
    return !!event && event.ctrlKey === true && event.shiftKey === true && event.altKey !== true &&
      event.metaKey !== true && (event.key === "F1" || event.keyCode === 112);
  }

  var PRINTER_STATES = {
    ready: "جاهزة", printing: "تطبع", paused: "متوقفة مؤقتاً", offline: "غير متصلة", error: "خطأ",
  };
  var OUTCOMES = {
    ok: "سليم", behind: "متأخرة", missing: "ناقصة", added: "أضيفت", refused: "رُفضت",
    failed: "تعذّر", not_checked: "لم يُفحص",
  };
  var CHECKS = { runtime: "محرك العرض", clock: "ساعة الجهاز", roots: "الشهادات الجذرية" };
  var KINDS = { receipt: "طابعة إيصالات", label: "طابعة ملصقات", scale: "ميزان", display: "شاشة العميل" };

  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  }

  function text(value) {
    return value === null || value === undefined ? "" : String(value);
  }

  // One printer or device as the support view lists it: its name, its state
  // in Arabic with the state's reasons (a device of the devices file without
  // a state: its kind and link), and whether it is the default.
  function deviceLine(device) {
    var line = isolate(text(device.name)) + " — " + (device.state !== undefined ?
      own(PRINTER_STATES, text(device.state)) :
      own(KINDS, text(device.kind)) + " " + isolate(text(device.link)));
    if (Array.isArray(device.reasons) && device.reasons.length) {
      line += " (" + isolate(device.reasons.join(", ")) + ")";
    }
    if (device["default"] === true) line += " — الافتراضية";
    if (typeof device.jobs === "number") line += " — مهام في الانتظار: " + device.jobs;
    return line;
  }

  // The support view's rows, [label, text] in order, for a state of
  // get_support_state. Addresses, paths and English details are isolated.
  function supportRows(state) {
    var s = state || {};
    var server = s.server || {};
    var settings = s.settings || {};
    var rows = [];
    rows.push(["الإصدار", isolate(text(s.version) + " (" + text(s.platform) + ")") +
      (s.developer_build === true ? " — نسخة المطورين" : "")]);
    rows.push(["الخادم", server.url ? isolate(server.url) + (server.custom === true ?
      " — اختيار هذا الجهاز" : " — الخادم الافتراضي") : "لا يوجد"]);
    rows.push(["ملف الإعدادات", isolate(text(settings.file)) +
      (settings.unreadable === true ? " — تعذرت قراءته" : "")]);
    rows.push(["إعداد الجهاز المشترك", settings.machine_file ? isolate(settings.machine_file) +
      (settings.machine_unreadable === true ? " — تعذرت قراءته" : "") : "لا يوجد"]);
    rows.push(["ملف الأجهزة", settings.devices_file ? isolate(settings.devices_file) +
      (settings.devices_unreadable ? " — لا يُستعمل: " + isolate(settings.devices_unreadable) : "") :
      "لا يوجد"]);
    var port = s.bridge && s.bridge.port;
    rows.push(["منفذ الجسر", port ? isolate("127.0.0.1:" + port) : "لا يعمل: لا طباعة في هذا التشغيل"]);
    var printers = Array.isArray(s.printers) ? s.printers : [];
    rows.push(["الطابعات", printers.length ? printers.map(deviceLine).join("\n") : "لا توجد طابعات"]);
    var devices = Array.isArray(s.devices) ? s.devices : [];
    rows.push(["الأجهزة الأخرى", devices.length ? devices.map(deviceLine).join("\n") : "لا توجد"]);
    (Array.isArray(s.checks) ? s.checks : []).forEach(function (check) {
      rows.push([own(CHECKS, text(check.name)), own(OUTCOMES, text(check.outcome)) +
        (check.detail ? " — " + isolate(check.detail) : "")]);
    });
    var last = s.last_run || {};
    rows.push(["التشغيل السابق", last.ended_normally === false ?
      "لم ينتهِ كما ينبغي (بدأ " + isolate(text(last.started)) + ")" : "انتهى كما ينبغي"]);
    var update = s.update || {};
    rows.push(["التحديث", update.staged ? "الإصدار " + isolate(update.staged) + " جاهز للتثبيت" :
      "لا تحديث جاهز"]);
    var log = s.log || {};
    rows.push(["السجل", isolate(text(log.file)) + (log.problem ? " — تعذرت الكتابة فيه: " +
      isolate(log.problem) : "")]);
    return rows;
  }

  // The host name of the default server, given by the shell, for the
  // "invalid" sentence.
  function setDefaultHost(host) {
    defaultHost = typeof host === "string" ? host : "";
  }

  var api = {
    messageFor: messageFor,
    initialView: initialView,
    afterProbe: afterProbe,
    firstView: firstView,
    wasSentBack: wasSentBack,
    setDefaultHost: setDefaultHost,
    unreadableCode: unreadableCode,
    wantsSupport: wantsSupport,
    isSupportKey: isSupportKey,
    deviceLine: deviceLine,
    supportRows: supportRows,
  };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  root.StartLogic = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
