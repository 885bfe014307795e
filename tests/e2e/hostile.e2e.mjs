import assert from 'node:assert/strict'
import http from 'node:http'
import net from 'node:net'
import { PAGE_URL } from './harness.mjs'
import { closePage, expectToast, openPage, screenshot, switchPage, waitUntil } from './helpers.mjs'

// What pages of other sites and a misbehaving client can do to the assistant through the
// user's browser: make it connect somewhere, frame it, flood the page.

const SERVICE = 'http://localhost:20731'
// A listener on both client ports that must hear nothing from a foreign page.
const TARGET = '127.0.0.61'
// A desktop client whose reply never ends.
const ENDLESS = '127.0.0.62'
// The other site's server: reached as localhost (same site as the service, another origin)
// and as 127.0.0.1 (another site).
const FOREIGN_PORT = 18460
const FOREIGN_ORIGINS = [`http://localhost:${FOREIGN_PORT}`, `http://127.0.0.1:${FOREIGN_PORT}`]

// Counts connections on TARGET's client ports and keeps what they sent.
async function listenClientPorts() {
  const seen = { connections: [], data: '' }
  const servers = await Promise.all(
    [8888, 10102].map(
      (port) =>
        new Promise((resolve, reject) => {
          const server = net.createServer((socket) => {
            seen.connections.push(port)
            socket.on('data', (d) => (seen.data += d))
            socket.on('error', () => {})
            setTimeout(() => socket.destroy(), 500)
          })
          server.once('error', reject)
          server.listen(port, TARGET, () => resolve(server))
        }),
    ),
  )
  seen.close = () => Promise.all(servers.map((s) => new Promise((r) => s.close(r))))
  return seen
}

// Serves `html` at / on FOREIGN_PORT, on every loopback address.
async function foreignSite(html) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(html)
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(FOREIGN_PORT, resolve)
  })
  return { close: () => new Promise((r) => server.close(r)) }
}

// The calls a foreign page can make without being able to read the answer, each marked with
// `n` so that its line in the request log can be found.
const attackPage = (tag) => `<!doctype html><body><script>
const base = '${SERVICE}'
const targets = [
  '/probe?address=${TARGET}&port=8888', '/probe?address=${TARGET}&port=10102', '/get_config?address=${TARGET}',
]
const done = []
targets.forEach((path, i) => {
  const img = new Image()
  done.push(new Promise((resolve) => { img.onload = img.onerror = resolve }))
  img.src = base + path + '&n=${tag}img' + i
  document.body.append(img)
  done.push(fetch(base + path + '&n=${tag}fetch' + i, { mode: 'no-cors' }).catch(() => {}))
})
window.attack = Promise.all(done).then(() => 'done')
</script></body>`

// The request log lines of the requests marked with `tag`, by their mark.
function logged(bench, tag) {
  const lines = bench.assistant.output().split('\n').filter((l) => l.includes(`&n=${tag}`))
  return Object.fromEntries(lines.map((l) => [/&n=(\w+)/.exec(l)[1], / - (\d{3}) /.exec(l)?.[1]]))
}

