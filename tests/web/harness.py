"""What the page's tests share: the page served from a scratch folder, a
headless Chromium driven by selenium, tanksim-render's pictures and the
comparison of the page's canvas with them.

The programs come from the environment:
  TANKSIM_WEB_SITE  the built page's folder (build/wasm/web/tanksim-web)
  TANKSIM_RENDER    tanksim-render from a desktop build
  TANKSIM_AVR       tanksim-avr from a desktop build (the link's tests)
"""

import base64
import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "..", "web", "serve.py")

# Generous: the machine may be busy with other builds.
DEADLINE = 60.0

# Gives the test the page's insides before the page's own script runs.
TEST_HOOK = "window.tanksimTestHook = (api) => { window.tanksimTest = api; };"


def program(variable):
    path = os.environ.get(variable, "")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{variable} does not name a program (set by ./setup.sh webtest)")
    return path


def die_with_parent():
    """For a child process: die when the test process dies."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_until(condition, what, deadline=DEADLINE, every=0.05):
    """Polls `condition` until it returns something true; fails after `deadline` s."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {deadline:.0f} s waiting for {what}")
        time.sleep(every)


class Scratch:
    """A folder that is removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tanksim-web-test-")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Site:
    """The built page in a scratch folder beside tanksim-render's pictures
    (expected/), served on 127.0.0.1 at a free port."""

    def __init__(self, scratch):
        built = os.environ.get("TANKSIM_WEB_SITE", "")
        if not os.path.isfile(os.path.join(built, "index.html")):
            raise unittest.SkipTest("TANKSIM_WEB_SITE does not name the built page's folder")
        self.root = os.path.join(scratch.path, "site")
        os.makedirs(os.path.join(self.root, "expected"))
        for name in os.listdir(built):
            os.symlink(os.path.join(os.path.abspath(built), name), os.path.join(self.root, name))
        self.server = subprocess.Popen(
            [PYTHON, SERVE, self.root, "--port", "0", "--bind", "127.0.0.1", "--quiet"],
            stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
        line = self.server.stdout.readline()
        if "http://" not in line:
            self.close()
            raise AssertionError(f"the page's server did not start: {line!r}")
        self.port = int(line.split("http://")[1].split("/")[0].split(":")[1])
        self.origin = f"http://127.0.0.1:{self.port}"

    def url(self, query=""):
        return f"{self.origin}/{('?' + query) if query else ''}"

    def close(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()
        self.server.stdout.close()


class Display:
    """A virtual X display (Xvfb) for a browser with a window of its own."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write,), preexec_fn=die_with_parent, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise AssertionError("Xvfb did not start")
        self.name = ":" + number

    def key(self, *keys):
        subprocess.run(["xdotool", "key", *keys], env={**os.environ, "DISPLAY": self.name},
                       check=True, timeout=30)

    def close(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()


class Browser:
    """Headless Chromium with a fresh profile, the test hook installed."""

    def __init__(self, scratch, width=1366, height=768, extra=(), display=None, downloads=None,
                 mobile=False):
        """With `mobile`, a phone's or tablet's screen of `width` x `height`
        at three device pixels a pixel, as Chromium's mobile emulation plays
        it (touch, and the page laid out on the viewport its meta tag asks)."""
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        if mobile:
            options.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": width, "height": height, "pixelRatio": 3.0}})
        if downloads is not None:
            options.add_experimental_option("prefs", {
                "download.default_directory": downloads, "download.prompt_for_download": False})
        headless = ("--headless",) if display is None else ()
        for flag in (*headless, "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     # frames keep their pace in a window nobody looks at
                     "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding", *extra):
            options.add_argument(flag)
        profile = tempfile.mkdtemp(prefix="profile-", dir=scratch.path)
        options.add_argument(f"--user-data-dir={profile}")
        env = dict(os.environ)
        if display is not None:
            env["DISPLAY"] = display
        service = Service(CHROMEDRIVER, env=env, popen_kw={"preexec_fn": die_with_parent})
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_script_timeout(DEADLINE)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TEST_HOOK})
        if not mobile:
            self.viewport(width, height)

    def viewport(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def open(self, url, ready=True):
        """Loads the page; with `ready`, waits until its core has started."""
        self.driver.get(url)
        if ready:
            wait_until(lambda: self.js("return !!window.tanksimTest"), "the page's core to start")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        return self.driver.execute_async_script(script, *args)

    def element(self, id):
        return self.driver.find_element(By.ID, id)

    def frame(self):
        return int(self.element("PaintBox1").get_attribute("data-frame"))

    def wait_frame(self, at_least):
        return wait_until(lambda: self.frame() >= at_least, f"frame {at_least} on the canvas")

    def run_frames(self, count):
        """Runs `count` more frames as fast as the page can and draws the last."""
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.tanksimTest.runFrames(arguments[0]).then(done);", count)

    def errors(self):
        return self.js("const e = window.tanksimTest.errors; return {shown: e.shown, "
                       "withheld: e.withheld, last: e.last, open: "
                       "document.getElementById('errorBox').open};")

    def core(self, name, *args):
        return self.js(f"return window.tanksimTest.core._{name}(...arguments);", *args)

    def enabled(self, *ids):
        return [self.element(i).is_enabled() for i in ids]

    def compare(self, png_url):
        """The canvas against a PNG served by the site: the number of pixels
        that differ, the first of them, and how many pixels differ from the
        picture's first one (a blank picture has none)."""
        return self.js_async(COMPARE, png_url)

    def canvas_rgba(self):
        """The canvas's pixels, red, green, blue and alpha, as bytes."""
        text = self.js("const c = document.getElementById('PaintBox1');"
                       "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                       "let s = ''; for (let i = 0; i < d.length; i += 32768)"
                       "  s += String.fromCharCode.apply(null, d.subarray(i, i + 32768));"
                       "return btoa(s);")
        return base64.b64decode(text)

    def close(self):
        try:
            self.driver.quit()
        except Exception:
            pass



class PageCase(unittest.TestCase):
    """Tests that share a scratch folder, the page's site and one browser,
    started with the options `browser_options` gives (None: no browser)."""

    @classmethod
    def browser_options(cls):
        return {}

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.site = cls.browser = None
        try:
            cls.site = Site(cls.scratch)
            options = cls.browser_options()
            if options is not None:
                cls.browser = Browser(cls.scratch, **options)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
        if cls.site:
            cls.site.close()
        cls.scratch.close()


class DownloadsCase(PageCase):
    """A PageCase whose browser saves what the page downloads in a folder of
    its own, `downloads`."""

    @classmethod
    def browser_options(cls):
        cls.downloads = os.path.join(cls.scratch.path, "downloads")
        os.makedirs(cls.downloads)
        return {"downloads": cls.downloads}


def own_page(test, **options):
    """A scratch folder, the page's site and a browser (with `options`) for
    one test alone, all closed when it ends: (site, browser)."""
    scratch = Scratch()
    test.addCleanup(scratch.close)
    site = Site(scratch)
    test.addCleanup(site.close)
    browser = Browser(scratch, **options)
    test.addCleanup(browser.close)
    return site, browser

COMPARE = """
const done = arguments[arguments.length - 1];
(async () => {
  const blob = await (await fetch(arguments[0])).blob();
  const picture = await createImageBitmap(blob, {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
  const tank = document.getElementById('PaintBox1');
  const w = picture.width, h = picture.height;
  if (w !== tank.width || h !== tank.height) return done({size: [w, h], canvas: [tank.width, tank.height]});
  const scratch = new OffscreenCanvas(w, h).getContext('2d');
  scratch.drawImage(picture, 0, 0);
  const want = scratch.getImageData(0, 0, w, h).data;
  const got = tank.getContext('2d').getImageData(0, 0, w, h).data;
  let differ = 0, first = null, varied = 0;
  for (let i = 0; i < want.length; i += 4) {
    if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2] || got[i + 3] !== 255) {
      if (!first) first = {x: (i / 4) % w, y: Math.floor(i / 4 / w),
                           want: Array.from(want.slice(i, i + 4)), got: Array.from(got.slice(i, i + 4))};
      ++differ;
    }
    if (want[i] !== want[0] || want[i + 1] !== want[1] || want[i + 2] !== want[2]) ++varied;
  }
  done({differ, first, varied});
})().catch((e) => done({error: String(e)}));
"""


def render_png(site, name, seed, frames, viscosity=9, left=10, right=10, heater=False):
    """tanksim-render's picture of these settings, served at expected/NAME.png."""
    render = program("TANKSIM_RENDER")
    path = os.path.join(site.root, "expected", name + ".png")
    args = [render, "--seed", str(seed), "-f", str(frames), "--viscosity", str(viscosity),
            "--left", str(left), "--right", str(right), "-o", path, "--quiet", "--force"]
    if heater:
        args.append("--heater")
    subprocess.run(args, check=True, timeout=600, preexec_fn=die_with_parent)
    return f"{site.origin}/expected/{name}.png"


def png_rgba(path):
    """A PNG's pixels as red, green, blue and alpha bytes, as ffmpeg reads them."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba",
                          "-"], capture_output=True, check=True, timeout=120,
                         preexec_fn=die_with_parent)
    return run.stdout


def first_difference(want, got, width):
    """Where two pictures' RGBA bytes first differ, or None."""
    if len(want) != len(got):
        return f"sizes differ: {len(want)} and {len(got)} bytes"
    if want == got:
        return None
    i = next(i for i in range(len(want)) if want[i] != got[i]) // 4
    return {"x": i % width, "y": i // width, "want": list(want[4 * i:4 * i + 4]),
            "got": list(got[4 * i:4 * i + 4])}


def wait_for_file(folder, name):
    """A download that has arrived whole in `folder`."""
    path = os.path.join(folder, name)

    def whole():
        return (os.path.isfile(path) and os.path.getsize(path) > 0
                and not any(f.endswith(".crdownload") for f in os.listdir(folder)))

    wait_until(whole, f"{name} among the downloads ({sorted(os.listdir(folder))})")
    return path
