#!/usr/bin/env bash
# The page's main thread while it polls a full discovery list: the platform mock, one
# zephal-sim swarm of 10,000 clients (127.1.0.1 on) with names of 200 characters, as a flood
# of forged announcements would fill the registry, the assistant (-b -l) serving the build
# of the page made for the mock, Chromium through playwright-core. The page logs in and shows
# for ~20 s each: the client settings page; the same with the list sorted by name and one
# client of each /discovery_list reply renamed on its way (so that every poll brings a new
# list to sort); step 2 of the linking dialog. A long-task observer and a 100 ms timer run
# throughout; it prints the longest main-thread task, the tasks over 100 ms, and how
# regularly the timer fired. Beside it the floor: what the browser alone takes to parse one
# reply of /discovery_list (and of /discovery_status, which both views fetch with each poll)
# as JSON, in the same page.
# Run by bench/inner.sh inside the benchmark's network namespace; alone:
#   tests/support/netns-run bench/parts/client-list.sh build
# Needs the targets zephal-assistant, zephal-sim and zephal_frontend_e2e. Prints markdown.
# CLIENT_LIST_CLIENTS=<n> sets the swarm's size (10000), CLIENT_LIST_SECONDS each view's
# polling time (20).
set -euo pipefail
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run inside tests/support/netns-run" >&2; exit 2; }

echo "## Client list in the page under a full registry"
echo
for need in "$build/zephal-assistant" "$build/tools/zephal-sim/zephal-sim" "$build/tests/e2e/web/index.html" /usr/bin/chromium \
  "$root/frontend/node_modules/playwright-core/package.json"; do
  [[ -e $need ]] || { echo "$need is missing: skipped."; exit 0; }
done

ZA_ROOT=$root ZA_BUILD=$build node --input-type=module - <<'JS'
import { readFileSync } from 'node:fs'
const { ZA_ROOT: root, ZA_BUILD: build } = process.env
const { startBench, stopBench } = await import(`${root}/tests/e2e/harness.mjs`)
const { login, openPage, switchPage } = await import(`${root}/tests/e2e/helpers.mjs`)

const CLIENTS = Number(process.env.CLIENT_LIST_CLIENTS || 10000)
const SECONDS = Number(process.env.CLIENT_LIST_SECONDS || 20)
const bench = await startBench({
  assistant: `${build}/zephal-assistant`,
  sim: `${build}/tools/zephal-sim/zephal-sim`,
  web: `${build}/tests/e2e/web`,
  authPort: 18401,
  webPort: 18402,
  sims: [['--swarm', String(CLIENTS), '--no-serve', '--name', 'n'.repeat(200)]],
})

// In the page from its first script on: every long task (the browser reports those over
// 50 ms) and every tick of a 100 ms timer, both with their time.
function watchMainThread() {
  window.__long = []
  window.__ticks = []
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ start: e.startTime, duration: e.duration })
  }).observe({ type: 'longtask', buffered: true })
  setInterval(() => window.__ticks.push(performance.now()), 100)
}

