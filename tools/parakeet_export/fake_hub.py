"""A loopback stand-in of the model hub for the test-model step's own test.

  fake_hub.py PORT_FILE LOG REFUSED_REPOS

Serves every repository at one commit: the revision endpoint, and each file's metadata
and content (a few bytes naming the repository and file), the way the download client
reads them. Repositories named in REFUSED_REPOS (comma-separated) answer 403. Writes the
port it listens on (127.0.0.1) to PORT_FILE, and one line per file download to LOG.
"""

import hashlib
import http.server
import json
import os
import sys

COMMIT = "0123456789abcdef0123456789abcdef01234567"


def main():
    port_file, log, refused = sys.argv[1], sys.argv[2], set(filter(None, sys.argv[3].split(",")))

    class Hub(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, body: bytes, with_body: bool, headers=()):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            if with_body:
                self.wfile.write(body)

        def refuse(self):
            body = b'{"error":"refused"}'
            self.send_response(403)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def route(self, with_body: bool):
            path = self.path.split("?")[0]
            if path.startswith("/api/models/"):
                repo = path[len("/api/models/"):].split("/revision/")[0]
                if repo in refused:
                    return self.refuse()
                return self.answer(json.dumps({"id": repo, "sha": COMMIT, "siblings": []}).encode(), with_body,
                                   [("Content-Type", "application/json")])
            if "/resolve/" in path:
                repo, rest = path[1:].split("/resolve/", 1)
                if repo in refused:
                    return self.refuse()
                _, name = rest.split("/", 1)
                body = f"{repo} {name}\n".encode()
                etag = hashlib.sha256(body).hexdigest()
                if with_body:
                    with open(log, "a", encoding="utf-8") as f:
                        f.write(f"{repo} {name}\n")
                return self.answer(body, with_body, [("X-Repo-Commit", COMMIT), ("ETag", f'"{etag}"'),
                                                     ("X-Linked-Etag", f'"{etag}"'),
                                                     ("X-Linked-Size", str(len(body)))])
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            self.route(True)

        def do_HEAD(self):
            self.route(False)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    with open(port_file + ".part", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
