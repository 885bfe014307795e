#!/usr/bin/env bash
# The page in Chromium against the local service: bytes of script and style it loads, and
# navigation start to (a) the sidebar's text painted and (b) the first page rendered, beside
# a bare HTML page (the sidebar's text on the same blue block, no script) served by the same
# program in the same run. Runs inside the benchmark's network namespace; prints a markdown
# section.
#
# Two runs of the assistant, one after the other (the port is fixed):
#   1. -l from a temporary folder holding a copy of the built page and the bare page: the app
#      and the bare page alternate (app, bare, app, bare …, a fresh context each), so the
#      ratio is taken under the same load;
#   2. the embedded tree (as shipped): the app alone, as before.
#
# FRONTEND_BASELINE=<folder holding web/> (an earlier build) puts that page into the rounds of
# run 1 as well (app, earlier app, bare …), so the two builds compare under the same load.
set -euo pipefail
build=$(realpath "$1")
exe=$build/zephal-assistant
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ -x /usr/bin/chromium ]] || { echo "## Front end: chromium not installed"; exit 0; }
[[ -d $root/frontend/node_modules/playwright-core ]] || { echo "## Front end: playwright-core not installed (npm ci in frontend/)"; exit 0; }
[[ -f $build/web/index.html ]] || { echo "## Front end: $build/web not built"; exit 0; }

work=$(mktemp -d)
apid=
stop() {
  [[ -n $apid ]] && { kill "$apid" 2>/dev/null || true; wait "$apid" 2>/dev/null || true; }
  apid=
}
cleanup() { stop; rm -rf "$work"; }
trap cleanup EXIT

# start DIR [ARGS…]: the back end in DIR, waiting until it answers.
start() {
  local dir=$1; shift
  mkdir -p "$dir/tmp"
  (cd "$dir" && TMPDIR=$dir/tmp exec "$exe" -b "$@" >/dev/null 2>"$dir/assistant.err") &
  apid=$!
  for _ in $(seq 500); do (exec 3<>/dev/tcp/127.0.0.1/20731) 2>/dev/null && return; sleep 0.01; done
  echo "## Front end: the assistant did not answer"; cat "$dir/assistant.err"; exit 1
}

# The bare page: the sidebar's words with the page's font settings on the same blue block
# (18% wide, as the app's), no script, no style sheet to fetch.
mkdir -p "$work/disk/resources"
cp -r "$build/web" "$work/disk/resources/web"
baseline=${FRONTEND_BASELINE:+$(realpath "$FRONTEND_BASELINE")}
if [[ -n $baseline ]]; then
  [[ -f $baseline/web/index.html ]] || { echo "## Front end: $baseline/web not built"; exit 1; }
  # Under the page's own folder: the service serves nothing else from disk.
  cp -r "$baseline/web" "$work/disk/resources/web/baseline"
