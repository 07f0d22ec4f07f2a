// Intel HEX, the format of the firmware's images: data records (00), the end
// (01), and the extended segment (02) and linear (04) addresses; the start
// address records (03, 05) say nothing about the flash and are passed over,
// once their size is checked.

// The highest address an image may reach (a megabyte, far past any chip this
// page writes); past it the text is refused before anything is allocated.
const addressLimit = 1 << 20;

export class HexError extends Error {
  constructor(message) {
    super(message);
    this.name = 'HexError';
  }
}

// The image in `text`: `bytes` from address 0 to the last byte given, and
// `covered`, 1 where the image gives the byte and 0 where it leaves a gap.
export function parseIntelHex(text) {
  const lines = text.split(/\r?\n/);
  const pieces = [];
  let base = 0;
  let end = 0;
  let ended = false;
  for (let n = 0; n < lines.length; ++n) {
    const line = lines[n].trim();
    if (line === '') continue;
    const where = `line ${n + 1} of the image`;
    if (ended) throw new HexError(`${where} follows the end record`);
    if (!/^:([0-9A-Fa-f]{2})+$/.test(line) || line.length < 11)
      throw new HexError(`${where} is not an Intel HEX record`);
    const record = new Uint8Array((line.length - 1) / 2);
    for (let i = 0; i < record.length; ++i) record[i] = parseInt(line.substr(1 + 2 * i, 2), 16);
    const count = record[0];
    if (record.length !== count + 5) throw new HexError(`${where} has ${record.length - 5} data bytes, not ${count}`);
    let sum = 0;
    for (const b of record) sum = (sum + b) & 0xff;
    if (sum !== 0) throw new HexError(`${where} has a wrong checksum`);
    const offset = (record[1] << 8) | record[2];
    const type = record[3];
    const data = record.subarray(4, 4 + count);
    if (type === 0) {
      const at = base + offset;
      if (at + count > addressLimit) throw new HexError(`${where} lies past 0x${addressLimit.toString(16)}`);
      pieces.push({ at, data });
      end = Math.max(end, at + count);
    } else if (type === 1) {
      if (count !== 0) throw new HexError(`${where} is an end record with data`);
      ended = true;
    } else if (type === 2 || type === 4) {
      if (count !== 2) throw new HexError(`${where} has an address record of ${count} bytes`);
      base = ((data[0] << 8) | data[1]) * (type === 2 ? 16 : 65536);
    } else if (type === 3 || type === 5) {
      if (count !== 4) throw new HexError(`${where} has a start address record of ${count} bytes`);
    } else {
      throw new HexError(`${where} has the unknown record type ${type}`);
    }
  }
  if (!ended) throw new HexError('the image has no end record');
  const bytes = new Uint8Array(end).fill(0xff);
  const covered = new Uint8Array(end);
  for (const { at, data } of pieces) {
    bytes.set(data, at);
    covered.fill(1, at, at + data.length);
  }
  return { bytes, covered };
}
