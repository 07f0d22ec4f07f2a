// The link to the controller board over Web Serial: the port's opening and
// closing, its reads and writes, through the page's serial line
// (serialline.js). The link's rules are the core's (link/session.h and
// link/linkview.h, through the glue), the same as the window's: each event
// goes to the core in one call, which answers with the view of what the page
// shows and does next (the buttons, the state, a silent board, the next
// Open's speed, Open's tooltip, a command to write, a message to show). This
// module does the I/O, renders the view and keeps nothing of the session's.
//
// What other parts of the page use:
//   toggleLink()            Open's click: opens the link, or closes it
//   closeAndWait()          closes it as Open does; resolves when the port is free
//   closeLink(flush)        closes the port alone (the page stops); resolves as above
//   setBaudRate(rate)       the line speed of the next Open
//   setup()                 Setup: the next Open uses the Setup port's speed
//   onReading(listener)     listener(reading) for each raw reading the board sends
//   onOpenChange(listener)  listener(open), and the four below, listener(...)
//   onSpeedChange(listener)   with the view's part, at once and whenever the
//   onButtons(listener)       view changes: whether the link is open, the next
//   onSilentChange(listener)  Open's speed, the buttons {setup, open, lampOn,
//   onTooltip(listener)       lampOff}, a silent board, Open's tooltip
//   sendLamp(on)            LED on or LED off
//   poll()                  the frame's poll
// Each on...(listener) returns a function that ends the subscription.
//
// Where the browser tells less than the system, the core's view says what
// the page does instead (link/session.h): a failed open's message gives the
// nearest error number with the browser's reason, a board that is gone makes
// the next write fail with 5, an I/O error, and Open is enabled wherever Web
// Serial is, the browser's chooser finding the board.

import { messageOf, report } from './errorbox.js';
import { SerialLine, choosePort, lineSettingsOf, useLineSettings } from './serialline.js';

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
    return core ? currentView().baud : 0;
  },
};

let core = null; // the compiled core
let buffer = 0; // the core's buffer for the bytes of an event
let bufferSize = 0;
const encoder = new TextEncoder();
const commands = new Map(); // the commands' bytes, by their text

const listeners = {
  reading: new Set(),
  open: new Set(),
  speed: new Set(),
  buttons: new Set(),
  silent: new Set(),
  tooltip: new Set(),
};
// The part of the view each kind of listener is told.
const parts = {
  open: (view) => view.state === 'open',
  speed: (view) => view.baud,
  buttons: (view) => view.buttons,
  silent: (view) => view.silent,
  tooltip: (view) => view.openTip,
};
function subscribe(kind, listener) {
  listeners[kind].add(listener);
  if (core && parts[kind]) listener(parts[kind](currentView()));
  return () => listeners[kind].delete(listener);
}
export const onReading = (listener) => subscribe('reading', listener);
export const onOpenChange = (listener) => subscribe('open', listener);
export const onSpeedChange = (listener) => subscribe('speed', listener);
export const onButtons = (listener) => subscribe('buttons', listener);
export const onSilentChange = (listener) => subscribe('silent', listener);
export const onTooltip = (listener) => subscribe('tooltip', listener);

// ---- The core's side: one call for each event, then the page shows the
// view it answers with. Nothing here touches the port.

function currentView() {
  return JSON.parse(core.UTF8ToString(core._tsim_link_view(performance.now())));
}

function render(view) {
  if (view.changed) {
    for (const kind of Object.keys(parts)) for (const listener of listeners[kind]) listener(parts[kind](view));
  }
  if (view.readings) for (const listener of listeners.reading) listener(view.reading);
  return view;
}

// The event `name` with its numbers; `now` (ms, performance.now()'s clock)
// comes last.
function event(name, ...args) {
  return render(JSON.parse(core.UTF8ToString(core[`_tsim_link_${name}`](...args))));
}

