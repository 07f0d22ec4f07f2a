// The page's one serial line over Web Serial: the link to the board
// (link.js) and the flasher (stk500.js, through boardsetup.js) choose, open,
// read, write and close the board's port through this module alone.
//
//   useLineSettings(settings)  the line's settings, as lineSettingsOf(core)
//                              gives them; link.js sets them once the core has
//                              loaded, before any line opens
//   lineSettingsOf(core)       the core's settings of the line (link/ports.h):
//                              { options, writeTimeout: { ms, perByteMs } },
//                              where `options` is Web Serial's open() options
//                              but the speed
//   closeTimeoutMs(bytes)      how long a close waits for `bytes` still to go
//   choosePort()               the port to use: the one chosen last while the
//                              page may still use it, else the one port the
//                              page may use, else the browser's chooser.
//                              Resolves with null when the chooser is cancelled
//   chosenPort()               the port chosen last, or null
//   usePort(port)              makes `port` the one chosen last (a board
//                              plugged back in, known by its USB IDs)
//   new SerialLine(port, { onBytes, onGone })
//     open(baudRate)           opens the port at that speed with the line's
//                              settings and starts its read loop; rejects as
//                              the port's open does (then nothing is left open)
//     write(bytes)             hands bytes to the line; the promise settles
//                              when they are written, rejects when they cannot be
//     close(flush)             closes the line (see below); resolves when the
//                              port is free again; any later call gets the same
//     port, isOpen, pending    the port, whether the line is open and not
//                              closing, the bytes handed over and not yet written
//   onBytes(bytes)             each piece of bytes the board sent (a Uint8Array)
//   onGone(error)              once, when the line stops being readable while
//                              it is open and not closing: the device was
//                              unplugged or failed (no call after a close)
//
// The read loop: a read error that leaves the port readable (a break, a
// framing or a parity error, a full buffer: Web Serial hands out a new
// stream then) is passed over, as the window does; a port no longer readable
// has gone.
//
// Closing: with `flush`, the bytes still to go get as long as the desktop
// gives a write of that many bytes (closeTimeoutMs, the core's rule: 1000 ms
// and 100 ms a byte), then are dropped; without it they are dropped at once.
// Letting go of the port (the read loop's end, the port's own close) then
// gets the time of a write of no bytes: a port that does not let go by then
// is left to the browser, so that a stuck line never holds the page.

let settings = null;
let chosen = null;

export function lineSettingsOf(core) {
  return JSON.parse(core.UTF8ToString(core._tsim_line_settings()));
}

export function useLineSettings(lineSettings) {
  settings = lineSettings;
}

function known() {
  if (!settings) throw new Error("the serial line's settings are not known yet");
  return settings;
}

export function closeTimeoutMs(bytes) {
  const { ms, perByteMs } = known().writeTimeout;
  return ms + perByteMs * bytes;
}

export function chosenPort() {
  return chosen;
}

export function usePort(port) {
  chosen = port;
}

export async function choosePort() {
  const granted = await navigator.serial.getPorts();
  // A board plugged in again is a new port: the old one is no longer granted.
  if (chosen && granted.includes(chosen)) return chosen;
  if (granted.length === 1) return (chosen = granted[0]);
  try {
    return (chosen = await navigator.serial.requestPort());
  } catch (e) {
    if (e && e.name === 'NotFoundError') return null; // nothing chosen
    throw e;
  }
}

// Settles with `promise`, or rejects after `ms`.
function within(promise, ms) {
  let timer = 0;
  const late = new Promise((_, fail) => (timer = setTimeout(() => fail(new Error('timed out')), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export class SerialLine {
  constructor(port, { onBytes = () => {}, onGone = () => {} } = {}) {
    this.port = port;
    this.onBytes = onBytes;
    this.onGone = onGone;
    this.reader = null;
    this.writer = null;
    this.reading = Promise.resolve();
    this.pending = 0;
    this.opened = false;
    this.closing = null;
  }

  get isOpen() {
    return this.opened && !this.closing;
  }

  async open(baudRate) {
    await this.port.open({ ...known().options, baudRate });
    if (this.closing) {
      // closed while it opened (an open given up on as too slow)
      await this.port.close().catch(() => {});
      throw new Error('The line was closed as it opened.');
    }
    this.opened = true;
    this.writer = this.port.writable.getWriter();
    this.reading = this.readLoop();
  }

  async readLoop() {
    const port = this.port;
    while (!this.closing && port.readable) {
      const reader = port.readable.getReader();
      this.reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          if (value && value.length) this.onBytes(value);
        }
      } catch (_) {
        // the loop's condition decides: a readable port goes on
        continue;
      } finally {
        try {
          reader.releaseLock();
        } catch (_) {
          // released already
        }
      }
      break;
    }
    if (!this.closing) this.onGone(new Error('The line was closed.'));
  }

  write(bytes) {
    if (!this.isOpen) return Promise.reject(new Error('The line is closed.'));
    this.pending += bytes.length;
    return this.writer.write(bytes).finally(() => (this.pending -= bytes.length));
  }

  close(flush) {
    if (!this.closing) this.closing = this.opened ? this.release(flush) : Promise.resolve();
    return this.closing;
  }

  async release(flush) {
    const { port, writer } = this;
    if (flush) await within(writer.close(), closeTimeoutMs(this.pending)).catch(() => {});
    // Whatever is left is dropped; a line that is gone refuses, which does no harm.
    const letGo = async () => {
      await writer.abort().catch(() => {});
      try {
        writer.releaseLock();
      } catch (_) {
        // released already
      }
      if (this.reader) await this.reader.cancel().catch(() => {});
      await this.reading;
      await port.close().catch(() => {}); // closed already, or gone
    };
    await within(letGo(), closeTimeoutMs(0)).catch(() => {});
  }
}
