#!/usr/bin/env bash
# Makes certificates for trying the update check on one machine against tools/service_standin:
# a CA, a server certificate for "localhost" and 127.0.0.1, a client certificate, all signed by
# that CA, and a settings file for the main program that carries them.
#
#   tools/make_test_certs.sh DIR [PORT]
#   build/tools/service_standin --cert DIR/server.crt --key DIR/server.key --client-ca DIR/ca.crt \
#       --port PORT --reply newer
#   LTQ_SETTINGS=DIR/settings.json build/main/朗拓时戳工坊
#
# These are test certificates only; an installation supplies its own in its settings file.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DIR [PORT]" >&2
  exit 2
fi
dir=$1
port=${2:-9601}
case $port in ''|*[!0-9]*) echo "PORT must be a number" >&2; exit 2 ;; esac
base_settings="$(cd "$(dirname "$0")/.." && pwd)/service/settings.default.json"
mkdir -p "$dir"
cd "$dir"

days=30
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
  -subj "/CN=LTQ Local Test CA" -keyout ca.key -out ca.crt \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

issue() {  # name, subject, extensions
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "$2" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days "$days" \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
issue server "/CN=localhost" \
  "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1"
issue client "/CN=LTQ Local Test Client" \
  "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth"
chmod 600 ca.key server.key client.key

# A PEM file as the contents of a JSON string: PEM holds no quotes, backslashes or "&", so joining
# its lines with an escaped line break is enough (doubled here because sed reads the text too).
json_pem() { awk 'BEGIN { ORS = "" } { print $0 "\\\\n" }' "$1"; }

sed -e "s|\"service_ca_certificate\": \"\"|\"service_ca_certificate\": \"$(json_pem ca.crt)\"|" \
    -e "s|\"service_client_certificate\": \"\"|\"service_client_certificate\": \"$(json_pem client.crt)\"|" \
    -e "s|\"service_client_key\": \"\"|\"service_client_key\": \"$(json_pem client.key)\"|" \
    -e "s|\"service_host\": \"[^\"]*\"|\"service_host\": \"localhost\"|" \
    -e "s|\"service_fallback_address\": \"[^\"]*\"|\"service_fallback_address\": \"127.0.0.1\"|" \
    -e "s|\"service_port\": [0-9]*|\"service_port\": $port|" \
    "$base_settings" > settings.json
chmod 600 settings.json
for key in service_ca_certificate service_client_certificate service_client_key; do
  if grep -q "\"$key\": \"\"" settings.json; then
    echo "could not fill $key into settings.json" >&2
    exit 1
  fi
done
echo "made ca.crt, server.crt/.key, client.crt/.key and settings.json in $(pwd)"
