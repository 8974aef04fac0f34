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
      journal_damaged:
        "تلف سجلّ الإيصالات المطبوعة على هذا الجهاز، فحُفظت نسخته ليفحصها الدعم الفني (الملف " + path +
        "). لن يُطبع إيصال مرتين: يُبحث عن كل إيصال في قائمة الطباعة قبل طباعته، وقد ترفض الطابعة " +
        "إيصالاً في الدقائق العشر القادمة؛ انظر إليها قبل إعادة الطباعة.",
      key_not_recorded:
        "تلف سجلّ الإيصالات المطبوعة على هذا الجهاز وتعذّر حفظ نسخته، فلن تُطبع الإيصالات " +
        "المرقّمة حتى يصلحه الدعم الفني (حالة الجهاز: \u2068Ctrl+Shift+F1\u2069).",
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
  // "journal" when the shell found its record of printed receipts damaged
  // this run (said once; the cashier goes on); "sent_back" when the shell
  // brought the window back because the server's page could not be loaded;
  // else "connect".
  function firstView(state, sentBack) {
    if (!state || initialView(state.server_url) === "setup") return "setup";
    if (state.settings_unreadable === true) return "settings_unreadable";
    if (journalCode(state)) return "journal";
    return sentBack === true ? "sent_back" : "connect";
  }

  // The sentence's code of the journal's word in a state of get_start_state,
  // or null.
  function journalCode(state) {
    var problem = state && state.journal && state.journal.problem;
    return problem === "journal_damaged" || problem === "key_not_recorded" ? problem : null;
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
    var journal = s.journal || {};
    rows.push(["سجل الإيصالات المطبوعة", journal.problem === "journal_damaged" ?
      "تلف (" + isolate(text(journal.detail)) + ") — نسخته: " + isolate(text(journal.copy)) :
      journal.problem === "key_not_recorded" ?
        "لا يُكتب فيه: " + isolate(text(journal.detail)) + " — لا تُطبع الإيصالات المرقّمة" : "سليم"]);
    var log = s.log || {};
    rows.push(["السجل", isolate(text(log.file)) + (log.problem ? " — تعذرت الكتابة فيه: " +
      isolate(log.problem) : "")]);
    return rows;
  }

  var REASONS = {
    paper_out: "نفد الورق", paper_low: "الورق قارب على النفاد", cover_open: "الغطاء مفتوح",
    offline: "غير متصلة", error: "عطل في الطابعة", paused: "متوقفة مؤقتاً",
    not_accepting: "لا تقبل مهام", connecting: "جارٍ الاتصال",
  };

  var SCALE_STATES = {
    starting: "يُفتح منفذه", ready: "جاهز", unstable: "الوزن غير مستقر", error: "خطأ",
    unavailable: "غير متاح",
  };
  var DEVICE_REASONS = {
    over_capacity: "فوق سعته", under_zero: "تحت الصفر", unplugged: "مفصول",
    "no answer": "لا يجيب", "no such port": "لا يوجد هذا المنفذ",
  };

  // The devices view for a state of get_devices: a line on the devices
  // file, the sentence of a file that cannot be used (empty when it can),
  // and each device with its state in Arabic; `test` is set for the
  // printers a test receipt can go to.
  function devicesView(state) {
    var s = state || {};
    var devices = Array.isArray(s.devices) ? s.devices : [];
    var view = {
      file: s.file ? "ملف الأجهزة: " + isolate(text(s.file)) +
        (s.machine === true ? " (لكل مستخدمي هذا الجهاز)" : "") :
        "لا يوجد ملف أجهزة على هذا الجهاز: تُستعمل طابعات النظام وحدها.",
      problem: s.problem ? "لا يُستعمل ملف الأجهزة هذا، ففيه خطأ: " + isolate(text(s.problem)) +
        ". يصلحه المسؤول، ثم يُعاد تشغيل تيفارا." : "",
      devices: [],
    };
    devices.forEach(function (device) {
      var parts = [own(KINDS, text(device.kind)), isolate(text(device.link))];
      if (device.state !== undefined && device.kind !== "receipt" && device.kind !== "label") {
        // A scale's state as its reader last saw it; a display only when its
        // entry cannot be used. The reason in the device's own words.
        var reason = device.reason === undefined ? "" : text(device.reason);
        parts.push((device.kind === "scale" ? own(SCALE_STATES, text(device.state)) : "غير متاح") +
          (reason ? " (" + (Object.prototype.hasOwnProperty.call(DEVICE_REASONS, reason) ?
            DEVICE_REASONS[reason] : isolate(reason)) + ")" : ""));
      } else if (device.state !== undefined) {
        var reasons = (Array.isArray(device.reasons) ? device.reasons : []).map(function (reason) {
          var word = text(reason);
          return word.indexOf("other:") === 0 ? isolate(word.slice(6)) : own(REASONS, word);
        });
        parts.push(own(PRINTER_STATES, text(device.state)) +
          (reasons.length ? " (" + reasons.join("، ") + ")" : ""));
      }
      if (device["default"] === true) parts.push("الطابعة الافتراضية");
      view.devices.push({
        name: text(device.name),
        detail: parts.join(" — "),
        test: device.kind === "receipt",
      });
    });
    return view;
  }

  var TEST_PRINT = {
    printed: "طُبعت صفحة التجربة.",
    no_such_printer: "لا توجد طابعة بهذا الاسم.",
    printer_unavailable: "تعذر الوصول إلى الطابعة: تأكد أنها موصولة ومشغّلة.",
    paper_out: "نفد ورق الطابعة.",
    cover_open: "غطاء الطابعة مفتوح.",
    printer_offline: "الطابعة غير متصلة.",
    printer_error: "الطابعة تبلغ عن عطل.",
    print_failed: "تعذر إرسال صفحة التجربة.",
    not_receipt_printer: "هذه طابعة ملصقات، لا طابعة إيصالات.",
  };

  // The sentence after a test print: "printed", or the failure's code.
  function testPrintMessage(code) {
    return Object.prototype.hasOwnProperty.call(TEST_PRINT, code) ? TEST_PRINT[code] :
      "تعذرت صفحة التجربة (" + isolate(text(code)) + ").";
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
    journalCode: journalCode,
    wantsSupport: wantsSupport,
    isSupportKey: isSupportKey,
    deviceLine: deviceLine,
    supportRows: supportRows,
    devicesView: devicesView,
    testPrintMessage: testPrintMessage,
  };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  root.StartLogic = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
