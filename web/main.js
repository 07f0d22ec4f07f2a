// The page: the window's controls, its frame timer, its error box and the
// link to the controller board over Web Serial. The simulation, the picture
// and the reading of the board's replies are the program's own core, compiled
// to WebAssembly (tanksim-core.js and .wasm, loaded before this module).

import { errors, guard, messageOf, report } from './errorbox.js';
import * as frames from './frames.js';
import { flashState, wireBoardSetup } from './boardsetup.js';
import * as board from './link.js';
import { keepForOffline } from './offline.js';
import { makePageMenu } from './pagemenu.js';
import { dataState, tankArea, wireDataView } from './dataview.js';
import * as pictures from './pictures.js';
import * as screen from './screen.js';
import { readSettings } from './settings.js';

const byId = (id) => document.getElementById(id);
// The sliders' range and steps, from the core once it has loaded.
let sliderMax = 0;
let singleStep = 0;
let pageStep = 0;

const form = byId('simForm');
const canvas = byId('PaintBox1');
const TrackBar1 = byId('TrackBar1');
const TrackBar2 = byId('TrackBar2');
const TrackBar3 = byId('TrackBar3');
const heaterCheckBox = byId('heaterCheckBox');
const setupButton = byId('setupButton');
const openButton = byId('openButton');
const onButton = byId('onButton');
const offButton = byId('offButton');
const closeButton = byId('closeButton');

let core = null; // the compiled core

// ---- Fitting the window into the browser's ----

// The window's size is its layout's (the style sheet's), which a test holds
// to the window's client area (read once, before a narrow page's layout
// changes it). It fills the browser's window, or the tank's place while the
// Data view is open.
const windowWidth = form.offsetWidth;
const windowHeight = form.offsetHeight;
const paintWidth = byId('paintArea').offsetWidth;
const pageMenu = byId('pageMenu');
const root = document.documentElement;
// The window's captions, scaled to fit a narrower page, are read down to
// about this size (px); below it the page lays the controls out beneath the
// tank.
const smallestCaption = 8;
const captionSize = parseFloat(getComputedStyle(document.querySelector('.caption')).fontSize);

// The part of the page the browser shows, in the page's own pixels: the
// visual viewport without a pinch's zoom (a phone widens its viewport to a
// page that is wider than it, so innerWidth would be the window's own
// width), else the document's client area.
function shownSize() {
  const v = window.visualViewport;
  if (v) return [v.width * v.scale, v.height * v.scale];
  return [root.clientWidth, root.clientHeight];
}

function fit() {
  const [pageWidth, pageHeight] = shownSize();
  const narrow = (captionSize * pageWidth) / windowWidth < smallestCaption;
  // A narrow page keeps its own layout with the Data view open too, the
  // view's readout and plot beneath the window's controls.
  const area = narrow ? null : tankArea();
  const [width, height] = area ? [area.width, area.height] : [pageWidth, pageHeight];
  root.classList.toggle('narrow', narrow);
  let shown; // the paint area's width on the page
  if (narrow) {
    // The tank as wide as the page, or as wide as still shows it whole
    // above the page's menu; the controls beneath.
    root.style.setProperty('--page-height', height + 'px');
    shown = Math.floor(Math.min(width, ((height - pageMenu.offsetHeight) * paintWidth) / windowHeight));
    form.style.setProperty('--tank-width', shown + 'px');
  } else {
    // The whole window, in the tank's place or above the strip the page's
    // menu takes at the bottom.
    const { left, top } = area || { left: 0, top: 0 };
    const menuStrip = area ? 0 : height - pageMenu.getBoundingClientRect().top;
    const scale = Math.min(width / windowWidth, (height - menuStrip) / windowHeight);
    form.style.setProperty('--scale', String(scale));
    form.style.setProperty('--left', left + Math.max(0, (width - windowWidth * scale) / 2) + 'px');
    form.style.setProperty('--top', top + 'px');
    shown = paintWidth * scale;
  }
  form.classList.toggle('smaller', shown < paintWidth);
}
addEventListener('resize', fit);
window.visualViewport?.addEventListener('resize', fit);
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

