#!/usr/bin/python3
"""A model hub on 127.0.0.1 for the setup step's test: serves files under hub names with
the hub's metadata headers (commit, SHA-256 as the linked etag, size) on HEAD and GET of
"/{repo}/resolve/{revision}/{path}", and "/api/models/{repo}/revision/{branch}" with the
commit. Prints the port it listens on (one line, then serves) and writes one line per
request to LOG_FILE.

Usage: hub_fake.py LOG_FILE COMMIT REPO/PATH=FILE...
"""
import hashlib
import http.server
import json
import sys


def main():
    log_file, commit = sys.argv[1:3]
    files = {}
    for arg in sys.argv[3:]:
        name, local = arg.split("=", 1)
        with open(local, "rb") as f:
            files[name] = f.read()

    class Hub(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def note(self):
            with open(log_file, "a") as log:
                log.write(f"{self.command} {self.path}\n")

        def answer(self, body_wanted):
            self.note()
            if self.path.startswith("/api/models/"):
                body = json.dumps({"sha": commit}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if body_wanted:
                    self.wfile.write(body)
                return
            repo_path = self.path.lstrip("/")
            parts = repo_path.split("/resolve/", 1)
            content = None
            if len(parts) == 2 and "/" in parts[1]:
                content = files.get(parts[0] + "/" + parts[1].split("/", 1)[1])
            if content is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("X-Repo-Commit", commit)
            self.send_header("X-Linked-Etag", '"' + hashlib.sha256(content).hexdigest() + '"')
            self.send_header("X-Linked-Size", str(len(content)))
            self.send_header("Content-Length", str(len(content)))
            self.end_headers()
            if body_wanted:
                self.wfile.write(content)

        def do_HEAD(self):
            self.answer(False)

        def do_GET(self):
            self.answer(True)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
