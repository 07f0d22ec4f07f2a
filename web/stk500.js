// Writes a firmware image into an ATmega328P board's flash over Web Serial,
// through the board's own bootloader, which speaks STK500 version 1: optiboot
// (the Uno and newer Nanos, 115200 baud) or the old Nano bootloader
// (ATmegaBOOT, 57600 baud).
//
// The bootloader runs for about a second after a reset, and the board resets
// when its port opens. So the flasher opens the port at each bootloader's
// speed in turn (a fresh open, a fresh reset), pulses DTR and RTS as avrdude
// does where the line has them, and asks for sync until one answers. It then
// checks the chip's signature, writes the pages the image covers, reads them
// all back and compares. Every step has a time-out; a board that stops
// answering ends the flash with a message, never a hang. The boot section is
// never written, so a board half written can always be flashed again.

import { SerialLine } from './serialline.js';

export const atmega328p = {
  name: 'ATmega328P',
  signature: [0x1e, 0x95, 0x0f],
  pageSize: 128,
  // The largest boot section the fuses allow begins here (2048 words); an
  // image is kept below it, whatever the board's bootloader takes (optiboot
  // 0x7E00, the old Nano bootloader 0x7800).
  bootStart: 0x7000,
};

// The bootloaders' speeds, in the order they are tried.
export const bootloaderSpeeds = [115200, 57600];

// avrdude's reset for these boards: DTR and RTS off for 250 ms, which lets the
// capacitor on the reset line discharge, then on, which pulls reset low for a
// moment; then 50 ms for the bootloader to start.
export const resetPulse = { off: 250, on: 50 };

// Time-outs in ms. A sync is asked for again every `syncReply` ms, `syncTries`
// times at each speed; every other command's reply must come within `reply`.
export const defaultTimeouts = { syncReply: 250, syncTries: 6, reply: 1000, write: 2000 };

const STK_OK = 0x10;
const STK_INSYNC = 0x14;
const CRC_EOP = 0x20;
const STK_GET_SYNC = 0x30;
const STK_ENTER_PROGMODE = 0x50;
const STK_LEAVE_PROGMODE = 0x51;
const STK_LOAD_ADDRESS = 0x55;
const STK_PROG_PAGE = 0x64;
const STK_READ_PAGE = 0x74;
const STK_READ_SIGN = 0x75;
const FLASH = 0x46; // 'F', the memory of a page command

// kind: 'image' (the image is refused), 'open' (the port did not open),
// 'no-bootloader', 'signature' (another chip), 'lost' (the board stopped
// answering after its bootloader did), 'verify' (the read-back differs).
export class FlashError extends Error {
  constructor(kind, message, details = {}) {
    super(message);
    this.name = 'FlashError';
    this.kind = kind;
    Object.assign(this, details);
  }
}

const hex = (n, digits = 4) => '0x' + n.toString(16).toUpperCase().padStart(digits, '0');
const hexBytes = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

// The pages an image covers, each with the bytes to write and whether the
// image gives all of them (a page covered in part is read first, so that the
// rest keeps the flash's bytes). Refuses an image that reaches into the boot
// section, before anything touches the board.
export function planPages(image, chip = atmega328p) {
  const { bytes, covered } = image;
  for (let a = chip.bootStart; a < covered.length; ++a) {
    if (covered[a])
      throw new FlashError(
        'image',
        `The image has a byte at ${hex(a)}, in the boot section (from ${hex(chip.bootStart)}), ` +
          'which holds the bootloader: it is not written. Nothing was written.',
        { address: a },
      );
  }
  const pages = [];
  for (let start = 0; start < covered.length; start += chip.pageSize) {
    const end = Math.min(start + chip.pageSize, covered.length);
    let count = 0;
    for (let a = start; a < end; ++a) count += covered[a];
    if (count === 0) continue;
    const data = new Uint8Array(chip.pageSize).fill(0xff);
    data.set(bytes.subarray(start, end));
    const mask = new Uint8Array(chip.pageSize);
    mask.set(covered.subarray(start, end));
    pages.push({ address: start, data, mask, whole: count === chip.pageSize });
  }
  return pages;
}

class Timeout extends Error {}
class Gone extends Error {}

const realSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Settles with `promise`, or rejects with a Timeout after `ms`.
function within(promise, ms) {
  let timer = 0;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Timeout()), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The port, open at one speed through the page's serial line: what arrives
