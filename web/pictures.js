// Pictures and films of a run, made in the page with no server: the canvas as
// a PNG with the canvas's own pixels, and the canvas filmed one picture per
// frame, at the pace the frames run, until the film is stopped.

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

// Films a canvas: `frame()` after each picture the canvas shows adds it to
// the film, so the film has one picture per frame, at the pace they came.
export class Recorder {
  constructor(canvas) {
    this.canvas = canvas;
    this.recorder = null;
    this.track = null;
    this.writer = null;
    this.written = null; // the last picture's write
    this.failure = null;
    this.pieces = [];
    this.pictures = 0;
  }

  get recording() {
    return this.recorder !== null;
  }

  start() {
    const type = filmType();
    if (!type) throw new Error('This browser cannot film the picture (it has no MediaRecorder for a canvas).');
    let stream;
    this.failure = null;
    if (typeof MediaStreamTrackGenerator === 'function' && typeof VideoFrame === 'function') {
      // Each picture taken from the canvas at once, as it is when frame() is
      // called: two frames drawn between two paints of a busy page are two
      // pictures still.
      this.track = new MediaStreamTrackGenerator({ kind: 'video' });
      this.writer = this.track.writable.getWriter();
      stream = new MediaStream([this.track]);
    } else {
      // No picture of its own accord: only those frame() asks for, taken at
      // the canvas's next paint.
      stream = this.canvas.captureStream(0);
      this.track = stream.getVideoTracks()[0];
      this.writer = null;
    }
    // The film's own pieces: a film that is still being closed keeps its own.
    const pieces = [];
    this.pieces = pieces;
    this.pictures = 0;
    this.recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 8000000 });
    this.recorder.addEventListener('dataavailable', (event) => {
      if (event.data && event.data.size) pieces.push(event.data);
    });
    this.recorder.start(1000);
    // The film opens on the picture shown now. A canvas hands its stream a
    // picture only after something was drawn on it, so one of its pixels is
    // drawn again as it is: else the picture asked for now would be the next
    // frame's.
    if (!this.writer) {
      const painter = this.canvas.getContext('2d');
      painter.putImageData(painter.getImageData(0, 0, 1, 1), 0, 0);
    }
    this.frame();
  }

  frame() {
    if (!this.recorder || this.recorder.state !== 'recording') return;
    if (this.writer) {
      const picture = new VideoFrame(this.canvas, { timestamp: Math.round(performance.now() * 1000) });
      // the track closes the picture once it has taken it
      this.written = this.writer.write(picture).catch((e) => {
        this.failure ??= e;
      });
    } else this.track.requestFrame();
    ++this.pictures;
  }

  // Ends the film: resolves with its bytes, its type and its number of
  // pictures.
  async stop() {
    const recorder = this.recorder;
    const track = this.track;
    const pictures = this.pictures;
    const pieces = this.pieces;
    this.recorder = null;
    this.track = null;
    this.writer = null;
    this.pieces = [];
    // The last picture taken reaches the recorder when the track has it;
    // one asked for of the canvas, with the next two paints of the page (a
    // hidden page paints nothing: then a moment).
    await this.written;
    this.written = null;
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
        // a picture the track did not take would leave the film short
        if (this.failure) return reject(this.failure);
        const type = recorder.mimeType || 'video/webm';
        resolve({ blob: new Blob(pieces, { type }), type, pictures });
      });
      recorder.addEventListener('error', (event) => reject(event.error || new Error('The film failed.')));
      recorder.stop();
    });
  }
}

export function filmExtension(type) {
  return type.startsWith('video/mp4') ? 'mp4' : 'webm';
}
