#!/bin/sh
# Makes a throw-away certificate authority and a server certificate for the loopback addresses
# (127.0.0.1, ::1, localhost) in FOLDER: ca.pem, server.pem, server.key. The authority's key is deleted once it
# has signed, so nothing else can be made to chain to it.
#
# With --test-extras it also makes, for tests of certificate checks: other-ca.pem (an authority that signed
# nothing here), wrong-host.pem/.key (signed by ca.pem, but for the name wrong-host.invalid only), expired.pem/.key
# (valid during 2020 only) and not-yet-valid.pem/.key (valid from 2090 on), both signed by ca.pem for the loopback
# addresses, ip-as-dns-name.pem/.key (signed by ca.pem, carrying 127.0.0.1 as a host name only, as some
# recorders' certificates do), and beside each server certificate NAME.sha256, its SHA-256 fingerprint as
# openssl prints it.
#
# With --authority NAME the authority is called NAME instead of "Halvorn stand-in test authority".
#
#   make-certificates.sh FOLDER [--test-extras] [--authority NAME]
set -eu

[ $# -ge 1 ] || { echo "usage: make-certificates.sh FOLDER [--test-extras] [--authority NAME]" >&2; exit 2; }
out=$1
shift
extras=
authority="Halvorn stand-in test authority"
while [ $# -gt 0 ]; do
    case $1 in
    --test-extras) extras=$1 ;;
    --authority) authority=${2:?--authority needs a name}; shift ;;
    *) echo "make-certificates.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
mkdir -p "$out"
cd "$out"
umask 077
work=$(mktemp -d ./.certs.XXXXXX)
trap 'rm -rf "$work"' EXIT

new_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# new_ca NAME "COMMON NAME"
new_ca() {
    cat > "$work/$1.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca
[dn]
CN = $2
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
    new_key "$work/$1.key"
    openssl req -x509 -new -config "$work/$1.cnf" -key "$work/$1.key" -sha256 -days 3650 -out "$1.pem"
}

# server_extensions NAME SUBJECT_ALT_NAMES: the extensions of a server certificate, in $work/NAME.ext.
server_extensions() {
    cat > "$work/$1.ext" <<EXT
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $2
authorityKeyIdentifier = keyid
EXT
}

# new_server NAME CA "COMMON NAME" SUBJECT_ALT_NAMES
new_server() {
    cat > "$work/$1.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = $3
CNF
    server_extensions "$1" "$4"
    new_key "$1.key"
    openssl req -new -config "$work/$1.cnf" -key "$1.key" -out "$work/$1.csr"
    openssl x509 -req -in "$work/$1.csr" -CA "$2.pem" -CAkey "$work/$2.key" -set_serial "0x$(openssl rand -hex 8)" \
        -sha256 -days 825 -extfile "$work/$1.ext" -out "$1.pem" 2>/dev/null
}

# new_dated_server NAME CA "COMMON NAME" SUBJECT_ALT_NAMES NOT_BEFORE NOT_AFTER (YYYYMMDDHHMMSSZ): x509 cannot
# set a validity that starts elsewhere than now, the ca command can.
new_dated_server() {
    cat > "$work/$1.ca.cnf" <<CNF
[ca]
default_ca = dated
[dated]
database = $work/$1.index
new_certs_dir = $work
serial = $work/$1.serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
    : > "$work/$1.index"
    openssl rand -hex 8 > "$work/$1.serial"
    server_extensions "$1" "$4"
    new_key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$3" -out "$work/$1.csr"
    openssl ca -batch -notext -config "$work/$1.ca.cnf" -cert "$2.pem" -keyfile "$work/$2.key" -in "$work/$1.csr" \
        -startdate "$5" -enddate "$6" -extfile "$work/$1.ext" -out "$1.pem" 2>/dev/null
}

new_ca ca "$authority"
new_server server ca "127.0.0.1" "IP:127.0.0.1, IP:::1, DNS:localhost"
if [ "$extras" = "--test-extras" ]; then
    new_server wrong-host ca "wrong-host.invalid" "DNS:wrong-host.invalid"
    new_server ip-as-dns-name ca "127.0.0.1" "DNS:127.0.0.1"
    new_dated_server expired ca "127.0.0.1" "IP:127.0.0.1, IP:::1" 20200101000000Z 20201231235959Z
    new_dated_server not-yet-valid ca "127.0.0.1" "IP:127.0.0.1, IP:::1" 20900101000000Z 20910101000000Z
    new_ca other-ca "Unrelated test authority"
    for name in server wrong-host ip-as-dns-name expired not-yet-valid; do
        openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/^.*=//' > "$name.sha256"
    done
fi
chmod 644 ./*.pem
