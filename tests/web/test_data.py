"""The page's Data view in headless Chromium: its table against
tanksim-render's, the markers, a record kept over a reload, a storage that
refuses, an hour's record in memory, the CSV read back by Python's csv
module, and the view beside the running tank."""

import csv
import io
import os
import struct
import subprocess
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.select import Select

from harness import (DEADLINE, DownloadsCase, die_with_parent, own_page, program, wait_for_file,
                     wait_until)
import test_link

DATA = "window.tanksimTest.data"


def page_lines(text):
    """The table without what only the page writes: its date, start and
    marker lines, and its two clock columns."""
    metadata, _, rest = text.partition("\r\n\r\n")
    kept = [line for line in metadata.split("\r\n")
            if not line.startswith(("date,", "start,", "marker,"))]
    rows = [line.split(",", 2)[2] for line in rest.split("\r\n") if line]
    return "\r\n".join(kept) + "\r\n\r\n" + "\r\n".join(rows) + "\r\n"


def render_table(scratch, seed, frames, viscosity, left, right, heater):
    render = program("TANKSIM_RENDER")
    path = os.path.join(scratch.path, f"render-{seed}-{frames}.csv")
    args = [render, "--seed", str(seed), "-f", str(frames), "--viscosity", str(viscosity),
            "--left", str(left), "--right", str(right), "--table", path,
            "-o", os.path.join(scratch.path, "render.png"), "--quiet", "--force"]
    if heater:
        args.append("--heater")
    subprocess.run(args, check=True, timeout=600, preexec_fn=die_with_parent)
    with open(path, newline="") as f:
        return f.read()


def parse(text):
    """The table as Python's csv module reads it: the metadata rows, the
    header and the data rows."""
    rows = list(csv.reader(io.StringIO(text, newline="")))
    blank = rows.index([])
    return rows[:blank], rows[blank + 1], rows[blank + 2:]


class DataPage:
    """What the tests do with the view, on one browser."""

    def __init__(self, browser):
        self.b = browser

    def load(self, url):
        self.b.open(url)
        self.b.js_async("const done = arguments[arguments.length - 1];"
                        "window.tanksimTest.dataReady.then(() => done(true));")

    def open_view(self):
        self.b.element("pageMenuButton").click()
        self.b.element("dataItem").click()
        wait_until(lambda: self.b.element("data").is_displayed(), "the Data view")

    def record(self):
        self.b.element("dataRecord").click()

    def stop(self):
        self.b.element("dataStop").click()

    def table(self, key="csv"):
        return self.b.js(f"return {DATA}.table(arguments[0]);", key)

    def rows(self):
        return self.b.js(f"return {DATA}.shown ? {DATA}.shown.rows : 0;")

    def markers(self):
        return self.b.js(f"return {DATA}.shown.markers.map(m => "
                         "({kind: m.kind, label: m.label, row: m.row}));")


class DataCase(DownloadsCase):
    """One browser for the class, its downloads in a folder of its own."""

    def setUp(self):
        self.page = DataPage(self.browser)

    def download(self, button, extension):
        """The file a click on `button` offers, whole."""
        before = set(os.listdir(self.downloads))
        self.browser.element(button).click()
        name = wait_until(lambda: next((n for n in os.listdir(self.downloads)
                                        if n.endswith(extension) and n not in before), None),
                          f"the {extension} download")
        return wait_for_file(self.downloads, name)


