// The link to the controller board over Web Serial: the port's opening and
// closing, its reads and writes. The board's replies are read by the core's
// parser.
//
// What other parts of the page use:
//   toggleLink()            Open's click: opens the link, or closes it
//   closeAndWait()          closes it as Open does; resolves when the port is free
//   currentPort()           the port in use, else the one granted last (or null)
//   setBaudRate(rate)       the line speed of the next Open
//   onReading(listener)     listener(reading) for each raw reading the board sends
//   onOpenChange(listener)  listener(open) when the link opens or closes
//   onSpeedChange(listener) listener(baudRate) when the next Open's speed changes
//   sendLamp(on)            LED on or LED off
// Each on...(listener) returns a function that ends the subscription.

import { messageOf, report } from './errorbox.js';

export const serialThere = 'serial' in navigator && window.isSecureContext;

export const link = {
  port: null,
  lastPort: null, // the port chosen last, kept after its close
  reader: null,
  writer: null,
  session: 0, // counts opens; a stale read or write knows it is stale
  baudRate: 9600,
  busy: false, // an open or a close is under way
  closing: Promise.resolve(), // the last close, until the port is free again
  reading: Promise.resolve(),
  polls: 0,
  readings: 0,
  // A board resets when its port opens and hears nothing until its
  // firmware runs: the last lamp command given before its first reply
  // goes again with that reply.
  awaitingFirstReply: false,
  unansweredLamp: null,
};
// Read errors after which the line goes on (a new reader takes over).
const passingReadErrors = ['BreakError', 'FramingError', 'ParityError', 'BufferOverrunError'];

let core = null; // the compiled core
let words = null; // the poll and the lamp words as bytes

const listeners = { reading: new Set(), open: new Set(), speed: new Set() };
function subscribe(kind, listener) {
  listeners[kind].add(listener);
  return () => listeners[kind].delete(listener);
}
function tell(kind, value) {
  for (const listener of listeners[kind]) listener(value);
}
export const onReading = (listener) => subscribe('reading', listener);
export const onOpenChange = (listener) => subscribe('open', listener);
export const onSpeedChange = (listener) => subscribe('speed', listener);

function wordBytes(which) {
  return new TextEncoder().encode(core.UTF8ToString(core._tsim_word(which)));
}

// The link reads and writes through the core once it has loaded.
export function useCore(compiled) {
  core = compiled;
  words = { poll: wordBytes(0), lampOn: wordBytes(1), lampOff: wordBytes(2) };
  if (serialThere) {
    navigator.serial.addEventListener('disconnect', (event) => {
      if (event.target === link.port) lost(link.session, new Error('The board was unplugged.'));
    });
  }
}

export function isOpen() {
  return !!link.port;
}

export function currentPort() {
  return link.port || link.lastPort;
}

export function setBaudRate(rate) {
  link.baudRate = rate;
  tell('speed', rate);
}

export function openTooltip() {
  if (!('serial' in navigator) || !window.isSecureContext) {
    const why = !window.isSecureContext
      ? 'The link to the board needs a secure page: this one came over plain http from another machine.\n' +
        'Open the page from an https:// address, or from http://localhost on the machine that serves it.'
      : 'This browser has no Web Serial, which the link to the board needs.';
    return (
      'The serial link is off. ' +
      why +
      '\nWeb Serial is in Chrome, Edge and Opera on Windows, macOS, Linux and ChromeOS (version 89 and later);\n' +
      'Firefox and Safari do not have it. The simulation runs in every browser.'
    );
  }
  return (
    `Opens and closes the link to the board (${link.baudRate} baud, 8 data bits, no parity, 1 stop bit).\n` +
    'The first time, the browser asks which serial port is the board; after that the page uses it again.'
  );
}

function showPortOpen() {
  link.awaitingFirstReply = true;
  link.unansweredLamp = null;
  tell('open', true);
}
function showPortClosed() {
  link.awaitingFirstReply = false;
  link.unansweredLamp = null;
  tell('open', false);
}

// The port the board is on: the one port this page may use already, else
// the browser's chooser. Null when the user cancelled the chooser.
async function choosePort() {
  const granted = await navigator.serial.getPorts();
  if (granted.length === 1) return granted[0];
  try {
    return await navigator.serial.requestPort();
  } catch (e) {
    if (e && e.name === 'NotFoundError') return null; // nothing chosen
    throw e;
  }
}

function openFailure(e) {
  const reason = messageOf(e);
  if (e && e.name === 'InvalidStateError')
    return `Unable to open com port (Error: 16)\nThe port is open already, in this page or another tab. (${reason})`;
  return (
    'Unable to open com port (Error: 5)\n' +
    'Another program or browser tab may have the port open, or the board was unplugged. ' +
    `(${reason})`
  );
}

