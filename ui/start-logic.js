// Pure helpers of the start page: the message table and two decisions.
// Loaded as a plain script (global StartLogic) and as a CommonJS module.
(function (root) {
  "use strict";

  var defaultHost = "";

  function messages() {
    return {
      empty: "اكتب عنوان خادم تيفارا.",
      invalid: "العنوان غير صالح. مثال: " + defaultHost,
      not_secure: "العنوان يجب أن يبدأ بـ https (ويُسمح بـ http لهذا الجهاز فقط).",
      unreachable: "تعذر الوصول إلى الخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.",
      offline:
        "لا يوجد اتصال بالخادم. يمكنك فتح تيفارا من النسخة المحفوظة على هذا الجهاز والعمل بلا إنترنت؛ تُرسَل عملياتك عند عودة الاتصال.",
      unknown: "حدث خطأ غير متوقع. أعد المحاولة.",
    };
  }

  function messageFor(code) {
    var table = messages();
    return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : table.unknown;
  }

  function initialView(savedUrl) {
    return typeof savedUrl === "string" && savedUrl.length >= 1 ? "connect" : "setup";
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
    setDefaultHost: setDefaultHost,
  };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  root.StartLogic = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
