// The page's serial line under node, on stand-in ports: its read loop, its
// closing rule and its choice of the port.
//   node --test tests/web/serialline.test.mjs

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { SerialLine, choosePort, chosenPort, closeTimeoutMs, useLineSettings, usePort } from '../../web/serialline.js';

// Short time-outs, so that a close that waits shows in a test's time.
const options = { dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none', bufferSize: 1024 };
useLineSettings({ options, writeTimeout: { ms: 40, perByteMs: 20 } });

// A port whose reads come from `script`: each entry a chunk of bytes, or an
// error's name; after a passing error (`readableAfter` holds it) the port
// hands out a new stream, as Web Serial does, after any other none. Writes
// resolve at once, or never when `stuck`.
class StandInPort {
  constructor(script = [], { stuck = false, readableAfter = ['FramingError'] } = {}) {
    this.script = [...script];
    this.stuck = stuck;
    this.readableAfter = readableAfter;
    this.log = [];
    this.readable = null;
    this.writable = null;
  }
  stream() {
    let cancelled = null;
    return new ReadableStream({
      pull: async (controller) => {
        const next = this.script.shift();
        if (next === undefined) return new Promise((resolve) => (cancelled = resolve));
        if (typeof next === 'string') {
          this.readable = this.readableAfter.includes(next) ? this.stream() : null;
          controller.error(new DOMException('read failed', next));
          return undefined;
        }
        controller.enqueue(Uint8Array.from(next));
        return undefined;
      },
      cancel: () => cancelled && cancelled(),
    });
  }
  async open(settings) {
    this.log.push(['open', settings]);
    this.readable = this.stream();
    this.writable = new WritableStream({
      // A stuck write ends only when the stream is aborted, as Web Serial's do.
      write: (chunk, controller) => {
        this.log.push(['write', Array.from(chunk)]);
        if (!this.stuck) return undefined;
        return new Promise((_, fail) => controller.signal.addEventListener('abort', () => fail(controller.signal.reason)));
      },
      close: () => this.log.push(['flushed']),
      abort: () => this.log.push(['aborted']),
    });
  }
  async close() {
    this.log.push(['close']);
    this.readable = this.writable = null;
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

test('opens with the core settings and the speed, and hands every chunk read over', async () => {
  const port = new StandInPort([[1, 2], [3]]);
  const got = [];
  const line = new SerialLine(port, { onBytes: (b) => got.push(...b), onGone: () => got.push('gone') });
  await line.open(9600);
  assert.deepEqual(port.log[0], ['open', { ...options, baudRate: 9600 }]);
  await settle();
  assert.deepEqual(got, [1, 2, 3]);
  assert.equal(line.isOpen, true);
  await line.write(Uint8Array.from([7]));
  await line.close(true);
  assert.equal(line.isOpen, false);
  assert.deepEqual(port.log.slice(1), [['write', [7]], ['flushed'], ['close']]);
  assert.deepEqual(got, [1, 2, 3], 'a close is not a line gone');
});

test('passes over a read error that leaves the port readable, and is gone after one that does not', async () => {
  const cases = [
    // what the port reads, the bytes handed over, whether the line is gone
    { script: [[1], 'FramingError', [2], 'BreakError', [3]], readableAfter: ['FramingError', 'BreakError'], bytes: [1, 2, 3], gone: 0 },
    { script: [[1], 'NetworkError', [2]], readableAfter: [], bytes: [1], gone: 1 },
    { script: [[1], 'FramingError', [2], 'UnknownError'], readableAfter: ['FramingError'], bytes: [1, 2], gone: 1 },
  ];
  for (const { script, readableAfter, bytes, gone } of cases) {
    const port = new StandInPort(script, { readableAfter });
    const got = [];
    let lost = 0;
    const line = new SerialLine(port, { onBytes: (b) => got.push(...b), onGone: () => ++lost });
    await line.open(115200);
    await settle();
    assert.deepEqual(got, bytes, String(script));
    assert.equal(lost, gone, String(script));
    await line.close(false);
    assert.equal(lost, gone, 'a close after the loss says nothing more');
  }
});

test('a close with flush waits for the bytes still to go as long as a write of them may take, then drops them', async () => {
  assert.equal(closeTimeoutMs(0), 40);
  assert.equal(closeTimeoutMs(3), 100);
  const port = new StandInPort([], { stuck: true });
  const line = new SerialLine(port);
  await line.open(9600);
  line.write(Uint8Array.from([1, 2, 3])).catch(() => {});
  assert.equal(line.pending, 3);
  const start = performance.now();
  const closing = line.close(true);
  assert.equal(line.close(true), closing, 'a second close is the first');
  await closing;
  const waited = performance.now() - start;
  assert.ok(waited >= closeTimeoutMs(3) - 2, `the close waited ${waited} ms`);
  assert.deepEqual(port.log.slice(1), [['write', [1, 2, 3]], ['aborted'], ['close']]);
  await assert.rejects(line.write(Uint8Array.from([4])), /closed/);
});

test('a close without flush drops the bytes at once', async () => {
  const port = new StandInPort([], { stuck: true });
  const line = new SerialLine(port);
  await line.open(9600);
  line.write(Uint8Array.from([1, 2, 3])).catch(() => {});
  const start = performance.now();
  await line.close(false);
  assert.ok(performance.now() - start < closeTimeoutMs(3), 'the close waited for the bytes');
  assert.deepEqual(port.log.slice(1), [['write', [1, 2, 3]], ['aborted'], ['close']]);
});

test('a line closed while its port opens leaves the port closed', async () => {
  const port = new StandInPort();
  let opened = null;
  const open = port.open.bind(port);
  port.open = (settings) => new Promise((resolve) => (opened = () => resolve(open(settings))));
  const line = new SerialLine(port);
  const opening = line.open(9600);
  await line.close(false);
  opened();
  await assert.rejects(opening, /closed as it opened/);
  assert.deepEqual(port.log.map((e) => e[0]), ['open', 'close']);
  assert.equal(line.isOpen, false);
});

test('chooses the port chosen last while it is granted, else the one granted, else asks', async () => {
  const [a, b, c] = ['a', 'b', 'c'];
  const serial = { granted: [], offered: null, asked: 0 };
  globalThis.navigator = {
    serial: {
      getPorts: async () => serial.granted,
      requestPort: async () => {
        ++serial.asked;
        if (!serial.offered) throw new DOMException('No port selected by the user.', 'NotFoundError');
        return serial.offered;
      },
    },
  };
  const cases = [
    // granted, the chooser's answer, the port chosen, whether the chooser was asked
    { granted: [], offered: null, port: null, asked: 1 },
    { granted: [], offered: a, port: a, asked: 1 },
    { granted: [a, b], offered: c, port: a, asked: 0 }, // the last one, still granted
    { granted: [b], offered: c, port: b, asked: 0 }, // unplugged: the one granted
    { granted: [a, c], offered: c, port: c, asked: 1 }, // two, neither the last
    { granted: [a, c], offered: a, port: c, asked: 0 },
  ];
  for (const { granted, offered, port, asked } of cases) {
    Object.assign(serial, { granted, offered, asked: 0 });
    assert.equal(await choosePort(), port, JSON.stringify({ granted, offered }));
    assert.equal(serial.asked, asked, JSON.stringify({ granted, offered }));
    if (port) assert.equal(chosenPort(), port);
  }
  // a board plugged back in, made the one chosen
  usePort(b);
  Object.assign(serial, { granted: [a, b, c], offered: a, asked: 0 });
  assert.equal(await choosePort(), b);
  assert.equal(serial.asked, 0);
  serial.granted = [];
  serial.offered = null;
  navigator.serial.requestPort = async () => {
    throw new DOMException('not allowed', 'SecurityError');
  };
  await assert.rejects(choosePort(), (e) => e.name === 'SecurityError');
});
