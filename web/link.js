// The link to the controller board over Web Serial: the port's opening and
// closing, its reads and writes. The link's rules are the core's session
// (link/session.h, through the glue), the same as the window's: the states,
// the buttons each enables, the poll, the lamp command sent again with the
// first reply, the parsing of the replies, a board that does not answer, and
// the texts of the failures. This module does the I/O and tells the session
// what happened.
//
// What other parts of the page use:
//   toggleLink()            Open's click: opens the link, or closes it
//   closeAndWait()          closes it as Open does; resolves when the port is free
//   closeLink(flush)        closes the port alone (the page stops); resolves as above
//   setBaudRate(rate)       the line speed of the next Open
//   setup()                 Setup: the next Open uses the Setup port's speed
//   onReading(listener)     listener(reading) for each raw reading the board sends
//   onOpenChange(listener)  listener(open) when the link opens or closes
//   onSpeedChange(listener) listener(baudRate) when the next Open's speed changes
//   onButtons(listener)     listener({setup, open, lampOn, lampOff}) on every change
//   onSilentChange(listener) listener(silent) when the board stops or starts answering
//   sendLamp(on)            LED on or LED off
//   poll()                  the frame's poll
// Each on...(listener) returns a function that ends the subscription.
//
// Where the browser tells less than the system, the page does this instead:
// a failed open has no error number, so the message gives the nearest one (16
// for a port open already, 5 for the rest) with the browser's reason; a board
// that is gone (unplugged, or its line failed) gives none either, so the next
// write fails with 5, an I/O error, as a lost board's does on the desktop; and
// there is no /dev/serial/by-id, so Open is enabled wherever Web Serial is and
// the browser's chooser finds the board.

import { messageOf, report } from './errorbox.js';
import { SerialLine, choosePort, chosenPort, lineSettingsOf, useLineSettings } from './serialline.js';

export const serialThere = 'serial' in navigator && window.isSecureContext;

export const link = {
  port: null,
  line: null, // the open line (serialline.js)
  busy: false, // an open or a close is under way
  closing: Promise.resolve(), // the last close, until the port is free again
  polls: 0,
  readings: 0,
  // The commands handed to the line, by their text.
  written: {},
  get baudRate() {
    return core ? core._tsim_link_baud() : 0;
  },
};

let core = null; // the compiled core
const words = new Map(); // the core's commands as bytes, by their address

const listeners = {
  reading: new Set(),
  open: new Set(),
  speed: new Set(),
  buttons: new Set(),
  silent: new Set(),
};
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
// These two tell the state as it is at once, then every change.
export const onButtons = (listener) => {
  if (core) listener(buttonsOf(core._tsim_link_buttons()));
  return subscribe('buttons', listener);
};
export const onSilentChange = (listener) => {
  if (shown.silent !== null) listener(shown.silent);
  return subscribe('silent', listener);
};

// A command of the core's, as the text and the bytes it puts on the line.
function word(address) {
  if (!address) return null;
  let w = words.get(address);
  if (!w) {
    const text = core.UTF8ToString(address);
    w = { text, bytes: new TextEncoder().encode(text) };
    words.set(address, w);
  }
  return w;
}

// ---- The session's side: each event goes to the core, then the page shows
// what the session says at `now` (ms, performance.now()'s clock). Nothing
// here touches the port.

let shown = { buttons: -1, open: null, silent: null };

function buttonsOf(mask) {
  return { setup: !!(mask & 1), open: !!(mask & 2), lampOn: !!(mask & 4), lampOff: !!(mask & 8) };
}

function refresh(now = performance.now()) {
  const buttons = core._tsim_link_buttons();
  if (buttons !== shown.buttons) {
    shown.buttons = buttons;
    tell('buttons', buttonsOf(buttons));
  }
  const open = core._tsim_link_state() === 1;
  if (open !== shown.open) {
    shown.open = open;
    tell('open', open);
  }
  const silent = core._tsim_link_silent(now);
  if (silent !== shown.silent) {
    shown.silent = silent;
    tell('silent', silent);
  }
}

