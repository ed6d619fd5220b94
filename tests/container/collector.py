#!/usr/bin/python3
"""A stand-in crash collector for the image test, on 127.0.0.1 only: takes
Breakpad-style uploads (a POST of multipart/form-data with the dump in
upload_file_minidump), keeps each dump in OUTDIR under its file name, and
answers 200 with a crash id in JSON.
  collector.py PORTFILE OUTDIR     writes the port it listens on into PORTFILE
It ends on SIGTERM."""
import email.parser
import email.policy
import http.server
import json
import os
import signal
import sys


class Collector(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = ("Content-Type: %s\r\n\r\n" % self.headers.get("Content-Type", "")).encode()
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        kept = None
        fields = {}
        if message.is_multipart():
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                data = part.get_payload(decode=True) or b""
                if name == "upload_file_minidump":
                    kept = os.path.basename(part.get_filename() or "unnamed.dmp")
                    with open(os.path.join(self.server.out_dir, kept), "wb") as out:
                        out.write(data)
                else:
                    fields[name] = data.decode("utf-8", "replace")
        if kept is None:
            self.answer(400, {"error": "no upload_file_minidump"})
            return
        with open(os.path.join(self.server.out_dir, kept + ".fields"), "w") as out:
            json.dump(fields, out)
        self.server.count += 1
        self.answer(200, {"id": "image-test-%d" % self.server.count})

    def answer(self, status, document):
        data = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    port_file, out_dir = sys.argv[1:3]
    server = http.server.HTTPServer(("127.0.0.1", 0), Collector)
    server.out_dir = out_dir
    server.count = 0
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


main()
