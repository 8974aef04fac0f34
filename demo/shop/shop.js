// The demo shop: a cart, a receipt drawn on a canvas and printed through the
// Tevara Desktop bridge client, the cash drawer, apples sold by weight from
// the till's scale, and the sale shown to the customer (customer-screen.js:
// the customer's screen and the pole display).
import * as desktop from "./bridge-client.js";
import { openCustomerScreen, showToCustomer } from "./customer-screen.js";
import { drawReceipt, formatDate, money } from "./receipt.js";

const PRODUCTS = [
  { id: "coffee", name: "قهوة عربية", price: 12 },
  { id: "tea", name: "شاي بالنعناع", price: 8 },
  { id: "croissant", name: "كرواسون بالزعتر", price: 9.5 },
  { id: "dates", name: "كعك التمر", price: 6 },
  { id: "water", name: "ماء معدني", price: 3 },
  { id: "juice", name: "عصير برتقال طازج", price: 14 },
];

// Sold by weight: its price per kilogram in halalas, so that a weight in
// whole grams gives a price in whole halalas (never a float).
const WEIGHED = { id: "apples", name: "تفاح", halalasPerKg: 750 };
// Seconds the shop waits for the scale to settle.
const WEIGH_WAIT = 3;
const UNITS = { kg: "كغ", g: "غ" };

const SHOP = {
  name: "متجر تيفارا التجريبي",
  address: "الرياض — شارع العليا",
  vatNumber: "٣٠٠٠٠٠٠٠٠٠٠٠٠٠٣",
};

const VAT = 0.15;