// The window's keys for a vertical slider: Up, Left and Page Up move the
// thumb up (to a lower position), Down, Right and Page Down down; the core's
// steps per arrow and per page; Home to the top, End to the bottom.
function sliderKeys(slider) {
  const moves = {
    ArrowUp: -singleStep,
    ArrowLeft: -singleStep,
    PageUp: -pageStep,
    ArrowDown: singleStep,
    ArrowRight: singleStep,
    PageDown: pageStep,
  };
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

// What a slider sets, for a screen reader: its position and the value that
// position gives, from the core.
function tellValue(slider) {
  const p = +slider.value;
  const what =
    slider === TrackBar1
      ? `viscosity ${core._tsim_viscosity_at(p).toFixed(3)}`
      : `jet speed ${core._tsim_jet_speed_at(p)}`;
  slider.setAttribute('aria-valuetext', `position ${p} of ${sliderMax}, ${what}`);
}

// ---- The buttons ----

function showOpenTooltip(tip) {
  openButton.title = tip;
  byId('openWrap').title = tip;
}

let stopped = false; // Close was pressed: every control stays off

// The buttons the link's session enables.
function showLinkButtons(enabled) {
  if (stopped) return;
  setupButton.disabled = !enabled.setup;
  openButton.disabled = !enabled.open;
  onButton.disabled = !enabled.lampOn;
  offButton.disabled = !enabled.lampOff;
}

// A board that does not answer: a note outside the window and its error box.
function showSilent(silent) {
  byId('silentBoard').hidden = stopped || !silent;
}

function setupButtonClick() {
  board.setup();
}

function closeButtonClick() {
  // A page cannot close itself: the simulation and the link stop.
  stopped = true;
  showSilent(false);
  frames.stopFrames();
  board.closeLink(true);
  for (const control of [TrackBar1, TrackBar2, TrackBar3, heaterCheckBox, setupButton, openButton, onButton, offButton, closeButton])
    control.disabled = true;
  byId('closedCover').hidden = false;
}

// ---- The page's menu: pictures, films and the screen ----

const wakeLock = screen.makeWakeLock();
const recorder = new pictures.Recorder(canvas);
let filmFrom = 0; // the frame the film opened on

function shownFrame() {
  return +canvas.dataset.frame;
}

function nameNow(settings) {
  return pictures.runName({
    seed: settings.seed,
    viscosity: +TrackBar1.value,
    left: +TrackBar2.value,
    right: +TrackBar3.value,
    heater: heaterCheckBox.checked,
  });
}

function showRecording(on) {
  const button = byId('recordButton');
  button.textContent = on ? 'Stop recording' : 'Record';
  button.setAttribute('aria-pressed', String(on));
}

async function recordButtonClick(settings) {
  if (!recorder.recording) {
    filmFrom = shownFrame();
    recorder.start();
    showRecording(true);
    return;
  }
  showRecording(false);
  const { blob, type, pictures: count } = await recorder.stop();
  const to = filmFrom + count - 1;
  pictures.offerFile(blob, `${nameNow(settings)}-frames${filmFrom}-${to}.${pictures.filmExtension(type)}`);
}

function showFullScreen() {
  const button = byId('fullScreenButton');
  const on = !!document.fullscreenElement;
  button.textContent = on ? 'Leave full screen' : 'Full screen';
  button.setAttribute('aria-pressed', String(on));
}

function wirePageMenu(settings) {
  makePageMenu();
  byId('savePictureButton').addEventListener(
    'click',
    guard(() => pictures.savePicture(canvas, `${nameNow(settings)}-frame${shownFrame()}.png`)),
  );
  const record = byId('recordButton');
  if (pictures.filmType()) record.addEventListener('click', guard(() => recordButtonClick(settings)));
  else {
    record.disabled = true;
    record.title = 'This browser cannot film the picture.';
  }
  frames.onPicture(() => recorder.frame());
  const full = byId('fullScreenButton');
  if (screen.fullScreenThere()) {
    full.addEventListener('click', guard(screen.toggleFullScreen));
    document.addEventListener('fullscreenchange', showFullScreen);
  } else {
    full.disabled = true;
    full.title = 'This browser has no full screen for a page.';
  }
  frames.onTimer((running) => wakeLock.run(running));
}

// ---- Start ----

function wire(settings) {
  for (const slider of [TrackBar1, TrackBar2, TrackBar3]) sliderKeys(slider);
  TrackBar1.addEventListener('input', guard(() => core._tsim_set_viscosity(+TrackBar1.value)));
  TrackBar2.addEventListener('input', guard(() => core._tsim_set_left(+TrackBar2.value)));
  TrackBar3.addEventListener('input', guard(() => core._tsim_set_right(+TrackBar3.value)));
  heaterCheckBox.addEventListener('change', guard(() => core._tsim_set_heater(heaterCheckBox.checked)));
  closeButton.addEventListener('click', guard(closeButtonClick));
  setupButton.addEventListener('click', guard(setupButtonClick));
  openButton.addEventListener('click', guard(board.toggleLink));
  onButton.addEventListener('click', guard(() => board.sendLamp(true)));
  offButton.addEventListener('click', guard(() => board.sendLamp(false)));
  canvas.addEventListener('mousedown', () => {}); // clicks in the tank change nothing

  byId('silentBoardText').textContent = core.UTF8ToString(core._tsim_link_silent_text());
  board.onButtons(showLinkButtons);
  board.onSilentChange(showSilent);
  board.onTooltip(showOpenTooltip);
  addEventListener('pagehide', () => board.closeLink(true));

  TrackBar1.value = String(settings.viscosity);
  TrackBar2.value = String(settings.left);
  TrackBar3.value = String(settings.right);
  heaterCheckBox.checked = settings.heater;
  for (const slider of [TrackBar1, TrackBar2, TrackBar3]) {
    tellValue(slider);
    slider.addEventListener('input', () => tellValue(slider));
  }
  // (a narrow page keeps the tank in view, the controls beneath it)
  closeButton.focus({ preventScroll: true });
}

// The core is built for WebAssembly's vector (SIMD) instructions, which a
// browser without them cannot even load. The smallest module that uses one
// (i8x16.splat, then i8x16.popcnt) tells.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15,
  253, 98, 11,
]);

