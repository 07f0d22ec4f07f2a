// A WebM file of one video track from pictures the browser's own encoder
// made: the EBML header, then a segment with its info, its one track and
// clusters of simple blocks, a cluster at every key picture. Sizes are
// written in eight bytes, the segment's as unknown, which every player
// takes.

const ids = {
  ebml: 0x1a45dfa3,
  ebmlVersion: 0x4286,
  ebmlReadVersion: 0x42f7,
  ebmlMaxIdLength: 0x42f2,
  ebmlMaxSizeLength: 0x42f3,
  docType: 0x4282,
  docTypeVersion: 0x4287,
  docTypeReadVersion: 0x4285,
  segment: 0x18538067,
  info: 0x1549a966,
  timecodeScale: 0x2ad7b1,
  duration: 0x4489,
  muxingApp: 0x4d80,
  writingApp: 0x5741,
  tracks: 0x1654ae6b,
  trackEntry: 0xae,
  trackNumber: 0xd7,
  trackUid: 0x73c5,
  trackType: 0x83,
  codecId: 0x86,
  video: 0xe0,
  pixelWidth: 0xb0,
  pixelHeight: 0xba,
  cluster: 0x1f43b675,
  timecode: 0xe7,
  simpleBlock: 0xa3,
};

// An element's ID as its bytes (an ID carries its own length).
function idBytes(id) {
  const bytes = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
  return bytes;
}

// A size in eight bytes: a marker byte, then seven of the number.
function sizeBytes(size) {
  const bytes = [1];
  for (let shift = 6; shift >= 0; --shift) bytes.push(Math.floor(size / 2 ** (8 * shift)) % 256);
  return bytes;
}
const unknownSize = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];

function element(id, body) {
  return [...idBytes(id), ...sizeBytes(body.length), ...body];
}
function uint(id, value) {
  const bytes = [];
  for (let v = value; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
  return element(id, bytes.length ? bytes : [0]);
}
function text(id, value) {
  return element(id, [...new TextEncoder().encode(value)]);
}
function float(id, value) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setFloat64(0, value);
  return element(id, [...bytes]);
}

// The longest a block may lie after its cluster's start (ms): its time is a
// signed 16-bit offset.
const clusterSpan = 30000;

// `pictures`: the encoder's pictures in order, each { key, ms, data }, its
// time in milliseconds from the film's start; `duration` the film's length
// (ms). Returns the file's parts for a Blob.
export function webmParts(pictures, { width, height, codecId, duration, app }) {
  const head = [
    ...element(ids.ebml, [
      ...uint(ids.ebmlVersion, 1),
      ...uint(ids.ebmlReadVersion, 1),
      ...uint(ids.ebmlMaxIdLength, 4),
      ...uint(ids.ebmlMaxSizeLength, 8),
      ...text(ids.docType, 'webm'),
      ...uint(ids.docTypeVersion, 2),
      ...uint(ids.docTypeReadVersion, 2),
    ]),
    ...idBytes(ids.segment),
    ...unknownSize,
    ...element(ids.info, [
      ...uint(ids.timecodeScale, 1000000), // a millisecond
      ...float(ids.duration, duration),
      ...text(ids.muxingApp, app),
      ...text(ids.writingApp, app),
    ]),
    ...element(ids.tracks, [
      ...element(ids.trackEntry, [
        ...uint(ids.trackNumber, 1),
        ...uint(ids.trackUid, 1),
        ...uint(ids.trackType, 1), // video
        ...text(ids.codecId, codecId),
        ...element(ids.video, [...uint(ids.pixelWidth, width), ...uint(ids.pixelHeight, height)]),
      ]),
    ]),
  ];
  const parts = [new Uint8Array(head)];
  let i = 0;
  while (i < pictures.length) {
    const start = pictures[i].ms;
    let end = i + 1;
    while (end < pictures.length && !pictures[end].key && pictures[end].ms - start <= clusterSpan) ++end;
    const blocks = [];
    let size = uint(ids.timecode, start).length;
    for (let k = i; k < end; ++k) {
      const p = pictures[k];
      const offset = p.ms - start;
      // track 1, the time after the cluster's, and the key flag
      const header = [0x81, (offset >> 8) & 0xff, offset & 0xff, p.key ? 0x80 : 0];
      const lead = new Uint8Array([
        ...idBytes(ids.simpleBlock),
        ...sizeBytes(header.length + p.data.length),
        ...header,
      ]);
      blocks.push(lead, p.data);
      size += lead.length + p.data.length;
    }
    parts.push(
      new Uint8Array([...idBytes(ids.cluster), ...sizeBytes(size), ...uint(ids.timecode, start)]),
      ...blocks,
    );
    i = end;
  }
  return parts;
}