// What the bridge's answers mean to the cashier.
const MESSAGES = {
  printed: "طُبع الإيصال.",
  drawer_opened: "فُتح الدرج.",
  not_desktop: "هذه الصفحة مفتوحة في متصفح: الطباعة وفتح الدرج متاحان داخل تيفارا لسطح المكتب فقط.",
  no_bridge: "خدمة الطباعة في تيفارا غير متاحة الآن. أغلق تيفارا ثم افتحه من جديد.",
  bridge_unreachable: "تعذر الاتصال بخدمة الطباعة في تيفارا. أغلق تيفارا ثم افتحه من جديد.",
  bad_response: "ردّت خدمة الطباعة في تيفارا بما لا يفهمه المتجر. أعد المحاولة.",
  forbidden: "رفضت خدمة الطباعة الطلب: هذا المتجر ليس الخادم المختار في تيفارا.",
  not_found: "خدمة الطباعة في تيفارا لا تعرف هذا الطلب. حدّث تيفارا لسطح المكتب.",
  method_not_allowed: "خدمة الطباعة في تيفارا لا تعرف هذا الطلب. حدّث تيفارا لسطح المكتب.",
  no_printer: "لا توجد طابعة افتراضية. اختر طابعة الإيصالات من القائمة.",
  no_such_printer: "لا توجد طابعة بهذا الاسم على هذا الجهاز. راجع اسم الطابعة في إعدادات المتجر.",
  printer_unavailable: "تعذر الوصول إلى الطابعة. تأكد أنها موصولة ومشغّلة ثم أعد المحاولة.",
  print_failed: "لم يصل الإيصال إلى الطابعة. أعد المحاولة.",
  bad_request: "تعذر تجهيز صورة الإيصال للطباعة.",
  too_large: "الإيصال أطول مما تقبله الطابعة دفعة واحدة.",
  paper_out: "نفد الورق من الطابعة. ضع لفة ورق جديدة ثم اضغط «طباعة الإيصال» مرة أخرى: لن يُطبع الإيصال مرتين.",
  cover_open: "غطاء الطابعة مفتوح. أغلقه ثم اضغط «طباعة الإيصال» مرة أخرى: لن يُطبع الإيصال مرتين.",
  printer_offline: "الطابعة مطفأة أو غير موصولة. شغّلها ثم اضغط «طباعة الإيصال» مرة أخرى: لن يُطبع الإيصال مرتين.",
  paper_jam: "انحشر الورق في الطابعة. أخرجه ثم اضغط «طباعة الإيصال» مرة أخرى: لن يُطبع الإيصال مرتين.",
  job_held: "الإيصال محجوز في قائمة الطباعة. حرّره من إعدادات الطابعات ثم اضغط «طباعة الإيصال» مرة أخرى.",
  printer_paused: "الطابعة موقوفة مؤقتاً في إعدادات الطابعات. استأنفها ثم أعد المحاولة.",
  printer_error: "الطابعة تبلغ عن خطأ. افحصها ثم أعد المحاولة.",
  job_aborted: "توقفت مهمة الطباعة قبل أن يكتمل الإيصال. تأكد من الطابعة ثم اطبع الإيصال من جديد.",
  job_canceled: "أُلغيت مهمة الطباعة. اطبع الإيصال من جديد.",
  job_timeout: "لم تنتهِ الطابعة من الإيصال بعد وما زال ينتظر دوره. اضغط «طباعة الإيصال» للانتظار دون نسخة ثانية.",
  job_unknown: "لم تعد قائمة الطباعة تعرف هذا الإيصال. انظر إلى الطابعة: إن لم يخرج الإيصال فاطبعه من جديد.",
  job_deleted: "حُذف الإيصال من قائمة انتظار الطابعة قبل أن يُطبع، فلن يُطبع. قرّر هل تطبعه من جديد.",
  key_conflict: "استُخدم رقم هذا الطلب لإيصال آخر. اطبع الإيصال من جديد.",
  key_not_recorded: "تعذّر على الجهاز تسجيل هذا الإيصال فلم يُطبع. تأكّد من وجود مساحة على القرص ومن أن تيفارا تستطيع الكتابة في مجلد بياناتها.",
  journal_damaged: "تلف سجلّ الإيصالات المطبوعة على هذا الجهاز. انظر إلى الطابعة فربما طُبع هذا الإيصال؛ تعود الطباعة إليها خلال عشر دقائق.",
  path_refused: "المسار المطلوب لشاشة الزبون ليس من خادم المتجر، فلم يُفتح شيء.",
  screen_unknown: "لا توجد شاشة بهذا الرقم الآن، فلم يُفتح شيء.",
  no_second_screen: "لا توجد شاشة ثانية موصولة بهذا الجهاز.",
  screen_in_use: "هذه الشاشة تعرض نافذة المتجر نفسها، فلم يُفتح شيء عليها.",
  state_too_large: "بيانات شاشة الزبون أكبر من المسموح، فلم يُرسل شيء.",
  display_closed: "شاشة الزبون غير مفتوحة.",
  display_failed: "تعذر فتح شاشة الزبون. أعد المحاولة.",
  not_label_printer: "هذه الطابعة ليست طابعة ملصقات. اختر طابعة الملصقات في إعدادات المتجر.",
  not_receipt_printer: "هذه طابعة ملصقات وليست طابعة إيصالات. اختر طابعة الإيصالات.",
  label_refused: "رُفض الملصق لأنه يحوي أمراً يغيّر إعدادات الطابعة. لم يُطبع شيء.",
  no_such_display: "لا توجد لوحة عرض سعر بهذا الاسم على هذا الجهاز. راجع اسمها في إعدادات الأجهزة.",
  display_unavailable: "تعذر الوصول إلى لوحة عرض السعر. تأكد أنها موصولة ومشغّلة.",
  text_not_displayable: "لا تستطيع لوحة عرض السعر إظهار بعض هذا النص، فلم يُرسل إليها شيء.",
  no_update: "لا يوجد تحديث جاهز للتثبيت.",
  update_failed: "تعذر تثبيت التحديث. أعد تشغيل تيفارا ثم حاول مرة أخرى.",
  no_such_scale: "لا يوجد ميزان واحد معرَّف لهذا الجهاز في ملف أجهزة المتجر. راجع إعدادات الأجهزة.",
  scale_unavailable: "تعذر الوصول إلى الميزان. تأكد أنه موصول ومشغّل ثم اضغط «وزن» مرة أخرى.",
  scale_unstable: "لم يستقر الوزن. انتظر حتى يثبت الصنف على الميزان ثم اضغط «وزن» مرة أخرى.",
  scale_error: "الميزان يبلغ عن خطأ. أزل الصنف ثم ضعه من جديد واضغط «وزن».",
  scale_unsupported: "هذا الميزان لا يعرف هذا الأمر.",
  weighed: "وُزن الصنف وأُضيف إلى السلة.",
  nothing_weighed: "لا شيء على الميزان: ضع الصنف ثم اضغط «وزن».",
  scale_unit: "يزن الميزان بوحدة لا يبيع بها المتجر: اضبطه على الكيلوغرام.",
  empty_cart: "السلة فارغة: أضف صنفاً قبل الطباعة.",
  unknown: "حدث خطأ غير متوقع. أعد المحاولة.",
};

