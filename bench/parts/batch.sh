#!/usr/bin/env bash
# Batch linking of 50 simulated clients through the page: the platform mock, 50 zephal-sim
# desktop clients announcing from 127.0.3.1-50, the assistant (-b -l, home and temporary
# directory of its own) serving the build of the page made for the mock, Chromium through
# playwright-core. Each run logs in on a fresh page, ticks every client in step 2 of the
# linking dialog and starts; it ends when every row shows its outcome. The calls themselves
# (creations, configuration reads and writes) are taken from the page's resource timing;
# the rest of the time is what the flow and its rendering add. Median of 3 runs.
# Run by bench/inner.sh inside the benchmark's network namespace; alone:
#   tests/support/netns-run bench/parts/batch.sh build
# Needs the targets zephal-assistant, zephal-sim and zephal_frontend_e2e. Prints markdown.
set -euo pipefail
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run inside tests/support/netns-run" >&2; exit 2; }

echo "## Batch linking"
echo
for need in "$build/zephal-assistant" "$build/tools/zephal-sim/zephal-sim" "$build/tests/e2e/web/index.html" /usr/bin/chromium \
  "$root/frontend/node_modules/playwright-core/package.json"; do
  [[ -e $need ]] || { echo "$need is missing: skipped."; exit 0; }
done

ZA_ROOT=$root ZA_BUILD=$build node --input-type=module - <<'JS'
import { readdirSync, readFileSync } from 'node:fs'
const { ZA_ROOT: root, ZA_BUILD: build } = process.env
const { startBench, stopBench } = await import(`${root}/tests/e2e/harness.mjs`)
const { login, openPage, switchPage } = await import(`${root}/tests/e2e/helpers.mjs`)

const CLIENTS = 50
const RUNS = 3
const addresses = Array.from({ length: CLIENTS }, (_, i) => `127.0.3.${i + 1}`)
const bench = await startBench({
  assistant: `${build}/zephal-assistant`,
  sim: `${build}/tools/zephal-sim/zephal-sim`,
  web: `${build}/tests/e2e/web`,
  authPort: 18401,
  webPort: 18402,
  sims: addresses.map((a, i) => ['--bind', a, '--platform', 'linux', '--name', `Batch-${i + 1}`]),
})

// The end of a run: every row of the result table shows 成功 or 失败. Watched in the page,
// so the moment is the page's own; the start is the click on the start button.
function watchRun(count) {
  window.__run = {}
  document.addEventListener('click', (e) => {
    if (e.target.closest('.accent-button.next')) window.__run.start ??= performance.now()
  }, true)
  new MutationObserver((_, obs) => {
    const cells = document.querySelectorAll('.batch-results .batch-state')
    if (cells.length < count) return
    if ([...cells].every((c) => ['成功', '失败'].includes(c.textContent.trim()))) {
      window.__run.end = performance.now()
      obs.disconnect()
    }
  }).observe(document, { childList: true, subtree: true, characterData: true })
}
// CPU time (ms) of the processes this script started, by kind: the page's (all of Chromium's
// processes), the assistant's, the simulated clients'. Unlike the run's duration it hardly
// grows when other programs compete for the cores.
function cpuTimes() {
  const procs = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const fields = stat.slice(close + 2).split(' ')
      procs.set(Number(entry), { comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) })
    } catch {
      // ended meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = procs.get(pid)?.ppid; p > 1; p = procs.get(p)?.ppid) if (p === process.pid) return true
    return false
  }
  const times = { page: 0, assistant: 0, clients: 0 }
  for (const [pid, { comm, ticks }] of procs) {
    if (!ours(pid)) continue
    const kind = comm.startsWith('zephal-assist') ? 'assistant' : comm === 'zephal-sim' ? 'clients' : comm.startsWith('chrom') ? 'page' : null
    if (kind) times[kind] += ticks * 10 // USER_HZ is 100 on Linux
  }
  return times
}
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0]
const CALL = /\/device\/create|:10102\/(get_config|update_config)/

async function listed() {
  const end = Date.now() + 30000
  while (Date.now() < end) {
    const reply = await (await fetch('http://127.0.0.1:20731/discovery_list')).json()
    if ((reply.data?.zephals ?? []).length >= CLIENTS) return
    await new Promise((r) => setTimeout(r, 200))
  }
  throw new Error(`fewer than ${CLIENTS} clients discovered`)
}

const runs = []
const loadBefore = load()
try {
  await listed()
  for (let i = 0; i < RUNS; i++) {
    bench.mock.reset()
    const page = await openPage(bench, {
      init: () => performance.setResourceTimingBufferSize(100000),
    })
    await page.evaluate(watchRun, CLIENTS)
    await login(page)
    await switchPage(page, '接入设备')
    const dialog = page.locator('.link-dialog')
    await page.locator('.start-linking').click()
    await dialog.locator('.name input').fill('batch')
    await dialog.locator('.create').click()
    await dialog.locator('.clients').waitFor()
    await dialog.locator('.batch-switch').click()
    await dialog.locator('.pick-all').click()
    const cpu0 = cpuTimes()
    await dialog.locator('.accent-button.next').click()
    await page.waitForFunction(() => window.__run.end !== undefined, null, { timeout: 120000 })
    const cpu1 = cpuTimes()
    const run = await page.evaluate((pattern) => {
      const { start, end } = window.__run
      const calls = performance.getEntriesByType('resource').filter((e) => e.startTime >= start && e.startTime <= end && new RegExp(pattern).test(e.name))
      const states = [...document.querySelectorAll('.batch-results .batch-state')].map((c) => c.textContent.trim())
      return { total: end - start, calls: calls.length, callTime: calls.reduce((s, e) => s + e.duration, 0), ok: states.filter((s) => s === '成功').length }
    }, CALL.source)
    if (run.ok !== CLIENTS || run.calls !== 3 * CLIENTS) throw new Error(`run ${i + 1}: ${JSON.stringify(run)}`)
    if (bench.mock.state.devices.length !== CLIENTS) throw new Error(`run ${i + 1}: ${bench.mock.state.devices.length} devices created`)
    for (const kind of Object.keys(cpu1)) run[kind] = cpu1[kind] - cpu0[kind]
    runs.push(run)
    await page.context().close()
  }
} finally {
  await stopBench(bench)
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const total = median(runs.map((r) => r.total))
const calls = median(runs.map((r) => r.callTime))
const overhead = median(runs.map((r) => (r.total - r.callTime) / CLIENTS))
const ms = (v) => `${v.toFixed(1)} ms`
console.log(`${CLIENTS} desktop clients (zephal-sim on loopback), all linked through the page in Chromium; median of ${RUNS} runs, each on a fresh page. Load average (1 min) before / after: ${loadBefore} / ${load()}.`)
console.log()
console.log('| measure | value | target |')
console.log('|---|---|---|')
console.log(`| total, start button to the last row's outcome | ${ms(total)} (runs: ${runs.map((r) => r.total.toFixed(0)).join(', ')} ms) | |`)
console.log(`| per client | ${ms(total / CLIENTS)} | |`)
console.log(`| the calls themselves per client (creation + read + write, resource timing) | ${ms(calls / CLIENTS)} | |`)
console.log(`| the flow's overhead per client ((total − calls) / ${CLIENTS}) | ${ms(overhead)} | < 50 ms |`)
for (const [kind, what] of [['page', 'Chromium (all its processes)'], ['assistant', 'the assistant'], ['clients', 'the simulated clients']]) {
  console.log(`| CPU time per client: ${what} | ${ms(median(runs.map((r) => r[kind])) / CLIENTS)} | |`)
}
JS
