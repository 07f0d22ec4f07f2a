// Pictures and films of a run, made in the page with no server: the canvas as
// a PNG with the canvas's own pixels, and the canvas filmed one picture per
// frame, at the pace the frames run, until the film is stopped.

import { webmParts } from './webm.js';

// The file's name from the settings the run has now, in the words of the
// page's address (and of tanksim-render's options), and the frame or frames
// it shows: tanksim-seed7-viscosity9-left0-right3-heater1-frame200.png.
// A seed taken from the clock is not known, and not named.
export function runName({ seed, viscosity, left, right, heater }) {
  const parts = ['tanksim'];
  if (seed !== '') parts.push(`seed${seed}`);
  parts.push(`viscosity${viscosity}`, `left${left}`, `right${right}`, `heater${heater ? 1 : 0}`);
  return parts.join('-');
}

// Hands a file to the browser as a download.
export function offerFile(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // the browser has taken the file by then
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export function savePicture(canvas, name) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        reject(new Error('The browser could not make a PNG of the picture.'));
        return;
      }
      offerFile(blob, name);
      resolve(name);
    }, 'image/png');
  });
}

// The kinds of film a browser may record, the first it has taken.
const filmTypes = [
  'video/webm;codecs=vp9',
  'video/webm;codecs=vp8',
  'video/webm',
  'video/mp4;codecs=avc1',
  'video/mp4',
];

export function filmType() {
  if (typeof MediaRecorder === 'undefined' || !HTMLCanvasElement.prototype.captureStream) return null;
  return filmTypes.find((type) => MediaRecorder.isTypeSupported(type)) || null;
}

// The films the browser's own encoder may make, picture by picture, the
// first it takes: no picture is dropped however busy the page is, as
// MediaRecorder drops those its encoder has no time for.
const encodings = [
  { codec: 'vp09.00.10.08', codecId: 'V_VP9', type: 'video/webm;codecs=vp9' },
  { codec: 'vp8', codecId: 'V_VP8', type: 'video/webm;codecs=vp8' },
];
const keyEvery = 50; // pictures, a key picture (and a cluster) every 3 s

function encoderConfig(encoding, canvas) {
  return { codec: encoding.codec, width: canvas.width, height: canvas.height, bitrate: 8000000 };
}

async function findEncoding(canvas) {
  if (typeof VideoEncoder !== 'function' || typeof VideoFrame !== 'function') return null;
  for (const encoding of encodings) {
    try {
      if ((await VideoEncoder.isConfigSupported(encoderConfig(encoding, canvas))).supported) return encoding;
    } catch {
      // not this one
    }
  }
  return null;
}

// A film encoded picture by picture and written as WebM by the page.
class EncodedFilm {
  constructor(canvas, encoding) {
    this.canvas = canvas;
    this.encoding = encoding;
    this.pictures = [];
    this.count = 0;
    this.startMs = null;
    this.lastMs = 0;
    this.failure = null;
    this.encoder = new VideoEncoder({
      output: (chunk) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        this.pictures.push({ key: chunk.type === 'key', ms: Math.round(chunk.timestamp / 1000), data });
      },
      error: (e) => {
        this.failure ??= e;
      },
    });
    this.encoder.configure(encoderConfig(encoding, canvas));
  }

  // The canvas as it is now, at the time since the film's first picture.
  frame() {
    if (this.encoder.state !== 'configured') return;
    const now = performance.now();
    this.startMs ??= now;
    this.lastMs = now - this.startMs;
    const picture = new VideoFrame(this.canvas, { timestamp: Math.round(this.lastMs * 1000) });
    this.encoder.encode(picture, { keyFrame: this.count % keyEvery === 0 });
    picture.close();
    ++this.count;
  }

  async finish() {
    if (this.encoder.state === 'configured') await this.encoder.flush();
    if (this.encoder.state !== 'closed') this.encoder.close();
    if (this.failure) throw this.failure;
    const { width, height } = this.canvas;
    const parts = webmParts(this.pictures, {
      width,
      height,
      codecId: this.encoding.codecId,
      // the last picture shows as long as the others on the average
      duration: this.count > 1 ? (this.lastMs * this.count) / (this.count - 1) : 0,
      app: 'tanksim',
    });
    return { blob: new Blob(parts, { type: 'video/webm' }), type: this.encoding.type, pictures: this.count };
  }
}

// A film made by MediaRecorder on the canvas's own stream.
class RecordedFilm {
  constructor(canvas, type) {
    this.canvas = canvas;
    this.count = 0;
    // No picture of its own accord: only those frame() asks for, taken at
    // the canvas's next paint.
    const stream = canvas.captureStream(0);
    this.track = stream.getVideoTracks()[0];
    // The film's own pieces: a film that is still being closed keeps its own.
    const pieces = [];
    this.pieces = pieces;
    this.recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 8000000 });
    this.recorder.addEventListener('dataavailable', (event) => {
      if (event.data && event.data.size) pieces.push(event.data);
    });
    this.recorder.start(1000);
    // A canvas hands its stream a picture only after something was drawn
    // on it, so one of its pixels is drawn again as it is: else the picture
    // asked for first would be the next frame's.
    const painter = canvas.getContext('2d');
    painter.putImageData(painter.getImageData(0, 0, 1, 1), 0, 0);
  }

  frame() {
    if (this.recorder.state !== 'recording') return;
    this.track.requestFrame();
    ++this.count;
  }

  async finish() {
    const { recorder, track, pieces, count } = this;
    // The last picture asked for reaches the recorder with the next two
    // paints of the page (a hidden page paints nothing: then a moment).
    const painted = () =>
      new Promise((done) => {
        requestAnimationFrame(() => done());
        setTimeout(done, 250);
      });
    await painted();
    await painted();
    return new Promise((resolve, reject) => {
      recorder.addEventListener('stop', () => {
        track.stop();
        const type = recorder.mimeType || 'video/webm';
        resolve({ blob: new Blob(pieces, { type }), type, pictures: count });
      });
      recorder.addEventListener('error', (event) => reject(event.error || new Error('The film failed.')));
      recorder.stop();
    });
  }
}

// Films a canvas: `frame()` after each picture the canvas shows adds it to
// the film, so the film has one picture per frame, at the pace they came,
// from the picture shown when it starts.
export class Recorder {
  constructor(canvas) {
    this.canvas = canvas;
    this.film = null;
    this.encoding = null;
    findEncoding(canvas).then((encoding) => (this.encoding = encoding));
  }

  get recording() {
    return this.film !== null;
  }

  start() {
    const type = filmType();
    if (this.encoding) this.film = new EncodedFilm(this.canvas, this.encoding);
    else if (type) this.film = new RecordedFilm(this.canvas, type);
    else throw new Error('This browser cannot film the picture (it has no MediaRecorder for a canvas).');
    // The film opens on the picture shown now.
    this.film.frame();
  }

  frame() {
    this.film?.frame();
  }

  // Ends the film: resolves with its bytes, its type and its number of
  // pictures.
  stop() {
    const film = this.film;
    this.film = null;
    return film.finish();
  }
}

export function filmExtension(type) {
  return type.startsWith('video/mp4') ? 'mp4' : 'webm';
}
