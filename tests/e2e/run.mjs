#!/usr/bin/env node
// The browser end-to-end suite. Run through CTest, or by hand inside a private namespace:
//   tests/support/netns-run node tests/e2e/run.mjs --assistant build/zephal-assistant \
//     --sim build/tools/zephal-sim/zephal-sim --web build/tests/e2e/web [--artifacts DIR]
//     [--suites frame,login,...] [FILTER]
// CTest runs the suites in a few groups side by side, each in a namespace of its own.
// Prints one line per test and closes with "N passed, N failed"; exits 1 on any failure.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { parseArgs } from 'node:util'
import { startBench, stopBench } from './harness.mjs'
import frame from './frame.e2e.mjs'
import login from './login.e2e.mjs'
import discovery from './discovery.e2e.mjs'
import settings, { SETTINGS_SIMS } from './settings.e2e.mjs'
import linkDevice, { LINK_SIMS } from './link-device.e2e.mjs'
import visual from './visual.e2e.mjs'
import network from './network.e2e.mjs'
import batch, { BATCH_SIMS } from './batch.e2e.mjs'
import hostile from './hostile.e2e.mjs'

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    assistant: { type: 'string' },
    sim: { type: 'string' },
    web: { type: 'string' },
    'auth-port': { type: 'string', default: '18401' },
    'web-port': { type: 'string', default: '18402' },
    artifacts: { type: 'string', default: 'e2e-artifacts' },
    suites: { type: 'string' },
  },
})
for (const required of ['assistant', 'sim', 'web']) {
  if (!values[required]) {
    console.error(`run.mjs: --${required} is required`)
    process.exit(2)
  }
}
mkdirSync(values.artifacts, { recursive: true })

const TEST_TIMEOUT_MS = 30000
const filter = positionals[0]
const SUITES = { frame, login, discovery, settings, 'link-device': linkDevice, batch, network, visual, hostile }
const chosen = values.suites ? values.suites.split(',') : Object.keys(SUITES)
for (const name of chosen) {
  if (!SUITES[name]) {
    console.error(`run.mjs: no suite "${name}" (there are: ${Object.keys(SUITES).join(', ')})`)
    process.exit(2)
  }
}
const tests = chosen.flatMap((name) => SUITES[name]).filter((t) => !filter || t.name.includes(filter))

// Two clients for the discovery tests: a desktop one and a WinCE one.
const SIMS = [
  ['--bind', '127.0.0.5', '--name', '车间1号机', '--platform', 'windows', '--started-on', '2023-01-02T08:00:00+08:00'],
  ['--bind', '127.0.0.6', '--platform', 'wince', '--mac', 'a4bb6d1c2e3f', '--started-on', '2023-01-03T08:00:00+08:00'],
]

// Store files of the settings suite's clients, which its tests read back.
const storeDir = mkdtempSync(path.join(os.tmpdir(), 'za-e2e-stores-'))
const stores = {
  wince: path.join(storeDir, 'wince.json'),
  desktop: path.join(storeDir, 'desktop.json'),
  linkWince: path.join(storeDir, 'link-wince.json'),
  linkDesktop: path.join(storeDir, 'link-desktop.json'),
}

const started = Date.now()
const bench = await startBench({
  assistant: path.resolve(values.assistant),
  sim: path.resolve(values.sim),
  web: path.resolve(values.web),
  authPort: Number(values['auth-port']),
  webPort: Number(values['web-port']),
  sims: [...SIMS, ...SETTINGS_SIMS(stores), ...LINK_SIMS(stores), ...BATCH_SIMS()],
})
bench.stores = stores
console.log(`bench ready in ${Date.now() - started} ms`)

let passed = 0
let failed = 0
for (const t of tests) {
  bench.mock.reset()
  const t0 = Date.now()
  let timer
  try {
    await Promise.race([
      t.run({ bench, artifacts: values.artifacts }),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${TEST_TIMEOUT_MS} ms`)), TEST_TIMEOUT_MS)
      }),
    ])
    passed += 1
    console.log(`ok   ${t.name} (${Date.now() - t0} ms)`)
  } catch (err) {
    failed += 1
    // A picture of every page still open, for the report.
    const pages = bench.browser.contexts().flatMap((c) => c.pages())
    for (const [i, page] of pages.entries()) {
      const name = `${t.name.replace(/[^\w]+/g, '-')}-${i}.png`
      await page.screenshot({ path: path.join(values.artifacts, `FAIL-${name}`) }).catch(() => {})
    }
    console.log(`FAIL ${t.name} (${Date.now() - t0} ms)\n     ${String(err.stack || err).replaceAll('\n', '\n     ')}`)
  } finally {
    clearTimeout(timer)
    // Close whatever the test left open.
    for (const context of bench.browser.contexts()) await context.close().catch(() => {})
  }
}
await stopBench(bench)
rmSync(storeDir, { recursive: true, force: true })
console.log(`${passed} passed, ${failed} failed (${((Date.now() - started) / 1000).toFixed(1)} s)`)
process.exit(failed ? 1 : 0)