export function messageFor(code) {
  return Object.hasOwn(MESSAGES, code) ? MESSAGES[code] : MESSAGES.unknown;
}

// What the scale says of itself (scale_error's reason), where it says more.
const SCALE_REASONS = {
  over_capacity: "الصنف أثقل مما يزنه الميزان. أزله ثم زن جزءاً منه.",
  under_zero: "الميزان تحت الصفر. أفرغه ثم صفّره.",
  motion: "الصنف يتحرك على الميزان. انتظر حتى يثبت ثم اضغط «وزن».",
};

// The price of a weight in whole grams, in whole halalas, rounded half up.
export function weighedPrice(grams, halalasPerKg) {
  return Math.floor((grams * halalasPerKg + 500) / 1000);
}

// The printer's state before a sale, as the bridge words it.
const STATES = {
  ready: "الطابعة جاهزة.",
  printing: "الطابعة تطبع الآن.",
  paused: "الطابعة موقوفة مؤقتاً.",
  offline: "الطابعة غير متصلة.",
  error: "الطابعة في حالة خطأ.",
};
const REASONS = {
  paper_out: "نفد الورق",
  paper_low: "الورق قارب على النفاد",
  paper_jam: "الورق منحشر",
  cover_open: "الغطاء مفتوح",
  offline: "غير متصلة",
  not_accepting: "لا تقبل مهام جديدة",
};

export function printerSentence(detail) {
  if (!detail) return "";
  const words = detail.reasons.filter((r) => Object.hasOwn(REASONS, r)).map((r) => REASONS[r]);
  const waiting = detail.jobs > 0
    ? " في قائمة الانتظار: " + new Intl.NumberFormat("ar-SA-u-nu-arab").format(detail.jobs) + "."
    : "";
  return (STATES[detail.state] || STATES.error) + (words.length ? " (" + words.join("، ") + ")" : "") + waiting;
}

// Each receipt is printed under its order number: the client keeps the key
// of an unfinished receipt (in localStorage) until it has been sent, so a
// press after a failure, a reload or a restart of the shell waits for the
// job already queued instead of sending a second one (desktop.RETRY says
// which failures keep it).
// Seconds the shop waits for the printer's outcome of a receipt.
const PRINT_WAIT = 20;

const $ = (id) => document.getElementById(id);

// The sample order a new till starts with, so that the first receipt can be
// printed at once.
const cart = new Map([["coffee", 2], ["croissant", 1], ["juice", 1]]);
// The weighed line: { weight, unit, grams } as the scale gave it, or null.
let weighed = null;
let config = { now: null, timeZone: undefined };

function say(code, ok = false, text = messageFor(code)) {
  const line = $("message");
  line.textContent = text;
  line.className = ok ? "ok" : "error";
}

// "تفاح — 1.234 كغ" and its price, from the weight in whole grams.
function weighedLine() {
  const halalas = weighedPrice(weighed.grams, WEIGHED.halalasPerKg);
  return {
    name: WEIGHED.name + " — " + weighed.weight + " " + UNITS[weighed.unit],
    qty: 1,
    price: halalas / 100,
    detail: money(WEIGHED.halalasPerKg / 100) + " لكل كغ",
  };
}