fi
cat >"$work/disk/resources/web/bare.html" <<'HTML'
<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Corvane云平台设备接入助手</title>
    <style>
      html, body { margin: 0; height: 100%; }
      body {
        font-family: 'Helvetica Neue', Helvetica, 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei',
          '微软雅黑', Arial, sans-serif;
        -webkit-font-smoothing: antialiased;
      }
      .sidebar { width: 18%; height: 100%; background: #488eff; color: #fff; }
      .title { padding: 12px 16px; font-size: 20px; line-height: 23px; font-weight: 600; }
      .menu { margin-top: 20px; font-size: 16px; line-height: 19px; }
      .menu div { height: 56px; line-height: 56px; padding: 0 20px; }
    </style>
  </head>
  <body>
    <div class="sidebar">
      <div class="title"><div>Corvane云平台</div><div>设备接入助手</div></div>
      <div class="menu"><div>接入指引</div><div>接入设备</div><div>客户端设置</div></div>
    </div>
  </body>
</html>
HTML

measure() { # MODE: "pair" (app and bare from disk) or "embedded" (app alone)
  ZA_FRONTEND=$root/frontend ZA_MODE=$1 ZA_BASELINE=$baseline node --input-type=module - <<'JS'
import { createRequire } from 'node:module'
const require = createRequire(`${process.env.ZA_FRONTEND}/package.json`)
const { chromium } = require('playwright-core')

const BASE = 'http://localhost:20731/resources/web/'
const RUNS = 10
const pair = process.env.ZA_MODE === 'pair'
const withBaseline = pair && process.env.ZA_BASELINE !== ''
const PATHS = { app: 'index.html', baseline: 'baseline/index.html', bare: 'bare.html' }
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  // FullWebUIOmniboxFrame off: a new window would otherwise load the address bar's web-based
  // popup in a renderer of its own while the page loads, taking one of the two cores from it.
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-features=FullWebUIOmniboxFrame'],
})
// Runs in the page before its own scripts:
// - text: when the sidebar's title was painted (Element Timing; the attribute is set as the
//   title enters the document, before its first paint; the earliest of its lines);
// - rendered: the first frame after the app has mounted the guide page and its header (the
//   guide's cards and the header's login control both exist). The bare page has no app: its
//   "rendered" is the first frame after its text exists, the same way.
const probe = () => {
  // Both times known: said on the console, which the bench waits for without running any
  // script of its own in the page while it draws.
  const report = () => {
    if (window.__text !== undefined && window.__rendered !== undefined) console.debug('za-probe-done')
  }
  const found = () => {
    const title = document.querySelector('.sidebar .title')
    // Text is timed for the element holding it: the title and its lines.
    if (title && !title.hasAttribute('elementtiming')) {
      for (const e of [title, ...title.querySelectorAll('*')]) e.setAttribute('elementtiming', 'title')
    }
    const bare = document.querySelector('.sidebar .menu') && !document.querySelector('#app')
    return bare || (document.querySelector('.header .login-button') && document.querySelector('.overview .guide-card'))
  }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.identifier === 'title' && window.__text === undefined) {
      window.__text = e.renderTime || e.loadTime
      report()
    }
  }).observe({ type: 'element', buffered: true })
  new MutationObserver((_, obs) => {
    if (found()) {
      obs.disconnect()
      requestAnimationFrame(() => {
        window.__rendered = performance.now()
        report()
      })
    }
  }).observe(document, { childList: true, subtree: true })
}
const runs = {}
for (const which in PATHS) runs[which] = { text: [], rendered: [], fcp: [] }
const bytes = { script: 0, stylesheet: 0 }, files = { script: 0, stylesheet: 0 }
// The renderer's main thread: its CPU time (thread time of its tasks) from navigation start
// to the first contentful paint, from a trace of the load. Unlike the times above, this hardly
// moves with the machine's load.
const cpu = { app: [], baseline: [], bare: [] }
const TRACED = 5
function mainThreadCpu(trace) {
  const events = JSON.parse(trace.toString()).traceEvents
  const nav = events.find((e) => e.name === 'navigationStart' && e.args?.data?.isOutermostMainFrame && e.args.data.documentLoaderURL)
  const fcp = events.find((e) => e.name === 'firstContentfulPaint' && e.pid === nav.pid)
  let us = 0
  for (const e of events) {
    if (e.pid === nav.pid && e.tid === nav.tid && e.name === 'RunTask' && e.ph === 'X' && e.ts >= nav.ts && e.ts < fcp.ts) us += e.tdur ?? e.dur
  }
  return us / 1000
}
async function load(which, count, first, traced = false) {
  const context = await browser.newContext({ viewport: { width: 1540, height: 950 } })
  const page = await context.newPage()
  await page.addInitScript(probe)
  if (traced) await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] })
  const sizes = []
  if (first) {
    page.on('response', (r) => {
      const type = r.request().resourceType()
      if (type in bytes) sizes.push(r.body().then((b) => { bytes[type] += b.length; files[type] += 1 }, () => {}))
    })
  }
  // Not page.goto's wait for the load event and a polling function: either runs the
  // driver's own script in the page, which would compete with the page's first frame.
  const done = page.waitForEvent('console', { predicate: (m) => m.text() === 'za-probe-done', timeout: 60000 })
  await page.goto(BASE + PATHS[which], { waitUntil: 'commit' })
  await done
  if (traced) {
    cpu[which].push(mainThreadCpu(await browser.stopTracing()))
    await context.close()
    return
  }
  const r = await page.evaluate(() => ({
    text: window.__text,
    rendered: window.__rendered,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
  }))
  if (count) for (const k in r) runs[which][k].push(r[k])
  // The table pages and dialogs load after the first paint: all of them are counted.
  if (first) await page.waitForLoadState('networkidle')
  await Promise.all(sizes)
  await context.close()
}
// One load of each first, not counted: the browser's own first-use costs.
await load('app', false, !pair)
if (withBaseline) await load('baseline', false, false)
if (pair) await load('bare', false, false)
for (let i = 0; i < RUNS; i++) {
  await load('app', true, false)
  if (withBaseline) await load('baseline', true, false)
  if (pair) await load('bare', true, false)
}
if (pair) {
  for (let i = 0; i < TRACED; i++) {
    await load('app', false, false, true)
    if (withBaseline) await load('baseline', false, false, true)
    await load('bare', false, false, true)
  }
}
await browser.close()
const median = (a) => { const s = [...a].sort((x, y) => x - y); return (s[4] + s[5]) / 2 }
const f = (v) => v.toFixed(0)
const spread = (a) => `${f(median(a))} ms (min ${f(Math.min(...a))}, max ${f(Math.max(...a))})`
const { app, baseline, bare } = runs
if (!pair) {
  console.log('## Front end in Chromium (local service, embedded files)')
  console.log()
  console.log('| measure | value |')
  console.log('|---|---|')
  console.log(`| JavaScript loaded, uncompressed | ${bytes.script} B in ${files.script} file(s) |`)
  console.log(`| CSS loaded, uncompressed | ${bytes.stylesheet} B in ${files.stylesheet} file(s) |`)
  console.log(`| JavaScript + CSS | ${bytes.script + bytes.stylesheet} B (${((bytes.script + bytes.stylesheet) / 1024).toFixed(0)} KiB) |`)
  console.log(`| navigation start → sidebar text painted, median of ${RUNS} | ${spread(app.text)} |`)
  console.log(`| navigation start → first page rendered, median of ${RUNS} | ${spread(app.rendered)} |`)
  console.log(`| navigation start → first contentful paint, median of ${RUNS} | ${f(median(app.fcp))} ms |`)
} else {
  const ratio = (k) => (median(app[k]) / median(bare[k])).toFixed(2)
  console.log(`### The page beside a bare page (both from disk, -l, same run, alternating, median of ${RUNS})`)
  console.log()
  console.log('| navigation start → | app | bare page | ratio |')
  console.log('|---|---|---|---|')
  console.log(`| sidebar text painted | ${spread(app.text)} | ${spread(bare.text)} | ${ratio('text')}× |`)
  console.log(`| first page rendered (bare: its text) | ${spread(app.rendered)} | ${spread(bare.rendered)} | ${ratio('rendered')}× |`)
  console.log(`| first contentful paint | ${f(median(app.fcp))} ms | ${f(median(bare.fcp))} ms | ${ratio('fcp')}× |`)
  const mid = (a) => [...a].sort((x, y) => x - y)[a.length >> 1]
  const cpuRatio = (mid(cpu.app) / mid(cpu.bare)).toFixed(2)
  console.log(`| main-thread CPU to first contentful paint (traced, median of ${TRACED}) | ${f(mid(cpu.app))} ms | ${f(mid(cpu.bare))} ms | ${cpuRatio}× |`)
  if (withBaseline) {
    const was = (k) => (median(app[k]) / median(baseline[k])).toFixed(2)
    console.log()
    console.log(`Earlier build (${process.env.ZA_BASELINE}) in the same rounds:`)
    console.log()
    console.log('| navigation start → | app | earlier build | app ÷ earlier | earlier ÷ bare |')
    console.log('|---|---|---|---|---|')
    for (const [k, name] of [['text', 'sidebar text painted'], ['rendered', 'first page rendered'], ['fcp', 'first contentful paint']]) {
      console.log(`| ${name} | ${f(median(app[k]))} ms | ${spread(baseline[k])} | ${was(k)}× | ${(median(baseline[k]) / median(bare[k])).toFixed(2)}× |`)
    }
    console.log(`| main-thread CPU to first contentful paint | ${f(mid(cpu.app))} ms | ${f(mid(cpu.baseline))} ms | ${(mid(cpu.app) / mid(cpu.baseline)).toFixed(2)}× | ${(mid(cpu.baseline) / mid(cpu.bare)).toFixed(2)}× |`)
  }
}
JS
}

start "$work/embedded"
measure embedded
stop
echo
start "$work/disk" -l
measure pair
echo
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"