// is gathered in `queue`.
class Line {
  constructor(port, timeouts) {
    this.timeouts = timeouts;
    this.queue = [];
    this.gone = null;
    this.wake = null;
    this.line = new SerialLine(port, {
      onBytes: (bytes) => {
        for (const b of bytes) this.queue.push(b);
        this.notify();
      },
      onGone: (e) => {
        this.gone = e;
        this.notify();
      },
    });
  }

  open(baudRate) {
    return this.line.open(baudRate);
  }

  notify() {
    if (this.wake) this.wake();
  }

  // Resolves once `ready(queue)` holds; rejects on a time-out or a lost line.
  async until(ready, ms) {
    const end = Date.now() + ms;
    for (;;) {
      if (ready(this.queue)) return;
      if (this.gone) throw new Gone();
      const left = end - Date.now();
      if (left <= 0) throw new Timeout();
      await within(
        new Promise((resolve) => {
          this.wake = resolve;
        }),
        left,
      ).catch((e) => {
        if (!(e instanceof Timeout)) throw e;
      });
      this.wake = null;
    }
  }

  drop() {
    this.queue.length = 0;
  }

  async send(bytes) {
    if (this.gone) throw new Gone();
    await within(this.line.write(Uint8Array.from(bytes)), this.timeouts.write);
  }

  // Closes the port, whatever state the line is in, within a bounded time:
  // what was written and not sent is dropped.
  close() {
    return this.line.close(false);
  }
}

// One STK500 exchange: the command and its end, then INSYNC, `answer` bytes
// and OK. Returns the answer's bytes.
async function exchange(line, command, answer, timeouts) {
  line.drop();
  await line.send([...command, CRC_EOP]);
  await line.until((q) => q.length >= answer + 2, timeouts.reply);
  const reply = line.queue.splice(0, answer + 2);
  if (reply[0] !== STK_INSYNC || reply[answer + 1] !== STK_OK)
    throw new Error(`the bootloader answered ${hexBytes(reply)} to ${hex(command[0], 2)}`);
  return Uint8Array.from(reply.slice(1, answer + 1));
}

function loadAddress(line, address, timeouts) {
  const word = address >> 1; // the bootloader counts the flash in words
  return exchange(line, [STK_LOAD_ADDRESS, word & 0xff, word >> 8], 0, timeouts);
}

// avrdude's pulse on DTR and RTS; false where the line has no such signals
// (a pseudo-terminal refuses them), and the reset of the open must do.
export async function pulseReset(port, sleep = realSleep) {
  try {
    await port.setSignals({ dataTerminalReady: false, requestToSend: false });
  } catch (_) {
    return false;
  }
  await sleep(resetPulse.off);
  try {
    await port.setSignals({ dataTerminalReady: true, requestToSend: true });
  } catch (_) {
    return false;
  }
  await sleep(resetPulse.on);
  return true;
}

// Asks for sync until the bootloader answers or the tries run out.
async function sync(line, timeouts, sleep) {
  for (let i = 0; i < timeouts.syncTries; ++i) {
    line.drop();
    await line.send([STK_GET_SYNC, CRC_EOP]);
    try {
      await line.until((q) => {
        for (let k = 0; k + 1 < q.length; ++k) if (q[k] === STK_INSYNC && q[k + 1] === STK_OK) return true;
        return false;
      }, timeouts.syncReply);
    } catch (e) {
      if (e instanceof Timeout) continue;
      throw e;
    }
    // The answers to earlier tries may still be on their way.
    await sleep(50);
    line.drop();
    return true;
  }
  return false;
}

