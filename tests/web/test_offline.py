"""The page without the network and as an installed app, in headless
Chromium: its service worker keeps the page's files after the first visit, a
new build replaces them whole, and the browser finds the page installable."""

import json
import os
import shutil
import subprocess
import unittest

from harness import (Browser, Scratch, Site, first_difference, own_page, png_rgba, render_png,
                     wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
PRECACHE = os.path.join(HERE, "..", "..", "web", "precache.cmake")
FOLDER = "class"  # the page in a sub-folder of the host
WIDTH = 1283

WORKER_READY = """
const done = arguments[arguments.length - 1];
navigator.serviceWorker.ready.then((r) => done({
  scope: r.scope, controlled: !!navigator.serviceWorker.controller}), (e) => done(String(e)));
"""


def list_of(folder):
    with open(os.path.join(folder, "tanksim-files.json")) as f:
        return json.load(f)


def build_copy(source, target, marker):
    """A copy of the built page that differs in its HTML and its main script,
    with its list of files made again, as a new build would have it."""
    os.makedirs(target)
    for name in os.listdir(source):
        shutil.copy(os.path.join(source, name), os.path.join(target, name))
    with open(os.path.join(target, "index.html")) as f:
        html = f.read()
    with open(os.path.join(target, "index.html"), "w") as f:
        f.write(html.replace("</head>", f'<meta name="tanksim-build" content="{marker}">\n</head>'))
    with open(os.path.join(target, "main.js"), "a") as f:
        f.write(f"\nglobalThis.tanksimBuild = '{marker}';\n")
    names = [e["name"] for e in list_of(source)["files"]]
    subprocess.run(["cmake", f"-DSITE={target}", f"-DFILES={';'.join(names)}", "-P", PRECACHE],
                   check=True, timeout=120)


class OfflineTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)
        self.site = Site(self.scratch)
        self.addCleanup(self.site.close)
        self.built = os.environ["TANKSIM_WEB_SITE"]
        # the page in a sub-folder, served from its own copy so that it can be
        # swapped for another build
        self.page = os.path.join(self.site.root, FOLDER)
        shutil.copytree(self.built, self.page)
        self.browser = Browser(self.scratch)
        self.addCleanup(self.browser.close)

    def url(self, query):
        return f"{self.site.origin}/{FOLDER}/?{query}"

    def network(self, on):
        b = self.browser
        b.driver.execute_cdp_cmd("Network.enable", {})
        b.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": not on, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        # and the host itself gone or back: the worker's own requests fail too
        away = self.page + "-away"
        if on and os.path.isdir(away):
            os.rename(away, self.page)
        if not on:
            os.rename(self.page, away)

    def serve_build(self, folder):
        shutil.rmtree(self.page)
        os.rename(folder, self.page)

    def wait_controlled(self):
        b = self.browser
        ready = b.js_async(WORKER_READY)
        self.assertIsInstance(ready, dict, ready)
        self.assertEqual(ready["scope"], f"{self.site.origin}/{FOLDER}/")
        wait_until(lambda: b.js("return !!navigator.serviceWorker.controller;"),
                   "the service worker to control the page")

    def build_marker(self):
        return self.browser.js(
            "const m = document.querySelector('meta[name=tanksim-build]');"
            "return [m ? m.content : null, globalThis.tanksimBuild || null];")

    def assert_runs_as_render(self, png, frames):
        b = self.browser
        b.wait_frame(frames)
        self.assertEqual(b.frame(), frames)
        self.assertEqual(b.errors()["shown"], 0, b.errors())
        self.assertIsNone(first_difference(png_rgba(png), b.canvas_rgba(), WIDTH))

    def test_reload_without_the_network_runs_the_kept_page(self):
        render_png(self.site, "offline", 5, 60, 9, 0, 6, True)
        png = os.path.join(self.site.root, "expected", "offline.png")
        b = self.browser
        query = "seed=5&viscosity=9&left=0&right=6&heater=1&frames=60"
        b.open(self.url(query))
        self.wait_controlled()
        self.network(False)
        # the network is gone for the page
        self.assertFalse(b.js_async(
            "const done = arguments[arguments.length - 1];"
            f"fetch('{self.site.origin}/expected/offline.png').then(() => done(true), () => done(false));"))
        b.open(self.url(query))
        self.assert_runs_as_render(png, 60)
        self.assertEqual(self.build_marker(), [None, None])
        # the link's script came too: Open is there for the board
        self.assertTrue(b.element("openButton").is_enabled())
        # and the flasher's firmware images, as the build made them
        for baud in (9600, 115200):
            name = f"tanksim-firmware-{baud}.hex"
            with open(os.path.join(self.built, name), newline="") as f:
                built = f.read()
            kept = b.js_async("const done = arguments[arguments.length - 1];"
                              "fetch(arguments[0]).then((r) => r.ok ? r.text() : null)"
                              ".then(done, () => done(null));", name)
            self.assertEqual(kept, built, f"{name} without the network")
        # and the timer runs by itself
        b.open(self.url("seed=5"))
        b.wait_frame(3)

    def test_a_new_build_runs_after_the_next_load_with_the_network(self):
        b = self.browser
        b.open(self.url("seed=2&frames=5"))
        self.wait_controlled()
        first = list_of(self.page)["version"]

        # a new build whose script is not the one its list names (a host that
        # hands out an old copy of one file): none of it is taken
        broken = os.path.join(self.scratch.path, "broken")
        build_copy(self.page, broken, "broken")
        with open(os.path.join(broken, "main.js"), "a") as f:
            f.write("\n// changed after the list was made\n")
        self.serve_build(broken)
        b.open(self.url("seed=2&frames=5"))
        b.wait_frame(5)
        self.assertEqual(self.build_marker(), [None, None])

        # the new build served whole: the next load runs all of it
        fresh = os.path.join(self.scratch.path, "fresh")
        build_copy(self.built, fresh, "B")
        second = list_of(fresh)["version"]
        self.assertNotEqual(first, second)
        self.serve_build(fresh)
        b.open(self.url("seed=2&frames=5"))
        b.wait_frame(5)
        self.assertEqual(self.build_marker(), ["B", "B"])

        # and it is the one kept: without the network, build B again
        self.network(False)
        b.open(self.url("seed=2&frames=5"))
        b.wait_frame(5)
        self.assertEqual(self.build_marker(), ["B", "B"])
        kept = b.js_async("const done = arguments[arguments.length - 1];"
                          "caches.keys().then(done);")
        self.assertIn(f"tanksim-set-{second}", kept)
        self.assertNotIn(f"tanksim-set-{first}", kept)