const session = {
  devices(open, setup, now) {
    core._tsim_link_devices(open, setup);
    refresh(now);
  },
  setup(now) {
    core._tsim_link_setup();
    tell('speed', core._tsim_link_baud());
    refresh(now);
  },
  setBaud(rate) {
    core._tsim_link_set_baud(rate);
    tell('speed', rate);
  },
  opened(now = performance.now()) {
    core._tsim_link_opened(now);
    refresh(now);
  },
  openFailed(alreadyOpen, reason, now) {
    const message = core.ccall(
      'tsim_link_open_failed',
      'string',
      ['boolean', 'string'],
      [alreadyOpen, reason],
    );
    refresh(now);
    return message;
  },
  closed(now) {
    core._tsim_link_closed();
    refresh(now);
  },
  // The command the frame writes, or null.
  poll(now = performance.now()) {
    const w = word(core._tsim_link_poll());
    refresh(now);
    return w;
  },
  lamp(on, now) {
    const w = word(core._tsim_link_lamp(on));
    refresh(now);
    return w;
  },
  // The board's bytes: the readings they held, and what goes again with them.
  received(bytes, now = performance.now()) {
    const size = core._tsim_receive_size();
    const at = core._tsim_receive_buffer();
    let readings = 0;
    let resend = null;
    for (let from = 0; from < bytes.length; from += size) {
      const piece = bytes.subarray(from, Math.min(bytes.length, from + size));
      core.HEAPU8.set(piece, at);
      const applied = core._tsim_receive(piece.length, now);
      readings += applied;
      resend = resend || word(core._tsim_link_resend());
      if (applied && listeners.reading.size) tell('reading', core._tsim_reading());
    }
    refresh(now);
    return { readings, resend };
  },
  gone(now) {
    core._tsim_link_gone();
    refresh(now);
  },
  // Zero when a write may go; else the error number it fails with at once.
  refused() {
    return core._tsim_link_write_refused();
  },
  generation() {
    return core._tsim_link_generation();
  },
  // The message to show when the write's link is the one open (now closed).
  writeFailed(generation, now) {
    const at = core._tsim_link_write_failed(generation);
    refresh(now);
    return at ? core.UTF8ToString(at) : null;
  },
  // A fresh session, as at start-up before the page tells it of Web Serial.
  reset(now) {
    core._tsim_link_reset();
    refresh(now);
  },
  state() {
    return ['start', 'open', 'closed'][core._tsim_link_state()];
  },
  baud() {
    return core._tsim_link_baud();
  },
};
// For the page's tests: the session's side alone, with no port.
export const sessionSteps = session;

// The link reads and writes through the core once it has loaded.
export function useCore(compiled) {
  core = compiled;
  useLineSettings(lineSettingsOf(core));
  if (serialThere) {
    navigator.serial.addEventListener('disconnect', (event) => {
      if (event.target === link.port) session.gone();
    });
  }
  session.devices(serialThere, false);
}

export function isOpen() {
  return !!link.port;
}


export function setBaudRate(rate) {
  session.setBaud(rate);
}

export function setup() {
  session.setup();
}

export function openTooltip() {
  if (!('serial' in navigator) || !window.isSecureContext) {
    const why = !window.isSecureContext
      ? 'The link to the board needs a secure page: this one came over plain http from another machine.\n' +
        'Open the page from an https:// address, or from http://localhost on the machine that serves it.'
      : 'Web Serial, which the link to the board needs, is missing or switched off in this browser.';
    return 'The serial link is off. ' + why + '\nThe simulation runs in every browser.';
  }
  const { dataBits, stopBits: stop } = lineSettingsOf(core).options;
  return (
    `Opens and closes the link to the board (${link.baudRate} baud, ${dataBits} data bits, ` +
    `no parity, ${stop} stop bit${stop === 1 ? '' : 's'}).\n` +
    'The first time, the browser asks which serial port is the board; after that the page uses it again.'
  );
}

// ---- The port ----

export async function toggleLink() {
  if (link.busy) return;
  link.busy = true;
  try {
    if (link.port) {
      session.closed();
      await closeLink(true);
      return;
    }
    await link.closing;
    const port = await choosePort();
    if (!port) return;
    // The same port may open again: each open's line knows its own.
    const line = new SerialLine(port, {
      onBytes: receive,
      onGone: () => {
        if (link.line === line) session.gone();
      },
    });
    try {
      await line.open(link.baudRate);
    } catch (e) {
      report(session.openFailed(!!e && e.name === 'InvalidStateError', messageOf(e)));
      return;
    }
    // The modem lines stay inactive while the port is open; a line that has
    // none (a pseudo-terminal) refuses, which does no harm.
    port.setSignals({ dataTerminalReady: false, requestToSend: false }).catch(() => {});
    link.line = line;
    link.port = port;
    session.opened();
  } finally {
    link.busy = false;
  }
}

// The board's bytes, through the core's reply parser.
function receive(bytes) {
  const { readings, resend } = session.received(bytes);
  link.readings += readings;
  if (resend) write(resend);
}

// LED on (true) or LED off (false).
export function sendLamp(on) {
  if (link.port) write(session.lamp(on));
}

// The frame's poll of the board, while the link is open.
export function poll() {
  const w = session.poll();
  if (!w) return;
  ++link.polls;
  write(w);
}

function write(w) {
  const generation = session.generation();
  if (session.refused()) {
    writeFailed(generation);
    return;
  }
  link.written[w.text] = (link.written[w.text] || 0) + 1;
  link.line.write(w.bytes).catch(() => writeFailed(generation));
}

// A write of the link opened as `generation` failed: when that link is the
// one open, one error box and the closed state, as after a close.
export function writeFailed(generation) {
  const message = session.writeFailed(generation);
  if (message === null) return;
  closeLink(false);
  report(message);
}

// Closes the link as a click on Open does when it is open; resolves when the
// port is free again (at once when it is closed).
export async function closeAndWait() {
  if (link.port) session.closed();
  await closeLink(true);
}

// Closes the port; `flush` lets the bytes already written go out first
// (serialline.js says for how long). Resolves when the port is free again.
export function closeLink(flush) {
  if (!link.line) return link.closing;
  const line = link.line;
  link.line = null;
  link.port = null;
  link.closing = line.close(flush);
  return link.closing;
}
