// The page's board set-up view: tanksim's firmware flashed into
// the board through its bootloader (stk500.js), the wiring, and a check of
// the board through the link (its reading, the lamp). The view lies over the
// window, outside its layout; it opens from the page's menu and at #board-setup.
//
// Before a byte goes out, the board is known by its port's USB IDs (the
// core's table, link/usbdevices.h): a board that cannot take the firmware is
// declined by name, and the chip found goes into the advice. While a flash
// runs the view stays up, so nothing else opens the port. Every flash keeps
// a short account of its steps, which "Copy details" copies and the console
// shows. A board lost and plugged back in (the same USB IDs) is taken up
// again, and a flash it cut short can go on.

import { messageOf } from './errorbox.js';
import * as board from './link.js';
import { parseIntelHex } from './intelhex.js';
import { choosePort, chosenPort, usePort } from './serialline.js';
import { flashImage } from './stk500.js';
import { pageView } from './pageview.js';

const byId = (id) => document.getElementById(id);
const viewHash = '#board-setup';

const view = byId('board-setup');
const windowForm = byId('simForm');
let setupView = null; // the view's opening and leaving (pageview.js)
const closeButton = byId('boardSetupClose');
const flashButton = byId('flashButton');
const manualButton = byId('flashManual');
const goOnButton = byId('flashGoOn');
const copyButton = byId('flashCopy');
const copied = byId('flashCopied');
const progress = byId('flashProgress');
const progressText = byId('flashProgressText');
const found = byId('flashBoard');
const result = byId('flashResult');
const checkOpen = byId('checkOpen');
const checkOn = byId('checkOn');
const checkOff = byId('checkOff');
const reading = byId('checkReading');
const volts = byId('checkVolts');
const checkSilent = byId('checkSilent');

let core = null;

// The last flash, for the page's tests; `account` is the text "Copy details" copies.
export const flashState = { busy: false, done: 0, failed: 0, last: null, ms: 0, account: '', back: 0 };

// The board as the last flash found it, a flash to go on with once it is
// back, and the IDs of a board unplugged while in use.
const known = { ids: null, lost: null, away: null };

// ---- The view ----

// While the view is up, the window behind it takes no clicks and no keys.
function showView(shown) {
  view.hidden = !shown;
  windowForm.inert = shown;
}

// ---- What the board is, from its USB IDs ----

function idsOf(port) {
  const info = (port && port.getInfo && port.getInfo()) || {};
  if (info.usbVendorId === undefined || info.usbProductId === undefined) return null;
  return { vendor: info.usbVendorId, product: info.usbProductId };
}

function usbText(name, ids) {
  const at = core.ccall(name, 'number', ['number', 'number'], ids ? [ids.vendor, ids.product] : [-1, -1]);
  return at ? core.UTF8ToString(at) : '';
}

const idText = (ids) =>
  [ids.vendor, ids.product].map((n) => n.toString(16).toUpperCase().padStart(4, '0')).join(':');
const sameIds = (a, b) => !!a && !!b && a.vendor === b.vendor && a.product === b.product;

function describe(ids) {
  return ids ? `${usbText('tsim_usb_description', ids)} (USB ${idText(ids)})` : 'a port with no USB IDs';
}

// ---- Another tab of this page with a board's port open ----

// A browser may let two tabs open the same port, and then the one that
// reads first takes the bootloader's answers. So every tab of this page
// holds this lock (shared) while its link is open, and a flash that heard
// no bootloader asks whether any tab holds it.
const portLock = 'tanksim: a board port is open';
let portLockWanted = false;
let portLockAsked = false;
let releasePortLock = null;

function holdPortLock(open) {
  if (!navigator.locks) return;
  portLockWanted = open;
  if (open && !portLockAsked) {
    portLockAsked = true;
    navigator.locks.request(portLock, { mode: 'shared' }, () => new Promise((release) => {
      releasePortLock = () => {
        releasePortLock = null;
        portLockAsked = false;
        release();
      };
      // closed again before the lock came
      if (!portLockWanted) releasePortLock();
    }));
  }
  if (!open && releasePortLock) releasePortLock();
}

async function anotherTabHasAPort() {
  if (!navigator.locks) return false;
  const { held } = await navigator.locks.query();
  return held.some((lock) => lock.name === portLock);
}

// ---- The account of a flash ----

let account = null;

function startAccount() {
  const system = navigator.userAgentData ? navigator.userAgentData.platform : navigator.platform;
  account = {
    lines: [
      `tanksim board set-up, ${new Date().toISOString()}`,
      `browser: ${navigator.userAgent}`,
      `system: ${system || 'not told'}; Web Serial: ${'serial' in navigator ? 'there' : 'missing or switched off'}`,
    ],
    steps: [],
  };
}

function finishAccount(message) {
  const text = [...account.lines, ...account.steps, `shown: ${message}`].join('\n');
  flashState.account = text;
  console.info(text);
}

