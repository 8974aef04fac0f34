// Pure helpers of the start page: the message table and its decisions.
// Loaded as a plain script (global StartLogic) and as a CommonJS module.
(function (root) {
  "use strict";

  var defaultHost = "";

  // Direction isolates around an address inside an Arabic sentence.
  function isolate(text) {
    return "\u2068" + text + "\u2069";
  }

  function messages(address) {
    return {
      empty: "اكتب عنوان خادم تيفارا.",
      invalid: "العنوان غير صالح. مثال: " + defaultHost,
      not_secure: "العنوان يجب أن يبدأ بـ https (ويُسمح بـ http لهذا الجهاز فقط).",
      unreachable: "تعذر الوصول إلى الخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.",
      offline:
        "لا يوجد اتصال بالخادم. يمكنك فتح تيفارا من النسخة المحفوظة على هذا الجهاز والعمل بلا إنترنت؛ تُرسَل عملياتك عند عودة الاتصال.",
      unknown: "حدث خطأ غير متوقع. أعد المحاولة.",
      settings_unreadable:
        "تعذرت قراءة الإعدادات المحفوظة على هذا الجهاز، فيُستعمل بدلاً منها الخادم " +
        isolate(typeof address === "string" ? address : "") +
        ". بقي ملف الإعدادات كما هو ليصلحه المسؤول، أو اختر الخادم من جديد.",
    };
  }

  // `address` is the server used instead, for "settings_unreadable".
  function messageFor(code, address) {
    var table = messages(address);
    return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : table.unknown;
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
  };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  root.StartLogic = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
