// Draws the shop's papers on a canvas as wide as the printer's line of dots:
// the receipt and the kitchen's ticket. The engine lays out and shapes the
// Arabic text; the bridge only sees pixels.

const FONT = '"Noto Sans Arabic", "Noto Naskh Arabic", "DejaVu Sans", sans-serif';

const digits = new Intl.NumberFormat("ar-SA-u-nu-arab", {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

/** "١٢٫٠٠ ر.س" */
export function money(amount) {
  return digits.format(amount) + " ر.س";
}

export function number(n) {
  return new Intl.NumberFormat("ar-SA-u-nu-arab", { useGrouping: false }).format(n);
}

export function formatDate(date, timeZone) {
  return new Intl.DateTimeFormat("ar-SA-u-nu-arab-ca-gregory", {
    year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit",
    hour12: false, timeZone,
  }).format(date);
}

/** The time of day alone, "١٠:٣٠". */
export function formatTime(date, timeZone) {
  return new Intl.DateTimeFormat("ar-SA-u-nu-arab", {
    hour: "2-digit", minute: "2-digit", hour12: false, timeZone,
  }).format(date);
}

/**
 * Draws a paper `dots` wide on `canvas` and returns the canvas, as tall as
 * what `layout` wrote. Sizes are given for 80 mm paper (576 dots) and scaled
 * to the paper. `layout` gets a pen: `text(value, x, align, px, weight)` at
 * the current line, `line(px)` to move down, `rule()` for a line across,
 * `fit(value, px, weight)` for the largest size up to px at which the text
 * fits between the margins, and the paper's `left`, `right` and `middle`.
 */
function drawPaper(canvas, dots, layout) {
  const scale = dots / 576;
  const margin = Math.round(16 * scale);
  const right = dots - margin;
  const left = margin;
  const size = (px) => Math.round(px * scale);

  // Everything is drawn twice: once to measure the height, once for real.
  const draw = (ctx) => {
    let y = size(10);
    const font = (px, weight) => `${weight} ${size(px)}px ${FONT}`;
    const text = (value, x, align, px, weight = 400) => {
      ctx.font = font(px, weight);
      ctx.textAlign = align;
      ctx.fillText(value, x, y);
    };
    const line = (px) => {
      y += size(px);
    };
    const rule = () => {
      line(14);
      ctx.fillRect(left, y, right - left, Math.max(2, size(2)));
      line(14);
    };
    const fit = (value, px, weight = 400) => {
      for (; px > 12; px -= 2) {
        ctx.font = font(px, weight);
        if (ctx.measureText(value).width <= right - left) break;
      }
      return px;
    };

    ctx.direction = "rtl";
    ctx.textBaseline = "top";
    ctx.fillStyle = "#000";
    layout({ text, line, rule, fit, left, right, middle: dots / 2 });
    return y;
  };

  const measure = document.createElement("canvas").getContext("2d");
  const height = draw(measure);
  canvas.width = dots;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, dots, height);
  draw(ctx);
  return canvas;
}

/**
 * Draws `order` ({ number, date, lines: [{ name, qty, price, detail }],
 * subtotal, vat, total }) on `canvas`, `dots` wide (576 for 80 mm paper, 384
 * for 58 mm). A line's `detail` (a weighed item's price per kilogram) stands
 * under it instead of its quantity and price.
 */
export function drawReceipt(canvas, dots, order, shop) {
  return drawPaper(canvas, dots, ({ text, line, rule, left, right, middle }) => {
    text(shop.name, middle, "center", 40, 700);
    line(58);
    text(shop.address, middle, "center", 24);
    line(36);
    text("الرقم الضريبي: " + shop.vatNumber, middle, "center", 24);
    line(36);
    text("فاتورة ضريبية مبسطة", middle, "center", 28, 700);
    line(42);
    text("رقم الطلب: " + number(order.number), right, "right", 24);
    text(order.date, left, "left", 24);
    line(34);
    rule();

    for (const item of order.lines) {
      text(item.name, right, "right", 26, 600);
      text(money(item.qty * item.price), left, "left", 26, 600);
      line(38);
      text(item.detail || number(item.qty) + " × " + money(item.price), right, "right", 22);
      line(34);
    }
    rule();

    text("المجموع قبل الضريبة", right, "right", 24);
    text(money(order.subtotal), left, "left", 24);
    line(36);
    text("ضريبة القيمة المضافة ١٥٪", right, "right", 24);
    text(money(order.vat), left, "left", 24);
    line(40);
    text("الإجمالي", right, "right", 36, 700);
    text(money(order.total), left, "left", 36, 700);
    line(50);
    rule();
    text("شكراً لزيارتكم", middle, "center", 28, 700);
    line(44);
    text("تيفارا لسطح المكتب", middle, "center", 20);
    line(40);
  });
}

/**
 * Draws the kitchen's ticket of a sale, `ticket` ({ number, time, lines:
 * ["٢ × قهوة عربية", "تفاح — 1.234 كغ", ...] }), on `canvas`, `dots` wide:
 * headed "طلب المطبخ", the order's number and time, then each line in large
 * type (smaller only where a line would not fit the paper).
 */
export function drawKitchenTicket(canvas, dots, ticket) {
  return drawPaper(canvas, dots, ({ text, line, rule, fit, left, right, middle }) => {
    text("طلب المطبخ", middle, "center", 56, 700);
    line(84);
    text("رقم الطلب: " + number(ticket.number), right, "right", 34, 700);
    text(ticket.time, left, "left", 34, 700);
    line(56);
    rule();
    for (const item of ticket.lines) {
      text(item, right, "right", fit(item, 44, 700), 700);
      line(70);
    }
    rule();
    line(10);
  });
}
