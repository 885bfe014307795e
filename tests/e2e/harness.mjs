// The bench: the platform mock, zephal-sim peers and the assistant serving a front-end build
// with -l, all on loopback inside the caller's private network namespace, and Chromium
// driven by playwright-core.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createPlatformMock } from '../support/platform-mock.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
export const sourceDir = path.resolve(here, '../..')
const requireFrontend = createRequire(path.join(sourceDir, 'frontend/package.json'))
const { chromium } = requireFrontend('playwright-core')

export const PAGE_URL = 'http://localhost:20731/resources/web/index.html'
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export function waitPort(port, host = '127.0.0.1', timeoutMs = 10000) {
  const end = Date.now() + timeoutMs
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const s = net.connect(port, host)
      s.once('connect', () => {
        s.destroy()
        resolve()
      })
      s.once('error', () => {
        s.destroy()
        if (Date.now() > end) reject(new Error(`${host}:${port} did not open`))
        else setTimeout(attempt, 20)
      })
    }
    attempt()
  })
}

// Starts a child and resolves once a line of its output matches `ready`.
function startProcess(exe, args, { cwd, env, ready, name }) {
  const child = spawn(exe, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.on('error', (err) => {
    output += `\n${err.message}`
  })
  const collect = (chunk) => {
    output += chunk
    if (output.length > 200000) output = output.slice(-100000)
  }
  child.stdout.on('data', collect)
  child.stderr.on('data', collect)
  const started = new Promise((resolve, reject) => {
    if (!ready) return resolve()
    const timer = setTimeout(() => reject(new Error(`${name} not ready:\n${output}`)), 10000)
    const check = () => {
      if (ready.test(output)) {
        clearTimeout(timer)
        resolve()
      }
    }
    child.stdout.on('data', check)
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${name} ended with ${code}:\n${output}`))
    })
    child.once('error', (err) => {
      clearTimeout(timer)
      reject(new Error(`${name}: ${err.message}`))
    })
  })
  return { child, started, output: () => output }
}

async function stopProcess(proc) {
  if (!proc || proc.child.exitCode !== null) return
  const gone = new Promise((resolve) => proc.child.once('exit', resolve))
  proc.child.kill('SIGTERM')
  const timer = setTimeout(() => proc.child.kill('SIGKILL'), 3000)
  await gone
  clearTimeout(timer)
}

export async function startBench({ assistant, sim, web, authPort, webPort, sims = [] }) {
  if (process.env.ZA_NETNS_INNER !== '1') {
    throw new Error('run inside tests/support/netns-run: the assistant multicasts on every interface')
  }
  const work = mkdtempSync(path.join(os.tmpdir(), 'za-e2e-'))
  const bench = { work, procs: [] }
  try {
    // -l serves ./resources/web from the working directory.
    mkdirSync(path.join(work, 'site/resources'), { recursive: true })
    mkdirSync(path.join(work, 'tmp'))
    // A home of its own: exports land in its Downloads, not in the user's.
    mkdirSync(path.join(work, 'home/Downloads'), { recursive: true })
    cpSync(web, path.join(work, 'site/resources/web'), { recursive: true })

    bench.mock = await createPlatformMock({ authPort, webPort }).start()

    for (const simArgs of sims) {
      const p = startProcess(sim, simArgs, { name: 'zephal-sim', ready: /zephal-sim: ready/ })
      bench.procs.push(p)
      await p.started
    }
    const a = startProcess(assistant, ['-b', '-l'], {
      cwd: path.join(work, 'site'),
      env: { TMPDIR: path.join(work, 'tmp'), HOME: path.join(work, 'home') },
      name: 'zephal-assistant',
    })
    bench.assistant = a
    bench.procs.push(a)
    await waitPort(20731)

    bench.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
      headless: true,
    })
  } catch (err) {
    await stopBench(bench)
    throw err
  }
  return bench
}

export async function stopBench(bench) {
  await bench.browser?.close().catch(() => {})
  for (const p of bench.procs.reverse()) await stopProcess(p)
  await bench.mock?.stop().catch(() => {})
  rmSync(bench.work, { recursive: true, force: true })
}
