// A record of a run: every frame's measured row, as the core measured it, kept
// in chunks of typed arrays (no object per frame), with the time of each frame
// since Record, whether the board was lost then, and the markers.
//
// A chunk holds `chunkRows` frames: the core's values row after row (a
// Float64Array of chunkRows x columns), the times in seconds since Record (a
// Float64Array) and the lost flags (a Uint8Array). A full chunk is never
// written again, so the store keeps it as it is.

export const chunkRows = 1024;

// A marker's kinds: made by the page from what it already knows, or the user's.
export const markerKinds = ['heater', 'lamp', 'link', 'slider', 'user'];

export class Record {
  // `columns`: how many values the core measures a frame, `keys` their keys
  // (the core's); `startMs`: the clock (Date.now()) at Record; `metadata`:
  // the core's metadata lines for each table format, by format key (see
  // dataexport.js), taken at Record.
  constructor({ id, columns, keys = [], startMs, metadata = {} }) {
    this.id = id;
    this.columns = columns;
    this.keys = keys;
    this.startMs = startMs;
    this.metadata = metadata;
    this.rows = 0;
    this.chunks = [];
    this.markers = [];
    this.recording = false;
    // chunks whose contents changed since the store last kept them
    this.dirty = new Set();
  }

  // Adds a frame: `values` the core's row (any array-like of `columns`
  // numbers), `seconds` since Record, `lost` whether the board was lost.
  append(values, seconds, lost) {
    const index = Math.floor(this.rows / chunkRows);
    let chunk = this.chunks[index];
    if (!chunk) {
      chunk = {
        values: new Float64Array(chunkRows * this.columns),
        times: new Float64Array(chunkRows),
        lost: new Uint8Array(chunkRows),
        rows: 0,
      };
      this.chunks.push(chunk);
    }
    const at = this.rows - index * chunkRows;
    chunk.values.set(values, at * this.columns);
    chunk.times[at] = seconds;
    chunk.lost[at] = lost ? 1 : 0;
    chunk.rows = at + 1;
    ++this.rows;
    this.dirty.add(index);
  }

  // A chunk the store gives back, in its place.
  putChunk(index, { values, times, lost, rows }) {
    this.chunks[index] = { values, times, lost, rows };
    this.rows = Math.max(this.rows, index * chunkRows + rows);
  }

  value(row, column) {
    const chunk = this.chunks[Math.floor(row / chunkRows)];
    return chunk.values[(row % chunkRows) * this.columns + column];
  }

  time(row) {
    return this.chunks[Math.floor(row / chunkRows)].times[row % chunkRows];
  }

  lostAt(row) {
    return this.chunks[Math.floor(row / chunkRows)].lost[row % chunkRows] === 1;
  }

  // The row's values, copied into `out` (columns numbers).
  rowInto(row, out) {
    const chunk = this.chunks[Math.floor(row / chunkRows)];
    const from = (row % chunkRows) * this.columns;
    out.set(chunk.values.subarray(from, from + this.columns));
    return out;
  }

  // The clock time of a row, in ms since the epoch.
  clockMs(row) {
    return this.startMs + this.time(row) * 1000;
  }

  seconds() {
    return this.rows ? this.time(this.rows - 1) : 0;
  }

  // A marker at the next frame recorded (the first frame the change is in).
  // A label of the same kind and key within `mergeMs` of the last one is
  // moved into it instead (a slider dragged through several positions is one
  // marker, with the position it came to).
  mark(kind, label, { key = kind, mergeMs = 0, nowMs = 0 } = {}) {
    const last = this.markers[this.markers.length - 1];
    if (mergeMs && last && last.key === key && nowMs - last.atMs <= mergeMs) {
      last.label = label;
      last.atMs = nowMs;
      return last;
    }
    const marker = { row: this.rows, kind, key, label, atMs: nowMs };
    this.markers.push(marker);
    return marker;
  }

  // The bytes the record's arrays take.
  bytes() {
    let total = 0;
    for (const chunk of this.chunks)
      total += chunk.values.byteLength + chunk.times.byteLength + chunk.lost.byteLength;
    return total;
  }
}
