"""The core's measures and their table as the page's script reads them: the
columns, and a run's table built from the page's core against the table
tanksim-render writes for the same settings and seed."""

import os
import subprocess
import unittest

from harness import PageCase, die_with_parent, program

COMMA, SEMICOLON, TAB, DOT = ord(","), ord(";"), ord("\t"), ord(".")

# Runs `frames` frames in the core and returns the run's table as the glue
# formats it: the metadata lines, an empty line, the header and one row per
# frame, each row measured after its frame and copied into the glue's values.
TABLE = """
const [frames, separator, decimal] = arguments;
const c = window.tanksimTest.core;
const count = c._tsim_quantity_count();
const text = (at) => (at ? c.UTF8ToString(at) : null);
let table = text(c._tsim_csv_metadata(separator, decimal)) + '\\r\\n'
    + text(c._tsim_csv_header(separator, decimal));
for (let f = 1; f <= frames; ++f) {
  const error = c._tsim_advance();
  if (error) return {error: text(error)};
  const measured = new Float64Array(c.HEAPU8.buffer, c._tsim_measure(), count);
  new Float64Array(c.HEAPU8.buffer, c._tsim_csv_values(), count).set(measured);
  table += text(c._tsim_csv_row(separator, decimal));
}
return {table};
"""


class QuantitiesTest(PageCase):

    def render_table(self, seed, frames, viscosity, left, right, heater):
        render = program("TANKSIM_RENDER")
        path = os.path.join(self.scratch.path, f"table-{seed}.csv")
        args = [render, "--seed", str(seed), "-f", str(frames), "--viscosity", str(viscosity),
                "--left", str(left), "--right", str(right), "--table", path,
                "-o", os.path.join(self.scratch.path, f"table-{seed}.png"), "--quiet", "--force"]
        if heater:
            args.append("--heater")
        subprocess.run(args, check=True, timeout=600, preexec_fn=die_with_parent)
        with open(path, "rb") as f:
            return f.read().decode("utf-8")

    def open_still(self, seed, viscosity, left, right, heater):
        query = (f"seed={seed}&viscosity={viscosity}&left={left}&right={right}"
                 f"&heater={1 if heater else 0}&frames=0")
        self.browser.open(self.site.url(query))

    def test_the_columns_are_the_cores(self):
        self.open_still(1, 9, 10, 10, False)
        b = self.browser
        count = b.core("tsim_quantity_count")
        columns = b.js("""
            const c = window.tanksimTest.core;
            const text = (at) => (at ? c.UTF8ToString(at) : null);
            const out = [];
            for (let k = -1; k <= c._tsim_quantity_count(); ++k)
              out.push([text(c._tsim_quantity_key(k)), text(c._tsim_quantity_name(k)),
                        text(c._tsim_quantity_unit(k))]);
            return out;""")
        self.assertEqual(columns[0], [None, None, None])
        self.assertEqual(columns[-1], [None, None, None])
        keys = [k for k, _, _ in columns[1:-1]]
        self.assertEqual(len(keys), count)
        self.assertEqual(keys[:3], ["frame", "reading", "reading_vel1"])
        self.assertIn("kinetic_energy", keys)
        header = b.js("return window.tanksimTest.core.UTF8ToString("
                      "window.tanksimTest.core._tsim_csv_header(arguments[0], arguments[1]));",
                      SEMICOLON, ord(","))
        self.assertEqual(header, ";".join(f"{name} ({unit})" for _, name, unit in columns[1:-1])
                         + "\r\n")
        # Formats the table is not written in: a null address.
        for separator, decimal in [(COMMA, COMMA), (ord("|"), DOT), (SEMICOLON, ord("x"))]:
            for name in ["tsim_csv_header", "tsim_csv_row", "tsim_csv_metadata"]:
                self.assertEqual(b.core(name, separator, decimal), 0, name)
            self.assertNotEqual(b.core("tsim_csv_row", TAB, COMMA), 0)

    def test_a_runs_table_is_tanksim_renders(self):
        cases = [
            # seed, frames, viscosity, left, right, heater
            (7, 40, 9, 0, 3, True),
            (18446744073709551615, 12, 10, 5, 5, False),
        ]
        for seed, frames, viscosity, left, right, heater in cases:
            with self.subTest(seed=seed):
                want = self.render_table(seed, frames, viscosity, left, right, heater)
                self.open_still(seed, viscosity, left, right, heater)
                got = self.browser.js(TABLE, frames, COMMA, DOT)
                self.assertNotIn("error", got)
                self.assertEqual(got["table"], want)

        # The spreadsheet form of the same run: the same fields, a decimal comma.
        seed, frames, viscosity, left, right, heater = cases[0]
        self.open_still(seed, viscosity, left, right, heater)
        spreadsheet = self.browser.js(TABLE, frames, SEMICOLON, COMMA)["table"]
        want = self.render_table(seed, frames, viscosity, left, right, heater)
        dotted = [line.split(",") for line in want.split("\r\n")]
        comma = [line.split(";") for line in spreadsheet.split("\r\n")]
        self.assertEqual(len(comma), len(dotted))
        rows = dotted.index([""]) + 2  # past the metadata, the empty line and the header
        for d, s in zip(dotted[rows:], comma[rows:]):
            self.assertEqual([f.replace(".", ",") for f in d], s)


if __name__ == "__main__":
    unittest.main()
