#!/usr/bin/python3
"""Serve tanksim's page from its folder on http://localhost:PORT/.

Web Serial, which the link to the board needs, works only on a secure page:
one served over HTTPS, or from this machine (localhost, 127.0.0.1), as here.
"""

import argparse
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    # Browsers compile a .wasm while it downloads only when it comes as
    # application/wasm.
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".css": "text/css",
        ".html": "text/html",
        ".webmanifest": "application/manifest+json",
    }
    quiet = False

    def end_headers(self):
        # A rebuilt page is loaded afresh, not from the browser's cache.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        if not self.quiet:
            super().log_message(format, *args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="the page's folder (index.html, tanksim.js, ...)")
    parser.add_argument("--port", type=int, default=8080,
                        help="the port to serve on (default 8080; 0: any free one)")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="the address to listen on (default 127.0.0.1: this machine only)")
    parser.add_argument("--quiet", action="store_true", help="no line per request")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.folder, "index.html")):
        sys.exit(f"serve.py: {args.folder} holds no index.html; build the page first")

    Handler.quiet = args.quiet
    handler = functools.partial(Handler, directory=args.folder)
    try:
        server = http.server.ThreadingHTTPServer((args.bind, args.port), handler)
    except OSError as e:
        sys.exit(f"serve.py: cannot listen on {args.bind}:{args.port}: {e.strerror}")
    port = server.server_address[1]
    host = "localhost" if args.bind in ("127.0.0.1", "localhost", "::1") else args.bind
    print(f"tanksim: the page is on http://{host}:{port}/  (Ctrl+C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
