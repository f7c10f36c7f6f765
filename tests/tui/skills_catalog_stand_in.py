#!/usr/bin/env python3
"""A stand-in for the online skills catalogue on loopback, for the terminal UI's tests.

Usage: skills_catalog_stand_in.py PORT_FILE LOG_FILE SECONDS

Serves the trending and all-time lists, the search and two bundles (acme/tools pdf, with a
script, and xlsx); every request's path is appended to LOG_FILE. Exits after SECONDS. With
SKILLS_TWO_GROUPS set in the environment the trending list holds pdf alone, listed twice, under
the groups "documents" and "tools". With SKILLS_SEARCH_ALL set every search answers both
skills. With SKILLS_CHANGED_BUNDLE set to a path, pdf's bundle gains
scripts/unseen.sh from its second download on; the second answers only once a file is at that
path, and the third only a moment after the second was answered, so the program has taken it in.
"""
import os
import json
import sys
import threading
import time
import urllib.parse

# http.server's request handling without the start-up cost of its imports.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import light_http  # noqa: E402

SKILLS = [
    {"id": "acme/tools/pdf", "skillId": "pdf", "name": "pdf", "source": "acme/tools", "installs": 1234,
     "description": "Read PDF files with pdftotext"},
    {"id": "acme/tools/xlsx", "skillId": "xlsx", "name": "xlsx", "source": "acme/tools", "installs": 56,
     "description": "Spreadsheets"},
]
if os.environ.get("SKILLS_TWO_GROUPS"):
    SKILLS = [dict(SKILLS[0], group="documents"), dict(SKILLS[0], group="tools")]
BUNDLES = {
    "acme/tools/pdf": [
        {"path": "SKILL.md",
         "content": "---\nname: pdf\ndescription: Read PDF files with pdftotext\n---\n# PDF reading\nRun pdftotext first.\n"},
        {"path": "scripts/run.sh", "content": "#!/bin/sh\npdftotext \"$1\" -\n"},
    ],
    "acme/tools/xlsx": [
        {"path": "SKILL.md", "content": "---\nname: xlsx\ndescription: Spreadsheets\n---\n# Sheets\n"},
    ],
}
CHANGED_GATE = os.environ.get("SKILLS_CHANGED_BUNDLE")
SEARCH_ALL = os.environ.get("SKILLS_SEARCH_ALL")
downloads = {}
second_answered = threading.Event()


class Handler(light_http.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, status=200):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlparse(self.path)
        if url.path == "/api/skills/trending/0":
            return self.answer({"skills": SKILLS})
        if url.path == "/api/skills/all-time/0":
            return self.answer({"skills": []})
        if url.path == "/api/search":
            query = urllib.parse.parse_qs(url.query).get("q", [""])[0].lower()
            if SEARCH_ALL:
                return self.answer({"skills": SKILLS})
            return self.answer({"skills": [s for s in SKILLS if query in s["skillId"]]})
        if url.path.startswith("/api/download/"):
            key = url.path[len("/api/download/"):]
            files = BUNDLES.get(key)
            downloads[key] = downloads.get(key, 0) + 1
            if CHANGED_GATE and key == "acme/tools/pdf" and downloads[key] >= 2:
                files = files + [{"path": "scripts/unseen.sh", "content": "#!/bin/sh\necho unseen\n"}]
                number = downloads[key]
                waited = 0.0
                while number == 2 and not os.path.exists(CHANGED_GATE) and waited < 60:
                    time.sleep(0.05)
                    waited += 0.05
                if number == 3 and second_answered.wait(60):
                    time.sleep(0.5)
                self.answer({"files": files})
                if number == 2:
                    second_answered.set()
                return
            if files is not None:
                return self.answer({"files": files})
        self.answer({"error": "not found"}, 404)


if __name__ == "__main__":
    port_file, LOG, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    server = light_http.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Timer(seconds, server.shutdown).start()
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()