// Writes `image` (from parseIntelHex) into the board on `port`, which must be
// closed. options:
//   onStatus(text)                   what it is doing, for the user
//   onProgress(phase, done, total)   phase 'write' or 'verify', in pages
//   speeds, timeouts, sleep          the bootloaders' speeds, the time-outs,
//                                    and the wait of the reset pulse
// Resolves with { baudRate, signals, pages, bytes }: the speed the bootloader
// answered at, whether the DTR/RTS pulse went out, the pages written and the
// image's bytes. Rejects with a FlashError.
export async function flashImage(port, image, options = {}) {
  const onStatus = options.onStatus || (() => {});
  const onProgress = options.onProgress || (() => {});
  const speeds = options.speeds || bootloaderSpeeds;
  const timeouts = { ...defaultTimeouts, ...(options.timeouts || {}) };
  const sleep = options.sleep || realSleep;
  const chip = atmega328p;
  const pages = planPages(image, chip);
  const bytes = image.covered.reduce((n, c) => n + c, 0);

  let line = null;
  let baudRate = 0;
  let signals = false;
  for (const speed of speeds) {
    onStatus(`Looking for the bootloader at ${speed} baud…`);
    const tried = new Line(port, timeouts);
    try {
      await within(tried.open(speed), timeouts.reply * 5);
    } catch (e) {
      await tried.close();
      const reason = e instanceof Timeout ? 'it did not open in time' : (e && e.message) || String(e);
      throw new FlashError(
        'open',
        'The port could not be opened: another program or browser tab may have it open, ' +
          `or the board was unplugged. Nothing was written. (${reason})`,
      );
    }
    try {
      signals = await within(pulseReset(port, sleep), timeouts.reply * 2).catch(() => false);
      if (await sync(tried, timeouts, sleep)) {
        line = tried;
        baudRate = speed;
        break;
      }
    } catch (_) {
      // the line went away while the sync was asked for: the next speed
    }
    await tried.close();
  }
  if (!line)
    throw new FlashError(
      'no-bootloader',
      `No bootloader answered at ${speeds.join(' or ')} baud. Check that the board's port was chosen, ` +
        'and that the USB cable carries data (some carry only power). A board without a bootloader ' +
        '(a bare chip, or one programmed by a programmer) cannot be flashed over USB. Nothing was written.',
      { speeds },
    );

  let written = 0;
  let at = 0; // the page under way, for the message
  try {
    onStatus(`The bootloader answered at ${baudRate} baud.`);
    const signature = await exchange(line, [STK_READ_SIGN], 3, timeouts);
    if (signature.some((b, i) => b !== chip.signature[i]))
      throw new FlashError(
        'signature',
        `The chip is not an ATmega328P: its signature is ${hexBytes(signature)} ` +
          `(an ATmega328P's is ${hexBytes(chip.signature)}). Nothing was written.`,
        { signature: Array.from(signature), baudRate },
      );
    await exchange(line, [STK_ENTER_PROGMODE], 0, timeouts);
    onStatus('Writing…');
    onProgress('write', 0, pages.length);
    for (const page of pages) {
      at = page.address;
      const data = page.data;
      if (!page.whole) {
        await loadAddress(line, page.address, timeouts);
        const old = await exchange(line, [STK_READ_PAGE, 0, chip.pageSize, FLASH], chip.pageSize, timeouts);
        for (let i = 0; i < chip.pageSize; ++i) if (!page.mask[i]) data[i] = old[i];
      }
      await loadAddress(line, page.address, timeouts);
      await exchange(line, [STK_PROG_PAGE, 0, chip.pageSize, FLASH, ...data], 0, timeouts);
      onProgress('write', ++written, pages.length);
    }
    onStatus('Reading back…');
    onProgress('verify', 0, pages.length);
    let checked = 0;
    for (const page of pages) {
      at = page.address;
      await loadAddress(line, page.address, timeouts);
      const back = await exchange(line, [STK_READ_PAGE, 0, chip.pageSize, FLASH], chip.pageSize, timeouts);
      const i = back.findIndex((b, k) => b !== page.data[k]);
      if (i >= 0)
        throw new FlashError(
          'verify',
          `The flash read back differs from the image at ${hex(page.address + i)} ` +
            `(written ${hex(page.data[i], 2)}, read ${hex(back[i], 2)}): flash it again.`,
          { address: page.address + i, baudRate },
        );
      onProgress('verify', ++checked, pages.length);
    }
    // The bootloader starts the new firmware; a board that does so before
    // it answers has done all that matters.
    await exchange(line, [STK_LEAVE_PROGMODE], 0, timeouts).catch(() => {});
  } catch (e) {
    if (e instanceof FlashError) throw e;
    const what = written
      ? `${written} of ${pages.length} pages were written; its bootloader is kept, so it can be flashed again`
      : 'nothing was written';
    throw new FlashError(
      'lost',
      `The board was lost while it was written (at ${hex(at)}): plug it in and flash it again (${what}).`,
      { written, address: at, baudRate },
    );
  } finally {
    await line.close();
  }
  return { baudRate, signals, pages: pages.length, bytes };
}
