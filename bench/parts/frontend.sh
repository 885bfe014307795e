#!/usr/bin/env bash
# The page in Chromium against the local service: bytes of script and style it loads, and
# navigation start to (a) the sidebar's text painted and (b) the first page rendered, beside
# a bare HTML page (the sidebar's text on the same blue block, no script) served by the same
# program in the same run. Runs inside the benchmark's network namespace; prints a markdown
# section.
#
# Two runs of the assistant, one after the other (the port is fixed):
#   1. -l from a temporary folder holding a copy of the built page and the bare page: the app,
#      a static copy of its first page and the bare page alternate (app, static, bare, app …, a
#      fresh context each), so the ratios are taken under the same load. The static copy (the
#      document of the app's first rendered frame, without scripts) parts what the page shows
#      from what its scripts cost;
#   2. the embedded tree (as shipped): the app alone, as before.
#
# FRONTEND_BASELINE=<folder holding web/> (an earlier build) puts that page into the rounds of
# run 1 as well (app, earlier app, static, bare …), so the two builds compare under the same
# load. FRONTEND_RUNS=<n> sets the number of rounds (10).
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
  ZA_FRONTEND=$root/frontend ZA_MODE=$1 ZA_BASELINE=$baseline ZA_RUNS=${FRONTEND_RUNS:-10} ZA_WEB=$work/disk/resources/web \
    node --input-type=module - <<'JS'
import { createRequire } from 'node:module'
import { writeFileSync } from 'node:fs'
const require = createRequire(`${process.env.ZA_FRONTEND}/package.json`)
const { chromium } = require('playwright-core')

