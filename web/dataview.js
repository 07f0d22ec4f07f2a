// The page's Data view: the tank as a measuring instrument. Record takes the
// core's measured row after every frame into a record; the plot (uPlot) shows
// the chosen quantities against the seconds since Record, or one against
// another, with the markers; the last records stay to be overlaid; a large
// readout shows one quantity; the table goes out as CSV (with a dot or a
// decimal comma), as tab-separated text for the clipboard, and the plot as a
// PNG. Records are kept in the browser's storage as they grow.
//
// The view lies outside the window's layout, at #data, with the window
// running beside it (wide screens) or above it. The quantities' keys, names
// and units, their measurement and the table's numbers are the core's.

import { guard, report } from './errorbox.js';
import * as frames from './frames.js';
import * as board from './link.js';
import { offerFile } from './pictures.js';
import { Record } from './datarecord.js';
import { Store } from './datastore.js';
import { pageView } from './pageview.js';
import { formats, metadataNow, table, tabFormatKey, isoWithOffset } from './dataexport.js';

const byId = (id) => document.getElementById(id);
const viewHash = '#data';
const keepRuns = 5; // the records kept, the newest last
const keepEveryMs = 1000; // how often a growing record goes to the storage
const sliderMergeMs = 1000; // a slider's moves closer than this make one marker

const view = byId('data');
let dataView = null; // the view's opening and leaving (pageview.js)
const slot = byId('dataTankSlot');

let core = null;
let fitWindow = () => {};
let columns = 0;
let keys = [];
let names = [];
let units = [];
let store = null;

// The records of the page's session, the oldest first; `current` records.
const runs = [];
let current = null;
let recordStart = 0; // performance.now() at Record
let lost = false; // the board is lost now: its columns are a gap
let lostClosed = false; // the link closed because the board was lost
let silent = false;
let closingByHand = false; // Open was clicked while the link was open
let latest = null; // the last row measured, for the readout
let measuredOnce = false;

// ---- Where the tank shows while the view is open ----

