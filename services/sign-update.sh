#!/bin/sh
# Prints the Base64 Ed25519 signature of an update package, for the
# "signature" member of the update information:
#   sign-update.sh KEY.pem VERSION PACKAGE
# The signed text is "quillet-update-v1\n<version>\n<sha256 hex>\n".
set -eu
if [ $# -ne 3 ]; then
    echo "usage: sign-update.sh KEY.pem VERSION PACKAGE" >&2
    exit 2
fi
key=$1
version=$2
package=$3
hash=$(sha256sum < "$package" | cut -d' ' -f1)
message=$(mktemp)
trap 'rm -f "$message"' EXIT
printf 'quillet-update-v1\n%s\n%s\n' "$version" "$hash" > "$message"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$message" | base64 -w0
echo
