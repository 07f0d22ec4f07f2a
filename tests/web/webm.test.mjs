// The WebM writer of the page's films, under node: the file read back element
// by element, its clusters where the key pictures and the blocks' 16-bit
// times need them, every block's time and flags.
//   node --test tests/web/webm.test.mjs

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { webmParts } from '../../web/webm.js';

// A variable-length integer at `at`: its value (with the length marker
// taken off for a size, kept for an ID) and its length.
function vint(bytes, at, keepMarker) {
  const first = bytes[at];
  let length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  assert.ok(length <= 8, `no length marker at byte ${at}`);
  let value = keepMarker ? first : first & (0xff >> length);
  for (let k = 1; k < length; ++k) value = value * 256 + bytes[at + k];
  const unknown = !keepMarker && bytes.slice(at, at + length).every((b, k) => b === (k ? 0xff : 0x01));
  return { value: unknown ? null : value, length };
}

// The elements from `at` to `end`: [{id, start, size}], each body at start.
function elements(bytes, at, end) {
  const found = [];
  while (at < end) {
    const id = vint(bytes, at, true);
    const size = vint(bytes, at + id.length, false);
    const start = at + id.length + size.length;
    const bodyEnd = size.value === null ? end : start + size.value;
    assert.ok(bodyEnd <= end, `element 0x${id.value.toString(16)} runs past its parent`);
    found.push({ id: id.value, start, end: bodyEnd });
    at = bodyEnd;
  }
  assert.equal(at, end);
  return found;
}

function uintOf(bytes, e) {
  let v = 0;
  for (let k = e.start; k < e.end; ++k) v = v * 256 + bytes[k];
  return v;
}

async function film(pictures, options = {}) {
  const parts = webmParts(pictures, {
    width: 1283,
    height: 768,
    codecId: 'V_VP9',
    duration: 1000,
    app: 'tanksim',
    ...options,
  });
  return new Uint8Array(await new Blob(parts).arrayBuffer());
}

// The film's clusters: [{ms, blocks: [{ms, key, data}]}].
function clustersOf(bytes) {
  const top = elements(bytes, 0, bytes.length);
  assert.deepEqual(top.map((e) => e.id), [0x1a45dfa3, 0x18538067]);
  const segment = elements(bytes, top[1].start, top[1].end);
  assert.deepEqual(segment.slice(0, 2).map((e) => e.id), [0x1549a966, 0x1654ae6b]);
  const track = elements(bytes, segment[1].start, segment[1].end)[0];
  const video = elements(bytes, track.start, track.end).find((e) => e.id === 0xe0);
  assert.deepEqual(elements(bytes, video.start, video.end).map((e) => uintOf(bytes, e)), [1283, 768]);
  return segment.slice(2).map((cluster) => {
    assert.equal(cluster.id, 0x1f43b675);
    const [time, ...blocks] = elements(bytes, cluster.start, cluster.end);
    assert.equal(time.id, 0xe7);
    const ms = uintOf(bytes, time);
    return {
      ms,
      blocks: blocks.map((b) => {
        assert.equal(b.id, 0xa3);
        assert.equal(bytes[b.start], 0x81); // track 1
        const offset = (bytes[b.start + 1] << 8) | bytes[b.start + 2];
        assert.ok(offset < 0x8000, 'a block before its cluster');
        return { ms: ms + offset, key: bytes[b.start + 3] === 0x80, data: [...bytes.slice(b.start + 4, b.end)] };
      }),
    };
  });
}

const picture = (ms, key, size = 3) => ({ ms, key, data: new Uint8Array(size).fill(ms % 251) });

test('each key picture opens a cluster, and every picture is there in order', async () => {
  const pictures = [];
  for (let n = 0; n < 120; ++n) pictures.push(picture(n * 60, n % 50 === 0, 1 + (n % 7) * 40));
  const clusters = clustersOf(await film(pictures));
  assert.deepEqual(clusters.map((c) => c.ms), [0, 3000, 6000]);
  const blocks = clusters.flatMap((c) => c.blocks);
  assert.deepEqual(
    blocks.map((b) => [b.ms, b.key, b.data]),
    pictures.map((p) => [p.ms, p.key, [...p.data]]),
  );
  for (const c of clusters) assert.ok(c.blocks[0].key);
});

test('a long gap between pictures opens a cluster, so that no time overflows', async () => {
  // the page hidden for a while: the next picture 40 s on, with no key
  const pictures = [picture(0, true), picture(60, false), picture(40060, false), picture(40120, false)];
  const clusters = clustersOf(await film(pictures));
  assert.deepEqual(clusters.map((c) => [c.ms, c.blocks.length]), [[0, 2], [40060, 2]]);
  assert.deepEqual(clusters.flatMap((c) => c.blocks.map((b) => b.ms)), [0, 60, 40060, 40120]);
});

test('large pictures and a film with no pictures', async () => {
  // a block larger than 64 KiB and 16 MiB keeps its size whole
  const big = [picture(0, true, 70000), picture(60, false, 17 * 1024 * 1024)];
  const blocks = clustersOf(await film(big)).flatMap((c) => c.blocks);
  assert.deepEqual(blocks.map((b) => b.data.length), [70000, 17 * 1024 * 1024]);
  assert.deepEqual(clustersOf(await film([])), []);
});
