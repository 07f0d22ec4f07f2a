// The records kept in the browser's storage (IndexedDB) as they grow, so that
// after a reload, a closed tab or a crash the next visit can offer them back.
//
// Two object stores: "records", one entry per record (what it is: its start,
// columns, metadata, markers, rows), and "chunks", its chunks of frames under
// [record id, chunk index], each written when it changed and never again once
// full. A browser that refuses (no storage in a private window, the quota
// reached) makes the store fail once; the caller says so and records on in
// memory.

import { Record } from './datarecord.js';

const databaseName = 'tanksim-data';
const version = 1;

function requested(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error || new Error('the storage refused'));
    transaction.onerror = () => reject(transaction.error || new Error('the storage refused'));
  });
}

function header(record) {
  return {
    id: record.id,
    startMs: record.startMs,
    columns: record.columns,
    keys: record.keys,
    metadata: record.metadata,
    markers: record.markers.map(({ row, kind, key, label }) => ({ row, kind, key, label })),
    rows: record.rows,
    recording: record.recording,
  };
}

export class Store {
  // `onFailure(error)` is called once, the first time the storage refuses.
  constructor(onFailure) {
    this.db = null;
    this.failed = false;
    this.onFailure = onFailure;
    this.writing = Promise.resolve();
  }

  fail(error) {
    if (this.failed) return;
    this.failed = true;
    this.db = null;
    this.onFailure(error);
  }

  // Opens the database; false (and the failure told) when the browser refuses.
  async open() {
    try {
      if (typeof indexedDB === 'undefined') throw new Error('this browser has no IndexedDB');
      const request = indexedDB.open(databaseName, version);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains('records')) db.createObjectStore('records', { keyPath: 'id' });
        if (!db.objectStoreNames.contains('chunks')) db.createObjectStore('chunks');
      };
      this.db = await requested(request);
      return true;
    } catch (e) {
      this.fail(e);
      return false;
    }
  }

  // Writes what changed in `record` since the last time; one write at a time,
  // in order. Resolves when it is kept (or the store has failed).
  keep(record) {
    if (!this.db) return this.writing;
    const dirty = [...record.dirty];
    record.dirty.clear();
    const entry = header(record);
    const chunks = dirty.map((index) => {
      const c = record.chunks[index];
      return { index, value: { values: c.values.slice(), times: c.times.slice(), lost: c.lost.slice(), rows: c.rows } };
    });
    this.writing = this.writing.then(async () => {
      if (!this.db) return;
      try {
        const t = this.db.transaction(['records', 'chunks'], 'readwrite');
        const done = finished(t);
        t.objectStore('records').put(entry);
        for (const { index, value } of chunks) t.objectStore('chunks').put(value, [record.id, index]);
        await done;
      } catch (e) {
        for (const { index } of chunks) record.dirty.add(index);
        this.fail(e);
      }
    });
    return this.writing;
  }

  remove(id) {
    if (!this.db) return this.writing;
    this.writing = this.writing.then(async () => {
      if (!this.db) return;
      try {
        const t = this.db.transaction(['records', 'chunks'], 'readwrite');
        const done = finished(t);
        t.objectStore('records').delete(id);
        t.objectStore('chunks').delete(IDBKeyRange.bound([id, 0], [id, Infinity]));
        await done;
      } catch (e) {
        this.fail(e);
      }
    });
    return this.writing;
  }

  // The records kept, the oldest first, each whole.
  async load() {
    if (!this.db) return [];
    try {
      const t = this.db.transaction(['records', 'chunks'], 'readonly');
      const entries = await requested(t.objectStore('records').getAll());
      entries.sort((a, b) => a.startMs - b.startMs);
      const records = [];
      for (const entry of entries) {
        const record = new Record(entry);
        record.markers = entry.markers.map((m) => ({ ...m, atMs: 0 }));
        const range = IDBKeyRange.bound([entry.id, 0], [entry.id, Infinity]);
        const keys = await requested(t.objectStore('chunks').getAllKeys(range));
        const values = await requested(t.objectStore('chunks').getAll(range));
        keys.forEach((key, i) => record.putChunk(key[1], values[i]));
        records.push(record);
      }
      return records;
    } catch (e) {
      this.fail(e);
      return [];
    }
  }
}