function order() {
  const lines = [];
  for (const [id, qty] of cart) {
    const p = PRODUCTS.find((x) => x.id === id);
    lines.push({ name: p.name, qty, price: p.price });
  }
  if (weighed) lines.push(weighedLine());
  const subtotal = lines.reduce((s, l) => s + l.qty * l.price, 0);
  const vat = Math.round(subtotal * VAT * 100) / 100;
  const stored = Number(localStorage.getItem("demo-shop-order") || "1000");
  return {
    number: stored + 1,
    date: formatDate(config.now ? new Date(config.now) : new Date(), config.timeZone),
    lines, subtotal, vat, total: subtotal + vat,
  };
}

function paper() {
  return Number($("paper").value);
}

function button(text, label, onclick) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  b.setAttribute("aria-label", label);
  b.onclick = onclick;
  return b;
}

// A line of the cart: its name, its buttons and its amount.
function cartLine(text, controls, amount) {
  const li = document.createElement("li");
  const name = document.createElement("span");
  name.textContent = text;
  const buttons = document.createElement("span");
  buttons.className = "qty";
  buttons.append(...controls);
  const sum = document.createElement("span");
  sum.textContent = money(amount);
  li.append(name, buttons, sum);
  return li;
}

function render() {
  const list = $("lines");
  list.replaceChildren();
  for (const [id, qty] of cart) {
    const p = PRODUCTS.find((x) => x.id === id);
    const count = document.createElement("span");
    count.textContent = new Intl.NumberFormat("ar-SA-u-nu-arab").format(qty);
    list.append(cartLine(p.name, [
      button("+", "زيادة " + p.name, () => change(id, 1)),
      count,
      button("−", "إنقاص " + p.name, () => change(id, -1)),
    ], qty * p.price));
  }
  if (weighed) {
    const line = weighedLine();
    list.append(cartLine(line.name, [button("−", "إزالة " + WEIGHED.name, () => setWeighed(null))], line.price));
  }
  const o = order();
  $("empty").hidden = cart.size > 0 || weighed !== null;
  $("subtotal").textContent = money(o.subtotal);
  $("vat").textContent = money(o.vat);
  $("total").textContent = money(o.total);
  showToCustomer(o.lines, o.total);
  drawReceipt($("receipt"), paper() === 58 ? 384 : 576, o, SHOP);
}

function change(id, by) {
  // Another order is another receipt: the next press sends it afresh.
  desktop.forgetKey("demo-shop-order-" + order().number);
  const qty = (cart.get(id) || 0) + by;
  if (qty > 0) cart.set(id, qty);
  else cart.delete(id);
  render();
}

function setWeighed(reading) {
  // Another weight is another receipt.
  desktop.forgetKey("demo-shop-order-" + order().number);
  weighed = reading;
  render();
}

// Weighs the apples on the till's only scale: a stable weight, waited for
// a few seconds, in whole grams.
async function weigh() {
  let reading;
  try {
    reading = await desktop.weigh({ stable: true, wait: WEIGH_WAIT });
  } catch (error) {
    if (error.code === "scale_error" && Object.hasOwn(SCALE_REASONS, error.reason)) {
      return say(error.code, false, SCALE_REASONS[error.reason]);
    }
    throw error;
  }
  if (!Number.isSafeInteger(reading.grams) || !Object.hasOwn(UNITS, reading.unit)) return say("scale_unit");
  if (reading.grams <= 0) return say("nothing_weighed");
  setWeighed({ weight: reading.weight, unit: reading.unit, grams: reading.grams });
  say("weighed", true);
}

async function busy(button, work) {
  button.disabled = true;
  try {
    await work();
  } catch (error) {
    say(error && error.code ? error.code : "unknown");
  } finally {
    button.disabled = false;
  }
}