// The board's bytes, one piece the size of the core's buffer at a time: a
// view for each.
function bytesEvents(bytes, now = performance.now()) {
  const views = [];
  for (let from = 0; from < bytes.length; from += bufferSize) {
    const piece = bytes.subarray(from, Math.min(bytes.length, from + bufferSize));
    core.HEAPU8.set(piece, buffer);
    views.push(event('bytes', piece.length, now));
  }
  return views;
}

// An open the browser refused, with its reason.
function failedEvent(alreadyOpen, reason, now = performance.now()) {
  const text = encoder.encode(reason).subarray(0, bufferSize);
  core.HEAPU8.set(text, buffer);
  return event('failed', alreadyOpen, text.length, now);
}

// For the page's tests: the events with no port (`event(name, ...args, now)`,
// `bytes(bytes, now)`, `failed(alreadyOpen, reason, now)`), the view as it
// stands, and the page's own handling of a delivery of bytes (`receive(bytes)`).
export const sessionSteps = { event, bytes: bytesEvents, failed: failedEvent, view: currentView, receive };

// The link reads and writes through the core once it has loaded.
export function useCore(compiled) {
  core = compiled;
  buffer = core._tsim_link_buffer();
  bufferSize = core._tsim_link_buffer_size();
  useLineSettings(lineSettingsOf(core));
  if ('serial' in navigator) {
    navigator.serial.addEventListener('disconnect', (e) => {
      if (e.target === link.port) event('gone', 0, performance.now());
    });
  }
  event('start', 'serial' in navigator, window.isSecureContext, performance.now());
}

export function isOpen() {
  return !!link.port;
}

export function setBaudRate(rate) {
  event('baud', rate, performance.now());
}

export function setup() {
  event('setup', performance.now());
}

// ---- The port ----

export async function toggleLink() {
  if (link.busy) return;
  link.busy = true;
  try {
    const view = event('open', performance.now());
    if (view.action === 'close') {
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
        if (link.line === line) event('gone', 0, performance.now());
      },
    });
    try {
      await line.open(view.baud);
    } catch (e) {
      act(failedEvent(!!e && e.name === 'InvalidStateError', messageOf(e)));
      return;
    }
    // The modem lines stay inactive while the port is open; a line that has
    // none (a pseudo-terminal) refuses, which does no harm.
    port.setSignals({ dataTerminalReady: false, requestToSend: false }).catch(() => {});
    link.line = line;
    link.port = port;
    event('opened', performance.now());
  } finally {
    link.busy = false;
  }
}

// What a view asks of the page beyond showing it: a command to write, a
// message to show, a port to close.
function act(view) {
  if (view.write) write(view);
  if (view.action === 'drop') closeLink(false);
  else if (view.action === 'close') closeLink(true);
  if (view.text) report(view.text);
  return view;
}

// The board's bytes, through the core's reply parser.
function receive(bytes) {
  for (const view of bytesEvents(bytes)) {
    link.readings += view.readings;
    act(view);
  }
}

// LED on (true) or LED off (false).
export function sendLamp(on) {
  act(event('lamp', on, performance.now()));
}

// The frame's poll of the board, while the link is open.
export function poll() {
  const view = act(event('frame', performance.now()));
  if (view.write) ++link.polls;
}

function write(view) {
  if (!link.line) return; // no port to write to
  if (view.refused) {
    writeFailed(view.generation);
    return;
  }
  const text = view.write;
  let bytes = commands.get(text);
  if (!bytes) commands.set(text, (bytes = encoder.encode(text)));
  link.written[text] = (link.written[text] || 0) + 1;
  link.line.write(bytes).catch(() => writeFailed(view.generation));
}

// A write of the link opened as `generation` failed: when that link is the
// one open, one error box and the closed state, as after a close.
export function writeFailed(generation) {
  act(event('write_failed', generation, performance.now()));
}

// Closes the link as a click on Open does when it is open; resolves when the
// port is free again (at once when it is closed).
export async function closeAndWait() {
  if (link.port) event('close', performance.now());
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