const BASE = 'http://localhost:20731/resources/web/'
const RUNS = Number(process.env.ZA_RUNS)
const pair = process.env.ZA_MODE === 'pair'
const withBaseline = pair && process.env.ZA_BASELINE !== ''
const PATHS = { app: 'index.html', baseline: 'baseline/index.html', bare: 'bare.html', static: 'static.html' }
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
//   title enters the document, before its first paint; the earliest of its lines). A title
//   in the document's own markup (a page drawing its frame before any script) may be painted
//   before the observer has marked it, so Element Timing misses that paint: there the text
//   is painted with the first contentful paint (the frame's text is the first content drawn);
// - rendered: the first frame after the app has mounted the guide page and its header (the
//   guide's cards and the header's login control both exist). The bare page has no app: its
//   "rendered" is the first frame after its text exists, the same way.
const probe = () => {
  // Both times known: said on the console, which the bench waits for without running any
  // script of its own in the page while it draws.
  const report = () => {
    if (window.__text !== undefined && window.__rendered !== undefined) console.debug('za-probe-done')
  }
  let inMarkup = false
  const found = () => {
    const title = document.querySelector('.sidebar .title')
    // Text is timed for the element holding it: the title and its lines.
    if (title && !title.hasAttribute('elementtiming')) {
      // The first title seen decides (the app's own replaces a picture's at mount).
      inMarkup ||= !document.querySelector('#app')?.__vue_app__
      const fcp = performance.getEntriesByName('first-contentful-paint')[0]
      if (inMarkup && fcp && window.__text === undefined) window.__text = fcp.startTime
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
  new PerformanceObserver((list) => {
    for (const e of list.getEntriesByName('first-contentful-paint')) if (inMarkup && window.__text === undefined) {
      window.__text = e.startTime
      report()
    }
  }).observe({ type: 'paint', buffered: true })
  new MutationObserver((_, obs) => {
    if (found()) {
      obs.disconnect()
      requestAnimationFrame(() => {
        window.__rendered = performance.now()
        // The static copy: the document as this frame shows it (only when asked for, once).
        if (window.__snapshot) window.__html = document.documentElement.outerHTML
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
const cpu = { app: [], baseline: [], bare: [], static: [] }
const TRACED = 5
function mainThreadCpu(trace) {
  const events = JSON.parse(trace.toString()).traceEvents
  const nav = events.find((e) => e.name === 'navigationStart' && e.args?.data?.isOutermostMainFrame && e.args.data.documentLoaderURL)
  const fcp = events.find((e) => e.name === 'firstContentfulPaint' && e.pid === nav.pid)
  const main = events.filter((e) => e.pid === nav.pid && e.tid === nav.tid && e.ph === 'X' && e.ts >= nav.ts && e.ts < fcp.ts)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  // Split by the outermost piece of work of a kind: script (its compiling and running, with any
  // style or layout it forces), style and layout and paint of the frames, the HTML parser.
  const split = { total: 0, script: 0, render: 0, parse: 0 }
  let until = -1
  for (const e of main) {
    const t = e.tdur ?? e.dur
    if (e.name === 'RunTask') { split.total += t; continue }
    if (e.ts < until) continue
    const kind = SCRIPT.has(e.name) ? 'script' : RENDER.has(e.name) ? 'render' : e.name === 'ParseHTML' ? 'parse' : null
    if (kind) { split[kind] += t; until = e.ts + e.dur }
  }
  for (const k in split) split[k] /= 1000
  split.other = split.total - split.script - split.render - split.parse
  return split
}
const SCRIPT = new Set(['EvaluateScript', 'v8.evaluateModule', 'v8.compile', 'v8.compileModule', 'FunctionCall',
  'RunMicrotasks', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.run'])
const RENDER = new Set(['ParseAuthorStyleSheet', 'UpdateLayoutTree', 'RecalculateStyles', 'Layout', 'PrePaint', 'Paint',
  'Layerize', 'UpdateLayer', 'UpdateLayerTree', 'CompositeLayers', 'Commit', 'IntersectionObserverController::computeIntersections',
  'Decode Image', 'ImageDecodeTask', 'Document::updateStyle', 'LocalFrameView::RunPostLifecycleSteps', 'ScrollableArea::UpdateAfterLayout'])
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
// The static copy of the first page: the document as the app's first rendered frame shows it,
// without its scripts (and their preload hints), the same style sheets and pictures, served from
// beside the bare page. Between the bare page and the app it splits the cost of what the page
// shows (style, layout, text, pictures) from the cost of the scripts that build it.
async function snapshot() {
  const context = await browser.newContext({ viewport: { width: 1540, height: 950 } })
  const page = await context.newPage()
  await page.addInitScript(() => { window.__snapshot = true })
  await page.addInitScript(probe)
  const done = page.waitForEvent('console', { predicate: (m) => m.text() === 'za-probe-done', timeout: 60000 })
  await page.goto(BASE + PATHS.app, { waitUntil: 'commit' })
  await done
  const html = (await page.evaluate(() => window.__html))
    .replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, '')
    .replace(/<link\b[^>]*\brel="modulepreload"[^>]*>/g, '')
  await context.close()
  // outerHTML has no doctype: without it the copy would be laid out in quirks mode.
  writeFileSync(`${process.env.ZA_WEB}/static.html`, `<!DOCTYPE html>\n${html}`)
}
const sides = ['app', ...(withBaseline ? ['baseline'] : []), ...(pair ? ['static', 'bare'] : [])]
if (pair) await snapshot()
// One load of each first, not counted: the browser's own first-use costs.
for (const which of sides) await load(which, false, which === 'app' && !pair)
for (let i = 0; i < RUNS; i++) for (const which of sides) await load(which, true, false)
if (pair) for (let i = 0; i < TRACED; i++) for (const which of sides) await load(which, false, false, true)
await browser.close()
const median = (a) => { const s = [...a].sort((x, y) => x - y), h = s.length >> 1; return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2 }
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
  const mid = (a) => [...a].sort((x, y) => x - y)[a.length >> 1]
  const midOf = (which, k) => mid(cpu[which].map((c) => c[k]))
  const r = (a, b) => `${(a / b).toFixed(2)}×`
  console.log(`### The page beside a bare page and a static copy of its first page (all from disk, -l, same run, alternating, median of ${RUNS})`)
  console.log()
  console.log('Static copy: the document of the app\'s first rendered frame without its scripts (same style sheets and pictures).')
  console.log()
  console.log('| navigation start → | bare page | static copy | app | static ÷ bare | app ÷ bare | app ÷ static |')
  console.log('|---|---|---|---|---|---|---|')
  for (const [k, name] of [['text', 'sidebar text painted'], ['rendered', 'first page rendered (bare: its text)'], ['fcp', 'first contentful paint']]) {
    const [b, st, a] = [median(bare[k]), median(runs.static[k]), median(app[k])]
    console.log(`| ${name} | ${spread(bare[k])} | ${spread(runs.static[k])} | ${spread(app[k])} | ${r(st, b)} | ${r(a, b)} | ${r(a, st)} |`)
  }
  const rows = [['total', 'main-thread CPU to first contentful paint'], ['script', '… in script (compile, run, forced style/layout)'],
    ['render', '… in style, layout, paint of frames'], ['parse', '… in the HTML parser'],
    ['other', '… in the rest (loading, the document\'s set-up, tasks between)']]
  for (const [k, name] of rows) {
    const [b, st, a] = [midOf('bare', k), midOf('static', k), midOf('app', k)]
    console.log(`| ${name} (traced, median of ${TRACED}) | ${f(b)} ms | ${f(st)} ms | ${f(a)} ms | ${r(st, b)} | ${r(a, b)} | ${r(a, st)} |`)
  }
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
    const [a, e, b] = [midOf('app', 'total'), midOf('baseline', 'total'), midOf('bare', 'total')]
    console.log(`| main-thread CPU to first contentful paint | ${f(a)} ms | ${f(e)} ms | ${r(a, e)} | ${r(e, b)} |`)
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
