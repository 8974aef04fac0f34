// A hosted page's use of the bridge client, checked against its type
// declarations (tsc --noEmit --strict). Lines marked @ts-expect-error must
// be refused by the declarations.
import client, * as desktop from "../../clients/js/index.js";
import { BridgeError, createClient, type UpdateState } from "../../clients/js/index.js";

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
  // @ts-expect-error no version when nothing is ready
  const none: string = (await desktop.update()).version;
  return version + width + none;
}
