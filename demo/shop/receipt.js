// Draws a receipt on a canvas as wide as the printer's line of dots. The
// engine lays out and shapes the Arabic text; the bridge only sees pixels.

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

/**
 * Draws `order` ({ number, date, lines: [{ name, qty, price, detail }],
 * subtotal, vat, total }) on `canvas`, `dots` wide (576 for 80 mm paper, 384
 * for 58 mm). A line's `detail` (a weighed item's price per kilogram) stands
 * under it instead of its quantity and price.
 */
export function drawReceipt(canvas, dots, order, shop) {
  const scale = dots / 576;
  const margin = Math.round(16 * scale);
  const right = dots - margin;
  const left = margin;
  const size = (px) => Math.round(px * scale);

  // Everything is drawn twice: once to measure the height, once for real.
  const draw = (ctx) => {
    let y = size(10);
    const text = (value, x, align, px, weight = 400) => {
      ctx.font = `${weight} ${size(px)}px ${FONT}`;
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

    ctx.direction = "rtl";
    ctx.textBaseline = "top";
    ctx.fillStyle = "#000";

    text(shop.name, dots / 2, "center", 40, 700);
    line(58);
    text(shop.address, dots / 2, "center", 24);
    line(36);
    text("الرقم الضريبي: " + shop.vatNumber, dots / 2, "center", 24);
    line(36);
    text("فاتورة ضريبية مبسطة", dots / 2, "center", 28, 700);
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
    text("شكراً لزيارتكم", dots / 2, "center", 28, 700);
    line(44);
    text("تيفارا لسطح المكتب", dots / 2, "center", 20);
    line(40);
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
