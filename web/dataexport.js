// A record as a table: the core's metadata lines, the page's own (the date,
// the start, the markers), then the header and one row per frame, each row
// the page's two clock columns (seconds since Record, the clock time) and then
// the core's columns. The core writes its lines, its header and its rows
// (names, units, numbers, quoting, CR LF); the page writes only its own.

// The tables a record is written as: CSV with a dot, CSV for spreadsheets set
// to a decimal comma, and tab-separated text with either mark.
export const formats = {
  csv: { separator: ',', decimal: '.' },
  csvComma: { separator: ';', decimal: ',' },
  tabDot: { separator: '\t', decimal: '.' },
  tabComma: { separator: '\t', decimal: ',' },
};

// The decimal mark of the browser's locale.
export function localeDecimal(locale) {
  const part = new Intl.NumberFormat(locale).formatToParts(1.5).find((p) => p.type === 'decimal');
  return part && part.value === ',' ? ',' : '.';
}

export function tabFormatKey(locale) {
  return localeDecimal(locale) === ',' ? 'tabComma' : 'tabDot';
}

const code = (c) => c.charCodeAt(0);

// The core's metadata lines for every format, as a record keeps them from
// its start.
export function metadataNow(core) {
  const lines = {};
  for (const [key, f] of Object.entries(formats))
    lines[key] = core.UTF8ToString(core._tsim_csv_metadata(code(f.separator), code(f.decimal)));
  return lines;
}

// A text typed by the user as one field: a leading =, +, - or @ (and a tab or
// CR, which some spreadsheets skip before one) is made plain text by a
// leading apostrophe, so that no spreadsheet takes it for a formula; then it
// is quoted where RFC 4180 needs it.
export function userField(text, separator) {
  let field = String(text);
  if (/^[=+\-@\t\r]/.test(field)) field = "'" + field;
  if (field.includes(separator) || /["\r\n]/.test(field)) field = '"' + field.replace(/"/g, '""') + '"';
  return field;
}

function pad(n, width = 2) {
  return String(n).padStart(width, '0');
}

// A time as ISO 8601 in the browser's time zone, with its offset:
// 2027-01-04T18:26:00.125+01:00.
export function isoWithOffset(ms) {
  const d = new Date(ms);
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
    `T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
  );
}

// Seconds since Record, to the millisecond, with the format's decimal mark.
function secondsText(seconds, decimal) {
  const text = seconds.toFixed(3);
  return decimal === ',' ? text.replace('.', ',') : text;
}

// The table of `record` in the format `key`, as one string. The core formats
// each row from its scratch array (tsim_csv_values).
export function table(core, record, key, now = Date.now()) {
  const f = formats[key];
  const sep = f.separator;
  const out = [];
  // The core's lines end with an empty line before the header; the page's
  // lines go before that.
  let common = record.metadata[key] || '';
  if (common.endsWith('\r\n\r\n')) common = common.slice(0, -2);
  out.push(common);
  out.push(`date${sep}${isoWithOffset(now)}\r\n`);
  out.push(`start${sep}${isoWithOffset(record.startMs)}\r\n`);
  const frameColumn = record.keys.indexOf('frame');
  for (const m of record.markers) {
    const frame = m.row < record.rows ? String(record.value(m.row, frameColumn)) : '';
    const at = m.row < record.rows ? secondsText(record.time(m.row), f.decimal) : '';
    out.push(`marker${sep}${frame}${sep}${at}${sep}${m.kind}${sep}${userField(m.label, sep)}\r\n`);
  }
  out.push('\r\n');
  const s = code(sep);
  const d = code(f.decimal);
  out.push(`time (s)${sep}clock${sep}` + core.UTF8ToString(core._tsim_csv_header(s, d)));
  const n = record.columns;
  for (let row = 0; row < record.rows; ++row) {
    const scratch = new Float64Array(core.HEAPF64.buffer, core._tsim_csv_values(), n);
    record.rowInto(row, scratch);
    out.push(
      secondsText(record.time(row), f.decimal) + sep + isoWithOffset(record.clockMs(row)) + sep +
        core.UTF8ToString(core._tsim_csv_row(s, d)),
    );
  }
  return out.join('');
}
