#!/usr/bin/env python3
"""Serves the site on 127.0.0.1: on the port given, or on the first free one
from 8000 up. Says where only once the server listens; a port that cannot be
had gets one line on standard error and exit code 1."""
import functools
import http.server
import sys

FirstPort = 8000
PortsTried = 100


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.js': 'text/javascript', '.wasm': 'application/wasm'}


def open_server(directory, port):
    handler = functools.partial(SiteHandler, directory=directory)
    ports = [port] if port is not None else range(FirstPort, FirstPort + PortsTried)
    failure = None
    for candidate in ports:
        try:
            return http.server.ThreadingHTTPServer(('127.0.0.1', candidate), handler)
        except OSError as error:
            failure = error
    if port is not None:
        raise SystemExit(f'Velmora: cannot serve on port {port}: {failure.strerror}.')
    raise SystemExit(f'Velmora: no free port from {FirstPort} to {FirstPort + PortsTried - 1}: {failure.strerror}.')


def main(arguments):
    if len(arguments) not in (1, 2) or (len(arguments) == 2 and not arguments[1].isdigit()):
        raise SystemExit('usage: serve.py SITE [PORT]')
    port = int(arguments[1]) if len(arguments) == 2 else None
    if port is not None and not 1 <= port <= 65535:
        raise SystemExit(f'Velmora: the port must be from 1 to 65535, not {port}.')
    server = open_server(arguments[0], port)
    print(f'Serving on http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C ends)', flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == '__main__':
    main(sys.argv[1:])