export default [
  {
    name: 'hostile: images and no-cors fetches of another site at /probe and /get_config connect nowhere and get 403; the page itself still probes',
    async run({ bench }) {
      const ports = await listenClientPorts()
      try {
        for (const [i, origin] of FOREIGN_ORIGINS.entries()) {
          const tag = `s${i}x`
          const site = await foreignSite(attackPage(tag))
          try {
            const context = await bench.browser.newContext()
            const page = await context.newPage()
            const sites = []
            page.on('request', async (r) => {
              if (r.url().startsWith(SERVICE)) sites.push((await r.allHeaders())['sec-fetch-site'])
            })
            await page.goto(origin + '/')
            assert.equal(await page.evaluate(() => window.attack), 'done')
            await waitUntil(() => sites.length >= 6, 'the request headers')
            await waitUntil(() => Object.keys(logged(bench, tag)).length === 6, `the log lines of the calls from ${origin}`)
            assert.deepEqual(
              logged(bench, tag),
              Object.fromEntries([0, 1, 2].flatMap((j) => [[`${tag}img${j}`, '403'], [`${tag}fetch${j}`, '403']])),
            )
            assert.deepEqual([...new Set(sites)], [i === 0 ? 'same-site' : 'cross-site'])
            await context.close()
          } finally {
            await site.close()
          }
        }
        // The connections the service would have made arrive within a few milliseconds.
        await new Promise((r) => setTimeout(r, 300))
        assert.deepEqual(ports.connections, [], `connections from the service; it sent ${JSON.stringify(ports.data)}`)

        // The page's own calls say "same-origin" and go through: the listener hears the probe.
        const page = await openPage(bench)
        const sites = []
        page.on('request', async (r) => {
          if (r.url().startsWith(SERVICE)) sites.push((await r.allHeaders())['sec-fetch-site'])
        })
        const own = await page.evaluate((t) => fetch(`/probe?address=${t}&port=10102`).then((r) => r.json()), TARGET)
        assert.equal(own.success, true, JSON.stringify(own))
        await waitUntil(() => ports.connections.length === 1, 'the probe of the page itself')
        await switchPage(page, '客户端设置')
        await waitUntil(() => sites.length > 0, 'the page requests')
        assert.deepEqual([...new Set(sites)], ['same-origin'])
        await closePage(page)
      } finally {
        await ports.close()
      }
    },
  },
  {
    name: 'hostile: a page of another site that frames the app gets nothing of it',
    async run({ bench, artifacts }) {
      const site = await foreignSite(
        `<!doctype html><body><h1>elsewhere</h1><iframe width=800 height=500 src="${PAGE_URL}"></iframe></body>`,
      )
      try {
        const context = await bench.browser.newContext()
        const page = await context.newPage()
        // The main page's load waits for its frame's.
        await page.goto(FOREIGN_ORIGINS[1] + '/')
        // Long enough for the app to have mounted had it loaded.
        await page.waitForTimeout(1000)
        await screenshot(page, artifacts, 'hostile-framed')
        const child = page.frames().find((f) => f !== page.mainFrame())
        assert.ok(child, 'the frame is there')
        const inside = await child.evaluate(() => ({ app: !!document.getElementById('app'), text: document.body?.innerText ?? '' })).catch((err) => ({ app: false, text: String(err) }))
        assert.equal(inside.app, false, `the app is inside the frame (${child.url()})`)
        assert.doesNotMatch(inside.text, /客户端设置|设备接入/)
        await context.close()
      } finally {
        await site.close()
      }
    },
  },
  {
    name: 'hostile: a client whose reply never ends: the page stops reading it past 1 MiB and says so',
    async run({ bench }) {
      // Streams as fast as the page takes it, for 20 s at most.
      const served = { bytes: 0, started: 0, closed: 0 }
      const chunk = Buffer.alloc(64 * 1024, 'x')
      const server = http.createServer((req, res) => {
        // Like the clients, no answer to a preflight: the page's call must need none.
        if (req.method !== 'GET') {
          res.writeHead(405)
          return res.end()
        }
        res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' })
        served.started = Date.now()
        let open = true
        res.on('close', () => {
          open = false
          served.closed = Date.now()
        })
        res.write('{"success":true,"data":"')
        const pump = () => {
          while (open && Date.now() - served.started < 20000) {
            served.bytes += chunk.length
            if (!res.write(chunk)) return res.once('drain', pump)
          }
          res.end()
        }
        pump()
      })
      await new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(10102, ENDLESS, resolve)
      })
      try {
        const page = await openPage(bench, { still: true })
        await switchPage(page, '客户端设置')
        await page.locator('.locate').click()
        await page.locator('.locate-dialog .address input').fill(ENDLESS)
        await page.locator('.locate-dialog .confirm').click()
        await expectToast(page, 'error', '获取设备配置失败', `客户端 ${ENDLESS}:10102：回复过大`)
        await waitUntil(() => served.closed > 0, 'the reply to be dropped')
        const took = served.closed - served.started
        console.log(`     endless reply: ${(served.bytes / 2 ** 20).toFixed(1)} MiB written before the page closed it after ${took} ms`)
        // What the page read plus what the kernel's buffers held: far from an endless read.
        assert.ok(served.bytes < 32 * 2 ** 20, `${served.bytes} bytes written`)
        assert.ok(took < 5000, `closed after ${took} ms`)
        assert.equal(page.errors.length, 0, page.errors.join('\n'))
        await closePage(page)
      } finally {
        server.closeAllConnections()
        await new Promise((r) => server.close(r))
      }
    },
  },
]