async function copyDetails() {
  const text = flashState.account || 'tanksim board set-up: no flash yet.';
  try {
    await navigator.clipboard.writeText(text);
    copied.textContent = 'Copied.';
  } catch (_) {
    copied.textContent = 'The browser would not copy: the details are in its console.';
  }
  console.info(text);
}

// ---- The flasher ----

function chosenImage() {
  const chosen = document.querySelector('input[name="flashImage"]:checked');
  return +chosen.value;
}

// The speeds of tanksim's firmware images, and the poll it answers.
function firmwareSpeeds() {
  return [...document.querySelectorAll('input[name="flashImage"]')].map((input) => +input.value);
}
function pollBytes() {
  return Array.from(new TextEncoder().encode(core.UTF8ToString(core._tsim_poll_word())));
}

function showProgress(phase, done, total) {
  progress.max = 2 * total;
  progress.value = (phase === 'verify' ? total : 0) + done;
  progressText.textContent =
    phase === 'write' ? `Writing: page ${done} of ${total}` : `Reading back: page ${done} of ${total}`;
}

function showResult(text, failed) {
  result.textContent = text;
  result.classList.toggle('failed', failed);
}

// What to check when no port was chosen: the chooser was cancelled, or it
// listed nothing.
function noPortAdvice() {
  const driver = known.ids ? usbText('tsim_usb_driver', known.ids) : '';
  return (
    'No port was chosen: nothing was written. If the browser listed no port for the board, check: ' +
    'the USB cable carries data (some carry only power; try another); the board\'s power LED is on; ' +
    `the USB chip's driver is installed. ${driver || usbText('tsim_usb_driver', null)} ` +
    'On Linux, your account must be in the group that owns the serial devices: dialout (uucp on some ' +
    'systems); join it with "sudo usermod -aG dialout $USER", then log out and in.'
  );
}

function setBusy(busy) {
  flashState.busy = busy;
  flashButton.disabled = manualButton.disabled = busy || !board.serialThere;
  copyButton.disabled = busy;
  closeButton.disabled = busy;
  if (busy) goOnButton.hidden = true;
  showCheck();
}

async function flash({ manualReset = false, goOn = null } = {}) {
  if (flashState.busy) return;
  const speed = goOn ? goOn.image : chosenImage();
  setBusy(true);
  const start = performance.now();
  progress.value = 0;
  progressText.textContent = '';
  copied.textContent = '';
  showResult('', false);
  startAccount();
  const failed = (text, details) => {
    flashState.ms = performance.now() - start;
    ++flashState.failed;
    flashState.last = { ok: false, ...details, message: text };
    progressText.textContent = 'Stopped.';
    showResult(text, true);
    finishAccount(text);
  };
  try {
    // The flasher needs the port to itself: the link lets it go first.
    await board.closeAndWait();
    const port = await choosePort();
    if (!port) {
      failed(noPortAdvice(), { kind: 'no-port' });
      return;
    }
    const ids = idsOf(port);
    known.ids = ids;
    found.textContent = `Found ${describe(ids)}.`;
    account.lines.push(`board: ${describe(ids)}`, `firmware: ${speed} baud` + (manualReset ? ', manual reset' : ''));
    const declined = ids ? usbText('tsim_usb_declined', ids) : '';
    if (declined) {
      failed(declined, { kind: 'declined' });
      return;
    }
    const file = `tanksim-firmware-${speed}.hex`;
    const response = await fetch(file);
    if (!response.ok) throw new Error(`the page's ${file} did not load (${response.status})`);
    const image = parseIntelHex(await response.text());
    const done = await flashImage(port, image, {
      onStatus: (text) => (progressText.textContent = text),
      onProgress: showProgress,
      log: account.steps,
      manualReset,
      startAt: goOn ? goOn.address : 0,
      programProbe: { speeds: firmwareSpeeds(), poll: pollBytes() },
    });
    flashState.ms = performance.now() - start;
    known.lost = null;
    // The next Open talks to the firmware just written.
    board.setBaudRate(speed);
    ++flashState.done;
    flashState.last = { ok: true, ...done, image: speed };
    progressText.textContent = 'Done.';
    const text =
      `Done: the board runs tanksim's ${speed} baud firmware ` +
      `(written through its bootloader at ${done.baudRate} baud in ${(flashState.ms / 1000).toFixed(1)} s). ` +
      `Press Open: the link is set to ${speed} baud.`;
    showResult(text, false);
    finishAccount(text);
  } catch (e) {
    let text = e.kind ? e.message : 'The board was not flashed: ' + messageOf(e);
    if ((e.kind === 'no-bootloader' || e.kind === 'reset-missed') && (await anotherTabHasAPort())) {
      e.kind = 'busy';
      text =
        'No bootloader answered, and another tab of this page has a board\'s port open: that tab takes the ' +
        'bootloader\'s answers. Close the link there (its Open button), then flash again. Nothing was written.';
      account.steps.push('another tab of this page has a board port open');
    }
    // A board lost while it was written goes on from that page once it is back.
    known.lost = e.kind === 'lost' ? { image: speed, address: e.phase === 'write' ? e.address : 0 } : null;
    failed(text, { kind: e.kind || 'error', written: e.written, phase: e.phase });
  } finally {
    setBusy(false);
  }
}

