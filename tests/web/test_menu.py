"""The page's menu in headless Chromium: Save picture against tanksim-render's
PNG, Record's film read back by ffprobe, the screen kept awake while the tank
runs, and full screen."""

import json
import os
import subprocess
import unittest

from harness import (Browser, DownloadsCase, die_with_parent, first_difference, own_page,
                     png_rgba, render_png, wait_for_file, wait_until)

WIDTH = 1283


def choose(browser, item):
    """Opens the page's menu and chooses an item in it."""
    browser.element("pageMenuButton").click()
    wait_until(lambda: browser.element(item).is_displayed(), "the page's menu")
    browser.element(item).click()


def film_frames(path):
    """ffprobe's count of the pictures it decoded and the last one's time (s)."""
    run = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=pts_time,best_effort_timestamp_time", "-of", "json", path],
        capture_output=True, text=True, timeout=300, preexec_fn=die_with_parent)
    if run.returncode != 0 or run.stderr.strip():
        raise AssertionError(f"ffprobe cannot play {path}: {run.stderr[-2000:]}")
    frames = json.loads(run.stdout)["frames"]
    times = [float(f.get("pts_time") or f.get("best_effort_timestamp_time")) for f in frames]
    return len(frames), times


def film_picture(path, index):
    """Picture `index` of a film (from 0), as red, green, blue and alpha bytes."""
    run = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-vf", f"select=eq(n\\,{index})", "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
        capture_output=True, timeout=300, preexec_fn=die_with_parent)
    if run.returncode != 0 or not run.stdout:
        raise AssertionError(f"ffmpeg cannot read picture {index} of {path}: {run.stderr[-2000:]}")
    return run.stdout


def distance(a, b):
    """The mean difference of two pictures' colour bytes."""
    if len(a) != len(b):
        raise AssertionError(f"sizes differ: {len(a)} and {len(b)} bytes")
    step = 4 * 7  # every seventh pixel is plenty to tell frames apart
    total = sum(abs(a[i + c] - b[i + c]) for i in range(0, len(a), step) for c in range(3))
    return total / (3 * len(range(0, len(a), step)))


