#!/usr/bin/env node
// An ordinary web page on a site of its own (served here on 127.0.0.1:PAGE_PORT), opened in
// headless Chromium, whose script knocks on every port from FROM to TO with a no-cors fetch,
// as any page the user visits could. Run inside a private network namespace.
//
//   node tests/support/port-scan-page.mjs FROM TO [PAGE_PORT]
//
// Prints one JSON line: {"scanned": ports tried, "answered": fetches that got a reply,
// "ms": how long the scan took}.
import http from 'node:http'
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const requireFrontend = createRequire(path.resolve(here, '../../frontend/package.json'))
const { chromium } = requireFrontend('playwright-core')

const [from, to, pagePort = '18480'] = process.argv.slice(2)
if (!from || !to) {
  console.error('usage: port-scan-page.mjs FROM TO [PAGE_PORT]')
  process.exit(2)
}

// Many knocks at once, each given up after a while: a port that takes the connection and
// never answers must not hold the scan up.
const page = `<!doctype html><meta charset="utf-8"><title>scan</title><script>
async function scan(from, to) {
  const started = performance.now()
  let next = from, answered = 0, scanned = 0
  async function worker() {
    while (next <= to) {
      const port = next++
      try {
        await fetch('http://127.0.0.1:' + port + '/', { mode: 'no-cors', signal: AbortSignal.timeout(1500) })
        answered++
      } catch (e) {}
      scanned++
    }
  }
  await Promise.all(Array.from({ length: 200 }, worker))
  return { scanned, answered, ms: Math.round(performance.now() - started) }
}
</script>`

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
  res.end(page)
})
await new Promise((resolve) => server.listen(Number(pagePort), '127.0.0.1', resolve))
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  headless: true,
})
try {
  const tab = await browser.newPage()
  await tab.goto(`http://127.0.0.1:${pagePort}/`)
  const result = await tab.evaluate(([a, b]) => scan(a, b), [Number(from), Number(to)])
  console.log(JSON.stringify(result))
} finally {
  await browser.close()
  server.close()
}