// The processor time of the page's main thread so far, in ms (Chromium's own count).
async function threadTime(page) {
  page.cdp ??= await page.context().newCDPSession(page)
  await page.cdp.send('Performance.enable')
  return (await page.cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000
}

// Where a window starts: the page's clock and its main thread's processor time.
async function mark(page) {
  return { cpu: await threadTime(page), at: await page.evaluate(() => performance.now()) }
}

// What the main thread did from `from` (a mark) to now.
async function window_(page, from) {
  const cpu = (await threadTime(page)) - from.cpu
  const r = await page.evaluate((from) => {
    const now = performance.now()
    const tasks = window.__long.filter((t) => t.start >= from).map((t) => t.duration)
    const ticks = window.__ticks.filter((t) => t >= from)
    let gap = 0
    for (let i = 1; i < ticks.length; i++) gap = Math.max(gap, ticks[i] - ticks[i - 1])
    return {
      seconds: (now - from) / 1000,
      longest: tasks.length ? Math.max(...tasks) : 0,
      over100: tasks.filter((d) => d > 100).length,
      over50: tasks.length,
      ticks: ticks.length,
      expected: Math.floor((now - from) / 100),
      gap,
    }
  }, from.at)
  return { ...r, cpu }
}

// The browser's own cost of a reply: text to objects with JSON.parse, median of 5, in the page.
async function parseFloor(page, path) {
  return page.evaluate(async (path) => {
    const times = []
    let bytes = 0
    let records = 0
    for (let i = 0; i < 5; i++) {
      const text = await (await fetch(path)).text()
      bytes = text.length
      const t0 = performance.now()
      const reply = JSON.parse(text)
      times.push(performance.now() - t0)
      records = (reply.data?.zephals ?? reply.data?.clients ?? []).length
      await new Promise((r) => setTimeout(r, 200))
    }
    times.sort((a, b) => a - b)
    return { ms: times[2], bytes, records }
  }, path)
}

async function listed() {
  const end = Date.now() + 60000
  let n = 0
  while (Date.now() < end) {
    const reply = await (await fetch('http://127.0.0.1:20731/discovery_list')).json()
    n = (reply.data?.zephals ?? []).length
    if (n >= CLIENTS) return n
    await new Promise((r) => setTimeout(r, 500))
  }
  throw new Error(`only ${n} of ${CLIENTS} clients discovered`)
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
const rows = []
let floor
try {
  await listed()
  const page = await openPage(bench, { init: watchMainThread })
  await login(page)

  // The settings page: the first poll fills its table; the time it took to appear is
  // reported apart, the polling window starts a second after.
  let t0 = await mark(page)
  await switchPage(page, '客户端设置')
  await page.locator('.clients .el-table__row').first().waitFor({ timeout: 60000 })
  rows.push(['settings page, opening (switch to first rows)', await window_(page, t0)])
  await sleep(1000)
  t0 = await mark(page)
  await sleep(SECONDS * 1000)
  rows.push([`settings page, polling (${SECONDS} s)`, await window_(page, t0)])

  // The same, sorted by name, each reply with one client renamed.
  let polls = 0
  await page.route('**/discovery_list', async (route) => {
    const response = await route.fetch()
    const body = (await response.text()).replace('"friendly_name":"', `"friendly_name":"${++polls}-`)
    await route.fulfill({ response, body })
  })
  await page.locator('.clients th', { hasText: '设备名称' }).click()
  await page.locator('.clients th.ascending').waitFor()
  await sleep(1000)
  t0 = await mark(page)
  await sleep(SECONDS * 1000)
  rows.push([`settings page, sorted by name, a client renamed at every poll (${SECONDS} s, ${polls} polls)`, await window_(page, t0)])
  await page.unroute('**/discovery_list')

  // Step 2 of the linking dialog, over the device page.
  t0 = await mark(page)
  await switchPage(page, '接入设备')
  const dialog = page.locator('.link-dialog')
  await page.locator('.start-linking').click()
  await dialog.locator('.name input').fill('bench')
  await dialog.locator('.create').click()
  await dialog.locator('.clients .el-table__row').first().waitFor({ timeout: 60000 })
  rows.push(['linking step 2, opening (switch, create, first rows)', await window_(page, t0)])
  await sleep(1000)
  t0 = await mark(page)
  await sleep(SECONDS * 1000)
  rows.push([`linking step 2, polling (${SECONDS} s)`, await window_(page, t0)])

  floor = {
    list: await parseFloor(page, '/discovery_list'),
    status: await parseFloor(page, '/discovery_status'),
  }
  if (page.errors.length) throw new Error(`page errors: ${page.errors.join('; ')}`)

  // The floor under the same load: a page of the same origin without the app that fetches
  // the same two replies every 5 s and parses them, as any page showing the list must.
  const blank = await page.context().newPage()
  await blank.addInitScript(watchMainThread)
  await blank.goto('http://localhost:20731/resources/web/favicon.ico')
  await blank.evaluate(() => {
    const get = (path) => {
      const xhr = new XMLHttpRequest()
      xhr.open('GET', path)
      xhr.onload = () => JSON.parse(xhr.responseText)
      xhr.send()
    }
    const poll = () => {
      get('/discovery_list')
      get('/discovery_status')
    }
    poll()
    setInterval(poll, 5000)
  })
  await sleep(1000)
  t0 = await mark(blank)
  await sleep(SECONDS * 1000)
  rows.push([`no app: a blank page fetching and parsing the same replies every 5 s (${SECONDS} s)`, await window_(blank, t0)])
} finally {
  await stopBench(bench)
}

const ms = (v) => `${v.toFixed(0)} ms`
console.log(`${CLIENTS} clients with names of 200 characters (one zephal-sim swarm on loopback) listed; the page logged in, in Chromium (headless), polling every 5 s. Load average at the end: ${load()}.`)
console.log()
console.log('| view | longest task | tasks > 100 ms | tasks > 50 ms | main thread processor time | 100 ms timer: ticks / expected | longest gap |')
console.log('|---|---|---|---|---|---|---|')
for (const [label, r] of rows) {
  console.log(`| ${label} | ${ms(r.longest)} | ${r.over100} | ${r.over50} | ${ms(r.cpu)} | ${r.ticks} / ${r.expected} | ${ms(r.gap)} |`)
}
console.log()
console.log(`Floor, JSON.parse of one reply in the page (median of 5): /discovery_list ${floor.list.records} records, ${floor.list.bytes} B: ${floor.list.ms.toFixed(1)} ms; /discovery_status ${floor.status.records} clients, ${floor.status.bytes} B: ${floor.status.ms.toFixed(1)} ms.`)
JS