class MenuTest(DownloadsCase):
    def test_save_picture_writes_tanksim_renders_pixels(self):
        cases = [
            # seed, viscosity, left, right, heater, frames, the file's name
            (7, 9, 0, 3, True, 200, "tanksim-seed7-viscosity9-left0-right3-heater1-frame200.png"),
            (0, 10, 10, 10, False, 0, "tanksim-seed0-viscosity10-left10-right10-heater0-frame0.png"),
        ]
        for seed, viscosity, left, right, heater, frames, name in cases:
            with self.subTest(name):
                expected = render_png(self.site, name[:-4], seed, frames, viscosity, left, right,
                                      heater)
                self.browser.open(self.site.url(
                    f"seed={seed}&viscosity={viscosity}&left={left}&right={right}"
                    f"&heater={1 if heater else 0}&frames={frames}"))
                self.browser.wait_frame(frames)
                choose(self.browser, "savePictureButton")
                saved = wait_for_file(self.downloads, name)
                want = png_rgba(os.path.join(self.site.root, "expected", name))
                self.assertTrue(expected.endswith(name))
                self.assertIsNone(first_difference(want, png_rgba(saved), WIDTH))
                self.assertEqual(self.browser.errors()["shown"], 0)

    def film(self, b, downloads):
        """Records 60 frames and more of a running tank (a key picture every
        50 in the page's own film): the film's path and the frames on the
        canvas when Record and Stop recording were pressed."""
        b.open(self.site.url("seed=3&left=0&heater=1"))
        # (a tank well under way: its frames differ more from each other)
        b.wait_frame(30)
        # the menu's buttons pressed from the page's script, so that the frame
        # on the canvas is read at the very moment the film starts and stops
        start = b.js("const f = +document.getElementById('PaintBox1').dataset.frame;"
                     "document.getElementById('recordButton').click(); return f;")
        self.assertEqual(b.element("recordButton").get_attribute("textContent"), "Stop recording")
        b.wait_frame(start + 60)
        end = b.js("const f = +document.getElementById('PaintBox1').dataset.frame;"
                   "document.getElementById('recordButton').click(); return f;")
        self.assertGreaterEqual(end, start + 60)
        name = None

        def arrived():
            nonlocal name
            films = [f for f in os.listdir(downloads) if f.startswith("tanksim-seed3-")
                     and (f.endswith(".webm") or f.endswith(".mp4"))]
            name = films[0] if films else None
            return name

        wait_until(arrived, "the film among the downloads")
        path = wait_for_file(downloads, name)
        self.assertEqual(name.rsplit(".", 1)[0],
                         f"tanksim-seed3-viscosity9-left0-right10-heater1-frames{start}-{end}")
        self.assertEqual(b.element("recordButton").get_attribute("textContent"), "Record")
        self.assertEqual(b.errors()["shown"], 0)
        return path, start, end

    def nearest(self, path, index, frames):
        """Which of tanksim-render's pictures of `frames` the film's picture
        `index` is nearest to (the film is lossy: the nearest, not the same),
        with the distances."""
        picture = film_picture(path, index)
        near = {}
        for f in frames:
            render_png(self.site, f"film-{f}", 3, f, left=0, heater=True)
            want = png_rgba(os.path.join(self.site.root, "expected", f"film-{f}.png"))
            near[f] = distance(picture, want)
        return min(near, key=near.get), near

    def assertPictureOf(self, path, index, frame, neighbours):
        """The film's picture `index` is nearer to tanksim-render's of `frame`
        than to those of its neighbours."""
        best, near = self.nearest(path, index, (frame, *neighbours))
        self.assertEqual(best, frame, near)

    def assertPictureAtOrAfter(self, path, index, frame):
        """The film's picture `index` is nearest to one of tanksim-render's
        from `frame` on, not to the one before it."""
        best, near = self.nearest(path, index, range(frame - 1, frame + 3))
        self.assertGreaterEqual(best, frame, near)

    def test_record_films_one_picture_per_frame(self):
        path, start, end = self.film(self.browser, self.downloads)
        count, times = film_frames(path)
        # the picture shown at the start, then one for every frame run: the
        # frames the name says, no more and no fewer
        self.assertEqual(count, end - start + 1, (start, end))
        # which frames they are: the first and the last named
        self.assertPictureOf(path, 0, start, (start - 1, start + 1))
        self.assertPictureOf(path, count - 1, end, (end - 1,))
        # at the pace of the frames: never faster than the 60 ms timer
        self.assertGreater((times[-1] - times[0]) / (count - 1), 0.055)

    def test_record_without_an_encoder_of_its_own_opens_on_the_frame_named(self):
        # A browser with MediaRecorder but no VideoEncoder films the canvas's
        # own stream, whose encoder drops what it has no time for on a busy
        # machine, the first picture too: the film has no picture more than
        # its name says and none from before the frame it names (on an idle
        # machine it opens on that frame; under load it may open on the next).
        downloads = os.path.join(self.scratch.path, "downloads-recorder")
        os.makedirs(downloads)
        b = Browser(self.scratch, downloads=downloads)
        self.addCleanup(b.close)
        b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                 {"source": "delete window.VideoEncoder;"})
        path, start, end = self.film(b, downloads)
        count, _ = film_frames(path)
        self.assertLessEqual(count, end - start + 1, (start, end))
        self.assertPictureAtOrAfter(path, 0, start)

    def test_menu_opens_and_closes(self):
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        button = b.element("pageMenuButton")
        self.assertEqual(button.get_attribute("aria-expanded"), "false")
        self.assertFalse(b.element("pageMenuList").is_displayed())
        button.click()
        self.assertEqual(button.get_attribute("aria-expanded"), "true")
        items = b.js("return [...document.querySelectorAll('#pageMenuList button')]"
                     ".map((b) => b.textContent);")
        # (other items may join them)
        for item in ("Save picture", "Record", "Full screen"):
            self.assertIn(item, items)
        # the first item has the focus; Escape closes and gives it back
        self.assertTrue(b.js("return document.activeElement === "
                             "document.querySelector('#pageMenuList button');"))
        b.driver.switch_to.active_element.send_keys("\ue00c")  # Escape
        self.assertFalse(b.element("pageMenuList").is_displayed())
        self.assertEqual(b.js("return document.activeElement.id;"), "pageMenuButton")
        # outside the window's own layout
        self.assertFalse(b.js("return !!document.getElementById('pageMenu').closest('#simForm');"))

    def test_full_screen_fits_the_window(self):
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        try:
            choose(b, "fullScreenButton")
            wait_until(lambda: b.js("return !!document.fullscreenElement;"), "full screen")
            wait_until(lambda: b.element("fullScreenButton").get_attribute("aria-pressed") == "true",
                       "the item to show full screen")
            # the whole window inside the screen, one side filling it
            fit = wait_until(lambda: b.js("""
                const p = document.getElementById('PaintBox1').getBoundingClientRect();
                const q = document.getElementById('Panel1').getBoundingClientRect();
                const w = innerWidth, h = innerHeight;
                const inside = p.left >= -0.5 && p.top >= -0.5 && q.right <= w + 0.5 && q.bottom <= h + 0.5;
                const fills = Math.abs(q.right - p.left - w) < 1 || Math.abs(q.bottom - p.top - h) < 1;
                return inside && fills && [w, h];"""), "the window fitted to the screen")
            self.assertTrue(fit)
            choose(b, "fullScreenButton")
            wait_until(lambda: b.js("return !document.fullscreenElement;"), "full screen to end")
            wait_until(lambda: b.element("fullScreenButton").get_attribute("textContent")
                       == "Full screen", "the item to offer full screen again")
        finally:
            b.js("if (document.fullscreenElement) document.exitFullscreen();")


class WakeLockTest(unittest.TestCase):
    def test_screen_stays_awake_while_the_tank_runs_in_view(self):
        site, b = own_page(self)
        b.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": site.origin, "permissions": ["wakeLockScreen"]})
        held = lambda: b.js("return window.tanksimTest.wakeLock.held();")  # noqa: E731
        # a run of a fixed number of frames ends: nothing to keep awake
        b.open(site.url("seed=1&frames=5"))
        b.wait_frame(5)
        self.assertFalse(held())
        # the timer runs: the lock is held
        b.open(site.url("seed=1"))
        wait_until(held, "the wake lock")
        # the page hidden (its window minimised): let go; in view again: held again
        b.driver.minimize_window()
        wait_until(lambda: b.js("return document.visibilityState;") == "hidden", "the page hidden")
        wait_until(lambda: not held(), "the wake lock let go while hidden")
        b.driver.maximize_window()
        wait_until(lambda: b.js("return document.visibilityState;") == "visible", "the page in view")
        wait_until(held, "the wake lock again")
        # Close stops the tank: let go
        b.element("closeButton").click()
        wait_until(lambda: not held(), "the wake lock let go after Close")


if __name__ == "__main__":
    unittest.main()
