// The settings in the page's address: seed, viscosity, left, right, heater=1
// and frames=N, as tanksim-render takes them, with the same ranges: the core
// checks each (sim/runsettings.h). A setting that is not understood is left
// at its start and reported.

export function readSettings(search, core) {
  const given = new URLSearchParams(search);
  const s = {
    seed: '',
    viscosity: core._tsim_viscosity_start(),
    left: core._tsim_slider_max(),
    right: core._tsim_slider_max(),
    heater: false,
    frames: null,
  };
  const problems = [];
  const refuse = (name, text, what) =>
    problems.push(`The setting ${name}=${text} in the page's address is not ${what}.`);
  for (const name of ['seed', 'viscosity', 'left', 'right', 'frames']) {
    if (!given.has(name)) continue;
    const text = given.get(name);
    const problem = core.ccall('tsim_setting_problem', 'string', ['string', 'string'], [name, text]);
    if (problem) refuse(name, text, problem);
    else s[name] = name === 'seed' ? text : Number(text);
  }
  if (given.has('heater')) {
    const text = given.get('heater');
    if (text === '1' || text === '0') s.heater = text === '1';
    else refuse('heater', text, '1 (on) or 0 (off)');
  }
  return { settings: s, problems };
}
