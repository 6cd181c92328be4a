# shellcheck shell=bash
# The TLS certificates of a test server, made with openssl once per state folder (the engines'
# server_launch calls test_server_certificates; scripts/lib/test-server.sh describes the variables
# state and account it reads). In $state/tls:
#   ca.crt            the folder's own certificate authority: the root a client verifies with
#   server.crt/.key   the server's, signed by it, for IP:127.0.0.1 (clients reach 127.0.0.1)
#   untrusted-ca.crt  another authority, which signed nothing here: a client that trusts only it
#                     must refuse the server
# Made in a folder beside and moved into place whole, so a start that was interrupted leaves no
# half-made set.
tls_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

test_server_certificates() {
  local tls=$state/tls work
  [ -f "$tls/server.crt" ] && return 0
  work=$(mktemp -d "$state/tls.XXXXXX")
  tls_key "$work/ca.key" && tls_key "$work/server.key" && tls_key "$work/untrusted-ca.key" &&
    openssl req -x509 -new -key "$work/ca.key" -days 3650 -subj "/CN=VantorSDK test server CA" \
      -out "$work/ca.crt" 2>/dev/null &&
    openssl req -x509 -new -key "$work/untrusted-ca.key" -days 3650 -subj "/CN=VantorSDK untrusted CA" \
      -out "$work/untrusted-ca.crt" 2>/dev/null &&
    openssl req -new -key "$work/server.key" -subj "/CN=127.0.0.1" 2>/dev/null |
    openssl x509 -req -CA "$work/ca.crt" -CAkey "$work/ca.key" -set_serial 1 -days 3650 \
      -extfile <(printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n') \
      -out "$work/server.crt" 2>/dev/null ||
    { rm -rf "$work"; echo "$name: could not make the TLS certificates (openssl)" >&2; exit 1; }
  # Only the server's key is kept; the authorities' keys are not needed again.
  rm -f "$work/ca.key" "$work/untrusted-ca.key"
  chmod 755 "$work"
  chmod 644 "$work"/*.crt
  chmod 600 "$work/server.key"
  if [ "$(id -u)" = 0 ]; then chown -R "$account": "$work"; fi
  rm -rf "$tls"
  mv "$work" "$tls"
}