export async function toggleLink() {
  if (link.busy) return;
  link.busy = true;
  try {
    if (link.port) {
      await closeLink(true);
      showPortClosed();
      return;
    }
    await link.closing;
    const port = await choosePort();
    if (!port) return;
    link.lastPort = port;
    try {
      await port.open({
        baudRate: link.baudRate,
        dataBits: 8,
        parity: 'none',
        stopBits: 1,
        flowControl: 'none',
        bufferSize: 1024,
      });
    } catch (e) {
      report(openFailure(e));
      return;
    }
    // The modem lines stay inactive while the port is open; a line that has
    // none (a pseudo-terminal) refuses, which does no harm.
    port.setSignals({ dataTerminalReady: false, requestToSend: false }).catch(() => {});
    attach(port);
    showPortOpen();
  } finally {
    link.busy = false;
  }
}

function attach(port) {
  const session = ++link.session;
  link.port = port;
  link.writer = port.writable.getWriter();
  link.reading = (async () => {
    while (link.session === session && port.readable) {
      const reader = port.readable.getReader();
      link.reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          if (value && value.length) receive(value);
        }
      } catch (e) {
        if (link.session !== session) return;
        if (passingReadErrors.includes(e && e.name)) continue;
        lost(session, e);
        return;
      } finally {
        try {
          reader.releaseLock();
        } catch (_) {
          // released already
        }
      }
    }
  })();
}

// The board's bytes, through the core's reply parser.
function receive(bytes) {
  const size = core._tsim_receive_size();
  const at = core._tsim_receive_buffer();
  let readings = 0;
  for (let from = 0; from < bytes.length; from += size) {
    const piece = bytes.subarray(from, Math.min(bytes.length, from + size));
    core.HEAPU8.set(piece, at);
    const applied = core._tsim_receive(piece.length);
    readings += applied;
    if (applied && listeners.reading.size) tell('reading', core._tsim_reading());
  }
  link.readings += readings;
  if (readings === 0 || !link.awaitingFirstReply) return;
  // The board is up: what it may have missed goes again.
  link.awaitingFirstReply = false;
  const lamp = link.unansweredLamp;
  link.unansweredLamp = null;
  if (lamp) write(lamp);
}

// LED on (true) or LED off (false).
export function sendLamp(on) {
  const bytes = on ? words.lampOn : words.lampOff;
  write(bytes);
  if (link.awaitingFirstReply) link.unansweredLamp = bytes;
}

// The frame's poll of the board, while the link is open.
export function poll() {
  if (!link.port) return;
  ++link.polls;
  write(words.poll);
}

function write(bytes) {
  const session = link.session;
  link.writer.write(bytes).catch((e) => lost(session, e));
}

// The board went away while the port was open: one error box, and the
// closed state, as after a close.
function lost(session, e) {
  if (!link.port || link.session !== session) return;
  closeLink(false);
  showPortClosed();
  report('WriteFile function failed (Error: 5)\n' + messageOf(e));
}

// Closes the link as a click on Open does when it is open; resolves when the
// port is free again (at once when it is closed).
export async function closeAndWait() {
  const wasOpen = !!link.port;
  await closeLink(true);
  if (wasOpen) showPortClosed();
}

// Closes the port; `flush` lets the bytes already written go out first.
// Resolves when the port is free again.
export function closeLink(flush) {
  if (!link.port) return link.closing;
  const { port, reader, writer } = link;
  ++link.session;
  link.port = null;
  link.reader = null;
  link.writer = null;
  link.closing = release(port, reader, writer, flush);
  return link.closing;
}

async function release(port, reader, writer, flush) {
  try {
    // The bytes written so far get as long to go out as a write has on
    // the desktop (a second and a little more); then they are dropped.
    if (flush) {
      let timer = 0;
      const late = new Promise((_, fail) => (timer = setTimeout(fail, 1500)));
      await Promise.race([writer.close(), late]).finally(() => clearTimeout(timer));
    } else {
      await writer.abort();
    }
  } catch (_) {
    // a line that is gone refuses; a stuck one is dropped
    await writer.abort().catch(() => {});
  }
  try {
    writer.releaseLock();
  } catch (_) {
    // released already
  }
  try {
    if (reader) await reader.cancel();
  } catch (_) {
    // a line that is gone refuses
  }
  await link.reading;
  try {
    await port.close();
  } catch (_) {
    // closed already, or gone
  }
}