async function showPrinterState() {
  const line = $("printer-state");
  try {
    const all = await desktop.printers({ detail: true });
    const chosen = $("printer").value;
    const detail = all.find((p) => (chosen ? p.name === chosen : p.default));
    line.textContent = printerSentence(detail);
    line.className = detail && detail.state === "ready" && detail.reasons.length === 0 ? "ok" : "muted";
  } catch {
    line.textContent = "";
  }
}

async function printReceipt() {
  if (cart.size === 0 && !weighed) return say("empty_cart");
  const o = order();
  const canvas = drawReceipt($("receipt"), paper() === 58 ? 384 : 576, o, SHOP);
  try {
    await desktop.printCanvas(canvas, {
      printer: $("printer").value || undefined, paper: paper(), wait: PRINT_WAIT,
      receipt: "demo-shop-order-" + o.number,
    });
  } finally {
    showPrinterState();
  }
  localStorage.setItem("demo-shop-order", String(o.number));
  say("printed", true);
  // The weighed apples are sold; the next customer's are weighed afresh.
  weighed = null;
  render();
}

async function openDrawer() {
  await desktop.openDrawer({ printer: $("printer").value || undefined });
  say("drawer_opened", true);
}

async function offerUpdate() {
  const state = await desktop.update();
  if (!state.ready) return;
  $("update-text").textContent = "إصدار جديد من تيفارا جاهز للتثبيت: " + state.version;
  $("update").hidden = false;
}

// A product's button in the grid: its name and its price.
function productButton(name, price, className = "product") {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  b.innerHTML = '<span class="name"></span><span class="price"></span>';
  b.querySelector(".name").textContent = name;
  b.querySelector(".price").textContent = price;
  $("products").append(b);
  return b;
}

async function start() {
  for (const p of PRODUCTS) productButton(p.name, money(p.price)).onclick = () => change(p.id, 1);
  // The item sold by weight: its button weighs it on the scale.
  const scaleButton = productButton("وزن " + WEIGHED.name, money(WEIGHED.halalasPerKg / 100) + " لكل كغ",
                                    "product weighed");
  scaleButton.onclick = () => busy(scaleButton, weigh);
  // The till's paper, kept as its other settings are.
  const savedPaper = localStorage.getItem("demo-shop-paper");
  if (savedPaper === "80" || savedPaper === "58") $("paper").value = savedPaper;
  $("paper").onchange = () => {
    localStorage.setItem("demo-shop-paper", $("paper").value);
    // Another paper is another receipt.
    desktop.forgetKey("demo-shop-order-" + order().number);
    render();
  };
  $("printer").onchange = () => {
    // Another printer is another request.
    desktop.forgetKey("demo-shop-order-" + order().number);
    showPrinterState();
  };
  $("print").onclick = () => busy($("print"), printReceipt);
  $("drawer").onclick = () => busy($("drawer"), openDrawer);
  $("install").onclick = () =>
    busy($("install"), async () => {
      await desktop.installUpdate();
    });
  render();
  try {
    config = { ...config, ...(await (await fetch("config.json", { cache: "no-store" })).json()) };
  } catch {
    // Offline without a saved copy of the settings: the real clock.
  }
  render();
  // Ready for the cashier.
  $("print").disabled = false;
  $("drawer").disabled = false;

  if (!desktop.isDesktop()) {
    $("where").textContent = "مفتوح في متصفح: الطباعة وفتح الدرج متاحان داخل تيفارا لسطح المكتب.";
    return;
  }
  try {
    const status = await desktop.status();
    $("where").textContent = "داخل تيفارا لسطح المكتب " + status.version + " — الطباعة جاهزة.";
    const select = $("printer");
    for (const name of await desktop.printers()) {
      const option = document.createElement("option");
      option.value = option.textContent = name;
      select.append(option);
    }
    await showPrinterState();
    // The customer sees the sale on the second monitor, when the till has one.
    if (await openCustomerScreen()) render();
    await offerUpdate();
  } catch (error) {
    $("where").textContent = messageFor(error.code);
  }
}

if ("serviceWorker" in navigator) {
  // The shop keeps a copy of itself, so that the till works without internet.
  navigator.serviceWorker.register("sw.js").catch(() => {});
}
start();
