#!/usr/bin/python3
"""A stand-in for the fleet SDK server's REST interface for the image test, on
127.0.0.1 only: GET /gameserver answers a GameServer with the address and
the game port given, every POST (/ready, /health, /shutdown) answers {}.
Each request's method and path is appended to LOG as it comes.
  sdk-server.py PORTFILE LOG ADDRESS GAMEPORT
It writes the port it listens on into PORTFILE and ends on SIGTERM."""
import http.server
import json
import os
import signal
import sys


class SdkServer(http.server.BaseHTTPRequestHandler):
    def record(self):
        with open(self.server.log, "a") as log:
            log.write("%s %s\n" % (self.command, self.path))

    def answer(self, document):
        data = json.dumps(document).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        self.answer({
            "object_meta": {"name": "kvx-deathmatch-image-test", "namespace": "default"},
            "status": {"state": "Scheduled", "address": self.server.address,
                       "ports": [{"name": "game", "port": self.server.game_port}]},
        })

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record()
        self.answer({})

    def log_message(self, *args):
        pass


def main():
    port_file, log, address, game_port = sys.argv[1:5]
    server = http.server.HTTPServer(("127.0.0.1", 0), SdkServer)
    server.log, server.address, server.game_port = log, address, int(game_port)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


main()