class TableTest(DataCase):

    def test_the_table_equals_tanksim_renders_apart_from_the_clock(self):
        settings = {"seed": 7, "frames": 40, "viscosity": 3, "left": 0, "right": 6, "heater": True}
        p = self.page
        p.load(self.site.url("seed=7&viscosity=3&left=0&right=6&heater=1&frames=0"))
        p.open_view()
        p.record()
        self.browser.run_frames(settings["frames"])
        p.stop()
        path = self.download("dataCsv", ".csv")
        self.assertRegex(os.path.basename(path), r"^tanksim-data-\d{8}-\d{6}\.csv$")
        with open(path, newline="", encoding="utf-8") as f:
            page = f.read()
        want = render_table(self.scratch, **settings)
        self.maxDiff = None
        self.maxDiff = None
        self.assertEqual(page_lines(page), want)
        # The page's own lines and columns are there too.
        metadata, header, rows = parse(page)
        self.assertEqual(header[:2], ["time (s)", "clock"])
        self.assertEqual(len(rows), 40)
        self.assertEqual([row[2] for row in rows], [str(f) for f in range(1, 41)])
        keys = {row[0] for row in metadata}
        self.assertTrue({"date", "start", "seed"} <= keys, keys)
        times = [float(row[0]) for row in rows]
        self.assertEqual(times, sorted(times))
        self.assertRegex(rows[0][1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")

    def test_the_decimal_comma_table_has_the_same_numbers(self):
        p = self.page
        p.load(self.site.url("seed=3&frames=0"))
        p.open_view()
        p.record()
        self.browser.run_frames(5)
        p.stop()
        dot = parse(p.table("csv"))
        comma = list(csv.reader(io.StringIO(p.table("csvComma"), newline=""), delimiter=";"))
        blank = comma.index([])
        self.assertEqual(comma[blank + 1], dot[1])
        for dot_row, comma_row in zip(dot[2], comma[blank + 2:]):
            self.assertEqual([f.replace(",", ".") for f in comma_row[2:]], dot_row[2:])
        self.assertTrue(any("," in f for row in comma[blank + 2:] for f in row[2:]))

    def test_markers_fall_at_the_frames_their_change_is_in(self):
        p = self.page
        b = self.browser
        p.load(self.site.url("seed=5&frames=0"))
        p.open_view()
        p.record()
        b.run_frames(4)
        b.element("heaterCheckBox").click()
        b.run_frames(3)
        # a slider dragged through three positions is one marker
        b.js("const s = document.getElementById('TrackBar3');"
             "for (const v of [9, 8, 7]) { s.value = String(v);"
             "  s.dispatchEvent(new Event('input', {bubbles: true})); }")
        b.run_frames(2)
        b.element("dataMarkLabel").send_keys("=HYPERLINK(\"x\")")
        b.element("dataMark").click()
        b.run_frames(1)
        p.stop()
        metadata, header, rows = parse(p.table("csv"))
        markers = [row for row in metadata if row[0] == "marker"]
        self.assertEqual([(m[1], m[3], m[4]) for m in markers], [
            ("5", "heater", "Heater on"),
            ("8", "slider", "Right valve 7"),
            ("10", "user", "'=HYPERLINK(\"x\")"),
        ])
        keys = b.js(f"return {DATA}.keys();")
        heater = [row[2 + keys.index("heater")] for row in rows]
        self.assertEqual(heater.index("1") + 1, 5)
        vel2 = [row[2 + keys.index("vel2")] for row in rows]
        self.assertEqual(next(i for i, v in enumerate(vel2) if v != vel2[0]) + 1, 8)


class PlotTest(DataCase):
    def setUp(self):
        super().setUp()
        self.page.load(self.site.url("seed=4&frames=0"))
        self.page.open_view()

    def drawn(self):
        """The plot as uPlot drew it last: its x scale, series and data."""
        self.browser.js_async("const done = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        return self.browser.js(f"const u = {DATA}.plot.u;"
                               " return {min: u.scales.x.min, max: u.scales.x.max,"
                               " series: u.series.map(s => s.label), data: u.data};")

    def test_a_held_view_stays_while_the_record_goes_on(self):
        b = self.browser
        self.page.record()
        b.run_frames(200)
        before = self.drawn()
        seconds = b.js(f"return {DATA}.shown.seconds();")
        self.assertAlmostEqual(before["max"], seconds, delta=0.2)
        # Drag across the middle of the plot: it zooms there and holds.
        over = b.driver.find_element("css selector", "#dataPlot .u-over")
        width = over.size["width"]
        ActionChains(b.driver).move_to_element_with_offset(over, -width // 4, 0).click_and_hold() \
            .move_by_offset(width // 4, 0).release().perform()
        zoomed = self.drawn()
        self.assertTrue(b.js(f"return {DATA}.plot.held;"))
        self.assertLess(zoomed["max"] - zoomed["min"], (before["max"] - before["min"]) / 2)
        b.run_frames(100)
        held = self.drawn()
        self.assertEqual((held["min"], held["max"]), (zoomed["min"], zoomed["max"]))
        self.assertEqual(self.page.rows(), 300)
        self.assertEqual(b.element("dataPause").text, "Follow again")
        b.element("dataPause").click()
        followed = self.drawn()
        self.assertAlmostEqual(followed["max"], b.js(f"return {DATA}.shown.seconds();"), delta=0.2)
        self.assertEqual(len(followed["data"][0]), 300)

    def test_the_y_range_fits_the_values_shown_or_stays_fixed(self):
        b = self.browser
        self.page.record()
        b.run_frames(40)
        b.js("const s = document.getElementById('TrackBar2'); s.value = '0';"
             "s.dispatchEvent(new Event('input', {bubbles: true}));")
        b.run_frames(10)
        drawn = b.js(f"const u = {DATA}.plot.u; return [u.scales.y.min, u.scales.y.max];")
        speeds = b.js(f"const r = {DATA}.shown; const c = {DATA}.keys().indexOf('vel1');"
                      " return Array.from({length: r.rows}, (_, i) => r.value(i, c));")
        self.assertLessEqual(drawn[0], min(speeds))
        self.assertGreaterEqual(drawn[1], max(speeds))
        self.assertLess(drawn[1] - drawn[0], 2 * (max(speeds) - min(speeds)) + 10)
        fixed_lo, fixed_hi = -5, 100
        Select(b.element("dataYMode")).select_by_value("fixed")
        for field, value in (("dataYMin", fixed_lo), ("dataYMax", fixed_hi)):
            b.element(field).clear()
            b.element(field).send_keys(str(value))
        b.js("document.getElementById('dataYMax').dispatchEvent(new Event('change'));")
        b.run_frames(5)
        self.drawn()
        self.assertEqual(b.js(f"const u = {DATA}.plot.u; return [u.scales.y.min, u.scales.y.max];"),
                         [fixed_lo, fixed_hi])

    def test_an_overlay_starts_at_the_same_record(self):
        b = self.browser
        p = self.page
        p.record()
        b.run_frames(30)
        p.stop()
        b.element("heaterCheckBox").click()
        p.record()
        b.run_frames(60)
        p.stop()
        first = b.js(f"return {DATA}.runs[0].id;")
        Select(b.element("dataOverlay")).select_by_value(first)
        drawn = self.drawn()
        chosen = b.js("return [...document.querySelectorAll('#dataSeries input:checked')]"
                      ".map(box => box.dataset.key);")
        self.assertEqual(len(drawn["series"]), 1 + 2 * len(chosen))
        self.assertTrue(all(label.endswith(", run 1") for label in drawn["series"][1 + len(chosen):]))
        # Each record's own values, on one time axis from its own Record.
        keys = b.js(f"return {DATA}.keys();")
        for run, series in ((0, 1 + len(chosen)), (1, 1)):
            for k, key in enumerate(chosen):
                want = b.js(f"const r = {DATA}.runs[arguments[0]]; const c = arguments[1];"
                            " return Array.from({length: r.rows}, (_, i) => [r.time(i),"
                            " Number.isNaN(r.value(i, c)) ? null : r.value(i, c)]);",
                            run, keys.index(key))
                got = [[x, y] for x, y in zip(drawn["data"][0], drawn["data"][series + k])
                       if x in {t for t, _ in want}]
                self.assertEqual([y for _, y in got][:len(want)], [y for _, y in want], key)
        self.assertLess(drawn["data"][0][0], 0.5)

    def test_xy_plots_one_quantity_against_another(self):
        b = self.browser
        keys = b.js(f"return {DATA}.keys();")
        # chosen while a record runs, and before one
        self.page.record()
        b.run_frames(5)
        Select(b.element("dataPlotMode")).select_by_value("xy")
        self.assertEqual(b.errors()["shown"], 0, b.errors()["last"])
        self.page.stop()
        b.element("dataClear").click()
        Select(b.element("dataXKey")).select_by_value(str(keys.index("vel2")))
        Select(b.element("dataYKey")).select_by_value(str(keys.index("vel1")))
        self.assertEqual(b.errors()["shown"], 0, b.errors()["last"])
        self.page.record()
        for position in (10, 5, 0):
            b.js("const s = document.getElementById(arguments[0]); s.value = String(arguments[1]);"
                 "s.dispatchEvent(new Event('input', {bubbles: true}));", "TrackBar3", position)
            b.js("const s = document.getElementById(arguments[0]); s.value = String(arguments[1]);"
                 "s.dispatchEvent(new Event('input', {bubbles: true}));", "TrackBar2", 10 - position)
            b.run_frames(10)
        self.page.stop()
        xs, ys = wait_until(lambda: (lambda d: len(d[0]) == 30 and d)(self.drawn()["data"][1]),
                            "the 30 frames in the plot")
        speeds = sorted(set(zip(xs, ys)))
        self.assertEqual(speeds, [(0, 40), (20, 20), (40, 0)])

    def test_the_plot_as_png_and_the_table_copied_in_the_locale(self):
        b = self.browser
        self.page.record()
        b.run_frames(20)
        self.page.stop()
        with open(self.download("dataPng", ".png"), "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        size = b.js(f"const c = {DATA}.plot.u.ctx.canvas; return [c.width, c.height];")
        self.assertEqual(list(struct.unpack(">II", png[16:24])), size)
        # Copied as tab-separated text with the decimal mark of the browser's locale.
        b.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.site.origin, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        for locale, key in (("de-DE", "tabComma"), ("en-US", "tabDot")):
            with self.subTest(locale):
                b.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {"locale": locale})
                clipboard = ("const done = arguments[arguments.length - 1];"
                             "navigator.clipboard.readText().then(done, e => done(String(e)));")
                b.js_async("const done = arguments[arguments.length - 1];"
                           "navigator.clipboard.writeText('-').then(done);")
                b.element("dataCopy").click()
                copied = wait_until(lambda: (lambda t: t != "-" and t)(b.js_async(clipboard)),
                                    "the copied table")
                self.assertTrue(b.element("dataStatus").text.startswith("Copied 20 frames"))
                undated = lambda t: [l for l in t.replace("\r\n", "\n").split("\n")
                                     if not l.startswith("date\t")]
                self.assertEqual(undated(copied), undated(self.page.table(key)))
                rows = list(csv.reader(io.StringIO(copied), delimiter="\t"))
                self.assertEqual(rows[-1][0].count("," if key == "tabComma" else "."), 1)
        b.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {})


class KeptTest(unittest.TestCase):
    def test_a_reload_during_a_record_offers_it_back(self):
        site, b = own_page(self)
        p = DataPage(b)
        p.load(site.url("seed=2&frames=0"))
        p.open_view()
        p.record()
        b.run_frames(1500)  # more than one chunk
        b.element("heaterCheckBox").click()
        b.run_frames(20)
        b.js_async(f"const done = arguments[arguments.length - 1]; {DATA}.keepGrowing().then(done);")
        before = p.table("csv")
        p.load(site.url("seed=2&frames=0"))
        wait_until(lambda: b.element("dataOffer").is_displayed() or None, "the offer", deadline=DEADLINE)
        self.assertIn("1520 frames", b.element("dataOfferText").text)
        b.element("dataRestore").click()
        wait_until(lambda: p.rows() == 1520, "the record back")
        self.assertEqual(p.markers()[0]["kind"], "heater")
        # The same table, but for the date it is written on.
        strip = lambda t: "\r\n".join(l for l in t.split("\r\n") if not l.startswith("date,"))
        self.assertEqual(strip(p.table("csv")), strip(before))
        # Discard leaves nothing to offer after the next reload.
        p.load(site.url("seed=2&frames=0"))
        wait_until(lambda: b.element("dataOffer").is_displayed() or None, "the offer again")
        b.element("dataDiscard").click()
        b.js_async(f"const done = arguments[arguments.length - 1]; {DATA}.store.writing.then(done);")
        p.load(site.url("seed=2&frames=0"))
        self.assertFalse(b.element("dataOffer").is_displayed())

    def test_the_last_five_records_stay_and_are_kept(self):
        site, b = own_page(self)
        p = DataPage(b)
        p.load(site.url("seed=2&frames=0"))
        p.open_view()
        for count in range(1, 7):
            p.record()
            b.run_frames(count)
            p.stop()
        self.assertEqual(b.js(f"return {DATA}.runs.map(r => r.rows);"), [2, 3, 4, 5, 6])
        b.js_async(f"const done = arguments[arguments.length - 1]; {DATA}.store.writing.then(done);")
        p.load(site.url("seed=2&frames=0"))
        wait_until(lambda: b.element("dataOffer").is_displayed() or None, "the offer")
        self.assertIn("5 records were kept", b.element("dataOfferText").text)
        b.element("dataRestore").click()
        self.assertEqual(b.js(f"return {DATA}.runs.map(r => r.rows);"), [2, 3, 4, 5, 6])

    def test_a_storage_that_refuses_is_said_once_and_recording_goes_on(self):
        refusals = {
            "no storage": "IDBFactory.prototype.open = function () {"
                          " throw new DOMException('no storage here', 'InvalidStateError'); };",
            "quota": "IDBObjectStore.prototype.put = function () {"
                     " throw new DOMException('full', 'QuotaExceededError'); };",
        }
        for name, script in refusals.items():
            with self.subTest(name):
                site, b = own_page(self)
                b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": script})
                p = DataPage(b)
                p.load(site.url("seed=2&frames=0"))
                p.open_view()
                p.record()
                for _ in range(3):
                    b.run_frames(10)
                    b.js_async(f"const done = arguments[arguments.length - 1];"
                               f" {DATA}.keepGrowing().then(done);")
                note = b.element("dataStorageNote")
                self.assertTrue(note.is_displayed())
                self.assertIn("refused to keep the record", note.text)
                self.assertEqual(b.errors()["shown"], 0)
                self.assertEqual(p.rows(), 30)


class MemoryTest(unittest.TestCase):
    def test_an_hours_record_stays_within_50_mb(self):
        site, b = own_page(self, extra=("--enable-precise-memory-info",))
        p = DataPage(b)
        p.load(site.url("seed=2&frames=0"))
        p.open_view()
        b.driver.execute_cdp_cmd("HeapProfiler.enable", {})
        b.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        before = b.js("return performance.memory.usedJSHeapSize;")
        p.record()
        # An hour at the window's pace, 60 ms a frame: every frame measured
        # and recorded as the timer's are, the frame's stages left out.
        frames = 3600 * 1000 // 60
        b.js_async(f"const done = arguments[arguments.length - 1];"
                   f" {DATA}.recordFrames(arguments[0], 0.06).then(done);", frames)
        self.assertEqual(p.rows(), frames)
        b.js_async("const done = arguments[arguments.length - 1]; requestAnimationFrame(() =>"
                   " requestAnimationFrame(() => done()));")
        b.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        after = b.js("return performance.memory.usedJSHeapSize;")
        arrays = b.js(f"return {DATA}.shown.bytes();")
        total = after - before + arrays
        self.assertLess(total, 50e6, f"heap {after - before} + arrays {arrays}")
        self.assertEqual(b.errors()["shown"], 0)


class BoardTest(test_link.SerialCase):
    """The emulated board behind the Uno's bootloader, its knob turned."""

    def make_line(self):
        path = test_link.bootloaders().get("optiboot")
        self.assertTrue(path and os.path.exists(path),
                        "no optiboot bootloader (TANKSIM_BOOTLOADERS, set by ./setup.sh)")
        return test_link.Board(volts=5, extra=("--bootloader", path))

    def reading(self):
        """The board's last reading as the core measures it (None before the first)."""
        value = self.browser.js(
            f"const c = window.tanksimTest.core; const at = c._tsim_measure() / 8;"
            f" const v = c.HEAPF64[at + {DATA}.keys().indexOf('reading')];"
            " return Number.isNaN(v) ? null : v;")
        return -1 if value is None else value

    def test_the_reading_follows_the_knob_and_vel1_the_reading(self):
        b = self.browser
        p = DataPage(b)
        p.load(self.site.url("seed=1"))
        p.open_view()
        p.record()
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the port to open")
        for volts, near in ((5, (1023, 1023)), (2.5, (500, 525)), (0, (0, 0)), (5, (1023, 1023))):
            self.board.set_volts(volts)
            wait_until(lambda: near[0] <= self.reading() <= near[1], f"a reading for {volts} V")
            readings = self.link()["readings"]
            wait_until(lambda: self.link()["readings"] >= readings + 5, "5 more readings")
        for button in ("onButton", "offButton"):
            b.element(button).click()
            b.wait_frame(b.frame() + 3)
        # Unplugged: the board is lost, and its columns are a gap from then.
        self.board.process.kill()
        self.board.process.wait()
        wait_until(lambda: not self.link()["open"], "the link to close")
        frame = b.frame()
        b.wait_frame(frame + 5)
        wait_until(lambda: b.errors()["open"], "the lost board's error box")
        b.element("errorOk").click()
        p.stop()
        metadata, header, rows = parse(p.table("csv"))
        keys = b.js(f"return {DATA}.keys();")
        col = {k: 2 + i for i, k in enumerate(keys)}
        with_reading = [r for r in rows if r[col["reading"]] != ""]
        self.assertTrue(with_reading)
        # the knob's turns in their order, each reading's speed as the model maps it
        turns = []
        for r in with_reading:
            value = int(r[col["reading"]])
            band = 1023 if value == 1023 else 0 if value == 0 else 512 if 500 <= value <= 525 else None
            if band is not None and (not turns or turns[-1] != band):
                turns.append(band)
            self.assertEqual(float(r[col["reading_vel1"]]), value * 40 / 1024, r)
            self.assertEqual(r[col["vel1"]], r[col["reading_vel1"]], r)
        self.assertEqual(turns, [1023, 512, 0, 1023])
        # no reading before the link opened, and the markers where they belong
        markers = {m[4]: int(m[1]) for m in metadata if m[0] == "marker"}
        self.assertEqual(list(markers), ["Link opened", "Lamp on", "Lamp off", "Link lost"])
        first = int(with_reading[0][col["frame"]])
        self.assertLess(markers["Link opened"], first)
        # a lamp's marker at the first frame its command is in
        lamp = [(int(r[col["frame"]]), r[col["lamp"]]) for r in rows]
        self.assertEqual(next(f for f, v in lamp if v == "1"), markers["Lamp on"])
        self.assertEqual(next(f for f, v in lamp if v == "0"), markers["Lamp off"])
        lost = b.js(f"const r = {DATA}.shown; return Array.from({{length: r.rows}}, (_, i) => r.lostAt(i));")
        frames = [int(r[col["frame"]]) for r in rows]
        self.assertEqual([f for f, gap in zip(frames, lost) if gap],
                         [f for f in frames if f >= markers["Link lost"]])
        self.assertEqual(b.errors()["shown"], 1)  # the lost board's own box


class LayoutTest(unittest.TestCase):
    def test_the_tank_runs_beside_the_plot_or_above_it(self):
        # (a page too narrow for the window's captions keeps its own layout:
        # test_fitting)
        for (width, height), wide in (((1366, 768), True), ((1920, 1080), True), ((1100, 1300), False)):
            with self.subTest(f"{width}x{height}"):
                site, b = own_page(self, width=width, height=height)
                b.open(site.url("seed=1") + "#data")
                wait_until(lambda: b.element("data").is_displayed(), "the view at #data")
                frame = b.frame()
                b.wait_frame(frame + 5)
                tank = b.js("return document.getElementById('simForm').getBoundingClientRect().toJSON();")
                plot = b.js("return document.getElementById('dataPlot').getBoundingClientRect().toJSON();")
                if wide:
                    self.assertLessEqual(tank["right"], plot["left"] + 1)
                else:
                    self.assertLessEqual(tank["bottom"], plot["top"] + 1)
                for r in (tank, plot):
                    self.assertGreaterEqual(r["left"], 0)
                    self.assertLessEqual(r["right"], width + 1)
                    self.assertLessEqual(r["bottom"], height + 1)
                # the window's controls still work beside the view
                b.element("heaterCheckBox").click()
                self.assertTrue(b.core("tsim_heater"))
                b.element("dataClose").click()
                self.assertFalse(b.element("data").is_displayed())
                self.assertNotIn("#data", b.driver.current_url)


if __name__ == "__main__":
    unittest.main()
