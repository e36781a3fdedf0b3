#!/usr/bin/env bash
# Test certificates, made at test time (no key is ever committed):
#   ca.pem ca.key           the test CA (also the CAFile for the tests)
#   server.pem/.key         ECDSA P-256, SAN IP 127.0.0.1, IP ::1, DNS localhost
#   server-rsa.pem/.key     the same names, RSA 2048
#   other.pem/.key          names other.example.com only
#   expired.pem/.key        the right names, validity ended in 2021
#   selfsigned.pem/.key     the right names, signed by itself
#   rogue.pem/.key          the right names, from a CA nobody trusts
# Usage: certs.sh <out-dir>. Does nothing when <out-dir> is complete.
set -euo pipefail
out=${1:?out-dir}
[ -f "$out/done" ] && exit 0
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
names="subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost"
leaf_ext="basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth"

# Wine's crypt32 refuses an ECDSA signature whose r or s is shorter than the
# curve's 32 bytes (about one signature in 128): sign again until both are full.
full_width() {  # pem
  local hex rl sl
  hex=$(openssl x509 -in "$1" -noout -text | sed -n '/Signature Value/,$p' | tail -n +2 |
    tr -d ' \n:')
  rl=$((16#${hex:6:2}))
  sl=$((16#${hex:$((10 + 2 * rl)):2}))
  [ "$rl" -ge 32 ] && [ "$sl" -ge 32 ]
}
signed() {  # pem command...
  local pem=$1
  shift
  for _ in $(seq 50); do
    "$@"
    full_width "$pem" && return 0
  done
  echo "certs.sh: no full-width signature for $pem" >&2
  return 1
}

make_ca() {  # name subject
  ec_key "$1.key"
  signed "$1.pem" openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}

sign() {  # name ca san
  printf '%s\n%s\n' "$leaf_ext" "$3" >"$1.ext"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
  signed "$1.pem" openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 825 \
    -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

make_ca ca "TarvelVers Test CA"
make_ca rogue-ca "Unknown Test CA"

ec_key server.key && sign server ca "$names"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out server-rsa.key 2>/dev/null
sign server-rsa ca "$names"
ec_key other.key && sign other ca "subjectAltName=DNS:other.example.com"
ec_key rogue.key && sign rogue rogue-ca "$names"

ec_key selfsigned.key
signed selfsigned.pem openssl req -x509 -new -key selfsigned.key -subj "/CN=selfsigned" -days 825 -sha256 \
  -addext "$names" -addext "extendedKeyUsage=serverAuth" -out selfsigned.pem 2>/dev/null

# This openssl's x509 cannot date a certificate in the past; "ca" can.
ec_key expired.key
openssl req -new -key expired.key -subj "/CN=expired" -out expired.csr 2>/dev/null
mkdir -p db && : >db/index && echo 1000 >db/serial
printf '%s\n%s\n' "$leaf_ext" "$names" >expired.ext
cat >ca.cnf <<EOT
[ca]
default_ca = test
[test]
dir = db
database = db/index
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
EOT
signed expired.pem openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
  -startdate 20200101000000Z -enddate 20210101000000Z -extfile expired.ext \
  -notext -out expired.pem 2>/dev/null

rm -rf db ./*.csr ./*.ext ./*.srl ca.cnf
touch done
# A finished folder appears at once; a concurrent run that lost the race just leaves.
if ! mv -T "$work" "$out" 2>/dev/null; then [ -f "$out/done" ] || exit 1; fi
trap - EXIT
rm -rf "$work"
