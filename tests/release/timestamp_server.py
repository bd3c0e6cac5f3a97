"""A local RFC 3161 time-stamp server for tests: timestamp_server.py DIR

Answers every HTTP POST (a time-stamp query) with `openssl ts -reply`, signed with
the time-stamping certificate DIR/tsa.pem and key DIR/tsa.key of
make_test_certificate.sh. Listens on a free port of 127.0.0.1 and prints its address
("http://127.0.0.1:PORT/") as its first line once it accepts requests; runs until it
is ended.
"""
import http.server
import subprocess
import sys
import tempfile
from pathlib import Path

CONFIG = """\
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {dir}/tsa-serial
crypto_device = builtin
signer_cert = {dir}/tsa.pem
certs = {dir}/root.pem
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.0.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        reply = subprocess.run(
            ["openssl", "ts", "-reply", "-config", str(CONFIG_FILE), "-queryfile", "/dev/stdin",
             "-out", "/dev/stdout"],
            input=query, capture_output=True, check=False)
        if reply.returncode != 0 or not reply.stdout:
            self.send_error(500, reply.stderr.decode(errors="replace")[:200])
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


directory = Path(sys.argv[1]).resolve()
CONFIG_FILE = Path(tempfile.mkdtemp(dir=directory)) / "tsa.cnf"
CONFIG_FILE.write_text(CONFIG.format(dir=directory))
(directory / "tsa-serial").write_text("01\n")
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(f"http://127.0.0.1:{server.server_port}/", flush=True)
server.serve_forever()
