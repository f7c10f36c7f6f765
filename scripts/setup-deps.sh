#!/bin/sh
# Installs the Debian packages the build and the tests need; quiet and quick when all are there.
set -eu
PACKAGES="g++ cmake ninja-build ccache git pkg-config ca-certificates libssl-dev libre2-dev"
if [ "${1:-}" = "--tests" ]; then
  PACKAGES="$PACKAGES libgtest-dev libgmock-dev libbenchmark-dev python3 jq util-linux strace python3-hpack python3-h2 protobuf-compiler zlib1g-dev nginx-light openssl nghttp2-server tzdata gh"
  PACKAGES="$PACKAGES tmux libvterm-dev unicode-data diffutils" # diffutils: the line diff peer
  PACKAGES="$PACKAGES imagemagick file pngcheck" # a real PNG and its recognised type for the pasted-path tests; the shrunk PNG checked
  PACKAGES="$PACKAGES cmark-gfm python3-pygments" # what counts as markdown spans and tables; token classes of code
  PACKAGES="$PACKAGES cmark golang-github-yuin-goldmark-dev" # the CommonMark oracle and its examples, with the table examples
  PACKAGES="$PACKAGES python3-xxhash universal-ctags sqlite3" # the code index file's checksums and symbols; the books libraries
  PACKAGES="$PACKAGES icu-devtools" # uconv: the lower-casing peer of recall and index words
  PACKAGES="$PACKAGES ripgrep" # the peer of grep's hits
  PACKAGES="$PACKAGES python3-babel" # the CLDR plural categories the Russian plural forms are checked against
  PACKAGES="$PACKAGES procps" # pgrep: no subagent child outlives its run
  PACKAGES="$PACKAGES faketime" # a session started at a chosen wall-clock instant, for the schedule times
  PACKAGES="$PACKAGES minisign" # signs the release files the signature check verifies
  PACKAGES="$PACKAGES openssh-client" # ssh -G: how the ssh tool reads the client's own configuration
  PACKAGES="$PACKAGES openssh-server libarchive-tools" # a loopback sshd the ssh tools run and copy against; bsdtar reads their archives
  PACKAGES="$PACKAGES iproute2" # ip: loopback and stand-in public addresses inside the web tests' network namespace
fi
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
if [ "${1:-}" = "--tests" ]; then
  # The providers' official SDKs, which the decoder tests compare our readings with.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "installing: nodejs npm"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
  sdk="$(dirname "$0")/../tests/peers/sdk"
  if ! cmp -s "$sdk/package-lock.json" "$sdk/node_modules/.installed-lock"; then
    (cd "$sdk" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$sdk/package-lock.json" "$sdk/node_modules/.installed-lock"
  fi
fi
