// The page: the window's controls, its frame timer, its error box and the
// link to the controller board over Web Serial. The simulation, the picture
// and the reading of the board's replies are the program's own core, compiled
// to WebAssembly (tanksim-core.js and .wasm).
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const frameInterval = 60; // ms, as the window's timer
  const windowWidth = 1366;
  const windowHeight = 768;
  // The sliders' range and start, from the core once it has loaded.
  let sliderMax = 0;
  let viscosityStart = 0;

  const form = byId('simForm');
  const canvas = byId('PaintBox1');
  const painter = canvas.getContext('2d', { alpha: false });
  const TrackBar1 = byId('TrackBar1');
  const TrackBar2 = byId('TrackBar2');
  const TrackBar3 = byId('TrackBar3');
  const heaterCheckBox = byId('heaterCheckBox');
  const setupButton = byId('setupButton');
  const openButton = byId('openButton');
  const onButton = byId('onButton');
  const offButton = byId('offButton');
  const closeButton = byId('closeButton');

  // ---- Fitting the window into the browser's ----

  function fit() {
    const scale = Math.min(innerWidth / windowWidth, innerHeight / windowHeight);
    form.style.setProperty('--scale', String(scale));
    form.style.setProperty('--left', Math.max(0, (innerWidth - windowWidth * scale) / 2) + 'px');
    form.classList.toggle('smaller', scale < 1);
  }
  addEventListener('resize', fit);
  fit();

  // The sliders' range as the window has it, with a tick mark beside every
  // position, on the right.
  function makeSliders() {
    for (const slider of [TrackBar1, TrackBar2, TrackBar3]) {
      slider.min = '0';
      slider.max = String(sliderMax);
      const thumb = 11; // half the thumb's travel margin at each end
      for (let p = 0; p <= sliderMax; ++p) {
        const tick = document.createElement('div');
        tick.className = 'ticks';
        tick.style.top = Math.round(thumb + (p * (105 - 2 * thumb)) / sliderMax) + 'px';
        slider.parentElement.appendChild(tick);
      }
    }
  }

  // ---- The error box ----

  // One box at a time: errors that come while it is open are counted, not
  // shown, so a failure that recurs every frame does not pile up boxes.
  const errors = { shown: 0, withheld: 0, last: '' };
  const errorBox = byId('errorBox');
  function report(message) {
    if (errorBox.open) {
      ++errors.withheld;
      return;
    }
    byId('errorText').textContent = message;
    errors.last = message;
    ++errors.shown;
    errorBox.showModal();
  }
  // Runs a handler; what escapes it goes to the error box.
  function guard(handler) {
    return (...args) => {
      try {
        const result = handler(...args);
        if (result && typeof result.catch === 'function') {
          result.catch((e) => report(messageOf(e)));
        }
      } catch (e) {
        report(messageOf(e));
      }
    };
  }
  function messageOf(e) {
    return e && e.message ? e.message : String(e);
  }

  // ---- The link's settings from the page's address ----

  // seed, viscosity, left, right, heater=1 and frames=N, as tanksim-render
  // takes them. A setting that is not understood is left at its start and
  // reported.
  function readSettings(search) {
    const given = new URLSearchParams(search);
    const s = {
      seed: '',
      viscosity: viscosityStart,
      left: sliderMax,
      right: sliderMax,
      heater: false,
      frames: null,
    };
    const problems = [];
    const whole = (name, lowest, highest, what) => {
      if (!given.has(name)) return null;
      const text = given.get(name);
      if (/^[0-9]{1,9}$/.test(text) && +text >= lowest && +text <= highest) return +text;
      problems.push(`The setting ${name}=${text} in the page's address is not ${what}.`);
      return null;
    };
    if (given.has('seed')) {
      const text = given.get('seed');
      if (/^[0-9]{1,20}$/.test(text) && BigInt(text) <= 2n ** 64n - 1n) s.seed = text;
      else
        problems.push(
          `The setting seed=${text} in the page's address is not a seed from 0 to 18446744073709551615.`,
        );
    }
    for (const name of ['viscosity', 'left', 'right']) {
      const p = whole(name, 0, sliderMax, `a slider position from 0 to ${sliderMax}`);
      if (p !== null) s[name] = p;
    }
    if (given.has('heater')) {
      const text = given.get('heater');
      if (text === '1' || text === '0') s.heater = text === '1';
      else problems.push(`The setting heater=${text} in the page's address is not 1 (on) or 0 (off).`);
    }
    const frames = whole('frames', 0, 10000000, 'a number of frames from 0 to 10000000');
    if (frames !== null) s.frames = frames;
    return { settings: s, problems };
  }

  // ---- The link to the board ----

  const serialThere = 'serial' in navigator && window.isSecureContext;
  const link = {
    port: null,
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

  function openTooltip() {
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
    setupButton.disabled = true;
    onButton.disabled = false;
    offButton.disabled = false;
  }
  function showPortClosed() {
    link.awaitingFirstReply = false;
    link.unansweredLamp = null;
    setupButton.disabled = false;
    onButton.disabled = true;
    offButton.disabled = true;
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

  async function openButtonClick() {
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
      readings += core._tsim_receive(piece.length);
    }
    link.readings += readings;
    if (readings === 0 || !link.awaitingFirstReply) return;
    // The board is up: what it may have missed goes again.
    link.awaitingFirstReply = false;
    const lamp = link.unansweredLamp;
    link.unansweredLamp = null;
    if (lamp) write(lamp);
  }

  function sendLamp(bytes) {
    write(bytes);
    if (link.awaitingFirstReply) link.unansweredLamp = bytes;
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

  // Closes the port; `flush` lets the bytes already written go out first.
  function closeLink(flush) {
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

  function setupButtonClick() {
    link.baudRate = 115200;
    openButton.title = openTooltip();
    byId('openWrap').title = openButton.title;
  }

  // ---- The frames ----

  let ran = 0; // frames run so far
  let timer = 0;
  let closed = false;
  let image = null;
  const timing = { solver: [], drawing: [], canvas: [] };
  let firstFrameMarked = false;

  // The picture goes to the canvas straight from the core's memory. A view
  // on that memory is made afresh only when the memory has grown.
  function show() {
    if (!image || image.data.buffer !== core.HEAPU8.buffer) {
      const width = core._tsim_width();
      const height = core._tsim_height();
      const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, core._tsim_pixels(), width * height * 4);
      image = new ImageData(pixels, width, height);
    }
    painter.putImageData(image, 0, 0);
  }

  // Runs one frame of the solver and the tracers; false when a stage failed
  // (its error is in the box, and the frame ends there).
  function advance() {
    ++ran;
    const error = core._tsim_advance();
    if (error) {
      report(core.UTF8ToString(error));
      return false;
    }
    return true;
  }

  function draw() {
    const error = core._tsim_draw();
    if (error) {
      report(core.UTF8ToString(error));
      return false;
    }
    show();
    canvas.dataset.frame = String(ran);
    if (!firstFrameMarked) {
      firstFrameMarked = true;
      performance.mark('tanksim-first-frame');
    }
    return true;
  }

  function keep(list, ms) {
    list.push(ms);
    if (list.length > 1000) list.shift();
  }

  // One tick of the frame timer: the frame, its picture, then the poll.
  function Timer1Timer() {
    const t0 = performance.now();
    if (!advance()) return;
    const t1 = performance.now();
    const error = core._tsim_draw();
    if (error) {
      report(core.UTF8ToString(error));
      return;
    }
    const t2 = performance.now();
    show();
    canvas.dataset.frame = String(ran);
    const t3 = performance.now();
    keep(timing.solver, t1 - t0);
    keep(timing.drawing, t2 - t1);
    keep(timing.canvas, t3 - t2);
    if (!firstFrameMarked) {
      firstFrameMarked = true;
      performance.mark('tanksim-first-frame');
    }
    if (link.port) {
      ++link.polls;
      write(words.poll);
    }
  }

  function startTimer() {
    if (!timer && !closed) timer = setInterval(Timer1Timer, frameInterval);
  }
  function stopTimer() {
    clearInterval(timer);
    timer = 0;
  }

  // Runs `count` frames as fast as the browser lets it, in slices that keep
  // the page responsive, then draws the last. Resolves when it is shown.
  let fastRun = null;
  function runFrames(count) {
    stopTimer();
    return new Promise((resolve) => {
      let left = count;
      let lastRan = true; // whether the last frame ran to its end
      const run = { stopped: false };
      fastRun = run;
      const slice = () => {
        if (run.stopped) return resolve(false);
        const end = performance.now() + 30;
        while (left > 0 && performance.now() < end) {
          --left;
          lastRan = advance();
        }
        if (left > 0) {
          setTimeout(slice, 0);
          return;
        }
        fastRun = null;
        // A frame that failed ends before its drawing.
        resolve(count > 0 && lastRan ? draw() : lastRan);
      };
      slice();
    });
  }

  function closeButtonClick() {
    // A page cannot close itself: the simulation and the link stop.
    closed = true;
    stopTimer();
    if (fastRun) fastRun.stopped = true;
    closeLink(true);
    for (const control of [TrackBar1, TrackBar2, TrackBar3, heaterCheckBox, setupButton, openButton, onButton, offButton, closeButton])
      control.disabled = true;
    byId('closedCover').hidden = false;
  }

  // ---- Start ----

  // The window's keys for a vertical slider: Up, Left and Page Up move the
  // thumb up (to a lower position), Down, Right and Page Down down; one step
  // per arrow, two per page; Home to the top, End to the bottom.
  function sliderKeys(slider) {
    const moves = { ArrowUp: -1, ArrowLeft: -1, PageUp: -2, ArrowDown: 1, ArrowRight: 1, PageDown: 2 };
    slider.addEventListener('keydown', (event) => {
      const now = +slider.value;
      let next;
      if (event.key in moves) next = Math.min(sliderMax, Math.max(0, now + moves[event.key]));
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = sliderMax;
      else return;
      event.preventDefault();
      if (next === now) return;
      slider.value = String(next);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  function wire(settings) {
    for (const slider of [TrackBar1, TrackBar2, TrackBar3]) sliderKeys(slider);
    TrackBar1.addEventListener('input', guard(() => core._tsim_set_viscosity(+TrackBar1.value)));
    TrackBar2.addEventListener('input', guard(() => core._tsim_set_left(+TrackBar2.value)));
    TrackBar3.addEventListener('input', guard(() => core._tsim_set_right(+TrackBar3.value)));
    heaterCheckBox.addEventListener('change', guard(() => core._tsim_set_heater(heaterCheckBox.checked)));
    closeButton.addEventListener('click', guard(closeButtonClick));
    setupButton.addEventListener('click', guard(setupButtonClick));
    openButton.addEventListener('click', guard(openButtonClick));
    onButton.addEventListener('click', guard(() => sendLamp(words.lampOn)));
    offButton.addEventListener('click', guard(() => sendLamp(words.lampOff)));
    canvas.addEventListener('mousedown', () => {}); // clicks in the tank change nothing

    openButton.disabled = !serialThere;
    openButton.title = openTooltip();
    byId('openWrap').title = openButton.title;
    if (serialThere) {
      navigator.serial.addEventListener('disconnect', (event) => {
        if (event.target === link.port) lost(link.session, new Error('The board was unplugged.'));
      });
    }
    addEventListener('pagehide', () => closeLink(true));

    TrackBar1.value = String(settings.viscosity);
    TrackBar2.value = String(settings.left);
    TrackBar3.value = String(settings.right);
    heaterCheckBox.checked = settings.heater;
    closeButton.focus();
  }

  function wordBytes(which) {
    return new TextEncoder().encode(core.UTF8ToString(core._tsim_word(which)));
  }

  async function start() {
    core = await createTanksimCore();
    sliderMax = core._tsim_slider_max();
    viscosityStart = core._tsim_viscosity_start();
    makeSliders();
    const { settings, problems } = readSettings(location.search);
    words = { poll: wordBytes(0), lampOn: wordBytes(1), lampOff: wordBytes(2) };
    const started = core.ccall(
      'tsim_start',
      'boolean',
      ['string', 'number', 'number', 'number', 'boolean'],
      [settings.seed, settings.viscosity, settings.left, settings.right, settings.heater],
    );
    if (!started) throw new Error('The simulation could not start with these settings.');
    // Before the first frame the picture is blank, as the window's.
    show();
    wire(settings);
    for (const problem of problems) report(problem);

    // For the page's own tests: a harness that set this up before the page
    // loaded gets the page's insides. Nothing in the page itself sets it.
    const hook = window.tanksimTestHook;
    if (typeof hook === 'function') {
      hook({ core, link, errors, timing, runFrames, stopTimer, startTimer, frames: () => ran });
    }

    if (settings.frames !== null) await runFrames(settings.frames);
    else startTimer();
  }

  start().catch((e) => {
    const hint =
      location.protocol === 'file:'
        ? '\nThe page must come from a web server, not from a file: ./setup.sh web serves it.'
        : '';
    report('The simulation could not start: ' + messageOf(e) + hint);
  });
})();
