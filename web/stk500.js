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
//
// A line carries more than the bootloader's answers at times: a program
// still streaming before the reset, a noisy cable, the answers to earlier
// syncs. What arrives before the first sync is drained, a sync counts only
// when its answer comes alone, and a garbled answer is met with a fresh sync
// and the step again; only an answer that stops, or a port that closes, is a
// lost board. Each failure is a FlashError whose kind names its cause, and
// each step goes into an account (`options.log`) that the page can copy.

import { SerialLine } from './serialline.js';

export const atmega328p = {
  name: 'ATmega328P',
  signature: [0x1e, 0x95, 0x0f],
  pageSize: 128,
  flashSize: 0x8000,
  // The largest boot section the fuses allow begins here (2048 words); an
  // image is kept below it, whatever the board's bootloader takes (optiboot
  // 0x7E00, the old Nano bootloader 0x7800).
  bootStart: 0x7000,
};

// What to use instead of an ATmega328P's firmware on the chips a board of
// this kind may carry, by their signatures.
const smaller = 'Use a board with an ATmega328P: the Uno R3, the Nano and their clones sold today have one.';
export const otherChips = [
  {
    signature: [0x1e, 0x95, 0x14],
    name: 'an ATmega328',
    advice:
      'It has the ATmega328P\'s flash and pins, but this flasher writes only the chip the firmware is built ' +
      'for: avrdude writes the same HEX file into it with -p atmega328 (see the README), or use a board with ' +
      'an ATmega328P.',
  },
  {
    signature: [0x1e, 0x95, 0x16],
    name: 'an ATmega328PB',
    advice: "Its peripherals differ from the ATmega328P's. " + smaller,
  },
  { signature: [0x1e, 0x94, 0x06], name: 'an ATmega168', advice: 'It has half the flash and memory. ' + smaller },
  { signature: [0x1e, 0x94, 0x0b], name: 'an ATmega168P', advice: 'It has half the flash and memory. ' + smaller },
  { signature: [0x1e, 0x93, 0x0a], name: 'an ATmega88', advice: 'It has a quarter of the flash. ' + smaller },
  { signature: [0x1e, 0x93, 0x0f], name: 'an ATmega88P', advice: 'It has a quarter of the flash. ' + smaller },
  { signature: [0x1e, 0x93, 0x07], name: 'an ATmega8', advice: 'It has a quarter of the flash. ' + smaller },
  { signature: [0x1e, 0x98, 0x01], name: 'an ATmega2560 (a Mega 2560)', advice: smaller },
  { signature: [0x1e, 0x95, 0x87], name: 'an ATmega32U4 (a Leonardo or a Micro)', advice: smaller },
];

// The bootloaders' speeds, in the order they are tried. The first is tried
// briefly first (`firstSyncTries`): optiboot answers its first sync at once,
// so the old bootloader is reached soon; when neither answers, the first
// speed has a full round again, for a bootloader that starts slowly.
export const bootloaderSpeeds = [115200, 57600];

// avrdude's reset for these boards: DTR and RTS off for 250 ms, which lets the
// capacitor on the reset line discharge, then on, which pulls reset low for a
// moment; then 50 ms for the bootloader to start.
export const resetPulse = { off: 250, on: 50 };

// Time-outs in ms. A sync is asked for again every `syncReply` ms, `syncTries`
// times at each speed; every other command's reply must come within `reply`.
// `quiet` is how long the line must stay silent before the first sync (up to
// `drain` in all), `manualWindow` how long a sync is asked for after the user
// is told to press the reset button.
export const defaultTimeouts = {
  syncReply: 250,
  syncTries: 6,
  firstSyncTries: 2,
  reply: 1000,
  write: 2000,
  quiet: 30,
  drain: 300,
  manualWindow: 8000,
};

// A step is tried again this many times after a garbled answer.
const garbledRetries = 3;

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

