#!/usr/bin/env bash
# The browser version's tests (web/test/*_test.mjs, node --test) over the site
# ./build.sh web made, for ctest and ./build.sh web-test:
# run-browser-tests.sh SOURCE_DIR. Exits 77 (skipped) where they cannot run:
# no node, no npm packages, no site, or neither browser.
set -uo pipefail
root=${1:?usage: run-browser-tests.sh SOURCE_DIR}
site=${VELMORA_SITE:-$root/build-web/site}

skip() { echo "SKIP: $*"; exit 77; }
command -v node >/dev/null || skip "node is not installed"
[ -d "$root/web/node_modules/puppeteer-core" ] || skip "the npm packages are not installed (./build.sh web)"
[ -f "$site/index.html" ] || skip "no site in $site (./build.sh web)"
[ -x "${VELMORA_CHROMIUM:-/usr/bin/chromium}" ] || [ -x "${VELMORA_FIREFOX:-/usr/bin/firefox-esr}" ] ||
    skip "neither Chromium nor Firefox is installed"

cd "$root" && exec node --test --test-concurrency=1 --test-reporter=spec web/test/*_test.mjs
