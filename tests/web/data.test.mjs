// The Data view's pieces that need no browser, under node: a record's chunks
// and markers, a user's text as a spreadsheet field, the clock's ISO 8601
// text with its offset, and the decimal mark of a locale.
//   node --test tests/web/data.test.mjs

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Record, chunkRows } from '../../web/datarecord.js';
import { isoWithOffset, localeDecimal, userField } from '../../web/dataexport.js';

test('a record keeps every row across chunks, with its time and lost flag', () => {
  const record = new Record({ id: 'a', columns: 3, startMs: 1000 });
  const count = 2 * chunkRows + 5;
  for (let row = 0; row < count; ++row) record.append([row + 1, row * 0.5, NaN], row / 10, row % 7 === 0);
  assert.equal(record.rows, count);
  assert.equal(record.chunks.length, 3);
  for (const row of [0, chunkRows - 1, chunkRows, 2 * chunkRows + 4]) {
    assert.equal(record.value(row, 0), row + 1);
    assert.equal(record.value(row, 1), row * 0.5);
    assert.ok(Number.isNaN(record.value(row, 2)));
    assert.equal(record.time(row), row / 10);
    assert.equal(record.lostAt(row), row % 7 === 0);
  }
  assert.deepEqual(Array.from(record.rowInto(chunkRows + 1, new Float64Array(3))).slice(0, 2),
    [chunkRows + 2, (chunkRows + 1) * 0.5]);
  assert.equal(record.clockMs(10), 2000);
  // typed arrays only: 3 doubles, a double and a byte per row, in whole chunks
  assert.equal(record.bytes(), 3 * chunkRows * (3 * 8 + 8 + 1));
});

test('a marker falls at the next row; a slider moved again soon moves its marker', () => {
  const record = new Record({ id: 'b', columns: 1, startMs: 0 });
  record.append([1], 0, false);
  record.mark('heater', 'Heater on', { nowMs: 0 });
  record.append([2], 0.06, false);
  record.mark('slider', 'Left valve 9', { key: 'TrackBar2', mergeMs: 1000, nowMs: 100 });
  record.mark('slider', 'Left valve 7', { key: 'TrackBar2', mergeMs: 1000, nowMs: 600 });
  record.mark('slider', 'Right valve 3', { key: 'TrackBar3', mergeMs: 1000, nowMs: 700 });
  record.mark('slider', 'Right valve 2', { key: 'TrackBar3', mergeMs: 1000, nowMs: 1800 });
  assert.deepEqual(record.markers.map((m) => [m.row, m.label]), [
    [1, 'Heater on'],
    [2, 'Left valve 7'],
    [2, 'Right valve 3'],
    [2, 'Right valve 2'],
  ]);
});

test('a user\'s text never reaches a spreadsheet as a formula', () => {
  const cases = [
    ['=1+1', "'=1+1"],
    ['+1', "'+1"],
    ['-1', "'-1"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\t=1', "'\t=1"],
    ['plain', 'plain'],
    ['a, b', '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ['=a;b', "'=a;b"],
    ['two\r\nlines', '"two\r\nlines"'],
  ];
  for (const [text, field] of cases) assert.equal(userField(text, ','), field, JSON.stringify(text));
  assert.equal(userField('=a;b', ';'), "\"'=a;b\"");
});

test('the clock is ISO 8601 with the offset of the time zone', () => {
  const cases = [
    ['UTC', Date.UTC(2027, 0, 4, 17, 26, 0, 125), '2027-01-04T17:26:00.125+00:00'],
    ['Europe/Berlin', Date.UTC(2027, 0, 4, 17, 26, 0, 5), '2027-01-04T18:26:00.005+01:00'],
    ['America/St_Johns', Date.UTC(2027, 6, 1, 0, 0, 0), '2027-06-30T21:30:00.000-02:30'],
  ];
  const zone = process.env.TZ;
  try {
    for (const [tz, ms, text] of cases) {
      process.env.TZ = tz;
      assert.equal(isoWithOffset(ms), text, tz);
    }
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});

test('the decimal mark comes from the locale', () => {
  assert.equal(localeDecimal('en-GB'), '.');
  assert.equal(localeDecimal('de-DE'), ',');
  assert.equal(localeDecimal('fr-FR'), ',');
});