// The rectangle the window is fitted into while the view is open, else null.
export function tankArea() {
  if (view.hidden) return null;
  const r = slot.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function layout() {
  const wide = innerWidth >= 900 && innerWidth / innerHeight >= 1.2;
  view.classList.toggle('wide', wide);
  view.classList.toggle('tall', !wide);
  fitWindow();
  plot.resize();
}

// The offer of records kept from before lies over the window, and in the
// view's panel while the view is open.
function placeOffer(inView) {
  const offer = byId('dataOffer');
  if (inView) byId('dataPanel').insertBefore(offer, byId('dataStorageNote'));
  else document.body.insertBefore(offer, byId('silentBoard'));
}

function showView(shown) {
  view.hidden = !shown;
  placeOffer(shown);
  document.body.classList.toggle('dataOpen', shown);
  layout();
  if (shown) plot.refresh(true);
}


// ---- Recording ----

// The board's own columns, a gap while it is lost.
const boardKeys = ['reading', 'reading_vel1'];

function measured() {
  const at = core._tsim_measure() / 8;
  return core.HEAPF64.subarray(at, at + columns);
}

// After each frame: its row into the record, and the readout. `seconds`
// since Record are the clock's unless given.
function frameRan(seconds = (performance.now() - recordStart) / 1000) {
  if (!current && view.hidden) return;
  const values = measured();
  if (current) {
    current.append(values, seconds, lost);
    plot.changed();
  }
  latest.set(values);
  measuredOnce = true;
  showReadout();
}

function startRecord() {
  if (current) return;
  const id = `${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
  current = new Record({ id, columns, keys, startMs: Date.now(), metadata: metadataNow(core) });
  current.recording = true;
  recordStart = performance.now();
  runs.push(current);
  while (runs.length > keepRuns) store.remove(runs.shift().id);
  shown = current;
  store.keep(current);
  showRuns();
  showButtons();
  plot.rebuild();
}

function stopRecord() {
  if (!current) return;
  current.recording = false;
  store.keep(current);
  current = null;
  showButtons();
  showRuns();
  plot.changed();
  plot.refresh(true); // the whole record, whatever the plot's pace
}

// Clear: the record shown goes, from the page and from the storage.
function clearRecord() {
  if (!shown) return;
  if (shown === current) current = null;
  store.remove(shown.id);
  runs.splice(runs.indexOf(shown), 1);
  if (overlay === shown) overlay = null;
  shown = runs[runs.length - 1] || null;
  showButtons();
  showRuns();
  plot.rebuild();
}

function keepGrowing() {
  for (const run of runs) if (run.dirty.size) store.keep(run);
}

// ---- Markers ----

function mark(kind, label, options) {
  if (!current) return;
  current.mark(kind, label, { ...options, nowMs: performance.now() });
  plot.changed();
  showMarkers();
}

function userMark() {
  const input = byId('dataMarkLabel');
  mark('user', input.value.trim() || 'Marker');
  input.value = '';
}

function wireMarkers() {
  const heater = byId('heaterCheckBox');
  heater.addEventListener('change', () => mark('heater', heater.checked ? 'Heater on' : 'Heater off'));
  for (const [id, on] of [['onButton', true], ['offButton', false]]) {
    byId(id).addEventListener('click', () => {
      if (board.isOpen()) mark('lamp', on ? 'Lamp on' : 'Lamp off');
    });
  }
  for (const id of ['TrackBar1', 'TrackBar2', 'TrackBar3']) {
    const slider = byId(id);
    const caption = document.querySelector(`label[for="${id}"]`).textContent;
    slider.addEventListener('input', () =>
      mark('slider', `${caption} ${slider.value}`, { key: id, mergeMs: sliderMergeMs }),
    );
  }
  // A close that a click asked for (Open, the set-up view's own Open, or
  // its flasher) is a close; any other is a loss.
  for (const id of ['openButton', 'checkOpen', 'flashButton'])
    byId(id).addEventListener('click', () => (closingByHand = board.isOpen()), { capture: true });
  // The link tells its state at once and on every change of its view: only
  // a change makes a marker.
  let linkOpen = null;
  board.onOpenChange((open) => {
    const was = linkOpen;
    linkOpen = open;
    if (was === null || was === open) return;
    if (open) {
      lostClosed = false;
      mark('link', 'Link opened');
    } else if (closingByHand) {
      mark('link', 'Link closed');
    } else {
      lostClosed = true;
      mark('link', 'Link lost');
    }
    closingByHand = false;
    lost = lostClosed || silent;
  });
  board.onSilentChange((s) => {
    if (!!s === silent) return;
    s = !!s;
    silent = s;
    if (s) mark('link', 'Board silent');
    lost = lostClosed || silent;
  });
  byId('dataMark').addEventListener('click', guard(userMark));
  byId('dataMarkLabel').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') userMark();
  });
  document.addEventListener('keydown', (event) => {
    if (view.hidden || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key !== 'm' && event.key !== 'M') return;
    const t = event.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA')) return;
    event.preventDefault();
    userMark();
  });
}

function showMarkers() {
  const list = byId('dataMarkerList');
  const run = shown;
  list.textContent = '';
  if (!run) return;
  for (const m of run.markers.slice(-50)) {
    const item = document.createElement('li');
    const at = m.row < run.rows ? `${run.time(m.row).toFixed(1)} s` : 'now';
    item.textContent = `${at}: ${m.label}`;
    item.className = `marker-${m.kind}`;
    list.appendChild(item);
  }
}

// ---- The readout ----

const readoutFormat = new Intl.NumberFormat(undefined, { maximumSignificantDigits: 5 });

function showReadout() {
  const c = +byId('dataReadoutChoice').value;
  const value = measuredOnce ? latest[c] : NaN;
  byId('dataReadout').textContent = Number.isNaN(value) ? '–' : readoutFormat.format(value);
  byId('dataReadoutUnit').textContent = units[c];
}

// ---- Runs, buttons, status ----

let shown = null; // the record the plot shows
let overlay = null; // the record laid over it, aligned at Record

function runName(run) {
  return `${isoWithOffset(run.startMs).slice(0, 19).replace('T', ' ')} (${run.seconds().toFixed(0)} s)`;
}

function runText(run) {
  return `${runs.indexOf(run) + 1}: ${runName(run)}${run === current ? ', recording' : ''}`;
}

function showRuns() {
  for (const [id, chosen, none] of [['dataRun', shown, null], ['dataOverlay', overlay, 'none']]) {
    const select = byId(id);
    select.textContent = '';
    if (none) select.add(new Option(none, ''));
    runs.forEach((run) => {
      const option = new Option(runText(run), run.id);
      option.selected = run === chosen;
      select.add(option);
    });
  }
  showMarkers();
}

function showButtons() {
  byId('dataRecord').disabled = !!current;
  byId('dataStop').disabled = !current;
  byId('dataClear').disabled = !shown;
  for (const id of ['dataCsv', 'dataCsvComma', 'dataCopy', 'dataPng']) byId(id).disabled = !shown;
  byId('dataRecord').setAttribute('aria-pressed', String(!!current));
}

let statusShownAt = 0;
let said = { text: '', until: 0 }; // a word for the status line, for a few seconds

function say(text) {
  said = { text, until: performance.now() + 4000 };
  statusShownAt = 0;
  showStatus();
}

// The status, the records' list and the markers, once a second while a
// record grows.
function showStatus() {
  const now = performance.now();
  if (current && now - statusShownAt < 1000) return;
  statusShownAt = now;
  if (current) {
    const text = runText(current);
    for (const option of document.querySelectorAll('#dataRun option, #dataOverlay option'))
      if (option.value === current.id) option.text = text;
    showMarkers();
  }
  const status = byId('dataStatus');
  if (now < said.until) status.textContent = said.text;
  else if (current) status.textContent = `Recording: ${current.seconds().toFixed(0)} s, ${current.rows} frames`;
  else if (shown) status.textContent = `${shown.rows} frames, ${shown.seconds().toFixed(1)} s`;
  else status.textContent = 'No record';
}

// ---- Export ----

function fileName(run, extension) {
  const start = isoWithOffset(run.startMs).slice(0, 19).replace(/[-:]/g, '').replace('T', '-');
  return `tanksim-data-${start}.${extension}`;
}

function exportCsv(key) {
  const text = table(core, shown, key);
  offerFile(new Blob([text], { type: 'text/csv;charset=utf-8' }), fileName(shown, key === 'csv' ? 'csv' : 'comma.csv'));
}

async function copyTable() {
  const text = table(core, shown, tabFormatKey());
  await navigator.clipboard.writeText(text);
  say(`Copied ${shown.rows} frames as text`);
}

function plotPng() {
  const from = plot.canvas();
  if (!from) return;
  const picture = document.createElement('canvas');
  picture.width = from.width;
  picture.height = from.height;
  const g = picture.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, picture.width, picture.height);
  g.drawImage(from, 0, 0);
  picture.toBlob((blob) => blob && offerFile(blob, fileName(shown, 'png')), 'image/png');
}

// ---- The plot ----

const colours = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#17becf',
  '#7f7f7f', '#bcbd22', '#393b79', '#637939', '#843c39'];
const markerColours = { heater: '#d62728', lamp: '#bcbd22', link: '#7f7f7f', slider: '#1f77b4', user: '#2ca02c' };

function chosenSeries() {
  return [...document.querySelectorAll('#dataSeries input:checked')].map((box) => +box.value);
}

// The record's column `c` as a plot wants it: null where it has no value or
// where the board was lost (its own columns). `from` rows are there already.
function appendColumn(out, run, c, from) {
  const gap = boardKeys.includes(keys[c]);
  for (let row = from; row < run.rows; ++row) {
    const v = run.value(row, c);
    out.push(Number.isNaN(v) || (gap && run.lostAt(row)) ? null : v);
  }
}

// Widens [min, max] to the values of `column` from `from` on.
function widen(range, column, from) {
  for (let i = from; i < column.length; ++i) {
    const v = column[i];
    if (v === null) continue;
    if (v < range[0]) range[0] = v;
    if (v > range[1]) range[1] = v;
  }
  return range;
}

// The first row of `run` at `seconds` since Record or later.
function rowAt(run, seconds) {
  let lo = 0;
  let hi = run.rows;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (run.time(mid) < seconds) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function appendTimes(out, run, from) {
  for (let row = from; row < run.rows; ++row) out.push(run.time(row));
}

const plot = {
  u: null,
  mode: 'time',
  dirty: false,
  held: false, // zoomed, panned or paused: the view stays where it is
  cache: null, // the shown run's arrays: { run, rows, x, ys: Map(c -> array) }
  sliced: false, // the plot has only the follow window's rows
  lastDraw: 0,

  canvas() {
    return this.u ? this.u.ctx.canvas : null;
  },

  size() {
    const box = byId('dataPlot');
    const legend = this.u ? this.u.root.querySelector('.u-legend') : null;
    const below = legend ? legend.offsetHeight + 4 : 48;
    return { width: Math.max(200, box.clientWidth), height: Math.max(120, box.clientHeight - below) };
  },

  resize() {
    if (this.u && !view.hidden) this.u.setSize(this.size());
  },

  changed() {
    this.dirty = true;
  },

  // A new uPlot for the mode, the series chosen and the runs.
  rebuild() {
    if (this.u) {
      this.u.destroy();
      this.u = null;
    }
    this.cache = null;
    this.dirty = true;
    if (view.hidden) return;
    const { width, height } = this.size();
    const yRange = () => {
      if (byId('dataYMode').value !== 'fixed') return undefined;
      const lo = +byId('dataYMin').value;
      const hi = +byId('dataYMax').value;
      return Number.isFinite(lo) && Number.isFinite(hi) && lo < hi ? [lo, hi] : undefined;
    };
    const fixed = yRange();
    // Followed, the plot's y range comes from the values kept as they come
    // (refresh), not from a pass over every point each frame; held or with
    // an overlay, uPlot fits it to what it shows.
    const yScale = fixed ? { auto: false, range: fixed }
      : this.mode === 'xy' ? { auto: true } : { auto: () => this.held || !!overlay };
    const hooks = { draw: [(u) => this.drawMarkers(u)], setSelect: [() => this.hold(true)] };
    const number = new Intl.NumberFormat(undefined, { maximumSignificantDigits: 6 });
    if (this.mode === 'xy') {
      const xc = +byId('dataXKey').value;
      const yc = +byId('dataYKey').value;
      const series = [{}, { label: this.label(yc, shown), stroke: colours[0], fill: colours[0],
        paths: uPlot.paths.points(), points: { show: true, size: 4, fill: colours[0] } }];
      if (overlay) series.push({ label: this.label(yc, overlay), stroke: colours[1], fill: colours[1],
        paths: uPlot.paths.points(), points: { show: true, size: 4, fill: colours[1] } });
      this.u = new uPlot({
        mode: 2, width, height, legend: { live: false }, cursor: { drag: { x: true, y: true } },
        scales: { x: { time: false, auto: true }, y: yScale },
        axes: [{ label: `${names[xc]} (${units[xc]})` }, { label: `${names[yc]} (${units[yc]})` }],
        series, hooks: { setSelect: hooks.setSelect },
      }, this.xyData(), byId('dataPlot'));
    } else {
      const chosen = chosenSeries();
      const series = [{ label: 'Time', value: (u, v, si, i) => this.timeLabel(v, i) }];
      for (const run of [shown, overlay]) {
        if (!run) continue;
        for (const c of chosen) {
          series.push({ label: this.label(c, run === overlay ? run : null), stroke: colours[(c + (run === overlay ? 5 : 0)) % colours.length],
            width: run === overlay ? 1 : 1.5, dash: run === overlay ? [6, 4] : undefined, spanGaps: false,
            value: (u, v) => (v == null ? '–' : number.format(v)) });
        }
      }
      this.u = new uPlot({
        width, height, cursor: { drag: { x: true, y: false } },
        scales: { x: { time: false }, y: yScale },
        axes: [{ label: 'Time since Record (s)' }, {}],
        series, hooks,
      }, this.timeData(), byId('dataPlot'));
    }
    this.u.setSize(this.size()); // now that its legend is there
    this.wheel();
    this.refresh(true);
  },

  label(c, run) {
    const base = `${names[c]} (${units[c]})`;
    return run ? `${base}, run ${runs.indexOf(run) + 1}` : base;
  },

  timeLabel(v, i) {
    if (v == null) return '–';
    const run = shown;
    const at = run && i != null && i < run.rows && this.cache && this.cache.x[i] === v
      ? new Date(run.startMs + v * 1000).toLocaleTimeString() : '';
    return `${v.toFixed(2)} s${at ? ` (${at})` : ''}`;
  },

  // The shown run's arrays, extended by the rows it gained since.
  columnsOf() {
    const run = shown;
    const chosen = chosenSeries();
    if (!this.cache || this.cache.run !== run) this.cache = { run, rows: 0, x: [], ys: new Map(), range: [Infinity, -Infinity] };
    const cache = this.cache;
    if (!run) return cache;
    const same = chosen.length === cache.ys.size && chosen.every((c) => cache.ys.has(c));
    if (!same) {
      cache.range = [Infinity, -Infinity];
      for (const c of [...cache.ys.keys()]) if (!chosen.includes(c)) cache.ys.delete(c);
      for (const c of chosen) if (!cache.ys.has(c)) cache.ys.set(c, []);
      for (const c of chosen) widen(cache.range, cache.ys.get(c), 0);
    }
    if (cache.x.length < run.rows) appendTimes(cache.x, run, cache.x.length);
    for (const c of chosen) {
      const column = cache.ys.get(c);
      const from = column.length;
      if (from < run.rows) {
        appendColumn(column, run, c, from);
        widen(cache.range, column, from);
      }
    }
    cache.rows = run.rows;
    return cache;
  },

  // The plot's data from row `from` of the shown run on (a follow window
  // gives the plot only the rows it shows, and the row before them).
  timeData(from = 0) {
    const cache = this.columnsOf();
    const chosen = chosenSeries();
    let own = [cache.x, ...chosen.map((c) => cache.ys.get(c) || [])];
    this.sliced = from > 0;
    if (from > 0) own = own.map((column) => column.slice(from));
    if (!overlay || !shown) return own;
    // The overlaid run on the same time axis, both from their Record.
    const other = [[]];
    appendTimes(other[0], overlay, 0);
    for (const c of chosen) {
      const column = [];
      appendColumn(column, overlay, c, 0);
      other.push(column);
    }
    return uPlot.join([own, other]);
  },

  xyData() {
    const xc = +byId('dataXKey').value;
    const yc = +byId('dataYKey').value;
    const data = [null, [[], []]]; // an empty plot before any record
    for (const run of [shown, overlay]) {
      if (!run) continue;
      if (run === overlay) data.push([[], []]);
      const [xs, ys] = data[data.length - 1];
      for (let row = 0; row < run.rows; ++row) {
        const x = run.value(row, xc);
        const y = run.value(row, yc);
        if (Number.isNaN(x) || Number.isNaN(y)) continue;
        if (run.lostAt(row) && (boardKeys.includes(keys[xc]) || boardKeys.includes(keys[yc]))) continue;
        xs.push(x);
        ys.push(y);
      }
    }
    return data;
  },

  // Puts what was recorded since into the plot, at most once a screen frame.
  refresh(now = false) {
    showStatus();
    if (!this.u || view.hidden || (!now && (!this.dirty || this.held))) return;
    const slow = this.mode === 'xy' || overlay;
    const t = performance.now();
    if (!now && slow && t - this.lastDraw < 500) return;
    this.lastDraw = t;
    this.dirty = false;
    if (this.mode === 'xy') {
      this.u.setData(this.xyData());
      return;
    }
    const window = byId('dataWindow').value;
    if (this.held || window === 'all') {
      this.u.setData(this.timeData(), !this.held);
      if (!this.held) this.fitY(this.cache.range);
      return;
    }
    const end = shown ? shown.seconds() : 0;
    const width = +window;
    const min = Math.max(0, end - width);
    const data = this.timeData(shown && !overlay ? Math.max(0, rowAt(shown, min) - 1) : 0);
    this.u.setData(data, false);
    this.u.setScale('x', { min, max: Math.max(width, end) });
    const range = [Infinity, -Infinity];
    for (const column of data.slice(1)) widen(range, column, 0);
    this.fitY(range);
  },

  // The y range that shows [min, max] with a margin, unless it is fixed.
  fitY([min, max]) {
    if (overlay || byId('dataYMode').value === 'fixed' || !(min <= max)) return;
    const [lo, hi] = uPlot.rangeNum(min, max, 0.1, true);
    this.u.setScale('y', { min: lo, max: hi });
  },

  // Held, the view keeps its place over the whole record; followed again, it
  // goes on with the window chosen.
  hold(on) {
    this.held = on;
    const pause = byId('dataPause');
    pause.setAttribute('aria-pressed', String(on));
    pause.textContent = on ? 'Follow again' : 'Pause the view';
    if (!on) this.refresh(true);
    else if (this.sliced) {
      // after uPlot has taken a zoom dragged across the window's rows
      setTimeout(() => {
        if (!this.u || !this.held) return;
        const { min, max } = this.u.scales.x;
        this.u.setData(this.timeData(), false);
        this.u.setScale('x', { min, max });
      }, 0);
    }
  },

  // Moves or scales the time axis's view: `by` of its width, or `zoom` times.
  view({ by = 0, zoom = 1, at = 0.5 }) {
    if (!this.u) return;
    const x = this.u.scales.x;
    if (x.min == null) return;
    const width = (x.max - x.min) * zoom;
    const centre = x.min + (x.max - x.min) * at;
    let min = centre - width * at + (x.max - x.min) * by;
    this.hold(true);
    this.u.setScale('x', { min, max: min + width });
  },

  wheel() {
    this.u.over.addEventListener('wheel', (event) => {
      event.preventDefault();
      const at = event.offsetX / this.u.over.clientWidth;
      if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY))
        this.view({ by: Math.sign(event.deltaX || event.deltaY) * 0.1 });
      else this.view({ zoom: event.deltaY > 0 ? 1.25 : 0.8, at });
    }, { passive: false });
    this.u.over.addEventListener('dblclick', () => this.hold(false));
  },

  drawMarkers(u) {
    if (this.mode !== 'time') return;
    const g = u.ctx;
    const ratio = devicePixelRatio || 1;
    g.save();
    g.font = `${Math.round(11 * ratio)}px sans-serif`;
    g.textBaseline = 'top';
    for (const run of [shown, overlay]) {
      if (!run) continue;
      for (const m of run.markers) {
        if (m.row >= run.rows) continue;
        const x = u.valToPos(run.time(m.row), 'x', true);
        if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
        g.strokeStyle = g.fillStyle = markerColours[m.kind];
        g.setLineDash(run === overlay ? [2, 4] : [5, 3]);
        g.beginPath();
        g.moveTo(x, u.bbox.top);
        g.lineTo(x, u.bbox.top + u.bbox.height);
        g.stroke();
        if (run === shown) g.fillText(m.label, x + 3 * ratio, u.bbox.top + 2 * ratio);
      }
    }
    g.restore();
  },
};

function tick() {
  plot.refresh();
  requestAnimationFrame(tick);
}

// ---- The choices ----

function makeChoices() {
  const series = byId('dataSeries');
  const readout = byId('dataReadoutChoice');
  const xKey = byId('dataXKey');
  const yKey = byId('dataYKey');
  const shownAtFirst = ['vel1', 'reading_vel1'];
  for (let c = 0; c < columns; ++c) {
    if (keys[c] === 'frame') continue;
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = String(c);
    box.checked = shownAtFirst.includes(keys[c]);
    box.dataset.key = keys[c];
    label.append(box, ` ${names[c]}`);
    series.appendChild(label);
    const text = `${names[c]} (${units[c]})`;
    readout.add(new Option(text, String(c), false, keys[c] === 'vel1'));
    xKey.add(new Option(text, String(c), false, keys[c] === 'reading'));
    yKey.add(new Option(text, String(c), false, keys[c] === 'reading_vel1'));
  }
}

function chooseRun(id, which) {
  const run = runs.find((r) => r.id === id) || null;
  if (which === 'shown') shown = run;
  else overlay = run === shown ? null : run;
  showButtons();
  showMarkers();
  plot.rebuild();
}

function wireChoices() {
  const rebuild = guard(() => plot.rebuild());
  byId('dataSeries').addEventListener('change', rebuild);
  for (const id of ['dataYMode', 'dataYMin', 'dataYMax', 'dataXKey', 'dataYKey']) byId(id).addEventListener('change', rebuild);
  byId('dataPlotMode').addEventListener('change', guard(() => {
    plot.mode = byId('dataPlotMode').value;
    byId('dataXYChoice').hidden = plot.mode !== 'xy';
    plot.rebuild();
    plot.hold(false);
  }));
  byId('dataWindow').addEventListener('change', guard(() => {
    plot.hold(false);
    plot.rebuild();
  }));
  byId('dataPause').addEventListener('click', guard(() => plot.hold(!plot.held)));
  byId('dataZoomIn').addEventListener('click', guard(() => plot.view({ zoom: 0.5 })));
  byId('dataZoomOut').addEventListener('click', guard(() => plot.view({ zoom: 2 })));
  byId('dataEarlier').addEventListener('click', guard(() => plot.view({ by: -0.25 })));
  byId('dataLater').addEventListener('click', guard(() => plot.view({ by: 0.25 })));
  byId('dataReadoutChoice').addEventListener('change', showReadout);
  const showRange = () => (byId('dataYRange').hidden = byId('dataYMode').value !== 'fixed');
  byId('dataYMode').addEventListener('change', showRange);
  showRange();
  byId('dataRun').addEventListener('change', guard(() => chooseRun(byId('dataRun').value, 'shown')));
  byId('dataOverlay').addEventListener('change', guard(() => chooseRun(byId('dataOverlay').value, 'overlay')));
}

// ---- Records kept from before ----

async function offerKept() {
  const kept = await store.load();
  if (!kept.length) return;
  const last = kept[kept.length - 1];
  byId('dataOfferText').textContent =
    `${kept.length === 1 ? 'A record was' : `${kept.length} records were`} kept from before, the last ` +
    `started ${new Date(last.startMs).toLocaleString()} (${last.rows} frames, ${last.seconds().toFixed(0)} s).`;
  const offer = byId('dataOffer');
  offer.hidden = false;
  const done = () => {
    offer.hidden = true;
  };
  byId('dataRestore').onclick = guard(() => {
    done();
    for (const run of kept) run.recording = false;
    runs.unshift(...kept);
    runs.sort((a, b) => a.startMs - b.startMs);
    while (runs.length > keepRuns) {
      const old = runs.shift();
      store.remove(old.id);
    }
    if (!shown) shown = runs[runs.length - 1];
    for (const run of kept) if (runs.includes(run)) store.keep(run);
    showRuns();
    showButtons();
    if (view.hidden) dataView.open();
    plot.rebuild();
  });
  byId('dataDiscard').onclick = guard(() => {
    done();
    for (const run of kept) store.remove(run.id);
  });
}

function storageRefused(error) {
  const note = byId('dataStorageNote');
  const why = error && error.name === 'QuotaExceededError' ? 'its storage is full' : error && error.message ? error.message : 'no reason given';
  note.textContent = `The browser refused to keep the record (${why}): recording goes on in memory only, and a reload loses it.`;
  note.hidden = false;
}

// ---- Start ----

export function wireDataView(compiled, fit) {
  core = compiled;
  fitWindow = fit;
  columns = core._tsim_quantity_count();
  latest = new Float64Array(columns);
  for (let c = 0; c < columns; ++c) {
    keys.push(core.UTF8ToString(core._tsim_quantity_key(c)));
    names.push(core.UTF8ToString(core._tsim_quantity_name(c)));
    units.push(core.UTF8ToString(core._tsim_quantity_unit(c)));
  }
  makeChoices();
  wireChoices();
  wireMarkers();
  dataView = pageView({
    hash: viewHash,
    view,
    item: byId('dataItem'),
    closer: byId('dataClose'),
    title: 'dataTitle',
    show: showView,
  });
  byId('dataRecord').addEventListener('click', guard(startRecord));
  byId('dataStop').addEventListener('click', guard(stopRecord));
  byId('dataClear').addEventListener('click', guard(clearRecord));
  byId('dataCsv').addEventListener('click', guard(() => exportCsv('csv')));
  byId('dataCsvComma').addEventListener('click', guard(() => exportCsv('csvComma')));
  byId('dataCopy').addEventListener('click', guard(copyTable));
  byId('dataPng').addEventListener('click', guard(plotPng));
  addEventListener('resize', layout);
  new ResizeObserver(() => plot.resize()).observe(byId('dataPlot'));
  addEventListener('pagehide', keepGrowing);
  frames.onFrame(guard(() => frameRan()));
  setInterval(keepGrowing, keepEveryMs);
  store = new Store(storageRefused);
  const opened = store.open().then((ok) => (ok ? offerKept() : null)).catch(report);
  showButtons();
  showRuns();
  requestAnimationFrame(tick);
  dataView.follow();
  return opened;
}

// For the page's tests.
export const dataState = {
  get runs() {
    return runs;
  },
  get current() {
    return current;
  },
  get shown() {
    return shown;
  },
  get store() {
    return store;
  },
  get plot() {
    return plot;
  },
  get lost() {
    return lost;
  },
  keys: () => keys,
  table: (key, run = shown) => table(core, run, key),
  formats,
  keepGrowing: () => {
    keepGrowing();
    return store.writing;
  },
  // Records `count` frames as the frame timer's are, the frame's stages left
  // out, as fast as the page can; resolves when they are in. With `every`,
  // the frames are that many seconds apart, as if at the timer's pace.
  recordFrames(count, every = 0) {
    return new Promise((resolve) => {
      let left = count;
      const slice = () => {
        const end = performance.now() + 30;
        while (left > 0 && performance.now() < end) {
          --left;
          if (every && current) frameRan(current.rows ? current.seconds() + every : 0);
          else frameRan();
        }
        if (left > 0) setTimeout(slice, 0);
        else resolve();
      };
      slice();
    });
  },
};
