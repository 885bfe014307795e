#!/usr/bin/env bash
# The page in Chromium against the local service (embedded files): bytes of script and
# style it loads, and navigation start to the first page rendered, median of 10 cold loads.
# Runs inside the benchmark's network namespace; prints a markdown section.
set -euo pipefail
build=$1
exe=$build/zephal-assistant
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ -x /usr/bin/chromium ]] || { echo "## Front end: chromium not installed"; exit 0; }
[[ -d $root/frontend/node_modules/playwright-core ]] || { echo "## Front end: playwright-core not installed (npm ci in frontend/)"; exit 0; }

work=$(mktemp -d)
apid=
cleanup() {
  [[ -n $apid ]] && { kill "$apid" 2>/dev/null || true; wait "$apid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp"
(cd "$work" && TMPDIR=$work/tmp exec "$exe" -b >/dev/null 2>"$work/assistant.err") &
apid=$!
for _ in $(seq 500); do (exec 3<>/dev/tcp/127.0.0.1/20731) 2>/dev/null && break; sleep 0.01; done

ZA_FRONTEND=$root/frontend node --input-type=module - <<'JS'
import { createRequire } from 'node:module'
const require = createRequire(`${process.env.ZA_FRONTEND}/package.json`)
const { chromium } = require('playwright-core')

const URL = 'http://localhost:20731/resources/web/index.html'
const RUNS = 10
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})
// The first page counts as rendered at the first frame after the header's login control
// exists (the app has mounted the guide page's pair).
const probe = () => {
  new MutationObserver((_, obs) => {
    if (document.querySelector('.header .login-button')) {
      obs.disconnect()
      requestAnimationFrame(() => { window.__rendered = performance.now() })
    }
  }).observe(document, { childList: true, subtree: true })
}
const rendered = [], fcp = [], bytes = { script: 0, stylesheet: 0 }
const files = { script: 0, stylesheet: 0 }
for (let i = 0; i < RUNS; i++) {
  const context = await browser.newContext({ viewport: { width: 1540, height: 950 } })
  const page = await context.newPage()
  await page.addInitScript(probe)
  const sizes = []
  if (i === 0) {
    page.on('response', (r) => {
      const type = r.request().resourceType()
      if (type in bytes) sizes.push(r.body().then((b) => { bytes[type] += b.length; files[type] += 1 }))
    })
  }
  await page.goto(URL)
  await page.waitForFunction(() => window.__rendered !== undefined)
  rendered.push(await page.evaluate(() => window.__rendered))
  fcp.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN))
  await Promise.all(sizes)
  await context.close()
}
await browser.close()
const median = (a) => { const s = [...a].sort((x, y) => x - y); return (s[4] + s[5]) / 2 }
const f = (v) => v.toFixed(0)
console.log('## Front end in Chromium (local service, embedded files)')
console.log()
console.log('| measure | value |')
console.log('|---|---|')
console.log(`| JavaScript loaded, uncompressed | ${bytes.script} B in ${files.script} file(s) |`)
console.log(`| CSS loaded, uncompressed | ${bytes.stylesheet} B in ${files.stylesheet} file(s) |`)
console.log(`| JavaScript + CSS | ${bytes.script + bytes.stylesheet} B (${((bytes.script + bytes.stylesheet) / 1024).toFixed(0)} KiB) |`)
console.log(`| navigation start → first page rendered, median of ${RUNS} | ${f(median(rendered))} ms (min ${f(Math.min(...rendered))}, max ${f(Math.max(...rendered))}) |`)
console.log(`| navigation start → first contentful paint, median of ${RUNS} | ${f(median(fcp))} ms |`)
JS
