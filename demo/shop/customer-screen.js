// What the customer sees of the sale, through the shell's bridge client: the
// lines and the total on the customer's screen (customer.html on the till's
// second monitor, POST /display/open and /display/state), and the total on
// the pole display of the shop's devices file (POST /pole). Without the
// shell, without a second monitor or without a pole display, nothing happens
// and the till works as before.
import * as desktop from "./bridge-client.js";
import { money } from "./receipt.js";

// One call at a time, with the newest value: a change made while a call is
// under way is sent when it ends, so that the last change is the one the
// customer sees (two calls at once could reach the shell in either order).
function newest(send) {
  let busy = false;
  let next;
  let waiting = false;
  return async (value) => {
    next = value;
    waiting = true;
    if (busy) return;
    busy = true;
    while (waiting) {
      waiting = false;
      await send(next);
    }
    busy = false;
  };
}

let open = false;
let last = null;
// Whether the shell can show the total on a pole display: given up for this
// page after a refusal a retry cannot mend ("stop": no display of the
// shop's, text it cannot show); one it cannot reach now is tried again at
// the next change.
let pole = desktop.isDesktop();

const showOnScreen = newest(async (state) => {
  if (!open) return;
  try {
    await desktop.showOnDisplay(state);
  } catch (error) {
    if (error.code === "display_closed") open = false;
  }
});

const showOnPole = newest(async (total) => {
  if (!pole) return;
  try {
    // Words every code page of a display has (864 has no "إ").
    await desktop.pole(["المجموع", money(total)]);
  } catch (error) {
    if (desktop.RETRY[error.code] !== "fresh") pole = false;
  }
});

// Opens the customer's view on the second monitor, or on the one the shell
// remembers; true when it is there.
export async function openCustomerScreen() {
  try {
    await desktop.openDisplay({ path: "/customer.html" });
    open = true;
  } catch {
    open = false;  // no second monitor
  }
  if (open && last) await showOnScreen(last);
  return open;
}

// What the customer sees: the lines and the total, as the cashier's screen
// shows them, and the total on the pole display.
export function showToCustomer(lines, total) {
  last = { lines, total };
  showOnPole(total);
  showOnScreen(last);
}
