// A hosted page's use of the bridge client, checked against its type
// declarations (tsc --noEmit --strict). Lines marked @ts-expect-error must
// be refused by the declarations.
import client, * as desktop from "../../clients/js/index.js";
import {
  BridgeError, createClient, type JobInfo, type JobState, type PrinterDetail, type PrinterState, type Screen,
  type UpdateState, type ScaleInfo, type ScaleState, type Weighing,
} from "../../clients/js/index.js";

export async function weighed(): Promise<string> {
  const listed: ScaleInfo[] = await desktop.scales();
  const state: ScaleState = listed[0].state;
  const first: Weighing = await desktop.weigh({ stable: true, wait: 3 });
  const grams: number | undefined = first.grams;
  const next = await client.weigh({ name: listed[0].name, since: first.reading, wait: 10 });
  await desktop.zero();
  await desktop.tare(listed[0].name);
  try {
    await desktop.weigh();
  } catch (error) {
    if (error instanceof BridgeError && error.code === "scale_error") return error.reason ?? "";
  }
  // @ts-expect-error stable is true or false
  await desktop.weigh({ stable: 1 });
  // @ts-expect-error a scale is named by text
  await desktop.zero(3);
  // @ts-expect-error weights are text, as the scale sent them
  const asNumber: number = first.weight;
  return state + grams + next.weight + next.unit + asNumber + desktop.RETRY.scale_unstable;
}

// The pole display and the customer's screen of a sale.
export async function customer(total: string): Promise<string> {
  await desktop.pole(["المجموع", total], { name: "Pole" });
  await client.pole([]);
  try {
    await desktop.pole(["%"]);
  } catch (error) {
    if (error instanceof BridgeError && error.code === "text_not_displayable") return String(error.line);
    if (error instanceof BridgeError && error.code === "display_unavailable") return error.reason ?? "";
  }
  const monitors: Screen[] = await desktop.screens();
  const second = monitors.find((s) => !s.primary);
  const opened = await desktop.openDisplay({ path: "/customer", screen: second?.id });
  const where: string = opened.screen;
  await desktop.showOnDisplay({ lines: [{ name: "قهوة", qty: 2 }], total, paid: false, note: null });
  await desktop.closeDisplay();
  // @ts-expect-error lines are texts
  await desktop.pole([12]);
  // @ts-expect-error a display is named by text
  await desktop.pole(["a"], { name: 2 });
  // @ts-expect-error the customer's screen needs a path
  await desktop.openDisplay({ screen: "DISPLAY2" });
  // @ts-expect-error a state is JSON: no functions
  await desktop.showOnDisplay(() => 1);
  const retry: desktop.Retry = desktop.RETRY.display_unavailable;
  return where + retry + monitors.length + desktop.MAX_POLE_LINES;
}

export async function sale(canvas: HTMLCanvasElement, image: ImageData): Promise<string> {
  if (!desktop.isDesktop()) return "browser";
  const status = await desktop.status();
  const version: string = status.version;
  const names: string[] = await desktop.printers();
  const sent = await desktop.printCanvas(canvas, { printer: names[0], drawer: true, cut: false, threshold: 150 });
  const width: number = sent.width;
  await client.printCanvas(image, { paper: 58, compact: true });
  await desktop.printCanvas({ width: 1, height: 1, data: new Uint8ClampedArray(4) }, { dots: 512 });
  await desktop.openDrawer({ printer: "Receipt" });
  const details: PrinterDetail[] = await desktop.printers({ detail: true });
  const printerState: PrinterState = details[0].state;
  const waiting: number = details[0].jobs + (details[0].default ? 1 : 0) + details[0].reasons.length;
  const receipt = await desktop.printCanvas(canvas, { wait: 20, key: "sale-1042" });
  const key: string = receipt.key;
  const jobState: JobState | undefined = receipt.state;
  const drawer = await desktop.openDrawer({ printer: "Receipt", wait: 5 });
  const info: JobInfo = await desktop.job(drawer.job);
  const reasons: string[] = info.reasons;
  if (reasons.length > waiting) return printerState + key + jobState;
  try {
    await desktop.printCanvas(canvas, { key, receipt: 1042 });
  } catch (error) {
    // As the README writes it: the code as it comes, no cast.
    if (error instanceof BridgeError && desktop.RETRY[error.code] === "same_key")
      await desktop.printCanvas(canvas, { receipt: "1042", wait: 20 });
    if (error instanceof BridgeError) return desktop.messageFor(error.code);
  }
  const kept: string | undefined = desktop.pendingKey(1042);
  desktop.forgetKey("1042");
  const retry: desktop.Retry = desktop.RETRY.job_unknown;
  const state: UpdateState = await desktop.update();
  if (state.ready) {
    const next: string = state.version;
    await desktop.installUpdate();
    return next;
  }
  try {
    await createClient({ desktop: null, fetch }).status();
  } catch (error) {
    if (error instanceof BridgeError) return error.code + error.status;
  }
  // @ts-expect-error paper widths are 80 or 58 mm
  await desktop.printCanvas(canvas, { paper: 57 });
  // @ts-expect-error a printer is named by text
  await desktop.openDrawer({ printer: 1 });
  // @ts-expect-error the plain list holds names only
  const notDetailed: PrinterDetail[] = await desktop.printers();
  // @ts-expect-error a key is text
  await desktop.openDrawer({ key: 42 });
  // @ts-expect-error a wait is a number of seconds
  await desktop.printCanvas(canvas, { wait: "20" });
  // @ts-expect-error no version when nothing is ready
  const none: string = (await desktop.update()).version;
  // @ts-expect-error a receipt id is text or a number
  await desktop.printCanvas(canvas, { receipt: true });
  // @ts-expect-error a code the client does not know has no sure rule
  const missing: desktop.Retry = desktop.RETRY.not_accepting;
  const known: desktop.Retry = desktop.RETRY.printer_paused;
  return version + width + none + notDetailed.length + kept + retry + missing + known;
}