class InstallTest(unittest.TestCase):
    def test_the_browser_finds_the_page_installable(self):
        site, b = own_page(self)
        b.open(site.url("seed=1"))
        b.wait_frame(1)
        wait_until(lambda: b.js("return !!navigator.serviceWorker.controller;"),
                   "the service worker to control the page")
        manifest = b.driver.execute_cdp_cmd("Page.getAppManifest", {})
        self.assertEqual(manifest["errors"], [])
        parsed = json.loads(manifest["data"])
        self.assertEqual(parsed["name"], "tanksim")
        self.assertEqual(parsed["display"], "standalone")
        # the window's colours: the panel's sky blue and the button face
        self.assertEqual(parsed["theme_color"].lower(), "#a6caf0")
        self.assertEqual(parsed["background_color"].lower(), "#f0f0f0")
        errors = wait_until(
            lambda: (lambda e: e if e["installabilityErrors"] == [] else None)(
                b.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})),
            "no installability errors", deadline=30)
        self.assertEqual(errors["installabilityErrors"], [])
        # every icon loads at the size it claims
        sizes = b.js_async("""
            const done = arguments[arguments.length - 1];
            const base = new URL('tanksim.webmanifest', location.href);
            (async () => {
              const m = await (await fetch(base)).json();
              const out = [];
              for (const icon of m.icons) {
                const url = new URL(icon.src, base);
                const r = await fetch(url);
                const picture = new Image();
                picture.src = url;
                await picture.decode();
                out.push([icon.sizes, r.headers.get('Content-Type'), picture.naturalWidth,
                          picture.naturalHeight]);
              }
              return out;
            })().then(done, (e) => done(String(e)));""")
        self.assertIsInstance(sizes, list, sizes)
        claimed = {s for s, *_ in sizes}
        self.assertTrue({"192x192", "512x512"} <= claimed, claimed)
        for size, kind, width, height in sizes:
            with self.subTest(size):
                self.assertTrue(kind.startswith("image/"), kind)
                if size != "any":
                    self.assertEqual(f"{width}x{height}", size)
        # the favicon, so that no request for /favicon.ico goes astray
        self.assertEqual(b.js("return document.querySelector('link[rel=icon]').href;"),
                         f"{site.origin}/tanksim.svg")


if __name__ == "__main__":
    unittest.main()