async function start() {
  if (!WebAssembly.validate(simdProbe)) {
    throw new Error(
      "this browser's WebAssembly has no vector (SIMD) instructions, which the simulation " +
        'needs. Browsers have had them since 2021 (Safari since 2023): update this one.',
    );
  }
  core = await createTanksimCore();
  sliderMax = core._tsim_slider_max();
  singleStep = core._tsim_slider_single_step();
  pageStep = core._tsim_slider_page_step();
  makeSliders();
  const { settings, problems } = readSettings(location.search, core);
  board.useCore(core);
  frames.useCore(core, canvas, core._tsim_frame_ms());
  const started = core.ccall(
    'tsim_start',
    'boolean',
    ['string', 'number', 'number', 'number', 'boolean'],
    [settings.seed, settings.viscosity, settings.left, settings.right, settings.heater],
  );
  if (!started) throw new Error('The simulation could not start with these settings.');
  // Before the first frame the picture is blank, as the window's.
  frames.show();
  wire(settings);
  wirePageMenu(settings);
  wireBoardSetup(core);
  const dataReady = wireDataView(core, fit);
  for (const problem of problems) report(problem);

  // For the page's own tests: a harness that set this up before the page
  // loaded gets the page's insides. Nothing in the page itself sets it.
  const hook = window.tanksimTestHook;
  if (typeof hook === 'function') {
    hook({
      core,
      link: board.link,
      errors,
      timing: frames.timing,
      runFrames: frames.runFrames,
      stopTimer: frames.stopTimer,
      startTimer: frames.startTimer,
      frames: frames.frames,
      flash: flashState,
      linkSteps: board.sessionSteps,
      writeFailed: board.writeFailed,
      wakeLock,
      data: dataState,
      dataReady,
    });
  }

  if (settings.frames !== null) await frames.runFrames(settings.frames);
  else frames.startTimer();
}

addEventListener('load', keepForOffline);

start().catch((e) => {
  const hint =
    location.protocol === 'file:'
      ? '\nThe page must come from a web server, not from a file: ./setup.sh web serves it.'
      : '';
  report('The simulation could not start: ' + messageOf(e) + hint);
});
