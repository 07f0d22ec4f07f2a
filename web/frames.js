// The frames: the frame timer of the window, and runs of many frames as fast
// as the browser lets them go. A frame is the solver and the tracers, the
// picture, then the poll of the board.

import { report } from './errorbox.js';
import * as board from './link.js';

let core = null;
let canvas = null;
let painter = null;
let frameInterval = 0; // ms, the window's timer, from the core

let ran = 0; // frames run so far
let timer = 0;
let closed = false;
let image = null;
export const timing = { solver: [], drawing: [], canvas: [] };
let firstFrameMarked = false;
// Told of each frame that ran to the end of its stages (in the timer's
// frames and the fast runs alike), of each picture as it is shown, and of the
// frame timer starting and stopping.
const frameListeners = [];
const pictureListeners = [];
const timerListeners = [];
export function onFrame(listener) {
  frameListeners.push(listener);
}
export function onPicture(listener) {
  pictureListeners.push(listener);
}
export function onTimer(listener) {
  timerListeners.push(listener);
}

export function useCore(compiled, paintBox, interval) {
  core = compiled;
  canvas = paintBox;
  painter = canvas.getContext('2d', { alpha: false });
  frameInterval = interval;
}

export function frames() {
  return ran;
}

// The picture goes to the canvas straight from the core's memory. A view
// on that memory is made afresh only when the memory has grown.
export function show() {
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
  for (const listener of frameListeners) listener(ran);
  return true;
}

function keep(list, ms) {
  list.push(ms);
  if (list.length > 1000) list.shift();
}

// Draws the frame that ran last and shows it; false when the drawing failed
// (its error is in the box). With the times the frame began and its solver
// ended, the frame's parts are timed.
function draw(t0, t1) {
  const error = core._tsim_draw();
  if (error) {
    report(core.UTF8ToString(error));
    return false;
  }
  const t2 = performance.now();
  show();
  canvas.dataset.frame = String(ran);
  for (const listener of pictureListeners) listener(ran);
  if (t0 !== undefined) {
    const t3 = performance.now();
    keep(timing.solver, t1 - t0);
    keep(timing.drawing, t2 - t1);
    keep(timing.canvas, t3 - t2);
  }
  if (!firstFrameMarked) {
    firstFrameMarked = true;
    performance.mark('tanksim-first-frame');
  }
  return true;
}

// One tick of the frame timer: the frame, its picture, then the poll.
function Timer1Timer() {
  const t0 = performance.now();
  if (!advance()) return;
  if (!draw(t0, performance.now())) return;
  board.poll();
}

export function startTimer() {
  if (timer || closed) return;
  timer = setInterval(Timer1Timer, frameInterval);
  for (const listener of timerListeners) listener(true);
}
export function stopTimer() {
  if (!timer) return;
  clearInterval(timer);
  timer = 0;
  for (const listener of timerListeners) listener(false);
}

// Runs `count` frames as fast as the browser lets it, in slices that keep
// the page responsive, then draws the last. Resolves when it is shown.
let fastRun = null;
export function runFrames(count) {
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

// No frame runs any more.
export function stopFrames() {
  closed = true;
  stopTimer();
  if (fastRun) fastRun.stopped = true;
}
