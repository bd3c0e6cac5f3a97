#!/usr/bin/env bash
# make_test_certificate.sh DIR PASSWORD_FILE
# Makes a throw-away code-signing chain in DIR with openssl, for tests only:
#   DIR/root.pem     a self-signed root (CA) certificate, the one to verify against
#   DIR/signer.p12   PKCS#12: a code-signing certificate issued by that root, its key
#                    and the root, protected by the first line of PASSWORD_FILE
#   DIR/tsa.pem, DIR/tsa.key   a time-stamping certificate issued by the root and its
#                    key, for a local time-stamp server (timestamp_server.py)
# The keys live in DIR and nowhere else; remove DIR to throw them away.
set -euo pipefail
dir="$1" password_file="$(realpath "$2")"
mkdir -p "${dir}"
cd "${dir}"
subject='/C=XX/O=Quorvex test signing only'
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "${subject}/CN=Quorvex test root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  2>/dev/null
# issue NAME USAGE: a certificate NAME.pem for the key NAME.key, issued by the root.
issue() {
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "${subject}/CN=Quorvex test $1" 2>/dev/null
  printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
    "extendedKeyUsage=critical,$2" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
issue signer codeSigning
issue tsa timeStamping
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem \
  -name 'Quorvex test signer' -passout "file:${password_file}" -out signer.p12
rm -f root.key root.srl signer.key signer.pem