// kind: 'image' (the image is refused), 'busy' (the port is in use), 'open'
// (the port did not open), 'no-bootloader', 'reset-missed' (a program
// answered the sync, not the bootloader), 'signature' (another chip),
// 'garbled' (the answers keep arriving broken), 'lost' (the board stopped
// answering, or its port closed, after its bootloader answered; `phase` is
// 'start', 'write' or 'verify'), 'verify' (the read-back differs), 'verify-fault'
// (it differs at the same address after the page was written again).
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
    if (!covered[a]) continue;
    if (a >= chip.flashSize)
      throw new FlashError(
        'image',
        `The image has a byte at ${hex(a)}, past the end of the ${chip.name}'s flash ` +
          `(${chip.flashSize / 1024} KB, to ${hex(chip.flashSize - 1)}): it is not an image for this chip. ` +
          'Nothing was written.',
        { address: a },
      );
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
    this.heard = 0; // bytes received since the open
    this.lastByteAt = 0;
    this.line = new SerialLine(port, {
      onBytes: (bytes) => {
        for (const b of bytes) this.queue.push(b);
        this.heard += bytes.length;
        this.lastByteAt = Date.now();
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

  // Lets what is on its way arrive: resolves once no byte has come for
  // `quiet` ms, or after `most` ms, with the bytes it dropped meanwhile.
  async settle(quiet, most) {
    const start = Date.now();
    const end = start + most;
    const dropped = [];
    for (;;) {
      dropped.push(...this.queue.splice(0));
      if (this.gone) throw new Gone();
      const now = Date.now();
      const silent = now - Math.max(this.lastByteAt, start);
      if (now >= end || silent >= quiet) break;
      await realSleep(Math.min(quiet - silent, end - now));
    }
    return dropped;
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

// An answer that is not the bootloader's form: noise, or a wrong speed.
class Garbled extends Error {
  constructor(bytes) {
    super('garbled');
    this.bytes = bytes;
  }
}

// The first bytes of a run, for the account: counts and a glimpse, never a whole image.
const glimpse = (bytes) =>
  `${bytes.length} byte${bytes.length === 1 ? '' : 's'}` +
  (bytes.length ? `: ${hexBytes(bytes.slice(0, 12))}${bytes.length > 12 ? ' …' : ''}` : '');

// Bytes that read as text or readings (digits, letters, line ends), as a
// running program sends, not as a bootloader answers.
export function looksLikeText(bytes) {
  if (bytes.length < 3) return false;
  return bytes.every((b) => b === 0x09 || b === 0x0a || b === 0x0d || (b >= 0x20 && b < 0x7f));
}

// The bytes as the user would read them: "512⏎512⏎…".
const asText = (bytes) =>
  String.fromCharCode(...bytes.slice(0, 24))
    .replace(/\r\n?|\n/g, '⏎')
    .replace(/\t/g, ' ') + (bytes.length > 24 ? '…' : '');

// One STK500 exchange: the command and its end, then INSYNC, `answer` bytes
// and OK. Returns the answer's bytes; an answer of another form is Garbled,
// one that does not come in time a Timeout.
async function exchange(line, command, answer, timeouts) {
  line.drop();
  await line.send([...command, CRC_EOP]);
  try {
    await line.until((q) => q.length >= answer + 2 || (q.length > 0 && q[0] !== STK_INSYNC), timeouts.reply);
  } catch (e) {
    if (e instanceof Timeout && line.queue.length && line.queue[0] !== STK_INSYNC)
      throw new Garbled(line.queue.splice(0));
    throw e;
  }
  if (line.queue[0] !== STK_INSYNC) {
    // Let the rest of the noise arrive, so the next try starts clean.
    throw new Garbled(line.queue.splice(0));
  }
  const reply = line.queue.splice(0, answer + 2);
  if (reply[answer + 1] !== STK_OK) throw new Garbled(reply);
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

const hasSync = (q) => {
  for (let k = 0; k + 1 < q.length; ++k) if (q[k] === STK_INSYNC && q[k + 1] === STK_OK) return k;
  return -1;
};

// The bytes less the sync answers among them (the answers to earlier tries).
function withoutSyncAnswers(bytes) {
  const rest = [];
  for (let k = 0; k < bytes.length; ++k) {
    if (bytes[k] === STK_INSYNC && bytes[k + 1] === STK_OK) ++k;
    else rest.push(bytes[k]);
  }
  return rest;
}

// Asks for sync once and waits for its answer: true when it comes alone
// (INSYNC, OK and nothing else), false on silence; what came instead goes
// into `heard`.
async function syncOnce(line, timeouts, heard) {
  line.drop();
  await line.send([STK_GET_SYNC, CRC_EOP]);
  try {
    await line.until((q) => q.length >= 2, timeouts.syncReply);
  } catch (e) {
    if (!(e instanceof Timeout)) throw e;
    heard.push(...line.queue.splice(0));
    return false;
  }
  const rest = await line.settle(timeouts.quiet, timeouts.quiet * 4);
  const answer = [...rest];
  if (answer.length === 2 && answer[0] === STK_INSYNC && answer[1] === STK_OK) return true;
  heard.push(...answer);
  return false;
}

// Asks for sync at the open line up to `tries` times, after draining what
// arrives before the first. The first answer found among other bytes is
// confirmed by a sync whose answer comes alone. Records in `probe` the
// syncs sent and the bytes that were no answer.
async function syncAt(ctx, tries, probe) {
  const { line, timeouts } = ctx;
  const before = await line.settle(timeouts.quiet, timeouts.drain);
  if (before.length) {
    probe.heard.push(...before);
    ctx.note(`drained before the first sync: ${glimpse(before)}`);
  }
  for (let i = 0; i < tries; ++i) {
    line.drop();
    await line.send([STK_GET_SYNC, CRC_EOP]);
    ++probe.syncs;
    let at = -1;
    try {
      await line.until((q) => hasSync(q) >= 0, timeouts.syncReply);
      at = hasSync(line.queue);
    } catch (e) {
      if (!(e instanceof Timeout)) throw e;
    }
    if (at < 0) {
      probe.heard.push(...line.queue.splice(0));
      continue;
    }
    probe.heard.push(...line.queue.slice(0, at));
    line.queue.splice(0, at + 2);
    // The answers to earlier tries, or noise, may still be on their way:
    // once the line is quiet, a sync must be answered alone.
    probe.heard.push(...withoutSyncAnswers(await line.settle(timeouts.quiet, timeouts.drain)));
    ++probe.syncs;
    if (await syncOnce(line, timeouts, probe.heard)) return true;
  }
  return false;
}

// After a garbled answer: drains the line and asks for sync until its
// answer comes alone. Throws Garbled when only broken answers come, a
// Timeout when none does.
async function resync(ctx) {
  const { line, timeouts } = ctx;
  const heard = [];
  for (let i = 0; i < timeouts.syncTries; ++i) {
    heard.push(...(await line.settle(timeouts.quiet, timeouts.drain)));
    if (await syncOnce(line, timeouts, heard)) {
      const dropped = heard.length ? `, dropped ${glimpse(heard)}` : '';
      ctx.note(`in sync again after ${i + 1} sync${i ? 's' : ''}${dropped}`);
      return;
    }
  }
  if (heard.length) throw new Garbled(heard);
  throw new Timeout();
}

// Runs `step` (a few exchanges); a garbled answer is met with a fresh sync
// and the step again, a few times.
async function steady(ctx, what, step) {
  for (let attempt = 0; ; ++attempt) {
    try {
      return await step();
    } catch (e) {
      if (!(e instanceof Garbled)) throw e;
      ctx.note(`${what}: a garbled answer, ${glimpse(e.bytes)}`);
      if (attempt >= garbledRetries) throw e;
      ++ctx.garbled;
      await resync(ctx);
    }
  }
}

// The chip's name and what to do, for a signature that is not the chip's.
function otherChip(signature) {
  const known = otherChips.find((c) => c.signature.every((b, i) => b === signature[i]));
  if (known) return `it is ${known.name} (signature ${hexBytes(signature)}). ${known.advice}`;
  return (
    `its signature is ${hexBytes(signature)}, which is no chip this flasher knows. ` +
    'Use a board with an ATmega328P: an Uno R3, a Nano, or a clone of either.'
  );
}

// Writes `image` (from parseIntelHex) into the board on `port`, which must be
// closed. options:
//   onStatus(text)                   what it is doing, for the user
//   onProgress(phase, done, total)   phase 'write' or 'verify', in pages
//   log                              an array the account's lines are added to
//   manualReset                      the user presses the board's reset button
//                                    when onStatus says so (a board whose
//                                    reset the open misses)
//   startAt                          the address to write from (going on after a
//                                    board lost mid-write); the read-back checks all
//   programProbe                     { speeds, poll }: where no bootloader answers,
//                                    the poll (bytes) of a program the board may run
//                                    is sent at these speeds, to tell a missed reset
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
  const log = options.log || [];
  const started = Date.now();
  const note = (text) => log.push(`+${String(Date.now() - started).padStart(5)} ms  ${text}`);
  const chip = atmega328p;
  let pages;
  try {
    pages = planPages(image, chip);
  } catch (e) {
    note(`image refused: ${e.message}`);
    throw e;
  }
  const bytes = image.covered.reduce((n, c) => n + c, 0);
  const startAt = options.startAt || 0;
  note(
    `image: ${bytes} bytes in ${pages.length} pages of ${chip.pageSize}` +
      (startAt ? `, written from ${hex(startAt)}` : ''),
  );

  // The probes: each speed in turn, the first briefly and then once more in
  // full; with a manual reset, each speed for a window after the prompt.
  const plan = options.manualReset
    ? speeds.map((speed) => ({ speed, tries: Math.ceil(timeouts.manualWindow / timeouts.syncReply), manual: true }))
    : [
        { speed: speeds[0], tries: Math.min(timeouts.firstSyncTries, timeouts.syncTries) },
        ...speeds.slice(1).map((speed) => ({ speed, tries: timeouts.syncTries })),
        ...(timeouts.firstSyncTries < timeouts.syncTries ? [{ speed: speeds[0], tries: timeouts.syncTries }] : []),
      ];
  const ctx = { line: null, timeouts, note, garbled: 0 };
  let baudRate = 0;
  let signals = false;
  const heard = []; // what came at any speed that was no bootloader's answer
  const textAt = new Set(); // the speeds at which it read as text
  for (const [n, probe] of plan.entries()) {
    const { speed } = probe;
    // Each speed has a window of its own: a press starts the bootloader for
    // about a second, at its own speed.
    onStatus(
      probe.manual
        ? `Press the board's reset button now (${n + 1} of ${plan.length}: ` +
            `looking for its bootloader at ${speed} baud)…`
        : `Looking for the bootloader at ${speed} baud…`,
    );
    const tried = new Line(port, timeouts);
    try {
      await within(tried.open(speed), timeouts.reply * 5);
    } catch (e) {
      await tried.close();
      const reason = e instanceof Timeout ? 'it did not open in time' : (e && e.message) || String(e);
      note(`${speed} baud: the port did not open (${(e && e.name) || 'Error'}: ${reason})`);
      const inUse = e && (e.name === 'InvalidStateError' || e.name === 'NetworkError');
      throw new FlashError(
        inUse ? 'busy' : 'open',
        inUse
          ? 'The board\'s port is in use, so it would not open: another tab of this page, the Arduino IDE or ' +
              'its serial monitor, or another program has it open. Close it there, then flash again. ' +
              `Nothing was written. (${reason})`
          : 'The port could not be opened: the board may have been unplugged. Plug it in and flash again. ' +
              `Nothing was written. (${reason})`,
        { reason },
      );
    }
    ctx.line = tried;
    const seen = { syncs: 0, heard: [] };
    try {
      if (!probe.manual) signals = await within(pulseReset(port, sleep), timeouts.reply * 2).catch(() => false);
      const reset = probe.manual
        ? 'waiting for the reset button'
        : signals
          ? 'DTR and RTS pulsed'
          : 'the line has no DTR or RTS: the open resets the board';
      note(`${speed} baud: opened; ${reset}`);
      const found = await syncAt(ctx, probe.tries, seen);
      note(`${speed} baud: ${seen.syncs} sync${seen.syncs === 1 ? '' : 's'} sent (2 bytes each), ` +
        (found ? 'the bootloader answered' : 'no bootloader answered') +
        (seen.heard.length ? `; heard instead ${glimpse(seen.heard)}` : ''));
      heard.push(...seen.heard);
      if (looksLikeText(seen.heard)) textAt.add(speed);
      if (found) {
        baudRate = speed;
        break;
      }
    } catch (e) {
      // the line went away while the sync was asked for: the next speed
      note(`${speed} baud: the line went away while a sync was asked for`);
    }
    await tried.close();
    ctx.line = null;
  }
  // No bootloader: a program that answers its own poll (tanksim's firmware)
  // shows that the board runs, and that its reset was missed.
  const probe = options.programProbe;
  let polled = null; // the answer to the poll, when it came
  if (!ctx.line && !textAt.size && probe) {
    for (const speed of probe.speeds) {
      const tried = new Line(port, timeouts);
      try {
        await within(tried.open(speed), timeouts.reply * 5);
        await tried.settle(timeouts.quiet, timeouts.drain);
        await tried.send(probe.poll);
        await tried.until((q) => q.includes(0x0d), timeouts.syncReply * 2);
        const answer = tried.queue.splice(0);
        note(`${speed} baud: the poll of tanksim's firmware answered ${glimpse(answer)}`);
        if (looksLikeText(answer)) {
          textAt.add(speed);
          polled = answer;
        }
      } catch (_) {
        note(`${speed} baud: no answer to the poll of tanksim's firmware`);
      }
      await tried.close();
      if (textAt.size) break;
    }
  }
  const line = ctx.line;
  if (!line) {
    const manual = options.manualReset ? ', even after the reset button' : '';
    if (textAt.size) {
      const at = [...textAt][0];
      const shown = asText((polled || heard).filter((b) => b >= 0x20 || b === 0x0d || b === 0x0a));
      const ours = polled ? ` It is tanksim's firmware, which Open talks to at ${at} baud.` : '';
      throw new FlashError(
        'reset-missed',
        `A program on the board answered at ${at} baud ("${shown}"), not its bootloader${manual}: ` +
          `the board did not restart into its bootloader when its port opened.${ours} ` +
          'Flash with a manual reset: press the board\'s reset button when this says so. (A board with no ' +
          'bootloader at all cannot be flashed over USB.) Nothing was written.',
        { speeds, heard: (polled || heard).slice(0, 64), baudRate: at },
      );
    }
    throw new FlashError(
      'no-bootloader',
      `No bootloader answered at ${speeds.join(' or ')} baud${manual}. Check that the board's port was chosen, ` +
        'that no other tab or program has it open, and that the USB cable carries data (some carry only power). ' +
        'If the board did not restart when its port opened, flash with a manual reset. A board without a ' +
        'bootloader (a bare chip, or one programmed by a programmer) cannot be flashed over USB. Nothing was written.',
      { speeds, heard: heard.slice(0, 64) },
    );
  }

  let written = 0;
  let at = 0; // the page under way, for the message
  let phase = 'start';
  try {
    onStatus(`The bootloader answered at ${baudRate} baud.`);
    const signature = await steady(ctx, 'signature', () => exchange(line, [STK_READ_SIGN], 3, timeouts));
    note(`signature: ${hexBytes(signature)}`);
    if (signature.some((b, i) => b !== chip.signature[i]))
      throw new FlashError(
        'signature',
        `The chip is not an ATmega328P: ${otherChip(signature)} Nothing was written.`,
        { signature: Array.from(signature), baudRate },
      );
    await steady(ctx, 'programming mode', () => exchange(line, [STK_ENTER_PROGMODE], 0, timeouts));
    const writePage = async (page) => {
      const data = page.data;
      if (!page.whole) {
        await loadAddress(line, page.address, timeouts);
        const old = await exchange(line, [STK_READ_PAGE, 0, chip.pageSize, FLASH], chip.pageSize, timeouts);
        for (let i = 0; i < chip.pageSize; ++i) if (!page.mask[i]) data[i] = old[i];
      }
      await loadAddress(line, page.address, timeouts);
      await exchange(line, [STK_PROG_PAGE, 0, chip.pageSize, FLASH, ...data], 0, timeouts);
    };
    const readPage = async (page) => {
      await loadAddress(line, page.address, timeouts);
      return exchange(line, [STK_READ_PAGE, 0, chip.pageSize, FLASH], chip.pageSize, timeouts);
    };
    phase = 'write';
    onStatus('Writing…');
    onProgress('write', 0, pages.length);
    for (const page of pages) {
      at = page.address;
      if (page.address >= startAt) await steady(ctx, `page ${hex(at)}`, () => writePage(page));
      onProgress('write', ++written, pages.length);
    }
    note(`wrote ${pages.length} pages (${pages.length * chip.pageSize} bytes sent)`);
    phase = 'verify';
    onStatus('Reading back…');
    onProgress('verify', 0, pages.length);
    let checked = 0;
    for (const page of pages) {
      at = page.address;
      const back = await steady(ctx, `read-back ${hex(at)}`, () => readPage(page));
      const i = back.findIndex((b, k) => b !== page.data[k]);
      if (i >= 0) {
        const first = { address: page.address + i, read: back[i] };
        note(
          `read-back differs at ${hex(first.address)} (written ${hex(page.data[i], 2)}, ` +
            `read ${hex(back[i], 2)}): the page is written again`,
        );
        await steady(ctx, `page ${hex(at)}`, () => writePage(page));
        const again = await steady(ctx, `read-back ${hex(at)}`, () => readPage(page));
        const j = again.findIndex((b, k) => b !== page.data[k]);
        if (j >= 0) {
          note(`read back again: differs at ${hex(page.address + j)} (read ${hex(again[j], 2)})`);
          if (j === i)
            throw new FlashError(
              'verify-fault',
              `The flash read back differs from the image at ${hex(first.address)} twice, after the page was ` +
                `written again (written ${hex(page.data[i], 2)}, read ${hex(first.read, 2)} ` +
                `then ${hex(again[j], 2)}): ` +
                'the chip\'s flash or the line is at fault, and flashing again will not mend it. Try another USB ' +
                'cable and another USB port; if it still differs there, that flash cell is worn: use another board.',
              { address: first.address, baudRate },
            );
          throw new FlashError(
            'verify',
            `The flash read back differs from the image at ${hex(first.address)} ` +
              `(written ${hex(page.data[i], 2)}, read ${hex(first.read, 2)}), and at ${hex(page.address + j)} after ` +
              'the page was written again: the line corrupts bytes. Flash it again; if it keeps failing, ' +
              'try another USB cable.',
            { address: page.address + j, baudRate },
          );
        }
        note('read back again: as written');
      }
      onProgress('verify', ++checked, pages.length);
    }
    note(`read back ${pages.length} pages: as written`);
    // The bootloader starts the new firmware; a board that does so before
    // it answers has done all that matters.
    await exchange(line, [STK_LEAVE_PROGMODE], 0, timeouts).catch(() => {});
  } catch (e) {
    if (e instanceof FlashError) throw e;
    const broken = e instanceof Garbled;
    const how = e instanceof Gone ? 'its port closed' : 'it stopped answering';
    const why = line.gone ? ` (${line.gone.name}: ${line.gone.message})` : '';
    note(`${phase} at ${hex(at)}: ` + (broken ? `answers kept arriving broken` : how + why));
    if (broken)
      throw new FlashError(
        'garbled',
        `The board's answers kept arriving broken (at ${hex(at)}), even after it was in sync again: the cable, ` +
          'the USB port or the board\'s USB chip garbles the line. Try another cable or USB port, then flash again' +
          (written
            ? ` (${written} of ${pages.length} pages were written; its bootloader is kept).`
            : '. Nothing was written.'),
        { written, address: at, baudRate, phase },
      );
    const message =
      phase === 'verify'
        ? `The board was lost while it was read back (at ${hex(at)}): ${how}. All ${pages.length} pages were ` +
          'written, but not all were checked: once it is back, flash it again to check it.'
        : phase === 'write'
          ? `The board was lost while it was written (at ${hex(at)}): ${how}. ${written} of ${pages.length} pages ` +
            'were written; its bootloader is kept, so once it is back it can be flashed again.'
          : `The board was lost after its bootloader answered (${how}), before anything was written. ` +
            'Once it is back, flash it again.';
    throw new FlashError('lost', message, { written, address: at, baudRate, phase });
  } finally {
    await line.close();
  }
  if (ctx.garbled) note(`in sync again after ${ctx.garbled} garbled answer${ctx.garbled === 1 ? '' : 's'}`);
  note('done');
  return { baudRate, signals, pages: pages.length, bytes, garbled: ctx.garbled };
}