// The board unplugged while the link or the flasher had its port: its IDs,
// to know it again when it comes back.
function portDisconnected(event) {
  const port = event.port || event.target;
  if (port && port === chosenPort()) known.away = idsOf(port);
}

// A port of the page's came (back): when it is the board lost (by the
// flasher, or unplugged while in use), say so, and let the flasher and Open
// take it up again without the chooser.
function portConnected(event) {
  const port = event.port || event.target;
  const ids = idsOf(port);
  const lost = known.lost ? known.ids : known.away;
  if (!sameIds(ids, lost) || flashState.busy) return;
  usePort(port);
  known.away = null;
  ++flashState.back;
  found.textContent = `${describe(ids)} is back.`.replace(/^./, (c) => c.toUpperCase());
  goOnButton.hidden = !(known.lost && known.lost.address);
  if (account) account.steps.push(`plugged back in: ${describe(ids)}`);
}

// ---- The check of the board ----

// The buttons the link's session enables, as the window's Open, LED on and
// LED off.
let enabled = { open: false, lampOn: false, lampOff: false };

function showCheck() {
  const open = board.isOpen();
  checkOpen.textContent = open ? 'Close the link' : 'Open the link';
  checkOpen.disabled = !enabled.open || flashState.busy;
  checkOn.disabled = !enabled.lampOn || flashState.busy;
  checkOff.disabled = !enabled.lampOff || flashState.busy;
  if (!open) {
    reading.textContent = '–';
    volts.textContent = '';
  }
  byId('checkSpeed').textContent = `${board.link.baudRate} baud`;
}

// A reading of the 10-bit converter, 0 to 1023 for 0 V to 5 V.
function showReading(value) {
  reading.textContent = String(value);
  volts.textContent = `${((value * 5) / 1024).toFixed(2)} V`;
}

// The firmware images to choose from, one for each line speed of the
// window's ports, as the core lists them.
function showFirmwareChoices(core) {
  const choices = JSON.parse(core.UTF8ToString(core._tsim_firmware_choices()));
  const legend = byId('flashChoice').querySelector('legend');
  legend.after(
    ...choices.map(({ baud, label }, n) => {
      const choice = document.createElement('label');
      const input = document.createElement('input');
      input.type = 'radio';
      input.name = 'flashImage';
      input.value = String(baud);
      input.checked = n === 0;
      choice.append(input, ' ' + label);
      return choice;
    }),
  );
}

// Why the flasher cannot run here, told as it is, never by the browser's name.
function unavailableText() {
  if (!window.isSecureContext)
    return (
      'The board can be flashed only from a secure page: open this one from an https:// address, ' +
      'or from http://localhost on the machine that serves it.'
    );
  return 'Web Serial is missing or switched off in this browser, so the board cannot be flashed from it.';
}

export function wireBoardSetup(compiled) {
  core = compiled;
  showFirmwareChoices(core);
  // A flash keeps the view up: the window's Open would take the port from it.
  // (The hint that a board does not answer links to the view too.)
  setupView = pageView({
    hash: viewHash,
    view,
    item: byId('boardSetupItem'),
    closer: closeButton,
    title: 'boardSetupTitle',
    show: showView,
    onOpen: showCheck,
    held: () => flashState.busy,
  });
  flashButton.addEventListener('click', () => flash());
  manualButton.addEventListener('click', () => flash({ manualReset: true }));
  goOnButton.addEventListener('click', () => known.lost && flash({ goOn: known.lost }));
  copyButton.addEventListener('click', copyDetails);
  flashButton.disabled = manualButton.disabled = !board.serialThere;
  if (!board.serialThere) showResult(unavailableText(), true);
  else {
    navigator.serial.addEventListener('connect', portConnected);
    navigator.serial.addEventListener('disconnect', portDisconnected);
  }
  checkOpen.addEventListener('click', () => board.toggleLink().finally(showCheck));
  checkOn.addEventListener('click', () => board.sendLamp(true));
  checkOff.addEventListener('click', () => board.sendLamp(false));
  board.onButtons((buttons) => {
    enabled = buttons;
    showCheck();
  });
  // The note of a silent board, here as beside the window.
  const silent = core.UTF8ToString(core._tsim_link_silent_text());
  checkSilent.textContent = `${silent} with step 1 above, then open the link again.`;
  board.onSilentChange((s) => (checkSilent.hidden = !s));
  board.onOpenChange(showCheck);
  board.onOpenChange(holdPortLock);
  board.onSpeedChange(showCheck);
  board.onReading(showReading);
  showCheck();
  setupView.follow();
}
