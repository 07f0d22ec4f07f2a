// The settings in the page's address: seed, viscosity, left, right, heater=1
// and frames=N, as tanksim-render takes them. A setting that is not understood
// is left at its start and reported.

// `limits` are the sliders' range and the viscosity's start, from the core.
export function readSettings(search, { sliderMax, viscosityStart }) {
  const given = new URLSearchParams(search);
  const s = {
    seed: '',
    viscosity: viscosityStart,
    left: sliderMax,
    right: sliderMax,
    heater: false,
    frames: null,
  };
  const problems = [];
  const whole = (name, lowest, highest, what) => {
    if (!given.has(name)) return null;
    const text = given.get(name);
    if (/^[0-9]{1,9}$/.test(text) && +text >= lowest && +text <= highest) return +text;
    problems.push(`The setting ${name}=${text} in the page's address is not ${what}.`);
    return null;
  };
  if (given.has('seed')) {
    const text = given.get('seed');
    if (/^[0-9]{1,20}$/.test(text) && BigInt(text) <= 2n ** 64n - 1n) s.seed = text;
    else
      problems.push(
        `The setting seed=${text} in the page's address is not a seed from 0 to 18446744073709551615.`,
      );
  }
  for (const name of ['viscosity', 'left', 'right']) {
    const p = whole(name, 0, sliderMax, `a slider position from 0 to ${sliderMax}`);
    if (p !== null) s[name] = p;
  }
  if (given.has('heater')) {
    const text = given.get('heater');
    if (text === '1' || text === '0') s.heater = text === '1';
    else problems.push(`The setting heater=${text} in the page's address is not 1 (on) or 0 (off).`);
  }
  const frames = whole('frames', 0, 10000000, 'a number of frames from 0 to 10000000');
  if (frames !== null) s.frames = frames;
  return { settings: s, problems };
}
