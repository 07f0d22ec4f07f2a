// The flasher's pieces that need no board, under node: the Intel HEX reader,
// the pages an image is written in, and the reset pulse on DTR and RTS,
// which no pseudo-terminal carries and so is recorded by a stand-in port.
//   node --test tests/web/flasher.test.mjs

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'node:test';

import { HexError, parseIntelHex } from '../../web/intelhex.js';
import { useLineSettings } from '../../web/serialline.js';
import {
  FlashError,
  bootloaderSpeeds,
  defaultTimeouts,
  flashImage,
  looksLikeText,
  planPages,
  resetPulse,
} from '../../web/stk500.js';

// The line's settings as the core gives them to the page.
useLineSettings({
  options: { dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none', bufferSize: 1024 },
  writeTimeout: { ms: 1000, perByteMs: 100 },
});

// A record with its count, address, type and checksum worked out.
function record(address, type, data = []) {
  const bytes = [data.length, address >> 8, address & 0xff, type, ...data];
  const sum = (0x100 - (bytes.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  return ':' + [...bytes, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
}
const end = record(0, 1);

test('reads data records, gaps and extended addresses', () => {
  const text = [
    record(0x0000, 0, [1, 2, 3]),
    record(0x0010, 0, [4]), // a gap from 3 to 15
    record(0x0000, 2, [0x0010, 0x00].slice(0, 2)), // segment 0x1000 → base 0x10000
    record(0x0000, 4, [0x00, 0x00]), // back to linear 0
    record(0x0020, 0, [5, 6]),
    record(0x0000, 5, [0, 0, 0, 0]), // a start address says nothing of the flash
    end,
  ].join('\r\n');
  const { bytes, covered } = parseIntelHex(text);
  assert.equal(bytes.length, 0x22);
  assert.deepEqual(Array.from(bytes.subarray(0, 4)), [1, 2, 3, 0xff]);
  assert.equal(bytes[0x10], 4);
  assert.deepEqual(Array.from(bytes.subarray(0x20)), [5, 6]);
  assert.deepEqual(
    Array.from(covered).flatMap((c, a) => (c ? [a] : [])),
    [0, 1, 2, 0x10, 0x20, 0x21],
  );
});

// Each record type, 00 to 05, in an image that shows what it does: the
// bytes it gives, by address.
test('reads every record type', () => {
  const cases = [
    { type: '00 data', records: [record(0x0100, 0, [1, 2, 3])], bytes: { 0x100: 1, 0x101: 2, 0x102: 3 } },
    { type: '01 end alone', records: [], bytes: {} },
    // segment 0x0123: the base is 0x1230
    {
      type: '02 extended segment address',
      records: [record(0x0002, 0, [7]), record(0, 2, [0x01, 0x23]), record(0x0002, 0, [9])],
      bytes: { 0x0002: 7, 0x1232: 9 },
    },
    {
      type: '03 start segment address',
      records: [record(0, 0, [1]), record(0, 3, [0x12, 0x34, 0x56, 0x78]), record(1, 0, [2])],
      bytes: { 0: 1, 1: 2 },
    },
    // linear 0x0001: the base is 0x10000
    {
      type: '04 extended linear address',
      records: [record(0, 4, [0x00, 0x01]), record(0x0002, 0, [9]), record(0, 4, [0, 0]), record(0x0003, 0, [8])],
      bytes: { 0x0003: 8, 0x10002: 9 },
    },
    {
      type: '05 start linear address',
      records: [record(0, 0, [1]), record(0, 5, [0x00, 0x00, 0x7e, 0x00]), record(1, 0, [2])],
      bytes: { 0: 1, 1: 2 },
    },
  ];
  for (const { type, records, bytes: want } of cases) {
    const { bytes, covered } = parseIntelHex([...records, end].join('\r\n'));
    const got = {};
    covered.forEach((c, a) => c && (got[a] = bytes[a]));
    assert.deepEqual(got, want, type);
    const last = Math.max(-1, ...Object.keys(want).map(Number));
    assert.equal(bytes.length, last + 1, type);
  }
});

test('an extended linear address moves the records above 64 kB', () => {
  const { bytes, covered } = parseIntelHex([record(0, 4, [0x00, 0x01]), record(0x0002, 0, [9]), end].join('\n'));
  assert.equal(bytes.length, 0x10003);
  assert.equal(bytes[0x10002], 9);
  assert.equal(covered[2], 0);
});

test('refuses what is not a well-formed image, saying where', () => {
  const good = record(0, 0, [1, 2]);
  const cases = [
    { text: [good.slice(0, -2) + '00', end].join('\n'), says: /line 1 .*checksum/ },
    { text: [good, 'hello', end].join('\n'), says: /line 2 .*not an Intel HEX record/ },
    { text: [':0300000001', end].join('\n'), says: /line 1 of the image has 0 data bytes, not 3/ },
    { text: good, says: /no end record/ },
    { text: [end, good].join('\n'), says: /line 2 .*follows the end record/ },
    { text: [record(0, 7, [1]), end].join('\n'), says: /unknown record type 7/ },
    { text: [good, record(0, 1, [0])].join('\n'), says: /line 2 .*end record with data/ },
    { text: [record(0, 3, [0x12, 0x34, 0x56]), end].join('\n'), says: /start address record of 3 bytes/ },
    { text: [record(0, 5, [0, 0, 0x7e, 0, 0]), end].join('\n'), says: /start address record of 5 bytes/ },
    { text: [record(0, 2, [1]), end].join('\n'), says: /address record of 1 bytes/ },
    { text: [record(0, 4, [0x00, 0x20]), good, end].join('\n'), says: /past 0x100000/ },
  ];
  for (const { text, says } of cases) {
    assert.throws(() => parseIntelHex(text), (e) => e instanceof HexError && says.test(e.message), says.source);
  }
});

const bootloader = '/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex';
test("reads optiboot's own image into the boot section", { skip: !existsSync(bootloader) && 'no optiboot image' }, () => {
  const { bytes, covered } = parseIntelHex(readFileSync(bootloader, 'latin1'));
  const first = covered.indexOf(1);
  assert.equal(first, 0x7e00);
  assert.deepEqual(Array.from(bytes.subarray(0x7e00, 0x7e02)), [0x11, 0x24]); // clr r1
  // and the flasher refuses to write it
  assert.throws(() => planPages({ bytes, covered }), (e) => e.kind === 'image' && e.address === 0x7e00);
});

function image(ranges, size) {
  const bytes = new Uint8Array(size).fill(0xff);
  const covered = new Uint8Array(size);
  for (const [from, to] of ranges) {
    for (let a = from; a < to; ++a) bytes[a] = a & 0xff;
    covered.fill(1, from, to);
  }
  return { bytes, covered };
}

test('names a byte past the flash as such, and one in the boot section as that', () => {
  const cases = [
    { at: 0x10000, says: /at 0x10000, past the end of the ATmega328P's flash \(32 KB, to 0x7FFF\)/ },
    { at: 0x8000, says: /at 0x8000, past the end/ },
    { at: 0x7fff, says: /at 0x7FFF, in the boot section \(from 0x7000\)/ },
  ];
  for (const { at, says } of cases) {
    assert.throws(
      () => planPages(image([[0, 16], [at, at + 1]], at + 1)),
      (e) => e.kind === 'image' && e.address === at && says.test(e.message) && /Nothing was written/.test(e.message),
      says.source,
    );
  }
});

test('tells a running program\'s text from a bootloader\'s or a wrong speed\'s bytes', () => {
  const text = (s) => Array.from(s, (c) => c.charCodeAt(0));
  assert.equal(looksLikeText(text('512\r\n513\r\n')), true);
  assert.equal(looksLikeText(text('Hello\tworld\n')), true);
  assert.equal(looksLikeText([0x14, 0x10]), false);
  assert.equal(looksLikeText(text('51')), false); // too little to tell
  assert.equal(looksLikeText([0x35, 0x31, 0x32, 0xfe, 0x0d]), false);
});

test('splits an image into whole and partly covered pages', () => {
  const pages = planPages(image([[0, 130], [0x300, 0x310]], 0x310));
  assert.deepEqual(
    pages.map((p) => [p.address, p.whole, p.mask.reduce((n, m) => n + m, 0)]),
    [[0, true, 128], [128, false, 2], [0x300, false, 16]],
  );
  assert.deepEqual(Array.from(pages[1].data.subarray(0, 3)), [128, 129, 0xff]);
});

test('refuses any byte in the largest boot section before touching the port', async () => {
  assert.equal(planPages(image([[0x6f80, 0x7000]], 0x7000)).length, 1);
  const port = new StandInPort();
  await assert.rejects(
    flashImage(port, image([[0, 16], [0x7000, 0x7001]], 0x7001)),
    (e) => e instanceof FlashError && e.kind === 'image' && e.address === 0x7000 && /Nothing was written/.test(e.message),
  );
  assert.deepEqual(port.log, []);
});

// A port that answers nothing and records what is done to it, with the
// flasher's waits in between.
class StandInPort {
  constructor({ signals = true } = {}) {
    this.signals = signals;
    this.log = [];
    this.readable = null;
    this.writable = null;
  }
  async open({ baudRate }) {
    this.log.push(['open', baudRate]);
    let cancel = null;
    this.readable = new ReadableStream({
      start: () => {},
      pull: () => new Promise((resolve) => (cancel = resolve)),
      cancel: () => cancel && cancel(),
    });
    this.writable = new WritableStream({ write: (chunk) => this.log.push(['write', Array.from(chunk)]) });
  }
  async setSignals(s) {
    if (!this.signals) {
      this.log.push(['signals refused']);
      throw new DOMException('Failed to set control signals.', 'NetworkError');
    }
    this.log.push(['signals', s.dataTerminalReady, s.requestToSend]);
  }
  async close() {
    this.log.push(['close']);
    this.readable = this.writable = null;
  }
}

const sync = ['write', [0x30, 0x20]];
const tries = 3;
const fast = { syncReply: 5, syncTries: tries, reply: 200, write: 200, quiet: 1, drain: 5 };

// The log with the syncs of one speed counted, so that the order shows.
function squeeze(log) {
  const out = [];
  for (const entry of log) {
    const last = out[out.length - 1];
    if (entry[0] === 'write' && last && last[0] === 'syncs') ++last[1];
    else if (entry[0] === 'write' && String(entry[1]) === String(sync[1])) out.push(['syncs', 1]);
    else out.push(entry);
  }
  return out;
}

test("pulses DTR and RTS as avrdude does after each open, then asks for sync", async () => {
  const port = new StandInPort();
  const sleep = async (ms) => port.log.push(['wait', ms]);
  const error = await flashImage(port, image([[0, 4]], 4), { sleep, timeouts: fast }).catch((e) => e);
  assert.equal(error.kind, 'no-bootloader');
  assert.match(error.message, /No bootloader answered at 115200 or 57600 baud/);
  assert.match(error.message, /port/);
  assert.match(error.message, /cable/);
  assert.match(error.message, /without a bootloader/);
  const perSpeed = ([speed, syncs]) => [
    ['open', speed],
    ['signals', false, false],
    ['wait', resetPulse.off],
    ['signals', true, true],
    ['wait', resetPulse.on],
    ['syncs', syncs],
    ['close'],
  ];
  assert.deepEqual(resetPulse, { off: 250, on: 50 });
  // The first speed briefly, the next in full, then the first in full again.
  const [first, second] = bootloaderSpeeds;
  const plan = [[first, defaultTimeouts.firstSyncTries], [second, tries], [first, tries]];
  assert.deepEqual(squeeze(port.log), plan.flatMap(perSpeed));
});

test('goes on with the reset of the open where the line refuses the signals', async () => {
  const port = new StandInPort({ signals: false });
  const sleep = async (ms) => port.log.push(['wait', ms]);
  const error = await flashImage(port, image([[0, 4]], 4), { sleep, timeouts: fast }).catch((e) => e);
  assert.equal(error.kind, 'no-bootloader');
  const perSpeed = (speed) => [['open', speed], ['signals refused'], ['syncs'], ['close']];
  assert.deepEqual(
    squeeze(port.log).map((e) => (e[0] === 'syncs' ? ['syncs'] : e)),
    [...bootloaderSpeeds, bootloaderSpeeds[0]].flatMap(perSpeed),
  );
});

test('names a port the browser will not open as busy, and any other refusal as such', async () => {
  const cases = [
    { name: 'NetworkError', kind: 'busy', says: /in use.*another tab of this page, the Arduino IDE or its serial monitor/ },
    { name: 'InvalidStateError', kind: 'busy', says: /in use/ },
    { name: 'NotFoundError', kind: 'open', says: /may have been unplugged/ },
  ];
  for (const { name, kind, says } of cases) {
    const port = new StandInPort();
    port.open = async () => {
      throw new DOMException('Failed to open serial port.', name);
    };
    const log = [];
    const error = await flashImage(port, image([[0, 4]], 4), { timeouts: fast, log }).catch((e) => e);
    assert.equal(error.kind, kind, name);
    assert.match(error.message, says);
    assert.match(error.message, /Nothing was written\. \(Failed to open serial port\.\)$/);
    assert.match(log.at(-1), new RegExp(`115200 baud: the port did not open \\(${name}`));
  }
});
