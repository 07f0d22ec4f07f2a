// The page's board set-up view: tanksim's firmware flashed into
// the board through its bootloader (stk500.js), the wiring, and a check of
// the board through the link (its reading, the lamp). The view lies over the
// window, outside its layout; it opens from the page's menu and at #board-setup.

import { messageOf } from './errorbox.js';
import * as board from './link.js';
import { parseIntelHex } from './intelhex.js';
import { choosePort } from './serialline.js';
import { flashImage } from './stk500.js';

const byId = (id) => document.getElementById(id);
const viewHash = '#board-setup';

const view = byId('board-setup');
const windowForm = byId('simForm');
const flashButton = byId('flashButton');
const progress = byId('flashProgress');
const progressText = byId('flashProgressText');
const result = byId('flashResult');
const checkOpen = byId('checkOpen');
const checkOn = byId('checkOn');
const checkOff = byId('checkOff');
const reading = byId('checkReading');
const volts = byId('checkVolts');

// The last flash, for the page's tests.
export const flashState = { busy: false, done: 0, failed: 0, last: null, ms: 0 };

// Escape leaves the view (the menu's own Escape closes the menu first).
function wireEscape() {
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && byId('pageMenuList').hidden && !view.hidden) closeView();
  });
}

// ---- The view ----

// While the view is up, the window behind it takes no clicks and no keys.
function showView(shown) {
  view.hidden = !shown;
  windowForm.inert = shown;
}

function openView() {
  showView(true);
  if (location.hash !== viewHash) history.pushState(null, '', viewHash);
  showCheck();
  byId('boardSetupTitle').focus();
}

function closeView() {
  showView(false);
  if (location.hash === viewHash) history.pushState(null, '', location.pathname + location.search);
  byId('pageMenuButton').focus();
}

function followHash() {
  if (location.hash === viewHash) {
    if (view.hidden) openView();
  } else if (!view.hidden) {
    showView(false);
  }
}

// ---- The flasher ----

function chosenImage() {
  const chosen = document.querySelector('input[name="flashImage"]:checked');
  return +chosen.value;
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

async function flashClick() {
  if (flashState.busy) return;
  const speed = chosenImage();
  flashState.busy = true;
  flashButton.disabled = true;
  checkOpen.disabled = true;
  const start = performance.now();
  progress.value = 0;
  progressText.textContent = '';
  showResult('', false);
  try {
    // The flasher needs the port to itself: the link lets it go first.
    await board.closeAndWait();
    const port = await choosePort();
    if (!port) {
      showResult('No port was chosen: nothing was written.', true);
      return;
    }
    const file = `tanksim-firmware-${speed}.hex`;
    const response = await fetch(file);
    if (!response.ok) throw new Error(`the page's ${file} did not load (${response.status})`);
    const image = parseIntelHex(await response.text());
    const done = await flashImage(port, image, {
      onStatus: (text) => (progressText.textContent = text),
      onProgress: showProgress,
    });
    flashState.ms = performance.now() - start;
    // The next Open talks to the firmware just written.
    board.setBaudRate(speed);
    ++flashState.done;
    flashState.last = { ok: true, ...done, image: speed };
    showResult(
      `Done: the board runs tanksim's ${speed} baud firmware ` +
        `(written through its bootloader at ${done.baudRate} baud in ${(flashState.ms / 1000).toFixed(1)} s). ` +
        `Press Open: the link is set to ${speed} baud.`,
      false,
    );
  } catch (e) {
    flashState.ms = performance.now() - start;
    ++flashState.failed;
    flashState.last = { ok: false, kind: e.kind || 'error', message: messageOf(e), written: e.written };
    showResult(e.kind ? e.message : 'The board was not flashed: ' + messageOf(e), true);
  } finally {
    flashState.busy = false;
    flashButton.disabled = !board.serialThere;
    showCheck();
  }
}

// ---- The check of the board ----

// The buttons the link's session enables, as the window's Open, LED on and
// LED off.
let enabled = { open: false, lampOn: false, lampOff: false };

function showCheck() {
  const open = board.isOpen();
  checkOpen.textContent = open ? 'Close the link' : 'Open the link';
  checkOpen.disabled = !enabled.open || flashState.busy;
  checkOn.disabled = !enabled.lampOn;
  checkOff.disabled = !enabled.lampOff;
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

export function wireBoardSetup(core) {
  showFirmwareChoices(core);
  wireEscape();
  byId('boardSetupItem').addEventListener('click', openView);
  byId('boardSetupClose').addEventListener('click', closeView);
  addEventListener('hashchange', followHash);
  addEventListener('popstate', followHash);
  // The hint that a board does not answer, and any other link to the view.
  document.addEventListener('click', (event) => {
    const a = event.target.closest && event.target.closest(`a[href="${viewHash}"]`);
    if (!a) return;
    event.preventDefault();
    openView();
  });
  flashButton.addEventListener('click', flashClick);
  flashButton.disabled = !board.serialThere;
  if (!board.serialThere) showResult('This browser has no Web Serial: flash the board from Chrome, Edge or Opera.', true);
  checkOpen.addEventListener('click', () => board.toggleLink().finally(showCheck));
  checkOn.addEventListener('click', () => board.sendLamp(true));
  checkOff.addEventListener('click', () => board.sendLamp(false));
  board.onButtons((buttons) => {
    enabled = buttons;
    showCheck();
  });
  board.onOpenChange(showCheck);
  board.onSpeedChange(showCheck);
  board.onReading(showReading);
  showCheck();
  followHash();
}
